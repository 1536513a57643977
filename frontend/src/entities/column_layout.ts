// The table's column layout kept per collection in local storage: hidden
// columns, widths, the frozen column and the date display formats.

function readJson(key: string): unknown {
  try {
    const stored = localStorage.getItem(key);
    return stored === null ? null : (JSON.parse(stored) as unknown);
  } catch {
    return null;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // A page without storage keeps the layout for this visit only.
  }
}

export function readHiddenColumns(storageKey: string): string[] {
  const stored = readJson(`${storageKey}-columns`);
  return Array.isArray(stored) ? stored.filter((key): key is string => typeof key === "string") : [];
}

export function storeHiddenColumns(storageKey: string, hidden: string[]): void {
  writeJson(`${storageKey}-columns`, hidden);
}

// Shows or hides one column; hiding the last visible one is refused (the
// same list comes back).
export function toggleHidden(hidden: string[], key: string, allKeys: string[]): string[] {
  if (hidden.includes(key)) return hidden.filter((each) => each !== key);
  const visible = allKeys.filter((each) => !hidden.includes(each));
  if (visible.length <= 1 && visible.includes(key)) return hidden;
  return [...hidden, key];
}

export const DEFAULT_COLUMN_WIDTH = 150;
export const NAME_COLUMN_WIDTH = 240;
export const SELECT_COLUMN_WIDTH = 40;
export const MIN_COLUMN_WIDTH = 60;
export const NAME_COLUMN = "__name__";

export function clampWidth(width: number): number {
  return Math.max(MIN_COLUMN_WIDTH, Math.round(width));
}

export function readColumnWidths(storageKey: string): Record<string, number> {
  const stored = readJson(`${storageKey}-col-widths`);
  const widths: Record<string, number> = {};
  if (typeof stored === "object" && stored !== null && !Array.isArray(stored))
    for (const [key, width] of Object.entries(stored))
      if (typeof width === "number" && Number.isFinite(width) && width > 0) widths[key] = clampWidth(width);
  return widths;
}

export function storeColumnWidths(storageKey: string, widths: Record<string, number>): void {
  writeJson(`${storageKey}-col-widths`, widths);
}

export function columnWidth(widths: Record<string, number>, key: string): number {
  return widths[key] ?? (key === NAME_COLUMN ? NAME_COLUMN_WIDTH : DEFAULT_COLUMN_WIDTH);
}

export function readFrozenColumn(storageKey: string): string | null {
  const stored = readJson(`${storageKey}-frozen`);
  return typeof stored === "string" ? stored : null;
}

export function storeFrozenColumn(storageKey: string, key: string | null): void {
  try {
    if (key === null) localStorage.removeItem(`${storageKey}-frozen`);
    else writeJson(`${storageKey}-frozen`, key);
  } catch {
    // See writeJson.
  }
}

// The left offsets of the columns that stick: the selection box, the name
// and every column up to the frozen one, each at the summed widths before it.
// No frozen column (or one no longer shown) freezes nothing.
export function frozenOffsets(columnKeys: string[], widths: Record<string, number>, frozen: string | null): Map<string, number> {
  const offsets = new Map<string, number>();
  if (frozen === null) return offsets;
  const shown = [NAME_COLUMN, ...columnKeys];
  const last = shown.indexOf(frozen);
  if (last < 0) return offsets;
  let left = SELECT_COLUMN_WIDTH;
  offsets.set("__select__", 0);
  for (const key of shown.slice(0, last + 1)) {
    offsets.set(key, left);
    left += columnWidth(widths, key);
  }
  return offsets;
}

export const DATE_FORMATS = [
  { value: "auto", label: "Auto" },
  { value: "date_only", label: "Date only" },
  { value: "date_and_time", label: "Date & Time" },
  { value: "date_and_time_seconds", label: "Date & Time (sec)" },
] as const;
export type DateFormat = (typeof DATE_FORMATS)[number]["value"];

export function readDateFormats(storageKey: string): Record<string, DateFormat> {
  const stored = readJson(`${storageKey}-col-formats`);
  const formats: Record<string, DateFormat> = {};
  if (typeof stored === "object" && stored !== null && !Array.isArray(stored))
    for (const [key, format] of Object.entries(stored))
      if (DATE_FORMATS.some((each) => each.value === format)) formats[key] = format as DateFormat;
  return formats;
}

export function storeDateFormats(storageKey: string, formats: Record<string, DateFormat>): void {
  writeJson(`${storageKey}-col-formats`, formats);
}
