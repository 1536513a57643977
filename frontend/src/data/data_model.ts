// The data overview's pure parts.

export interface DataEntityType {
  entity_type_id: string;
  name: string;
  description?: string | null;
  group_id?: string | null;
  created_at?: string;
  row_count?: number;
  field_definitions: { name: string }[];
}

export interface DataGroup {
  group_id: string;
  name: string;
  description?: string | null;
  icon?: string | null;
  source_blueprint_id?: string | null;
}

export type TypeSort = "name" | "newest" | "oldest";

export function sortTypes(types: DataEntityType[], sort: TypeSort): DataEntityType[] {
  const copy = [...types];
  if (sort === "name") return copy.sort((a, b) => a.name.localeCompare(b.name));
  const time = (type: DataEntityType) => (type.created_at ? Date.parse(type.created_at) : 0);
  return copy.sort((a, b) => (sort === "newest" ? time(b) - time(a) : time(a) - time(b)));
}

export interface TypeSection {
  key: string;
  title: string;
  types: DataEntityType[];
}

// One section per group (by group name; "Unknown Group" for an id the group
// list lacks), then "No Group" for ungrouped types.
export function groupTypes(types: DataEntityType[], groups: DataGroup[]): TypeSection[] {
  const names = new Map(groups.map((group) => [group.group_id, group.name]));
  const sections = new Map<string, TypeSection>();
  const loose: DataEntityType[] = [];
  for (const type of types) {
    if (!type.group_id) {
      loose.push(type);
      continue;
    }
    const section = sections.get(type.group_id) ?? {
      key: type.group_id,
      title: names.get(type.group_id) ?? "Unknown Group",
      types: [],
    };
    section.types.push(type);
    sections.set(type.group_id, section);
  }
  const ordered = [...sections.values()].sort((a, b) => a.title.localeCompare(b.title));
  if (loose.length > 0) ordered.push({ key: "none", title: "No Group", types: loose });
  return ordered;
}

export function deleteTitle(count: number): string {
  return `Delete ${count} Entity Type${count > 1 ? "s" : ""}`;
}

export function deleteMessage(names: string[]): string {
  return `${names.join(", ")}\n\nAll rows and relationships will be permanently deleted. This cannot be undone.`;
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

export function viewContextKey(entityTypeId: string): string {
  return `entity-${entityTypeId}`;
}

export type DefaultColumn = "uid" | "created_at" | "updated_at";
export const DEFAULT_COLUMNS: { name: DefaultColumn; note: string }[] = [
  { name: "uid", note: "— unique identifier" },
  { name: "created_at", note: "— creation timestamp" },
  { name: "updated_at", note: "— last update timestamp" },
];

export interface NewFieldDefinition {
  name: string;
  field_type: string;
  required?: boolean;
  auto_id?: boolean;
  default_column?: boolean;
  [key: string]: unknown;
}

export function defaultColumnDefinition(name: DefaultColumn): NewFieldDefinition {
  return name === "uid"
    ? { name, field_type: "uid", required: true, auto_id: true, default_column: true }
    : { name, field_type: "text", required: false, default_column: true };
}

// The body that creates an entity type: trimmed texts (an empty description
// left out), the named fields, and each ticked default column exactly once.
export function newEntityTypeBody(
  name: string,
  description: string,
  fields: NewFieldDefinition[],
  ticked: DefaultColumn[],
): { name: string; description?: string; field_definitions: NewFieldDefinition[] } {
  const named = fields.filter((field) => field.name.trim() !== "");
  const missing = ticked
    .filter((column) => !named.some((field) => field.name === column))
    .map(defaultColumnDefinition);
  const trimmed = description.trim();
  return { name: name.trim(), ...(trimmed ? { description: trimmed } : {}), field_definitions: [...named, ...missing] };
}

// Another group already has this name, compared without case.
export function groupNameTaken(name: string, groups: DataGroup[], ownId: string): boolean {
  const wanted = name.trim().toLowerCase();
  return groups.some((group) => group.group_id !== ownId && group.name.trim().toLowerCase() === wanted);
}
