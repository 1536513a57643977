// Values edited through more than one input: ranges, map points and
// recurrence rules.

function numberOrNull(text: string): number | null {
  if (text.trim() === "") return null;
  const number = Number(text);
  return Number.isFinite(number) ? number : null;
}

// Both bounds empty clears the range; one empty bound counts as 0.
export function rangeFromInputs(minText: string, maxText: string): { min: number; max: number } | null {
  if (minText.trim() === "" && maxText.trim() === "") return null;
  return { min: numberOrNull(minText) ?? 0, max: numberOrNull(maxText) ?? 0 };
}

// A point needs both coordinates in their ranges; anything else saves nothing.
export function geoPointFromInputs(latText: string, lngText: string): { lat: number; lng: number } | null {
  const [lat, lng] = [numberOrNull(latText), numberOrNull(lngText)];
  if (lat === null || lng === null || Math.abs(lat) > 90 || Math.abs(lng) > 180) return null;
  return { lat, lng };
}

export function boundText(value: unknown, key: string): string {
  const bound = typeof value === "object" && value !== null ? (value as Record<string, unknown>)[key] : undefined;
  return typeof bound === "number" ? String(bound) : "";
}

export const RECURRENCE_PRESETS = [
  { label: "Every day", value: "FREQ=DAILY;INTERVAL=1", description: "Repeats daily" },
  { label: "Every other day", value: "FREQ=DAILY;INTERVAL=2", description: "Every 2 days" },
  { label: "Weekdays (Mon–Fri)", value: "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", description: "Monday through Friday" },
  { label: "Every week", value: "FREQ=WEEKLY;INTERVAL=1", description: "Once a week" },
  { label: "Every 2 weeks", value: "FREQ=WEEKLY;INTERVAL=2", description: "Bi-weekly" },
  { label: "Every month", value: "FREQ=MONTHLY;INTERVAL=1", description: "Once a month" },
  { label: "Every year", value: "FREQ=YEARLY;INTERVAL=1", description: "Once a year" },
];

export const CUSTOM_START = "FREQ=DAILY;INTERVAL=1";

// A stored preset opens among the presets, any other rule in Custom.
export function initialRecurrenceMode(value: string): "presets" | "custom" {
  if (value === "" || RECURRENCE_PRESETS.some((preset) => preset.value === value)) return "presets";
  return "custom";
}
