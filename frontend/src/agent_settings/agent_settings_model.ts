// What the agent and model settings pages compute from the backend's records:
// which scope preset a tool list amounts to, what a toggle or preset choice
// saves, how loop-limit drafts become a request, and how tool presets and
// registry models read.

export interface CatalogTool {
  name: string;
  category: string;
  description: string;
  tier: string;
}

export const TIERS: Record<string, { rank: number; label: string }> = {
  read: { rank: 0, label: "Read" },
  bounded_read: { rank: 1, label: "Bounded read" },
  reversible_mutation: { rank: 2, label: "Mutates" },
  irreversible_side_effect: { rank: 3, label: "Sends external" },
  disallowed_by_default: { rank: 4, label: "Disallowed" },
};

export type ScopePresetId = "read_only" | "local_mutations" | "full" | "custom";

export const SCOPE_PRESETS: { id: ScopePresetId; label: string; description: string; highestTier: string | null }[] = [
  {
    id: "read_only",
    label: "Read-only",
    description: "Reads only. No file or entity changes, no external sends.",
    highestTier: "bounded_read",
  },
  {
    id: "local_mutations",
    label: "Local mutations",
    description: "Reads + writes inside Orvel-owned surfaces. No emails, posts, or outbound POSTs.",
    highestTier: "reversible_mutation",
  },
  {
    id: "full",
    label: "Full",
    description: "All tiers including external sends. Outbound actions still require approval.",
    highestTier: "irreversible_side_effect",
  },
  { id: "custom", label: "Custom", description: "Pick exactly which tools the agent can use.", highestTier: null },
];

// A tool of unknown tier ranks above every preset, so no preset includes it.
function rankOf(tier: string): number {
  return TIERS[tier]?.rank ?? Number.POSITIVE_INFINITY;
}

export function presetTools(catalog: CatalogTool[], id: ScopePresetId): string[] {
  const highest = SCOPE_PRESETS.find((preset) => preset.id === id)?.highestTier;
  if (!highest) return [];
  const limit = rankOf(highest);
  return catalog.filter((tool) => rankOf(tool.tier) <= limit).map((tool) => tool.name);
}

export function enabledSet(catalog: CatalogTool[], enabled: string[] | null): Set<string> {
  return new Set(enabled ?? catalog.map((tool) => tool.name));
}

export function currentPreset(catalog: CatalogTool[], enabled: string[] | null, customMode: boolean): ScopePresetId {
  if (customMode || catalog.length === 0) return "custom";
  const on = enabledSet(catalog, enabled);
  for (const id of ["read_only", "local_mutations", "full"] as const) {
    const tools = presetTools(catalog, id);
    if (tools.length === on.size && tools.every((name) => on.has(name))) return id;
  }
  return "custom";
}

// The stored form of a tool list: null when it holds every catalogue tool.
export function storedToolList(catalog: CatalogTool[], names: string[]): string[] | null {
  const chosen = new Set(names);
  return catalog.every((tool) => chosen.has(tool.name)) ? null : names;
}

export function toggledTools(catalog: CatalogTool[], enabled: string[] | null, name: string): string[] | null {
  const current = enabled ?? catalog.map((tool) => tool.name);
  const next = current.includes(name) ? current.filter((item) => item !== name) : [...current, name];
  return storedToolList(catalog, next);
}

export function groupByCategory<T extends { category: string }>(items: T[], sorted = false): [string, T[]][] {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const list = groups.get(item.category) ?? [];
    list.push(item);
    groups.set(item.category, list);
  }
  const entries = [...groups.entries()];
  return sorted ? entries.sort(([a], [b]) => a.localeCompare(b)) : entries;
}

const AGENT_TAB_CATEGORIES: Record<string, string> = {
  entity_read: "Read entity data",
  entity_write: "Write entity data",
  schema: "Schema & scope",
  query: "Query & search",
  relationship: "Relationships",
  web: "Web",
  integrations: "External integrations",
  filesystem: "Filesystem (desktop)",
  other: "Other",
};

const PRESET_EDITOR_CATEGORIES: Record<string, string> = {
  ...AGENT_TAB_CATEGORIES,
  filesystem: "Filesystem",
  search: "Semantic search",
  skills: "Skills",
  docs: "Documentation",
  protocols: "Protocols",
  orchestration: "Orchestration",
  library: "Library authoring (Feeds & Schedules)",
  authoring: "Library artifact authoring (Skills, Protocols, …)",
};

export function categoryLabel(id: string, where: "agent_tab" | "preset_editor"): string {
  return (where === "agent_tab" ? AGENT_TAB_CATEGORIES : PRESET_EDITOR_CATEGORIES)[id] ?? id;
}

// Loop limits.

export const LOOP_COLUMNS = [
  { key: "max_iterations", header: "Max iterations", min: 1, max: 100 },
  { key: "max_same_tool_same_input", header: "Repeat-call cap", min: 2, max: 50 },
  { key: "stuck_cap", header: "Stuck cap", min: 1, max: 50 },
  { key: "max_consecutive_tool_errors", header: "Consecutive errors", min: 1, max: 20 },
] as const;

export type LoopKey = (typeof LOOP_COLUMNS)[number]["key"];

export interface LoopLimitRow {
  model_kind: string;
  conversation_class: string;
  [key: string]: string | number | null;
}

export function loopRowLabel(row: LoopLimitRow): string {
  return `${row.model_kind === "local" ? "Local" : "Cloud"} · ${row.conversation_class === "manual" ? "Manual" : "Workflow"}`;
}

export function storedCell(row: LoopLimitRow, key: LoopKey): string {
  const value = row[key];
  return value === null || value === undefined ? "" : String(value);
}

export type LoopDraft = Record<LoopKey, string>[];

export function loopDraftOf(rows: LoopLimitRow[]): LoopDraft {
  return rows.map((row) => Object.fromEntries(LOOP_COLUMNS.map(({ key }) => [key, storedCell(row, key)])) as Record<LoopKey, string>);
}

function wholeNumber(text: string): number | null {
  const trimmed = text.trim();
  return /^[+-]?\d+$/.test(trimmed) ? Number.parseInt(trimmed, 10) : null;
}

// The entries to send for the changed cells, or the first invalid cell's error.
export function loopLimitUpdate(
  rows: LoopLimitRow[],
  draft: LoopDraft,
): { entries: Record<string, string | number | null>[] } | { error: string } {
  const entries: Record<string, string | number | null>[] = [];
  for (const [index, row] of rows.entries()) {
    const entry: Record<string, string | number | null> = {};
    for (const column of LOOP_COLUMNS) {
      const text = draft[index]?.[column.key] ?? "";
      if (text === storedCell(row, column.key)) continue;
      if (text.trim() === "") {
        entry[column.key] = null;
        continue;
      }
      const value = wholeNumber(text);
      if (value === null || value < column.min || value > column.max) {
        return {
          error: `${loopRowLabel(row)} — ${column.header} must be between ${column.min} and ${column.max} (leave blank for default)`,
        };
      }
      entry[column.key] = value;
    }
    if (Object.keys(entry).length > 0)
      entries.push({ model_kind: row.model_kind, conversation_class: row.conversation_class, ...entry });
  }
  return { entries };
}

export function resetLoopRow(row: LoopLimitRow): Record<string, string | null> {
  return {
    model_kind: row.model_kind,
    conversation_class: row.conversation_class,
    ...Object.fromEntries(LOOP_COLUMNS.map(({ key }) => [key, null])),
  };
}

export const NEXT_TURN_RANGE_ERROR = "Must be a whole number between 0 and 1000";

export function parseNextTurn(text: string): number | null {
  const value = wholeNumber(text);
  return value === null || value < 0 || value > 1000 ? null : value;
}

// Tool presets.

export interface PresetDraft {
  name: string;
  included_categories: string[];
  also_include: string[];
  also_exclude: string[];
  mcp_servers: string[];
}

export function resolvedToolCount(catalog: CatalogTool[], draft: PresetDraft): number {
  const categories = new Set(draft.included_categories);
  const excluded = new Set(draft.also_exclude);
  const on = new Set(catalog.filter((tool) => categories.has(tool.category)).map((tool) => tool.name));
  const known = new Set(catalog.map((tool) => tool.name));
  for (const name of draft.also_include) if (known.has(name)) on.add(name);
  return [...on].filter((name) => !excluded.has(name)).length;
}

// References of a draft to categories or tools the catalogue no longer has.
export function dormantReferences(catalog: CatalogTool[], draft: PresetDraft): string[] {
  const categories = new Set(catalog.map((tool) => tool.category));
  const names = new Set(catalog.map((tool) => tool.name));
  return [
    ...draft.included_categories.filter((id) => !categories.has(id)).map((id) => `category:${id}`),
    ...draft.also_include.filter((name) => !names.has(name)).map((name) => `also_include:${name}`),
    ...draft.also_exclude.filter((name) => !names.has(name)).map((name) => `also_exclude:${name}`),
  ];
}

export function withoutDormant(catalog: CatalogTool[], draft: PresetDraft): PresetDraft {
  const categories = new Set(catalog.map((tool) => tool.category));
  const names = new Set(catalog.map((tool) => tool.name));
  return {
    ...draft,
    included_categories: draft.included_categories.filter((id) => categories.has(id)),
    also_include: draft.also_include.filter((name) => names.has(name)),
    also_exclude: draft.also_exclude.filter((name) => names.has(name)),
  };
}

function counted(count: number, singular: string, plural: string): string {
  return `${count} ${count === 1 ? singular : plural}`;
}

export function presetSummary(preset: {
  included_categories?: string[];
  also_include_count?: number;
  also_exclude_count?: number;
  resolved_tool_count?: number;
}): string {
  return [
    counted(preset.included_categories?.length ?? 0, "category", "categories"),
    counted(preset.also_include_count ?? 0, "inclusion", "inclusions"),
    counted(preset.also_exclude_count ?? 0, "exclusion", "exclusions"),
    `Resolved: ${counted(preset.resolved_tool_count ?? 0, "tool", "tools")}`,
  ].join(" · ");
}

// Models.

const KEY_PROVIDER: Record<string, string> = {
  anthropic: "claude",
  openai: "openai",
  google: "gemini",
  deepseek: "deepseek",
  custom: "custom",
};

export function keyProviderFor(registryProvider: string): string {
  return KEY_PROVIDER[registryProvider] ?? registryProvider;
}

const PROVIDER_LABELS: Record<string, string> = {
  anthropic: "Anthropic",
  claude: "Anthropic",
  openai: "OpenAI",
  google: "Google",
  gemini: "Google",
  deepseek: "DeepSeek",
  custom: "Custom",
};

export function providerLabel(provider: string): string {
  return PROVIDER_LABELS[provider] ?? provider;
}

const KEY_LABELS: Record<string, string> = {
  claude: "Claude (Anthropic)",
  gemini: "Gemini (Google)",
  deepseek: "DeepSeek",
};

export function keyProviderLabel(provider: string): string {
  return KEY_LABELS[provider] ?? provider;
}

export function formatContext(tokens: number | null | undefined): string {
  if (tokens === null || tokens === undefined) return "—";
  if (tokens >= 1_000_000) return `${(tokens / 1_000_000).toFixed(1)}M`;
  if (tokens >= 1_000) return `${(tokens / 1_000).toFixed(0)}K`;
  return String(tokens);
}

export function formatCost(micros: number | null | undefined): string {
  if (micros === null || micros === undefined) return "—";
  if (micros === 0) return "Free";
  return `$${(micros / 1_000_000).toFixed(4)}/M`;
}

export function localProviderKind(baseUrl: string): "ollama" | "lmstudio" | "custom" {
  try {
    const url = new URL(baseUrl);
    if (url.hostname !== "localhost" && url.hostname !== "127.0.0.1") return "custom";
    if (url.port === "11434") return "ollama";
    if (url.port === "1234") return "lmstudio";
  } catch {
    // Text that is no URL names no known server.
  }
  return "custom";
}

// The model editor's form and its JSON mirror. Costs in the form are
// integers in millionths of a dollar per million tokens; the JSON holds
// dollars per million.

export interface ModelForm {
  provider: string;
  model_id: string;
  display_name: string;
  context_window: string;
  max_tokens: string;
  thinking_format: string;
  cost_input_per_m: string;
  cost_output_per_m: string;
  cost_cache_read_per_m: string;
  cost_cache_write_per_m: string;
  reasoning: boolean;
  requires_reasoning_content_on_assistant_messages: boolean;
}

export function parseInteger(text: string): number | null {
  return /^\s*-?\d+\s*$/.test(text) ? Number.parseInt(text, 10) : null;
}

export function modelFormJson(form: ModelForm): string {
  const value: Record<string, unknown> = {
    provider: form.provider,
    model_id: form.model_id,
    display_name: form.display_name,
  };
  const context = parseInteger(form.context_window);
  const maxTokens = parseInteger(form.max_tokens);
  if (context !== null) value.context_window = context;
  if (maxTokens !== null) value.max_tokens = maxTokens;
  if (form.reasoning) value.reasoning = true;
  const input = parseInteger(form.cost_input_per_m);
  const output = parseInteger(form.cost_output_per_m);
  if (input !== null || output !== null) {
    const cost: Record<string, number> = {};
    if (input !== null) cost.input = input / 1_000_000;
    if (output !== null) cost.output = output / 1_000_000;
    value.cost = cost;
  }
  if (form.thinking_format || form.requires_reasoning_content_on_assistant_messages) {
    const compat: Record<string, unknown> = {};
    if (form.thinking_format) compat.thinking_format = form.thinking_format;
    if (form.requires_reasoning_content_on_assistant_messages) compat.requires_reasoning_content_on_assistant_messages = true;
    value.compat = compat;
  }
  return JSON.stringify(value, null, 2);
}

// The form after pasting `text`, or null when it is no JSON object.
export function applyModelJson(form: ModelForm, text: string): ModelForm | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const json = value as Record<string, unknown>;
  const next = { ...form };
  const setText = (key: "provider" | "model_id" | "display_name" | "context_window" | "max_tokens") => {
    if (json[key] !== undefined && json[key] !== null) next[key] = String(json[key]);
  };
  for (const key of ["provider", "model_id", "display_name", "context_window", "max_tokens"] as const) setText(key);
  next.reasoning = json.reasoning === true;
  const cost = json.cost;
  if (typeof cost === "object" && cost !== null) {
    const costs = cost as Record<string, unknown>;
    const micros = (member: string, key: keyof ModelForm) => {
      if (typeof costs[member] === "number") (next[key] as string) = String(Math.round((costs[member] as number) * 1_000_000));
    };
    micros("input", "cost_input_per_m");
    micros("output", "cost_output_per_m");
    micros("cache_read", "cost_cache_read_per_m");
    micros("cache_write", "cost_cache_write_per_m");
  }
  const compat = json.compat;
  if (typeof compat === "object" && compat !== null) {
    const members = compat as Record<string, unknown>;
    const format = members.thinking_format ?? members.thinkingFormat;
    next.thinking_format = typeof format === "string" ? format : "";
    next.requires_reasoning_content_on_assistant_messages = members.requires_reasoning_content_on_assistant_messages === true;
  }
  return next;
}

// The import panel's object, or the reason it cannot be sent.
export function parseRegistryImport(text: string): { value: Record<string, unknown> } | { error: string } {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { error: "Invalid JSON" };
  }
  const providers = (value as { providers?: unknown } | null)?.providers;
  if (typeof providers !== "object" || providers === null || Array.isArray(providers) || Object.keys(providers).length === 0)
    return { error: 'JSON must have a "providers" object.' };
  return { value: value as Record<string, unknown> };
}
