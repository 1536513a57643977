// A row as a Markdown document: its fields as front matter between "---"
// lines, then its stored body. Reading the text back gives the fields that
// the front matter names and the body.
import { type FieldDefinition, SYSTEM_COLUMNS, isNumericType } from "./entity_model";

function frontMatterValue(field: FieldDefinition, value: unknown): string {
  if (value === null || value === undefined || value === "") return "";
  switch (field.field_type) {
    case "multi_select":
    case "tags":
      return Array.isArray(value) ? value.join(", ") : String(value);
    case "boolean":
      return value === true ? "true" : "false";
    case "json":
      return typeof value === "string" ? value : JSON.stringify(value);
    case "geo_point": {
      const point = value as { lat?: unknown; lng?: unknown };
      return typeof value === "object" ? `${point.lat}, ${point.lng}` : String(value);
    }
    case "range": {
      const range = value as { min?: unknown; max?: unknown };
      return typeof value === "object" ? `${range.min} - ${range.max}` : String(value);
    }
    default:
      return typeof value === "string" ? value : JSON.stringify(value);
  }
}

const documentFields = (fields: FieldDefinition[]) =>
  fields.filter((field) => !field.auto_id && !field.default_column && !SYSTEM_COLUMNS.includes(field.name));

export function buildDocument(fields: FieldDefinition[], data: Record<string, unknown>, body: string | null | undefined): string {
  const lines = ["---"];
  for (const field of documentFields(fields)) {
    const value = frontMatterValue(field, data[field.name]);
    lines.push(value === "" ? `${field.name}:` : `${field.name}: ${value}`);
  }
  lines.push("---");
  if (body && body.trim() !== "") lines.push("", body);
  return lines.join("\n");
}

const NUMBER = String.raw`-?\d+(?:\.\d+)?`;
const POINT = new RegExp(`^(${NUMBER})\\s*,\\s*(${NUMBER})$`);
const RANGE = new RegExp(`^(${NUMBER})\\s+-\\s+(${NUMBER})$|^(${NUMBER})-(${NUMBER})$`);

function readValue(field: FieldDefinition, text: string): unknown {
  if (text === "") return null;
  const type = field.field_type;
  if (isNumericType(type)) {
    const number = Number(text);
    return text.trim() !== "" && Number.isFinite(number) ? number : text;
  }
  switch (type) {
    case "boolean":
      return text.toLowerCase() === "true" || text === "1";
    case "multi_select":
    case "tags":
      return text
        .split(",")
        .map((part) => part.trim())
        .filter(Boolean);
    case "json":
      try {
        return JSON.parse(text);
      } catch {
        return text;
      }
    case "geo_point": {
      const match = POINT.exec(text);
      return match ? { lat: Number(match[1]), lng: Number(match[2]) } : text;
    }
    case "range": {
      // "-5 - 3" is no range: a leading minus makes the separator ambiguous.
      if (text.startsWith("-")) return text;
      const match = RANGE.exec(text);
      if (!match) return text;
      return match[1] !== undefined ? { min: Number(match[1]), max: Number(match[2]) } : { min: Number(match[3]), max: Number(match[4]) };
    }
    default:
      return text;
  }
}

export interface ReadDocument {
  data: Record<string, unknown> | null; // null when the text has no front matter
  body: string;
}

export function readDocument(fields: FieldDefinition[], text: string): ReadDocument {
  const lines = text.split("\n");
  let start = 0;
  while (start < lines.length && lines[start].trim() === "") start += 1;
  if (lines[start]?.trim() !== "---") return { data: null, body: text };
  const byName = new Map(documentFields(fields).map((field) => [field.name, field]));
  const data: Record<string, unknown> = {};
  let index = start + 1;
  for (; index < lines.length && lines[index].trim() !== "---"; index += 1) {
    const line = lines[index];
    const colon = line.indexOf(":", 1);
    if (colon < 1) continue;
    const field = byName.get(line.slice(0, colon).trim());
    if (field) data[field.name] = readValue(field, line.slice(colon + 1).trim());
  }
  let bodyStart = index + 1;
  if (lines[bodyStart] === "") bodyStart += 1;
  return { data: Object.keys(data).length ? data : null, body: lines.slice(bodyStart).join("\n") };
}
