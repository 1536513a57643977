// How one stored value of a user-defined field is shown and edited: the
// display of each field type, the text an editor starts from, the value a
// typed text saves as, and the rule that hides a field for a row.
import { isSafeLinkTarget } from "../frame/html";
import { type FieldDefinition, isFormulaField, isNumericType, isReference } from "./entity_model";
import { recurrenceSummary } from "./recurrence";

export const PLACEHOLDER = "—";

export type CellDisplay =
  | { kind: "empty" }
  | { kind: "text"; text: string; title?: string; style?: "multiline" | "code" }
  | { kind: "check"; checked: boolean }
  | { kind: "link"; href: string; text: string; external: boolean }
  | { kind: "image"; src: string; alt: string }
  | { kind: "chips"; items: string[] }
  | { kind: "color"; color: string | null; text: string };

function isAbsent(value: unknown): boolean {
  return value === null || value === undefined || value === "";
}

function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value);
}

function asNumber(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const number = Number(value);
    return Number.isFinite(number) ? number : null;
  }
  return null;
}

function schemeOf(address: string): string | null {
  const match = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(address);
  return match ? `${match[1].toLowerCase()}:` : null;
}

// A cell's link must name its own web or mail address: the rendered-text
// allow-list, without the in-page and relative references that would point
// into this interface instead.
export function safeCellLink(address: string): string | null {
  const trimmed = address.trim();
  const scheme = schemeOf(trimmed);
  if (scheme !== "http:" && scheme !== "https:" && scheme !== "mailto:") return null;
  return isSafeLinkTarget(trimmed) ? trimmed : null;
}

// Thumbnails load without a click, so only plain web addresses are fetched;
// the page loads them lazily and without a referrer.
export function safeThumbnail(address: string): string | null {
  const trimmed = address.trim();
  const scheme = schemeOf(trimmed);
  if (scheme !== "http:" && scheme !== "https:") return null;
  try {
    return new URL(trimmed).href;
  } catch {
    return null;
  }
}

const CSS_COLOR = /^(#[0-9a-fA-F]{3,8}|[a-zA-Z]{3,20})$/;

export function withDecimals(value: number, places: number | undefined): string {
  return typeof places === "number" && places >= 0 && places <= 20 ? value.toFixed(places) : String(value);
}

export function formatCurrency(value: number, code: string | undefined, places: number | undefined): string {
  try {
    return new Intl.NumberFormat(undefined, {
      style: "currency",
      currency: code || "USD",
      ...(typeof places === "number" ? { minimumFractionDigits: places, maximumFractionDigits: places } : {}),
    }).format(value);
  } catch {
    return value.toFixed(typeof places === "number" && places >= 0 && places <= 20 ? places : 2);
  }
}

export function formatRating(value: number, max: number | undefined): string {
  const top = Math.max(1, Math.round(max ?? 5));
  const filled = Math.min(top, Math.max(0, Math.round(value)));
  return "★".repeat(filled) + "☆".repeat(top - filled);
}

// "DD:HH:MM" → "1d 30m"; the minutes stay when nothing else would show.
export function formatDuration(value: string): string {
  const match = /^(\d+):(\d+):(\d+)$/.exec(value.trim());
  if (!match) return value;
  const [days, hours, minutes] = match.slice(1).map(Number);
  const parts: string[] = [];
  if (days) parts.push(`${days}d`);
  if (hours) parts.push(`${hours}h`);
  if (minutes || parts.length === 0) parts.push(`${minutes}m`);
  return parts.join(" ");
}

export type DateDisplay = "auto" | "date_only" | "date_and_time" | "date_and_time_seconds";

function carriesTime(text: string): boolean {
  const match = /[T ](\d{2}):(\d{2})(?::(\d{2}))?/.exec(text);
  return match !== null && (match[1] !== "00" || match[2] !== "00" || (match[3] ?? "00") !== "00");
}

export function formatDate(text: string, display: DateDisplay = "auto"): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  const dateOnly = /^\d{4}-\d{2}-\d{2}$/.test(text.trim());
  const showTime = display === "auto" ? !dateOnly && carriesTime(text) : display !== "date_only";
  if (!showTime) return dateOnly ? text.trim() : date.toLocaleDateString();
  return date.toLocaleString(undefined, {
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    ...(display === "date_and_time_seconds" ? { second: "2-digit" } : {}),
  });
}

function lastSegment(address: string): string {
  const path = address.split(/[?#]/)[0];
  const segment = path.split("/").filter(Boolean).pop();
  return segment && !segment.includes(":") ? decodeSafely(segment) : "file";
}

function decodeSafely(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

export function formatCell(field: FieldDefinition, value: unknown, display: DateDisplay = "auto"): CellDisplay {
  const type = field.field_type;
  if (type === "boolean") return { kind: "check", checked: value === true };
  if (isAbsent(value)) return { kind: "empty" };
  const validation = field.validation ?? {};
  const number = asNumber(value);
  switch (type) {
    case "number":
    case "decimal":
      return { kind: "text", text: number === null ? asText(value) : withDecimals(number, validation.decimal_places) };
    case "currency":
      return {
        kind: "text",
        text: number === null ? asText(value) : formatCurrency(number, validation.currency_code, validation.decimal_places),
      };
    case "percentage":
      return { kind: "text", text: number === null ? asText(value) : `${withDecimals(number, validation.decimal_places)}%` };
    case "rating":
      return { kind: "text", text: number === null ? asText(value) : formatRating(number, validation.rating_max) };
    case "date":
    case "datetime":
      return { kind: "text", text: formatDate(asText(value), display) };
    case "email": {
      const href = safeCellLink(`mailto:${asText(value)}`);
      return href ? { kind: "link", href, text: asText(value), external: false } : { kind: "text", text: asText(value) };
    }
    case "url": {
      const text = asText(value);
      const href = safeCellLink(text);
      const shown = text.replace(/^https?:\/\//i, "").slice(0, 40);
      return href ? { kind: "link", href, text: shown, external: true } : { kind: "text", text };
    }
    case "file_url": {
      const text = asText(value);
      const href = safeCellLink(text);
      return href ? { kind: "link", href, text: lastSegment(text), external: true } : { kind: "text", text };
    }
    case "image_url": {
      const text = asText(value);
      const src = safeThumbnail(text);
      return src ? { kind: "image", src, alt: lastSegment(text) } : { kind: "text", text };
    }
    case "multi_select":
    case "tags":
      return Array.isArray(value) ? { kind: "chips", items: value.map(asText) } : { kind: "text", text: asText(value) };
    case "rich_text":
      return { kind: "text", text: asText(value), style: "multiline" };
    case "code":
      return { kind: "text", text: asText(value), style: "code" };
    case "json":
      return { kind: "text", text: JSON.stringify(value), style: "code" };
    case "color": {
      const text = asText(value);
      return { kind: "color", color: CSS_COLOR.test(text) ? text : null, text };
    }
    case "duration":
      return { kind: "text", text: formatDuration(asText(value)) };
    case "rrule":
      return { kind: "text", text: recurrenceSummary(asText(value)), title: asText(value) };
    case "auto_increment": {
      const width = Math.max(1, Math.min(32, validation.pad_width ?? 1));
      return { kind: "text", text: `${validation.prefix ?? ""}${asText(value).padStart(width, "0")}` };
    }
    case "uid":
      return { kind: "text", text: asText(value).slice(0, 8), title: asText(value) };
    case "geo_point": {
      const point = value as { lat?: unknown; lng?: unknown };
      return { kind: "text", text: typeof value === "object" ? `${point.lat}, ${point.lng}` : asText(value) };
    }
    case "range": {
      const range = value as { min?: unknown; max?: unknown };
      return { kind: "text", text: typeof value === "object" ? `${range.min} — ${range.max}` : asText(value) };
    }
    case "file_reference": {
      const text = asText(value);
      return { kind: "text", text: text.length > 12 ? `${text.slice(0, 8)}...` : text, title: text };
    }
    default:
      return { kind: "text", text: asText(value) };
  }
}

// The text form of a display, for filters, sorting by name and tests.
export function displayText(display: CellDisplay): string {
  switch (display.kind) {
    case "empty":
      return "";
    case "check":
      return display.checked ? "Yes" : "No";
    case "chips":
      return display.items.join(", ");
    case "image":
      return display.src;
    default:
      return display.text;
  }
}

export type InputKind =
  | "number"
  | "date"
  | "datetime-local"
  | "email"
  | "url"
  | "tel"
  | "time"
  | "color"
  | "text"
  | "textarea"
  | "checkbox"
  | "select";

const NOT_EDITABLE = new Set([
  "multi_select",
  "tags",
  "color",
  "auto_increment",
  "uid",
  "image_url",
  "file_url",
  "geo_point",
  "geo_line",
  "geo_polygon",
]);

// Whether a grid cell or a row page field edits this field in place.
export function isEditable(field: FieldDefinition): boolean {
  if (field.default_column || isFormulaField(field) || field.auto_id) return false;
  return !NOT_EDITABLE.has(field.field_type);
}

export function inputKind(field: FieldDefinition): InputKind {
  if (isReference(field)) return "text";
  const type = field.field_type;
  if (isNumericType(type)) return "number";
  switch (type) {
    case "boolean":
      return "checkbox";
    case "select":
      return field.options && field.options.length > 0 ? "select" : "text";
    case "date":
      return "date";
    case "datetime":
      return field.display_format === "date_only" ? "date" : "datetime-local";
    case "email":
    case "url":
    case "time":
      return type;
    case "phone":
      return "tel";
    case "duration":
    case "file_reference":
      return "text";
    case "text":
    case "rich_text":
    case "json":
    case "code":
      return "textarea";
    default:
      return "textarea";
  }
}

export function numberStep(field: FieldDefinition): string {
  const validation = field.validation ?? {};
  if (field.field_type === "integer" || field.field_type === "rating") return "1";
  if (typeof validation.step === "number" && validation.step > 0) return String(validation.step);
  if (typeof validation.decimal_places === "number") return String(10 ** -validation.decimal_places);
  return "any";
}

// The text an editor starts from.
export function editText(field: FieldDefinition, value: unknown): string {
  if (field.field_type === "duration") return isAbsent(value) ? "00:00:00" : asText(value);
  if (isAbsent(value)) return "";
  if (field.field_type === "json") return JSON.stringify(value, null, 2);
  if (field.field_type === "datetime") {
    // The date-and-time input reads "YYYY-MM-DDTHH:MM" in local time.
    const date = new Date(asText(value));
    if (Number.isNaN(date.getTime())) return asText(value);
    const local = new Date(date.getTime() - date.getTimezoneOffset() * 60_000);
    return local.toISOString().slice(0, 16);
  }
  return asText(value);
}

const TRIMMED_TYPES = new Set(["date", "datetime", "time", "duration", "color"]);

// The value a typed text saves as.
export function parseEditText(field: FieldDefinition, text: string): unknown {
  const type = field.field_type;
  if (isNumericType(type)) {
    if (text.trim() === "") return null;
    const number = Number(text);
    if (!Number.isFinite(number)) return null;
    return type === "integer" || type === "rating" ? Math.round(number) : number;
  }
  if (type === "datetime") {
    const trimmed = text.trim();
    if (trimmed === "") return null;
    const date = new Date(trimmed);
    return Number.isNaN(date.getTime()) ? trimmed : date.toISOString();
  }
  if (TRIMMED_TYPES.has(type)) return text.trim() === "" ? null : text.trim();
  if (type === "json") {
    if (text.trim() === "") return null;
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }
  return text;
}

// Whether saving `next` over `current` would change nothing, so nothing is sent.
export function isSameValue(current: unknown, next: unknown): boolean {
  if (isAbsent(current) && isAbsent(next)) return true;
  return JSON.stringify(current) === JSON.stringify(next);
}

function truthy(value: unknown): boolean {
  if (typeof value === "boolean") return value;
  if (typeof value === "number") return value !== 0;
  if (typeof value === "string") return value.toLowerCase() === "true";
  return false;
}

function ruleEquals(left: unknown, right: unknown): boolean {
  const leftAbsent = left === null || left === undefined;
  const rightAbsent = right === null || right === undefined;
  if (leftAbsent || rightAbsent) return leftAbsent && rightAbsent;
  if (left === right) return true;
  if (typeof left === "boolean" || typeof right === "boolean") return truthy(left) === truthy(right);
  const [a, b] = [asNumber(left), asNumber(right)];
  if (a !== null && b !== null) return a === b;
  return asText(left) === asText(right);
}

function ruleNumber(value: unknown): number | null {
  if (typeof value === "boolean") return value ? 1 : 0;
  return asNumber(value);
}

function isEmptyValue(value: unknown): boolean {
  if (value === null || value === undefined) return true;
  if (typeof value === "string") return value.trim() === "";
  if (Array.isArray(value)) return value.length === 0;
  if (typeof value === "object") return Object.keys(value as object).length === 0;
  return false;
}

// Whether a field shows for a row whose data is `data`.
export function isFieldVisible(field: FieldDefinition, data: Record<string, unknown>): boolean {
  const rule = field.visible_when;
  if (!rule || !rule.field) return true;
  const value = data[rule.field];
  const isSet = () =>
    value !== null &&
    value !== undefined &&
    !(typeof value === "string" && value === "") &&
    !(Array.isArray(value) && value.length === 0);
  switch (rule.operator) {
    case "equals":
      return ruleEquals(value, rule.value);
    case "not_equals":
      return !ruleEquals(value, rule.value);
    case "is_set":
      return isSet();
    case "is_not_set":
      return !isSet();
    case "greater_than":
    case "less_than": {
      const [a, b] = [ruleNumber(value), ruleNumber(rule.value)];
      if (a === null || b === null) return false;
      return rule.operator === "greater_than" ? a > b : a < b;
    }
    case "contains": {
      const needle = asText(rule.value ?? "").toLowerCase();
      if (Array.isArray(value)) return value.some((item) => asText(item).toLowerCase() === needle);
      if (value === null || value === undefined) return false;
      return asText(value).toLowerCase().includes(needle);
    }
    case "is_empty":
      return isEmptyValue(value);
    case "is_not_empty":
      return !isEmptyValue(value);
    default:
      return true;
  }
}
