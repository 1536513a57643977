// How the review pages read pending entity changes: a change's display
// name, its mean confidence, where it stands among the other pending
// changes of its row, and how its values print.

export interface PendingChange {
  change_id: string;
  entity_type_id: string;
  entity_type_name?: string;
  entity_row_id?: string | null;
  change_type: "create" | "update" | "delete" | string;
  status: "pending" | "approved" | "rejected" | string;
  proposed_values?: Record<string, unknown> | null;
  current_values?: Record<string, unknown> | null;
  field_confidence?: Record<string, number> | null;
  source_type?: string;
  source_id?: string | null;
  triggering_tool_call_id?: string | null;
  extraction_run_id?: string | null;
  extraction_run_change_count?: number | null;
  reviewed_at?: string | null;
  created_at: string;
  sibling_changes?: { change_id: string; created_at: string; source_type?: string; proposed_values?: Record<string, unknown> }[];
}

const asText = (value: unknown) => (typeof value === "string" ? value : JSON.stringify(value));

export function displayName(values: Record<string, unknown> | null | undefined): string {
  if (!values) return "(no data)";
  for (const key of ["name", "title", "label"]) if (values[key] !== undefined && values[key] !== null) return asText(values[key]);
  const first = Object.values(values)[0];
  return first === undefined ? "(no data)" : asText(first);
}

export function meanConfidence(confidence: Record<string, number> | null | undefined): string | null {
  const values = Object.values(confidence ?? {}).filter((value) => typeof value === "number");
  if (values.length === 0) return null;
  return (values.reduce((sum, value) => sum + value, 0) / values.length).toFixed(2);
}

export function previewValue(value: unknown): string {
  if (typeof value === "string") return value.length > 30 ? `${value.slice(0, 30)}...` : value;
  return JSON.stringify(value);
}

export function formatValue(value: unknown): string {
  if (value === null || value === undefined) return "(empty)";
  if (typeof value === "boolean") return value ? "Yes" : "No";
  return typeof value === "string" ? value : JSON.stringify(value);
}

export interface SiblingInfo {
  siblings: number;
  oldest: boolean;
  newest: boolean;
}

// Where each change stands among the pending changes of its row, over the
// loaded list; created_at compares as text.
export function siblingInfo(changes: PendingChange[]): Map<string, SiblingInfo> {
  const byRow = new Map<string, PendingChange[]>();
  for (const change of changes) {
    if (change.status !== "pending" || !change.entity_row_id) continue;
    const list = byRow.get(change.entity_row_id) ?? [];
    list.push(change);
    byRow.set(change.entity_row_id, list);
  }
  const info = new Map<string, SiblingInfo>();
  for (const change of changes) {
    const row = change.entity_row_id ? (byRow.get(change.entity_row_id) ?? []) : [];
    if (row.length < 2 || !row.includes(change)) {
      info.set(change.change_id, { siblings: 0, oldest: false, newest: false });
      continue;
    }
    const times = row.map((entry) => entry.created_at);
    const oldest = times.reduce((a, b) => (b < a ? b : a));
    const newest = times.reduce((a, b) => (b > a ? b : a));
    info.set(change.change_id, {
      siblings: row.length - 1,
      oldest: change.created_at === oldest,
      newest: change.created_at === newest,
    });
  }
  return info;
}

export function conversationLink(change: PendingChange): string | null {
  if (change.source_type !== "agent" || !change.source_id || !change.triggering_tool_call_id) return null;
  return `/agent/${change.source_id}?tab=messages&focus_tool=${encodeURIComponent(change.triggering_tool_call_id)}`;
}

export const CHANGE_SIGNS: Record<string, string> = { create: "+", update: "~", delete: "-" };
export const CHANGE_LABELS: Record<string, string> = { create: "Create", update: "Update", delete: "Delete" };

export function awaitingText(count: number): string {
  return `${count} ${count === 1 ? "change" : "changes"} awaiting review`;
}

export function groupByType(changes: PendingChange[]): { id: string; name: string; changes: PendingChange[] }[] {
  const groups = new Map<string, { id: string; name: string; changes: PendingChange[] }>();
  for (const change of changes) {
    const group = groups.get(change.entity_type_id) ?? {
      id: change.entity_type_id,
      name: change.entity_type_name ?? change.entity_type_id,
      changes: [],
    };
    group.changes.push(change);
    groups.set(change.entity_type_id, group);
  }
  return [...groups.values()];
}

// Fields whose stored value moved away from what the change was proposed
// against; a missing value counts as null.
export function conflictingFields(
  fields: string[],
  loadedCurrent: Record<string, unknown> | null | undefined,
  stored: Record<string, unknown>,
): string[] {
  const json = (value: unknown) => JSON.stringify(value === undefined ? null : value);
  return fields.filter((field) => json(stored[field]) !== json(loadedCurrent?.[field]));
}
