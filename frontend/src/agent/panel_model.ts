// Pure rules of the chat's side panels: the tool selection and the checklist order.

export interface CatalogTool {
  name: string;
  description?: string;
  category?: string;
}

export const CATEGORY_LABELS: Record<string, string> = {
  entity_read: "Read entity data",
  entity_write: "Write entity data",
  schema: "Schema & scope",
  query: "Query & search",
  relationship: "Relationships",
  web: "Web",
  integrations: "External integrations",
  filesystem: "Filesystem",
  other: "Other",
};

// The tool the RAG mode switch owns; the tools panel never toggles it.
export const RAG_TOOL = "rag_search";

// The stored selection: null when every catalogue tool is enabled, so that
// tools added to the catalogue later are enabled too.
export function storedSelection(enabled: Set<string>, catalog: CatalogTool[]): string[] | null {
  if (catalog.every((tool) => enabled.has(tool.name))) return null;
  return catalog.filter((tool) => enabled.has(tool.name)).map((tool) => tool.name);
}

export function enabledSet(selection: string[] | null | undefined, catalog: CatalogTool[]): Set<string> {
  return new Set(selection ?? catalog.map((tool) => tool.name));
}

// Flips a whole category: all on become off, otherwise all become on.
export function toggleCategory(enabled: Set<string>, catalog: CatalogTool[], category: string): Set<string> {
  const members = catalog.filter((tool) => (tool.category ?? "other") === category && tool.name !== RAG_TOOL);
  const next = new Set(enabled);
  const allOn = members.every((tool) => next.has(tool.name));
  for (const tool of members) {
    if (allOn) next.delete(tool.name);
    else next.add(tool.name);
  }
  return next;
}

export function groupByCategory(catalog: CatalogTool[]): [string, CatalogTool[]][] {
  const groups = new Map<string, CatalogTool[]>();
  for (const tool of catalog) {
    const category = tool.category ?? "other";
    groups.set(category, [...(groups.get(category) ?? []), tool]);
  }
  const order = Object.keys(CATEGORY_LABELS);
  return [...groups.entries()].sort(
    ([a], [b]) => (order.indexOf(a) === -1 ? 99 : order.indexOf(a)) - (order.indexOf(b) === -1 ? 99 : order.indexOf(b)),
  );
}

export interface ChecklistItem {
  item_id: string;
  text: string;
  status: "pending" | "in_progress" | "done" | "skipped";
  position: number;
  triggering_tool_call_id?: string | null;
}

const STATUS_RANK: Record<ChecklistItem["status"], number> = { pending: 0, in_progress: 0, done: 1, skipped: 2 };

// Open items first, then done, then skipped; each group by position.
export function orderChecklist(items: ChecklistItem[]): ChecklistItem[] {
  return [...items].sort((a, b) => STATUS_RANK[a.status] - STATUS_RANK[b.status] || a.position - b.position);
}

export function checklistCounts(items: ChecklistItem[]): string {
  const active = items.filter((item) => STATUS_RANK[item.status] === 0).length;
  const done = items.filter((item) => item.status === "done").length;
  const skipped = items.filter((item) => item.status === "skipped").length;
  return [`${active} active`, done ? `· ${done} done` : "", skipped ? `· ${skipped} skipped` : ""].filter(Boolean).join(" ");
}
