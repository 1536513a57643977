// A row's change history as the row pages show it.
import { api } from "../api/client";

export interface HistoryEntry {
  history_id?: string;
  change_type: string;
  changed_fields: Record<string, { old?: unknown; new?: unknown }>;
  source: string;
  created_at: string;
}

const CHANGE_TYPES: Record<string, string> = { create: "Created", update: "Updated", delete: "Deleted" };
const AGENT_SOURCES = ["agent:", "template:", "workflow:", "ingest:"];

export function changeTypeLabel(changeType: string): string {
  return CHANGE_TYPES[changeType] ?? changeType;
}

export function sourceLabel(source: string): string {
  if (source === "human" || source === "user") return "Human";
  return AGENT_SOURCES.some((prefix) => source.startsWith(prefix)) ? "Agent" : source;
}

export function historyValue(value: unknown): string {
  if (value === null || value === undefined) return "—";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

export function historyTime(text: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleString(undefined, { month: "short", day: "numeric", year: "numeric", hour: "2-digit", minute: "2-digit" });
}

// The entries that changed one field, for the per-field pop-up.
export function entriesForField(entries: HistoryEntry[], field: string): HistoryEntry[] {
  return entries.filter((entry) => entry.changed_fields && Object.prototype.hasOwnProperty.call(entry.changed_fields, field));
}

export const rowHistoryApi = {
  get: async (rowId: string, connectionId?: string) =>
    (await api.get<{ data: HistoryEntry[] }>(`/orchestration/rows/${encodeURIComponent(rowId)}/history`, { connectionId })).data ?? [],
};
