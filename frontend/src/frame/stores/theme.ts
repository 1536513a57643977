import { StorageKeys, readStorage, writeStorage } from "../../api/storage_keys";
import { Store } from "./store";

export type ThemeName = "light" | "dark" | "midnight";
const THEMES: ThemeName[] = ["light", "dark", "midnight"];

const MARKDOWN_PROPERTIES = ["h1", "h2", "h3", "h4", "h5", "h6", "tag", "em"];

function storedTheme(): ThemeName {
  const value = readStorage(StorageKeys.theme);
  return THEMES.includes(value as ThemeName) ? (value as ThemeName) : "light";
}

function readOverrides(key: string): Record<string, string> {
  try {
    const parsed = JSON.parse(readStorage(key) ?? "{}");
    return parsed && typeof parsed === "object" ? parsed : {};
  } catch {
    return {};
  }
}

export const theme = new Store<ThemeName>(storedTheme());

export function applyTheme(name: ThemeName = theme.get()): void {
  const root = document.documentElement;
  root.setAttribute("data-theme", name);
  const markdown = readOverrides(StorageKeys.markdownColors(name));
  for (const property of MARKDOWN_PROPERTIES) {
    const value = markdown[property];
    if (typeof value === "string" && value) root.style.setProperty(`--md-${property}`, value);
    else root.style.removeProperty(`--md-${property}`);
  }
  const editor = readOverrides(StorageKeys.editorColors(name));
  if (typeof editor.activeLine === "string" && editor.activeLine)
    root.style.setProperty("--editor-active-line", editor.activeLine);
  else root.style.removeProperty("--editor-active-line");
}

export function setTheme(name: ThemeName): void {
  writeStorage(StorageKeys.theme, name);
  theme.set(name);
  applyTheme(name);
}
