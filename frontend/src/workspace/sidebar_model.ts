// The sidebar's entity tree: connections, groups, entity types and rows.

export interface SidebarField {
  name: string;
  field_type: string;
  auto_id?: boolean | null;
  reference_entity_type_id?: string | null;
  reference_cardinality?: string | null;
  reference_parent_side?: string | null;
}

export interface SidebarEntityType {
  entity_type_id: string;
  name: string;
  group_id?: string | null;
  row_count?: number;
  field_definitions: SidebarField[];
}

export interface SidebarGroup {
  group_id: string;
  name: string;
}

export interface SidebarRow {
  row_id: string;
  entity_type_id: string;
  data: Record<string, unknown>;
}

export interface ConnectionData {
  id: string;
  name: string;
  groups: SidebarGroup[];
  types: SidebarEntityType[];
}

export type NodeType = "connection" | "group" | "entity_type" | "subgroup" | "row";

export interface SidebarNode {
  id: string;
  label: string;
  type: NodeType;
  href?: string;
  entityTypeId?: string;
  groupId?: string;
  rowCount?: number;
  connectionId: string;
  children: SidebarNode[];
  expanded: boolean;
}

export const DEFAULT_CONNECTION_ID = "default";

function connQuery(connectionId: string): string {
  return connectionId === DEFAULT_CONNECTION_ID ? "" : `?conn=${encodeURIComponent(connectionId)}`;
}

function typeNode(type: SidebarEntityType, connectionId: string): SidebarNode {
  return {
    id: `et-${connectionId}-${type.entity_type_id}`,
    label: type.name,
    type: "entity_type",
    href: `/entities/${type.entity_type_id}${connQuery(connectionId)}`,
    entityTypeId: type.entity_type_id,
    rowCount: type.row_count,
    connectionId,
    children: [],
    expanded: false,
  };
}

function connectionChildren(data: ConnectionData): SidebarNode[] {
  const groupIds = new Set(data.groups.map((group) => group.group_id));
  const groups = data.groups.map<SidebarNode>((group) => ({
    id: `group-${data.id}-${group.group_id}`,
    label: group.name,
    type: "group",
    href: `/groups/${group.group_id}${connQuery(data.id)}`,
    groupId: group.group_id,
    connectionId: data.id,
    children: data.types.filter((type) => type.group_id === group.group_id).map((type) => typeNode(type, data.id)),
    expanded: false,
  }));
  const loose = data.types
    .filter((type) => !type.group_id || !groupIds.has(type.group_id))
    .map((type) => typeNode(type, data.id));
  return [...groups, ...loose];
}

// With at most one connection its groups and types are the roots; with more,
// each connection is a node of its own.
export function buildTree(connections: ConnectionData[], expanded: Set<string> = new Set()): SidebarNode[] {
  const restore = (nodes: SidebarNode[]): SidebarNode[] =>
    nodes.map((node) => ({ ...node, expanded: node.expanded || expanded.has(node.id), children: restore(node.children) }));
  if (connections.length <= 1) return restore(connections[0] ? connectionChildren(connections[0]) : []);
  return restore(
    connections.map((data) => ({
      id: `conn-${data.id}`,
      label: data.name,
      type: "connection" as const,
      connectionId: data.id,
      children: data.groups.length || data.types.length ? connectionChildren(data) : [],
      expanded: data.id === DEFAULT_CONNECTION_ID,
    })),
  );
}

function isParentLink(field: SidebarField): boolean {
  if (!field.reference_entity_type_id) return false;
  return (
    !!field.reference_parent_side ||
    field.reference_cardinality === "one_to_many" ||
    field.reference_cardinality === "one_to_one"
  );
}

export function rowLabel(type: SidebarEntityType, row: SidebarRow | undefined): string {
  if (!row) return "???";
  const field = type.field_definitions.find(
    (candidate) => candidate.field_type === "text" && !candidate.auto_id && !candidate.reference_entity_type_id,
  );
  const value = field ? row.data[field.name] : undefined;
  return typeof value === "string" && value !== "" ? value : row.row_id.slice(0, 8);
}

function referenceValue(row: SidebarRow, field: string): string | null {
  const value = row.data[field];
  if (typeof value === "string" && value) return value;
  if (value && typeof value === "object" && typeof (value as { id?: unknown }).id === "string")
    return (value as { id: string }).id;
  return null;
}

function rowNode(type: SidebarEntityType, row: SidebarRow, connectionId: string, children: SidebarNode[]): SidebarNode {
  return {
    id: `row-${row.row_id}`,
    label: rowLabel(type, row),
    type: "row",
    href: `/entities/${type.entity_type_id}/${row.row_id}${connQuery(connectionId)}`,
    entityTypeId: type.entity_type_id,
    connectionId,
    children,
    expanded: children.length > 0,
  };
}

// Rows nested under the row their self reference names (when that row is in
// the list); others are roots. A cycle leaves its rows out of the nesting
// rather than looping.
function nestRows(type: SidebarEntityType, rows: SidebarRow[], field: string | null, connectionId: string): SidebarNode[] {
  if (!field) return rows.map((row) => rowNode(type, row, connectionId, []));
  const ids = new Set(rows.map((row) => row.row_id));
  const childrenOf = new Map<string, SidebarRow[]>();
  const roots: SidebarRow[] = [];
  for (const row of rows) {
    const parent = referenceValue(row, field);
    if (parent && parent !== row.row_id && ids.has(parent)) {
      childrenOf.set(parent, [...(childrenOf.get(parent) ?? []), row]);
    } else roots.push(row);
  }
  const seen = new Set<string>();
  const build = (row: SidebarRow): SidebarNode => {
    seen.add(row.row_id);
    const kids = (childrenOf.get(row.row_id) ?? []).filter((kid) => !seen.has(kid.row_id)).map(build);
    return rowNode(type, row, connectionId, kids);
  };
  return roots.map(build);
}

// The children of an expanded entity type: grouped by the parent reference,
// nested by the self reference, or flat.
export function rowChildren(
  type: SidebarEntityType,
  rows: SidebarRow[],
  connectionId: string,
  parentRows: (typeId: string) => SidebarRow[] | undefined,
  typeById: (typeId: string) => SidebarEntityType | undefined,
): SidebarNode[] {
  const links = type.field_definitions.filter(isParentLink);
  const self = links.find((field) => field.reference_entity_type_id === type.entity_type_id)?.name ?? null;
  const parentField = links.find((field) => field.reference_entity_type_id !== type.entity_type_id);
  const parentTypeId = parentField?.reference_entity_type_id ?? null;
  const parents = parentTypeId ? parentRows(parentTypeId) : undefined;
  if (!parentField || !parentTypeId || !parents || parents.length === 0) return nestRows(type, rows, self, connectionId);

  const parentType = typeById(parentTypeId);
  const byId = new Map(parents.map((row) => [row.row_id, row]));
  const buckets = new Map<string, SidebarRow[]>();
  const unlinked: SidebarRow[] = [];
  for (const row of rows) {
    const value = referenceValue(row, parentField.name);
    if (value) buckets.set(value, [...(buckets.get(value) ?? []), row]);
    else unlinked.push(row);
  }
  const groups: SidebarNode[] = [...buckets.entries()]
    .map(([parentId, members]): SidebarNode => {
      const parent = byId.get(parentId);
      return {
        id: `subgroup-${type.entity_type_id}-${parentId}`,
        label: parent && parentType ? rowLabel(parentType, parent) : parentId.slice(0, 8),
        type: "subgroup",
        href: `/entities/${parentTypeId}/${parentId}${connQuery(connectionId)}`,
        entityTypeId: type.entity_type_id,
        connectionId,
        children: nestRows(type, members, self, connectionId),
        expanded: true,
      };
    })
    .sort((a, b) => a.label.localeCompare(b.label));
  if (unlinked.length > 0)
    groups.push({
      id: `subgroup-${type.entity_type_id}-unlinked`,
      label: "Unlinked",
      type: "subgroup",
      entityTypeId: type.entity_type_id,
      connectionId,
      children: nestRows(type, unlinked, self, connectionId),
      expanded: true,
    });
  return groups;
}

export interface OutlineView {
  view_id: string;
  name: string;
}

// Stored ids first in their order (unknown ones skipped), then the others
// in the backend's order.
export function orderViews(views: OutlineView[], storedOrder: string[]): OutlineView[] {
  const byId = new Map(views.map((view) => [view.view_id, view]));
  const first = storedOrder.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []));
  const placed = new Set(first.map((view) => view.view_id));
  return [...first, ...views.filter((view) => !placed.has(view.view_id))];
}

export function outlineText(views: OutlineView[]): string {
  return views.map((view) => `- ${view.name}`).join("\n");
}

// The id order an edited outline names, or null when no line names a view.
export function parseOutline(text: string, views: OutlineView[]): string[] | null {
  const ids: string[] = [];
  for (const line of text.split("\n")) {
    const match = /^\s*[-*]\s*(.*)$/.exec(line);
    if (!match) continue;
    const view = views.find((candidate) => candidate.name === match[1].trim() && !ids.includes(candidate.view_id));
    if (view) ids.push(view.view_id);
  }
  return ids.length > 0 ? ids : null;
}

export function entityTypeIdOfPath(pathname: string): string | null {
  const match = /^\/entities\/([^/?#]+)/.exec(pathname);
  return match ? decodeURIComponent(match[1]) : null;
}
