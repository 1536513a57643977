// The field definition editor's model: cards that remember which stored
// field they started as, the defaults a chosen type brings, reordering, and
// the plan that turns an edited list into backend calls.
import type { EntityRow, FieldDefinition, FieldValidation } from "./entity_model";

export interface FieldDraft {
  key: string;
  // The stored name this card was loaded with; null for a new card. A card
  // whose name differs from it is a rename, not a drop and an add.
  original: string | null;
  field: FieldDefinition;
}

let nextKey = 0;
const freshKey = () => `field-${++nextKey}`;

export function draftsOf(fields: FieldDefinition[]): FieldDraft[] {
  return fields.map((field) => ({ key: freshKey(), original: field.name, field }));
}

export function newDraft(): FieldDraft {
  return { key: freshKey(), original: null, field: { name: "", field_type: "text", required: false } };
}

export function isSystemColumn(field: FieldDefinition): boolean {
  return Boolean(field.default_column);
}

export function isAutomatic(field: FieldDefinition): boolean {
  return Boolean(field.auto_id) || field.field_type === "uid";
}

export function duplicateNames(drafts: FieldDraft[]): Set<string> {
  const counts = new Map<string, number>();
  for (const draft of drafts) {
    const name = draft.field.name.trim();
    if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  return new Set([...counts].filter(([, count]) => count > 1).map(([name]) => name));
}

const CLEAR_REFERENCE = {
  reference_entity_type_id: undefined,
  reference_cardinality: undefined,
  reference_target_field: undefined,
  reference_display_field: undefined,
  reference_parent_side: undefined,
};

function without(field: FieldDefinition, keys: (keyof FieldDefinition)[]): FieldDefinition {
  const copy: FieldDefinition = { ...field };
  for (const key of keys) delete copy[key];
  return copy;
}

// The field with a catalogue type chosen, and the companions that type
// needs appended to the list.
export function chooseType(field: FieldDefinition, type: string): FieldDefinition {
  const base = without({ ...field, field_type: type }, ["custom_type_id"]);
  const withValidation = (validation: FieldValidation | undefined, clear: (keyof FieldDefinition)[]) => {
    const next = without(base, clear);
    return validation ? { ...next, validation } : without(next, ["validation"]);
  };
  switch (type) {
    case "uid":
      return without({ ...withValidation(undefined, ["options", "display_format"]), required: true, auto_id: true }, Object.keys(CLEAR_REFERENCE) as (keyof FieldDefinition)[]);
    case "auto_increment":
      return without({ ...withValidation({ start_at: 1, pad_width: 3 }, ["options", "display_format"]), required: true }, Object.keys(CLEAR_REFERENCE) as (keyof FieldDefinition)[]);
    case "currency":
      return withValidation({ currency_code: "USD", decimal_places: 2 }, ["options", "display_format"]);
    case "percentage":
    case "range":
      return withValidation({ min: 0, max: 100 }, ["options", "display_format"]);
    case "rating":
      return withValidation({ rating_max: 5 }, ["options", "display_format"]);
    case "select":
    case "multi_select":
      return without(base, ["validation", "display_format"]);
    case "datetime":
      return { ...without(base, ["options", "validation"]), display_format: "auto" };
    default:
      return without(base, ["options", "validation", "display_format"]);
  }
}

export function companionsFor(type: string, drafts: FieldDraft[]): FieldDraft[] {
  if (type !== "rrule") return [];
  const names = new Set(drafts.map((draft) => draft.field.name));
  const companions: FieldDefinition[] = [
    { name: "starting_date", field_type: "date", required: false },
    { name: "ending_date", field_type: "date", required: false },
    { name: "completions", field_type: "json", required: false },
  ];
  return companions.filter((field) => !names.has(field.name)).map((field) => ({ key: freshKey(), original: null, field }));
}

export function moveTo<T>(items: T[], from: number, position: number): T[] {
  const target = Math.min(Math.max(position, 1), items.length) - 1;
  if (from === target || from < 0 || from >= items.length) return items;
  const copy = [...items];
  const [moved] = copy.splice(from, 1);
  copy.splice(target, 0, moved);
  return copy;
}

export function parseOptions(text: string): string[] {
  return text
    .split(",")
    .map((part) => part.trim())
    .filter(Boolean);
}

export interface FieldSavePlan {
  renames: { old_name: string; new_name: string }[];
  definitions: FieldDefinition[];
  dropped: string[];
}

// What saving the edited cards means: renames first, then the list; fields
// whose card is gone are dropped with their values.
export function planFieldSave(stored: FieldDefinition[], drafts: FieldDraft[]): FieldSavePlan {
  const renames = drafts
    .filter((draft) => draft.original !== null && draft.field.name.trim() !== "" && draft.field.name.trim() !== draft.original)
    .map((draft) => ({ old_name: draft.original as string, new_name: draft.field.name.trim() }));
  const kept = new Set(drafts.map((draft) => draft.original).filter((name): name is string => name !== null));
  const dropped = stored.map((field) => field.name).filter((name) => !kept.has(name));
  // The backend rewrites visibility rules that test a renamed field; the
  // list sent after the renames must say the same, or it would undo that.
  const renamed = new Map(renames.map((rename) => [rename.old_name, rename.new_name]));
  const definitions = drafts.map((draft) => {
    const field = { ...draft.field, name: draft.field.name.trim() };
    const rule = field.visible_when;
    if (rule && renamed.has(rule.field)) field.visible_when = { ...rule, field: renamed.get(rule.field)! };
    return field;
  });
  return { renames, definitions, dropped };
}

// The dropped fields that some row still holds a value for.
export function droppedWithValues(dropped: string[], rows: EntityRow[]): string[] {
  return dropped.filter((name) =>
    rows.some((row) => {
      const value = row.data[name];
      return value !== null && value !== undefined && value !== "" && !(Array.isArray(value) && value.length === 0);
    }),
  );
}

export interface ConstraintInput {
  label: string;
  key: string;
  kind: "number" | "text" | "date" | "currency";
  placeholder?: string;
}

const MIN = { label: "Min:", key: "min", kind: "number" } as const;
const MAX = { label: "Max:", key: "max", kind: "number" } as const;
const DECIMALS = { label: "Decimals:", key: "decimal_places", kind: "number" } as const;
const STEP = { label: "Step:", key: "step", kind: "number" } as const;
const MIN_LENGTH = { label: "Min length:", key: "min_length", kind: "number" } as const;
const MAX_LENGTH = { label: "Max length:", key: "max_length", kind: "number" } as const;

export const CONSTRAINTS: Record<string, ConstraintInput[]> = {
  number: [MIN, MAX, DECIMALS, STEP],
  integer: [MIN, MAX, STEP],
  decimal: [MIN, MAX, { label: "Precision:", key: "precision", kind: "number" }, { label: "Scale:", key: "scale", kind: "number" }],
  currency: [{ label: "Currency:", key: "currency_code", kind: "currency" }, MIN, MAX, DECIMALS],
  percentage: [MIN, MAX, DECIMALS],
  rating: [{ label: "Max rating:", key: "rating_max", kind: "number" }],
  range: [{ label: "Floor:", key: "min", kind: "number" }, { label: "Ceiling:", key: "max", kind: "number" }, STEP],
  code: [{ label: "Language:", key: "language", kind: "text", placeholder: "e.g. python" }, MAX_LENGTH],
  image_url: [MAX_LENGTH],
  file_url: [MAX_LENGTH],
  email: [MIN_LENGTH, MAX_LENGTH],
  url: [MIN_LENGTH, MAX_LENGTH],
  phone: [MIN_LENGTH, MAX_LENGTH],
  rich_text: [MIN_LENGTH, MAX_LENGTH],
  text: [MIN_LENGTH, MAX_LENGTH, { label: "Pattern:", key: "pattern", kind: "text", placeholder: "regex" }],
  auto_increment: [
    { label: "Prefix:", key: "prefix", kind: "text", placeholder: "e.g. TASK-" },
    { label: "Pad width:", key: "pad_width", kind: "number" },
    { label: "Start at:", key: "start_at", kind: "number" },
  ],
  date: [{ label: "After:", key: "min_date", kind: "date" }, { label: "Before:", key: "max_date", kind: "date" }],
  datetime: [{ label: "After:", key: "min_date", kind: "date" }, { label: "Before:", key: "max_date", kind: "date" }],
};

export const CURRENCIES = ["USD", "EUR", "GBP", "JPY", "CAD", "AUD", "CHF", "CNY", "INR", "BRL"];

// A validation object never holds empty values, and one left without keys
// is removed from the field.
export function setValidation(field: FieldDefinition, key: string, text: string, kind: ConstraintInput["kind"]): FieldDefinition {
  const validation: Record<string, unknown> = { ...(field.validation ?? {}) };
  const number = Number(text);
  if (text.trim() === "" || (kind === "number" && !Number.isFinite(number))) delete validation[key];
  else validation[key] = kind === "number" ? number : text;
  if (Object.keys(validation).length === 0) {
    const { validation: _, ...rest } = field;
    return rest;
  }
  return { ...field, validation: validation as FieldValidation };
}

export const RULE_OPERATORS: { value: string; label: string; numericOnly?: boolean; valueless?: boolean }[] = [
  { value: "equals", label: "equals" },
  { value: "not_equals", label: "does not equal" },
  { value: "contains", label: "contains" },
  { value: "is_set", label: "has a value", valueless: true },
  { value: "is_not_set", label: "has no value", valueless: true },
  { value: "is_empty", label: "is empty", valueless: true },
  { value: "is_not_empty", label: "is not empty", valueless: true },
  { value: "greater_than", label: "is greater than", numericOnly: true },
  { value: "less_than", label: "is less than", numericOnly: true },
];

// The fields a visibility rule may test: the others that the user fills.
export function ruleCandidates(field: FieldDefinition, drafts: FieldDraft[]): FieldDefinition[] {
  return drafts
    .map((draft) => draft.field)
    .filter((other) => other !== field && other.name.trim() !== "" && !other.auto_id && !other.default_column);
}
