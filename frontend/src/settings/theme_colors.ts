import { StorageKeys, readStorage, writeStorage } from "../api/storage_keys";
import type { ThemeName } from "../frame/stores/theme";

export const THEMES: { id: ThemeName; label: string; description: string; preview: string[] }[] = [
  { id: "light", label: "Light", description: "Clean white and gray — the default look.", preview: ["#f9fafb", "#ffffff", "#111827", "#6b7280"] },
  { id: "dark", label: "Dark", description: "Easy on the eyes in low-light environments.", preview: ["#111827", "#1f2937", "#f9fafb", "#6366f1"] },
  { id: "midnight", label: "Midnight", description: "Deep blue tones for a focused feel.", preview: ["#0f172a", "#1e293b", "#e2e8f0", "#818cf8"] },
];

type Store = "markdown" | "editor";

export const COLOR_KEYS: { id: string; label: string; store: Store; defaults: Record<ThemeName, string> }[] = [
  { id: "h1", label: "Heading 1", store: "markdown", defaults: { light: "#4338ca", dark: "#a5b4fc", midnight: "#c7d2fe" } },
  { id: "h2", label: "Heading 2", store: "markdown", defaults: { light: "#6d28d9", dark: "#c4b5fd", midnight: "#ddd6fe" } },
  { id: "h3", label: "Heading 3", store: "markdown", defaults: { light: "#9333ea", dark: "#d8b4fe", midnight: "#e9d5ff" } },
  { id: "h4", label: "Heading 4", store: "markdown", defaults: { light: "#be185d", dark: "#f9a8d4", midnight: "#fbcfe8" } },
  { id: "h5", label: "Heading 5", store: "markdown", defaults: { light: "#b45309", dark: "#fcd34d", midnight: "#fde68a" } },
  { id: "h6", label: "Heading 6", store: "markdown", defaults: { light: "#047857", dark: "#6ee7b7", midnight: "#a7f3d0" } },
  { id: "tag", label: "#tag highlight", store: "markdown", defaults: { light: "#2563eb", dark: "#93c5fd", midnight: "#bae6fd" } },
  { id: "em", label: "Italic / emphasis", store: "markdown", defaults: { light: "#1f2937", dark: "#e5e7eb", midnight: "#cbd5e1" } },
  { id: "activeLine", label: "Editor active line", store: "editor", defaults: { light: "#e0e7ff", dark: "#334155", midnight: "#33415e" } },
];

const keyOf = (store: Store, themeId: ThemeName) =>
  store === "markdown" ? StorageKeys.markdownColors(themeId) : StorageKeys.editorColors(themeId);

// Only catalogued keys with a non-empty text survive; anything that is not a
// JSON object reads as no overrides.
export function readOverrides(store: Store, themeId: ThemeName): Record<string, string> {
  let value: unknown;
  try {
    value = JSON.parse(readStorage(keyOf(store, themeId)) ?? "null");
  } catch {
    return {};
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const known = new Set(COLOR_KEYS.filter((key) => key.store === store).map((key) => key.id));
  return Object.fromEntries(
    Object.entries(value as Record<string, unknown>).filter(
      (entry): entry is [string, string] => known.has(entry[0]) && typeof entry[1] === "string" && entry[1] !== "",
    ),
  );
}

// Sets or (with null) removes one override; an empty set removes the key.
export function writeOverride(store: Store, themeId: ThemeName, id: string, color: string | null): void {
  const overrides = readOverrides(store, themeId);
  if (color) overrides[id] = color;
  else delete overrides[id];
  writeStorage(keyOf(store, themeId), Object.keys(overrides).length ? JSON.stringify(overrides) : null);
}

export function clearOverrides(themeId: ThemeName): void {
  writeStorage(keyOf("markdown", themeId), null);
  writeStorage(keyOf("editor", themeId), null);
}
