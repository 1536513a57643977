// What the table does with the rows it was given, all in the page: name
// search, sort, paging, and the local settings of one collection.
import { type EntityRow, type FieldDefinition, isNumericType, isReference, rowName } from "./entity_model";

export interface SortOption {
  key: string;
  label: string;
  defaultDirection?: "asc" | "desc";
  value: (row: EntityRow) => string | number;
}

export interface SortState {
  key: string;
  direction: "asc" | "desc";
}

export const DEFAULT_SORT: SortState = { key: "created_at", direction: "desc" };

function durationMinutes(value: unknown): number {
  const match = typeof value === "string" ? /^(\d+):(\d+):(\d+)$/.exec(value.trim()) : null;
  if (!match) return -1;
  return Number(match[1]) * 1440 + Number(match[2]) * 60 + Number(match[3]);
}

export function sortOptions(fields: FieldDefinition[]): SortOption[] {
  const options: SortOption[] = [
    { key: "created_at", label: "Created", value: (row) => row.created_at },
    { key: "__name__", label: "Name", defaultDirection: "asc", value: (row) => rowName(row, fields).toLowerCase() },
  ];
  for (const field of fields) {
    if (field.auto_id || isReference(field)) continue;
    const name = field.name;
    if (isNumericType(field.field_type))
      options.push({ key: name, label: name, value: (row) => (typeof row.data[name] === "number" ? (row.data[name] as number) : -1) });
    else if (field.field_type === "duration")
      options.push({ key: name, label: name, value: (row) => durationMinutes(row.data[name]) });
    else if (field.field_type === "date" || field.field_type === "datetime")
      options.push({ key: name, label: name, value: (row) => (typeof row.data[name] === "string" ? (row.data[name] as string) : "") });
  }
  return options;
}

export function nextSort(current: SortState, key: string, options: SortOption[]): SortState {
  if (current.key === key) return { key, direction: current.direction === "asc" ? "desc" : "asc" };
  return { key, direction: options.find((option) => option.key === key)?.defaultDirection ?? "desc" };
}

export function sortRows(rows: EntityRow[], sort: SortState, options: SortOption[]): EntityRow[] {
  const option = options.find((candidate) => candidate.key === sort.key) ?? options[0];
  const sign = sort.direction === "asc" ? 1 : -1;
  return [...rows].sort((left, right) => {
    const [a, b] = [option.value(left), option.value(right)];
    const order = typeof a === "number" && typeof b === "number" ? a - b : String(a).localeCompare(String(b));
    return order * sign;
  });
}

export function searchByName(rows: EntityRow[], fields: FieldDefinition[], query: string): EntityRow[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return rows;
  return rows.filter((row) => rowName(row, fields).toLowerCase().includes(needle));
}

export const PAGE_SIZES = [10, 25, 50, 100, 0];
export const DEFAULT_PAGE_SIZE = 25;

// A stored page size other than the offered ones is ignored.
export function readPageSize(stored: string | null): number {
  if (stored === null) return DEFAULT_PAGE_SIZE;
  try {
    const value = JSON.parse(stored) as unknown;
    return typeof value === "number" && PAGE_SIZES.includes(value) ? value : DEFAULT_PAGE_SIZE;
  } catch {
    return DEFAULT_PAGE_SIZE;
  }
}

export interface PageSlice<T> {
  items: T[];
  page: number; // 1-based, clamped to the last page
  pageCount: number;
  first: number; // 1-based position of the first item shown, 0 when none
  last: number;
}

// Page size 0 shows every row.
export function pageOf<T>(items: T[], page: number, pageSize: number): PageSlice<T> {
  if (pageSize <= 0) return { items, page: 1, pageCount: 1, first: items.length ? 1 : 0, last: items.length };
  const pageCount = Math.max(1, Math.ceil(items.length / pageSize));
  const clamped = Math.min(Math.max(1, page), pageCount);
  const start = (clamped - 1) * pageSize;
  const shown = items.slice(start, start + pageSize);
  return { items: shown, page: clamped, pageCount, first: shown.length ? start + 1 : 0, last: start + shown.length };
}

export const storageKeyOf = (typeId: string) => `entity-${typeId}`;

// A row's check box: toggles it, or with Shift adds every row between it and
// the last clicked one (both included, in the order shown).
export function toggleSelection(
  selected: ReadonlySet<string>,
  orderedIds: string[],
  id: string,
  withShift: boolean,
  lastClicked: string | null,
): Set<string> {
  const next = new Set(selected);
  const [from, to] = [lastClicked === null ? -1 : orderedIds.indexOf(lastClicked), orderedIds.indexOf(id)];
  if (withShift && from >= 0 && to >= 0) {
    for (const each of orderedIds.slice(Math.min(from, to), Math.max(from, to) + 1)) next.add(each);
    return next;
  }
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

export function bulkDeleteTexts(count: number): { title: string; message: string } {
  const noun = count > 1 ? "rows" : "row";
  return { title: `Delete ${count} ${count > 1 ? "Rows" : "Row"}`, message: `Delete ${count} ${noun}? This cannot be undone.` };
}
