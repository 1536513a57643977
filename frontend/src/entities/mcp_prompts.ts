// The texts a user copies to point an outside AI client at a type or a row
// through the MCP server.
import { type EntityRow, type EntityType, SYSTEM_COLUMNS } from "./entity_model";

function userFields(type: EntityType) {
  return type.field_definitions.filter((field) => !SYSTEM_COLUMNS.includes(field.name) && !field.default_column);
}

function fillTemplate(template: string, values: Record<string, string>): string {
  return template.replace(/\{\{\s*(\w+)\s*\}\}/g, (_, name: string) => values[name] ?? "");
}

function valueText(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value);
}

function fieldValueLines(type: EntityType, row: EntityRow): string[] {
  return userFields(type)
    .filter((field) => !field.auto_id)
    .flatMap((field) => {
      const value = row.data[field.name];
      if (value === null || value === undefined || value === "") return [];
      return [`  - ${field.name}: ${valueText(value)}`];
    });
}

export function entityTypePrompt(type: EntityType): string {
  const fields = userFields(type).map((field) => field.name).join(", ");
  if (type.mcp_prompt_entity_template)
    return fillTemplate(type.mcp_prompt_entity_template, { entity_name: type.name, entity_type_id: type.entity_type_id, fields });
  return [
    `Use the Morvex MCP server to access the "${type.name}" entity type.`,
    `Entity type ID: ${type.entity_type_id}`,
    ...(fields ? [`Fields: ${fields}`] : []),
    "",
    "Call `list_entity_rows` with this entity_type_id to retrieve all rows.",
    "To search, call `search_rows` with the entity_type_id, a field name, and a query string.",
  ].join("\n");
}

export function entityRowPrompt(type: EntityType, row: EntityRow): string {
  const lines = fieldValueLines(type, row);
  if (type.mcp_prompt_row_template)
    return fillTemplate(type.mcp_prompt_row_template, {
      entity_name: type.name,
      entity_type_id: type.entity_type_id,
      fields: userFields(type).map((field) => field.name).join(", "),
      row_id: row.row_id,
      field_values: lines.join("\n"),
    });
  return [
    `Use the Morvex MCP server to access a specific row in the "${type.name}" entity type.`,
    `Entity type ID: ${type.entity_type_id}`,
    `Row ID: ${row.row_id}`,
    "",
    "Current field values:",
    ...lines,
    "",
    "Call `get_entity_row` with the row_id above to retrieve the full row.",
    "Call `update_entity_row` with the row_id and a `data` object to update specific fields.",
  ].join("\n");
}
