// The records of user-defined entity types as the backend sends them, and
// the names the pages derive from them.

export interface VisibilityRule {
  field: string;
  operator: string;
  value?: unknown;
}

export interface FieldValidation {
  min?: number;
  max?: number;
  step?: number;
  decimal_places?: number;
  currency_code?: string;
  rating_max?: number;
  prefix?: string;
  pad_width?: number;
  start_at?: number;
  [key: string]: unknown;
}

export interface FieldDefinition {
  name: string;
  field_type: string;
  required?: boolean;
  options?: string[];
  auto_id?: boolean;
  default_column?: string;
  custom_type_id?: string;
  allow_new_options?: boolean;
  display_format?: string;
  validation?: FieldValidation;
  reference_entity_type_id?: string;
  reference_cardinality?: string;
  reference_display_field?: string;
  reference_target_field?: string;
  reference_parent_side?: string;
  formula?: string | null;
  visible_when?: VisibilityRule;
  instruction?: string;
}

export interface EntityType {
  entity_type_id: string;
  name: string;
  description?: string | null;
  group_id?: string | null;
  default_view_mode?: string | null;
  field_definitions: FieldDefinition[];
  mcp_prompt_entity_template?: string | null;
  mcp_prompt_row_template?: string | null;
}

export interface EntityRow {
  row_id: string;
  entity_type_id: string;
  data: Record<string, unknown>;
  field_metadata?: Record<string, unknown>;
  source?: string;
  document?: string | null;
  created_at: string;
  updated_at: string;
}

export const SYSTEM_COLUMNS = ["uid", "created_at", "updated_at"];

// Repeated names would make two cards edit one stored value; the first wins.
export function distinctFields(fields: FieldDefinition[] | null | undefined): FieldDefinition[] {
  const seen = new Set<string>();
  return (fields ?? []).filter((field) => {
    if (seen.has(field.name)) return false;
    seen.add(field.name);
    return true;
  });
}

export function withDistinctFields(type: EntityType): EntityType {
  return { ...type, field_definitions: distinctFields(type.field_definitions) };
}

export function isReference(field: FieldDefinition): boolean {
  return Boolean(field.reference_entity_type_id);
}

export function isFormulaField(field: FieldDefinition): boolean {
  return typeof field.formula === "string" && field.formula.trim() !== "";
}

// due_date → Due Date
export function fieldLabel(name: string): string {
  return name
    .replace(/_/g, " ")
    .split(" ")
    .map((word) => (word ? word[0].toUpperCase() + word.slice(1) : word))
    .join(" ");
}

function plainTextFields(fields: FieldDefinition[]): FieldDefinition[] {
  return fields.filter((field) => field.field_type === "text" && !field.auto_id && !isReference(field));
}

export function titleField(fields: FieldDefinition[]): FieldDefinition | undefined {
  return plainTextFields(fields)[0];
}

export function descriptionField(fields: FieldDefinition[]): FieldDefinition | undefined {
  return plainTextFields(fields)[1];
}

export function rowName(row: EntityRow, fields: FieldDefinition[]): string {
  const title = titleField(fields);
  const titleValue = title ? row.data[title.name] : undefined;
  if (typeof titleValue === "string" && titleValue !== "") return titleValue;
  for (const field of fields) {
    if (field.auto_id || isReference(field)) continue;
    const value = row.data[field.name];
    if (typeof value === "string" && value !== "") return value;
  }
  return row.row_id.slice(0, 8);
}

export const NUMERIC_TYPES = ["number", "integer", "decimal", "currency", "percentage", "rating"];

export function isNumericType(type: string): boolean {
  return NUMERIC_TYPES.includes(type);
}

export interface FieldTypeOption {
  value: string;
  label: string;
}

export const FIELD_TYPE_GROUPS: { group: string; types: FieldTypeOption[] }[] = [
  {
    group: "Text",
    types: [
      { value: "text", label: "Text" },
      { value: "rich_text", label: "Rich Text" },
      { value: "code", label: "Code" },
      { value: "email", label: "Email" },
      { value: "url", label: "URL" },
      { value: "phone", label: "Phone" },
    ],
  },
  {
    group: "Numeric",
    types: [
      { value: "number", label: "Number" },
      { value: "integer", label: "Integer" },
      { value: "decimal", label: "Decimal" },
      { value: "currency", label: "Currency" },
      { value: "percentage", label: "Percentage" },
      { value: "rating", label: "Rating" },
      { value: "range", label: "Range" },
    ],
  },
  {
    group: "Date & Time",
    types: [
      { value: "date", label: "Date" },
      { value: "datetime", label: "Date & Time" },
      { value: "time", label: "Time" },
      { value: "duration", label: "Duration" },
      { value: "rrule", label: "Recurrence Rule" },
    ],
  },
  {
    group: "Choice",
    types: [
      { value: "boolean", label: "Boolean" },
      { value: "select", label: "Select" },
      { value: "multi_select", label: "Multi-Select" },
      { value: "tags", label: "Tags" },
    ],
  },
  {
    group: "Other",
    types: [
      { value: "color", label: "Color" },
      { value: "image_url", label: "Image URL" },
      { value: "file_url", label: "File URL" },
      { value: "file_reference", label: "File Reference" },
      { value: "geo_point", label: "Geo Point" },
      { value: "geo_line", label: "Geo Line" },
      { value: "geo_polygon", label: "Geo Polygon" },
      { value: "json", label: "JSON" },
      { value: "uid", label: "UID" },
      { value: "auto_increment", label: "Auto-Increment" },
    ],
  },
];

export function fieldTypeLabel(type: string): string {
  for (const group of FIELD_TYPE_GROUPS) {
    const found = group.types.find((option) => option.value === type);
    if (found) return found.label;
  }
  return type;
}
