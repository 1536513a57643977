// The board's groupings: which fields a board can be grouped by, the
// columns of each grouping, the column a row falls in, and what dropping a
// card into a column writes.
import { type EntityRow, type FieldDefinition, fieldLabel, isReference, titleField } from "./entity_model";
import { holdsList, referenceValues } from "./references";

export const UNSET_KEY = "__none__";
export const UNSET_LABEL = "Unset";
export const CREATED_GROUP = "__created__";

export interface BoardColumn {
  key: string;
  label: string;
}

export interface GroupOption {
  key: string;
  label: string;
  droppable: boolean;
  field?: FieldDefinition;
  // Fixed columns; dynamic groupings compute theirs from the rows.
  fixedColumns?: BoardColumn[];
  keyOf: (row: EntityRow) => string;
}

const DAY_MS = 86_400_000;
const DATE_BUCKETS: BoardColumn[] = [
  { key: "today", label: "Today" },
  { key: "this_week", label: "This Week" },
  { key: "this_month", label: "This Month" },
  { key: "older", label: "Older" },
];

export function dateBucket(text: unknown, now: Date): string {
  if (typeof text !== "string" || text === "") return UNSET_KEY;
  const time = new Date(text).getTime();
  if (Number.isNaN(time)) return UNSET_KEY;
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (time >= midnight) return "today";
  if (time >= midnight - 7 * DAY_MS) return "this_week";
  const monthAgo = new Date(now.getFullYear(), now.getMonth() - 1, now.getDate()).getTime();
  return time >= monthAgo ? "this_month" : "older";
}

function firstText(value: unknown): string {
  const first = Array.isArray(value) ? value[0] : value;
  if (first === null || first === undefined || first === "") return UNSET_KEY;
  return typeof first === "string" ? first : String(first);
}

export function groupByOptions(fields: FieldDefinition[], now: Date = new Date()): GroupOption[] {
  const options: GroupOption[] = [];
  for (const field of fields) {
    if (field.auto_id) continue;
    const { name } = field;
    const label = fieldLabel(name);
    const type = field.field_type;
    if (isReference(field))
      options.push({ key: `ref_${name}`, label, droppable: true, field, keyOf: (row) => referenceValues(row.data[name])[0] ?? UNSET_KEY });
    else if (type === "select" && field.options?.length)
      options.push({
        key: name,
        label,
        droppable: true,
        field,
        fixedColumns: [...field.options.map((option) => ({ key: option, label: option })), { key: UNSET_KEY, label: UNSET_LABEL }],
        keyOf: (row) => firstText(row.data[name]),
      });
    else if (type === "multi_select" && field.options?.length)
      options.push({ key: `msel_${name}`, label, droppable: false, field, keyOf: (row) => firstText(row.data[name]) });
    else if (type === "boolean")
      options.push({
        key: name,
        label,
        droppable: true,
        field,
        fixedColumns: [
          { key: "true", label: "Yes" },
          { key: "false", label: "No" },
        ],
        keyOf: (row) => (row.data[name] === true ? "true" : "false"),
      });
    else if (type === "date" || type === "datetime")
      options.push({
        key: `date_${name}`,
        label,
        droppable: false,
        field,
        fixedColumns: [...DATE_BUCKETS, { key: UNSET_KEY, label: UNSET_LABEL }],
        keyOf: (row) => dateBucket(row.data[name], now),
      });
    else if (type === "tags") options.push({ key: `tags_${name}`, label, droppable: false, field, keyOf: (row) => firstText(row.data[name]) });
    else if (type === "file_reference")
      options.push({ key: `file_${name}`, label, droppable: true, field, keyOf: (row) => firstText(row.data[name]) });
  }
  options.push({ key: CREATED_GROUP, label: "Created", droppable: false, fixedColumns: DATE_BUCKETS, keyOf: (row) => dateBucket(row.created_at, now) });
  const title = titleField(fields);
  for (const field of fields)
    if (field.field_type === "text" && !field.auto_id && !isReference(field) && field !== title)
      options.push({ key: `text_${field.name}`, label: fieldLabel(field.name), droppable: true, field, keyOf: (row) => firstText(row.data[field.name]) });
  return options;
}

export function defaultGroupBy(options: GroupOption[]): string {
  return (options.find((option) => option.droppable) ?? options[0])?.key ?? CREATED_GROUP;
}

// The columns of a grouping over the rows shown: fixed ones as they are,
// dynamic ones from the values found (with a reference's known targets),
// sorted by label with "Unset" last.
export function boardColumns(option: GroupOption, rows: EntityRow[], label: (key: string) => string, knownKeys: string[] = []): BoardColumn[] {
  if (option.fixedColumns) return option.fixedColumns;
  const keys = new Set([...knownKeys, ...rows.map(option.keyOf)]);
  keys.delete(UNSET_KEY);
  const columns = [...keys].map((key) => ({ key, label: label(key) })).sort((a, b) => a.label.localeCompare(b.label));
  return [...columns, { key: UNSET_KEY, label: UNSET_LABEL }];
}

// What dropping a card into a column writes into the grouping's field.
export function dropValue(option: GroupOption, key: string): unknown {
  if (key === UNSET_KEY) return null;
  if (option.field?.field_type === "boolean") return key === "true";
  if (option.field && isReference(option.field) && holdsList(option.field)) return [key];
  return key;
}
