// The composer's reference syntax and slash commands: what a typed message
// attaches (skills, protocols, files, folders, entity types, rows, groups,
// file templates, workflows, code symbols) and what it asks of the tool set.
// Pure functions over the lists the chat loaded.

export function slugify(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

export interface NamedItem {
  id: string;
  name: string;
  description?: string | null;
}

export interface EntityTypeItem extends NamedItem {
  fields?: { name: string; field_type?: string }[];
}

export interface GroupItem extends NamedItem {
  entity_type_ids: string[];
}

export interface RowItem {
  id: string;
  data: Record<string, unknown>;
}

export interface ReferenceCatalog {
  skills: NamedItem[];
  protocols: NamedItem[];
  entityTypes: EntityTypeItem[];
  groups: GroupItem[];
  fileTemplates: NamedItem[];
  workflows: NamedItem[];
  // Rows loaded for completions, by entity type id; a type whose rows were
  // never loaded has no entry.
  rowsByType: Record<string, RowItem[]>;
}

export const EMPTY_CATALOG: ReferenceCatalog = {
  skills: [],
  protocols: [],
  entityTypes: [],
  groups: [],
  fileTemplates: [],
  workflows: [],
  rowsByType: {},
};

export interface MessageReferences {
  invoked_skill_name: string | null;
  invoked_protocol_name: string | null;
  pinned_file_paths: string[];
  pinned_directory_paths: string[];
  invoked_entity_type_id: string | null;
  invoked_row_id: string | null;
  invoked_file_template_id: string | null;
  invoked_workflow_id: string | null;
  invoked_symbols: { file_path: string; name: string }[];
}

export interface RewrittenMessage {
  text: string;
  references: MessageReferences;
  found: boolean;
}

function tidy(text: string): string {
  return text.replace(/[ \t]+/g, " ").trim();
}

// Takes the first match out of the text; null when there is none.
function takeOut(text: string, match: RegExpExecArray): string {
  return tidy(text.slice(0, match.index) + " " + text.slice(match.index + match[0].length));
}

function orDefault(rest: string, sentence: string): string {
  return rest === "" ? sentence : rest;
}

const SKILL = /(?:^|(?<=\s))skill\/(\S+)/;
const PROTOCOL = /(?:^|(?<=\s))protocol\/([a-z0-9-]+)/;
const FOLDER = /@file\/(\S*)\/(?=\s|$)/;
const FILE = /@file\/(\S+)/;
const ENTITY = /@entity\/([a-z0-9-]+)(?:\/column\/([a-z0-9-]+)\/([a-z0-9-]+))?/;
const GROUP = /@group\/([a-z0-9-]+)/;
const FILE_TEMPLATE = /@file-template\/([a-z0-9-]+)/;
const WORKFLOW = /@workflow\/([a-z0-9-]+)/;
const SYMBOL = /@symbol\/(\S+)/g;

function bySlug<T extends NamedItem>(items: T[], slug: string): T | undefined {
  return items.find((item) => slugify(item.name) === slug);
}

function fieldValueSlug(value: unknown): string {
  if (value === null || value === undefined) return "";
  return slugify(typeof value === "string" ? value : JSON.stringify(value));
}

export function rewriteReferences(input: string, catalog: ReferenceCatalog): RewrittenMessage {
  const references: MessageReferences = {
    invoked_skill_name: null,
    invoked_protocol_name: null,
    pinned_file_paths: [],
    pinned_directory_paths: [],
    invoked_entity_type_id: null,
    invoked_row_id: null,
    invoked_file_template_id: null,
    invoked_workflow_id: null,
    invoked_symbols: [],
  };
  let text = input;
  let found = false;

  let match = SKILL.exec(text);
  const skill = match ? catalog.skills.find((item) => item.name === match![1]) : undefined;
  if (match && skill) {
    found = true;
    references.invoked_skill_name = skill.name;
    text = orDefault(takeOut(text, match), `Apply the \`${skill.name}\` skill.`);
  }

  match = PROTOCOL.exec(text);
  const protocol = match ? bySlug(catalog.protocols, match[1]) : undefined;
  if (match && protocol) {
    found = true;
    references.invoked_protocol_name = protocol.name;
    text = orDefault(takeOut(text, match), `Start the "${protocol.name}" protocol.`);
  }

  match = FOLDER.exec(text);
  if (match && match[1] !== "") {
    found = true;
    references.pinned_directory_paths.push(`/${match[1]}`);
    text = orDefault(takeOut(text, match), "Take a look at this folder.");
  } else {
    match = FILE.exec(text);
    if (match) {
      found = true;
      references.pinned_file_paths.push(`/${match[1]}`);
      text = orDefault(takeOut(text, match), "Take a look at this file.");
    }
  }

  match = ENTITY.exec(text);
  const entityType = match ? bySlug(catalog.entityTypes, match[1]) : undefined;
  if (match && entityType) {
    found = true;
    references.invoked_entity_type_id = entityType.id;
    let row: RowItem | undefined;
    if (match[2] && match[3]) {
      const field = (entityType.fields ?? []).find((candidate) => slugify(candidate.name) === match![2]);
      const rows = catalog.rowsByType[entityType.id];
      if (field && rows) row = rows.find((candidate) => fieldValueSlug(candidate.data[field.name]) === match![3]);
    }
    references.invoked_row_id = row?.id ?? null;
    text = orDefault(takeOut(text, match), row ? "Take a look at this row." : "Take a look at this entity type.");
  }

  match = GROUP.exec(text);
  const group = match ? bySlug(catalog.groups, match[1]) : undefined;
  if (match && group) {
    found = true;
    const rest = orDefault(takeOut(text, match), `Take a look at the "${group.name}" group.`);
    const members = group.entity_type_ids
      .map((id) => catalog.entityTypes.find((type) => type.id === id))
      .filter((type): type is EntityTypeItem => type !== undefined);
    const listing =
      members.length === 0
        ? `(Group "${group.name}" has no member entity types.)`
        : `Group **${group.name}** contains the following entity types:\n` +
          members.map((type) => `- **${type.name}**${type.description ? ` — ${type.description}` : ""}`).join("\n");
    text = `${rest}\n\n${listing}`;
  }

  match = FILE_TEMPLATE.exec(text);
  const template = match ? bySlug(catalog.fileTemplates, match[1]) : undefined;
  if (match && template) {
    found = true;
    references.invoked_file_template_id = template.id;
    text = orDefault(takeOut(text, match), `Write using the "${template.name}" file template structure.`);
  }

  match = WORKFLOW.exec(text);
  const workflow = match ? bySlug(catalog.workflows, match[1]) : undefined;
  if (match && workflow) {
    found = true;
    references.invoked_workflow_id = workflow.id;
    text = orDefault(takeOut(text, match), `Follow the steps in the "${workflow.name}" workflow.`);
  }

  const symbols: { file_path: string; name: string }[] = [];
  text = text.replace(SYMBOL, (whole, target: string) => {
    const hash = target.indexOf("#");
    if (hash <= 0 || hash === target.length - 1) return whole;
    symbols.push({ file_path: `/${target.slice(0, hash)}`, name: target.slice(hash + 1) });
    return "";
  });
  if (symbols.length > 0) {
    found = true;
    references.invoked_symbols = symbols;
    text = orDefault(tidy(text), symbols.length === 1 ? "Use the referenced symbol." : "Use the referenced symbols.");
  }

  return { text, references, found };
}

// The lines that carry the slash commands' tool marks into the message.
export function withToolConstraints(text: string, disabled: string[], useNext: string[]): string {
  const lines: string[] = [];
  if (disabled.length > 0)
    lines.push(
      `IMPORTANT CONSTRAINT: You MUST NOT call these tools under any circumstances: ${disabled.join(", ")}. Ignore them completely.`,
    );
  if (useNext.length > 0)
    lines.push(
      `MANDATORY: Before answering this message, you MUST call the following tool(s): ${useNext.join(", ")}. This is a direct user instruction — call the tool first, then use the results in your response. Do not skip this step.`,
    );
  if (lines.length === 0) return text;
  return `${lines.join("\n")}\n\n---\n\nUser message: ${text}`;
}

export type SlashCommand =
  | { kind: "tools" }
  | { kind: "help" }
  | { kind: "enable" | "disable" | "use"; tool: string }
  | { kind: "scope"; mode: "read" | "write" | "read_write"; target: "type" | "group" | "folder"; value: string }
  | { kind: "usage"; notice: string };

const SCOPE_MODES = { scope: "read_write", scope_read: "read", scope_write: "write" } as const;

// A recognised command, or null when the text goes to the agent as it is
// (unknown commands and unknown tools included).
export function parseSlashCommand(input: string, toolNames: string[]): SlashCommand | null {
  const text = input.trim();
  if (!text.startsWith("/")) return null;
  if (text === "/tools") return { kind: "tools" };
  if (text === "/help") return { kind: "help" };
  const toolMatch = /^\/(enable|disable|use)\/(\S+)$/.exec(text);
  if (toolMatch) {
    if (!toolNames.includes(toolMatch[2])) return null;
    return { kind: toolMatch[1] as "enable" | "disable" | "use", tool: toolMatch[2] };
  }
  const scopeMatch = /^\/(scope|scope_read|scope_write)(?:\/(.*))?$/.exec(text);
  if (scopeMatch) {
    const command = scopeMatch[1] as keyof typeof SCOPE_MODES;
    const mode = SCOPE_MODES[command];
    const rest = scopeMatch[2] ?? "";
    if (rest.startsWith("folder/") || rest === "folder") {
      const path = rest.slice("folder/".length).replace(/\/+$/, "");
      if (!path) return { kind: "usage", notice: `Usage: /${command}/folder/<path>` };
      return { kind: "scope", mode, target: "folder", value: path.startsWith("/") ? path : `/${path}` };
    }
    if (rest.startsWith("group/") || rest === "group") {
      const group = rest.slice("group/".length);
      if (!group) return { kind: "usage", notice: `Usage: /${command}/group/<group_name>` };
      return { kind: "scope", mode, target: "group", value: group };
    }
    if (!rest) return { kind: "usage", notice: `Usage: /${command}/<entity_name> or /${command}/group/<group_name>` };
    return { kind: "scope", mode, target: "type", value: rest };
  }
  return null;
}

export interface ReferenceKind {
  label: string;
  desc: string;
}

const REFERENCE_KINDS: ReferenceKind[] = [
  { label: "@file/", desc: "Attach a file" },
  { label: "@entity/", desc: "Attach an entity type or row" },
  { label: "@group/", desc: "Attach an entity group (expands to its members)" },
  { label: "@file-template/", desc: "Attach a file template (structure for the agent to write to)" },
  { label: "@workflow/", desc: "Attach a workflow (steps for the agent to follow)" },
  { label: "@symbol/", desc: "Attach a code symbol (function, struct, component…)" },
];

export interface Suggestion {
  label: string;
  desc: string;
  value: string; // the whole composer text after accepting it
  kind: string;
}

const SLASH_COMMANDS: [string, string][] = [
  ["/use", "Enable tool for next message"],
  ["/enable", "Enable tool for conversation"],
  ["/disable", "Disable tool for conversation"],
  ["/scope", "Add entity type to context"],
  ["/tools", "Show tool status"],
  ["/help", "Show commands"],
];

// Completions for the text as typed so far (the subset of reference kinds
// that are served from loaded lists); an empty list closes the dropdown.
export function suggestionsFor(
  text: string,
  catalog: ReferenceCatalog,
  tools: { name: string; description?: string }[],
  hasFolders: boolean,
): Suggestion[] {
  const kindMatch = /(^|\W)@([a-z-]*)$/.exec(text);
  if (kindMatch) {
    const head = text.slice(0, text.length - kindMatch[2].length - 1);
    return REFERENCE_KINDS.filter((kind) => kind.label.slice(1).startsWith(kindMatch[2])).map((kind) => ({
      label: kind.label,
      desc:
        kind.label === "@symbol/" && !hasFolders ? "Attach a code symbol — pin a folder to this conversation first" : kind.desc,
      value: head + kind.label,
      kind: "file",
    }));
  }
  const skillMatch = /(^|\s)skill\/(\S*)$/.exec(text);
  if (skillMatch) {
    const head = text.slice(0, text.length - skillMatch[2].length - "skill/".length);
    return catalog.skills
      .filter((skill) => skill.name.startsWith(skillMatch[2]))
      .map((skill) => ({ label: skill.name, desc: skill.description || "Skill", value: `${head}skill/${skill.name} `, kind: "skill" }));
  }
  const slugged = (prefix: string, items: NamedItem[], kind: string, describe: (item: NamedItem) => string) => {
    const match = new RegExp(`${prefix}([a-z0-9-]*)$`).exec(text);
    if (!match) return null;
    const head = text.slice(0, text.length - match[1].length);
    return items
      .filter((item) => slugify(item.name).startsWith(match[1]))
      .map((item) => ({ label: `${prefix}${slugify(item.name)}`, desc: describe(item), value: `${head}${slugify(item.name)} `, kind }));
  };
  const entity = slugged("@entity/", catalog.entityTypes, "entity", (item) => item.description || "Reference whole entity type");
  if (entity) return entity;
  const group = slugged("@group/", catalog.groups, "group", (item) => {
    const count = (item as GroupItem).entity_type_ids?.length ?? 0;
    return item.description || `${count} entity type${count === 1 ? "" : "s"}`;
  });
  if (group) return group;
  const template = slugged("@file-template/", catalog.fileTemplates, "file-template", (item) => item.description || "File template");
  if (template) return template;
  const workflow = slugged("@workflow/", catalog.workflows, "workflow", (item) => item.description || "Workflow");
  if (workflow) return workflow;
  const protocol = slugged("protocol/", catalog.protocols, "protocol", (item) => item.description || "Protocol");
  if (protocol) return protocol;
  const toolMatch = /^\/(use|enable|disable)\/(\S*)$/.exec(text);
  if (toolMatch)
    return tools
      .filter((tool) => tool.name.startsWith(toolMatch[2]))
      .sort((a, b) => a.name.localeCompare(b.name))
      .map((tool) => ({ label: tool.name, desc: tool.description ?? "", value: `/${toolMatch[1]}/${tool.name}`, kind: "command" }));
  if (/^\/\S*$/.test(text) && !text.slice(1).includes("/"))
    return SLASH_COMMANDS.filter(([name]) => name.startsWith(text)).map(([name, desc]) => ({
      label: name,
      desc,
      value: name === "/tools" || name === "/help" ? name : `${name}/`,
      kind: "command",
    }));
  return [];
}
