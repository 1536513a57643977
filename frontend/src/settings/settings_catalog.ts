import { StorageKeys, readStorage, writeStorage } from "../api/storage_keys";

export interface SettingsTab {
  id: string;
  label: string;
}

export const SETTINGS_GROUPS: { label: string; tabs: SettingsTab[] }[] = [
  { label: "Account", tabs: [{ id: "profile", label: "Profile" }] },
  {
    label: "Workspace",
    tabs: [
      { id: "appearance", label: "Appearance" },
      { id: "bookmarks", label: "Bookmarks" },
      { id: "connections", label: "Connections" },
      { id: "editor", label: "Editor" },
      { id: "notifications", label: "Notifications" },
    ],
  },
  {
    label: "AI & Models",
    tabs: [
      { id: "agent", label: "Agent" },
      { id: "extraction", label: "Extraction" },
      { id: "models", label: "Models" },
      { id: "smart-ingest", label: "Smart Ingest" },
    ],
  },
  {
    label: "Automation",
    tabs: [
      { id: "browser-egress", label: "Browser egress" },
      { id: "integrations", label: "Integrations" },
      { id: "logins", label: "Logins" },
    ],
  },
  {
    label: "Advanced",
    tabs: [
      { id: "files", label: "Reference Keys" },
      { id: "mcp", label: "MCP" },
      { id: "processes", label: "Processes" },
    ],
  },
];

export const TAB_IDS = SETTINGS_GROUPS.flatMap((group) => group.tabs.map((tab) => tab.id));

export const TAB_SECTIONS: Record<string, [string, string][]> = {
  profile: [["profile", "Profile"]],
  appearance: [
    ["theme", "Theme"],
    ["default-view-mode", "Default View Mode"],
    ["text-input", "Text Input"],
  ],
  editor: [
    ["engine", "Editor engine"],
    ["vim", "Vim mode"],
  ],
  connections: [
    ["backend-connections", "Backend Connections"],
    ["add-connection", "Add Connection"],
  ],
  integrations: [
    ["linkedin", "LinkedIn"],
    ["reddit", "Reddit"],
    ["gmail", "Gmail"],
    ["telegram", "Telegram"],
    ["api-keys", "Service Tokens"],
  ],
  notifications: [
    ["watch-rules", "Watch Rules"],
    ["recent-activity", "Recent Activity"],
  ],
  bookmarks: [["bookmarks", "Bookmarks"]],
  models: [
    ["active-model", "Active Model"],
    ["cloud-models", "Cloud Models"],
    ["local-models", "Local Models"],
    ["api-keys", "Provider Keys"],
  ],
  agent: [
    ["agent-context", "Agent Context"],
    ["loop-limits", "Loop Limits"],
    ["agent-scope", "Agent Scope"],
    ["tools", "Tools"],
    ["default-read-folders", "Default Read Folders"],
    ["file-access", "File Access"],
  ],
  "smart-ingest": [
    ["vision-model", "Vision Model"],
    ["youtube-defaults", "YouTube Defaults"],
    ["prompt-templates", "Prompt Templates"],
    ["reset", "Reset"],
  ],
  extraction: [["extraction", "Extraction"]],
  processes: [["processes", "Processes"]],
  mcp: [["mcp", "MCP"]],
};

// The tab an address asks for, or null to keep the current one.
export function tabFromQuery(value: string | null): string | null {
  return value !== null && TAB_IDS.includes(value) ? value : null;
}

// The ids of the catalogued sections present, in document order.
export function presentSections(tab: string, idsInDocument: string[]): string[] {
  const catalogued = new Set((TAB_SECTIONS[tab] ?? []).map(([id]) => id));
  return idsInDocument.filter((id, index) => catalogued.has(id) && idsInDocument.indexOf(id) === index);
}

export type EditorEngine = "classic" | "codemirror";

function readJson<T>(key: string, accept: (value: unknown) => value is T, fallback: T): T {
  try {
    const value = JSON.parse(readStorage(key) ?? "null");
    return accept(value) ? value : fallback;
  } catch {
    return fallback;
  }
}

export const editorPreferences = {
  engine: (): EditorEngine =>
    readJson(StorageKeys.editorEngine, (v): v is EditorEngine => v === "classic" || v === "codemirror", "classic"),
  setEngine: (engine: EditorEngine) => writeStorage(StorageKeys.editorEngine, JSON.stringify(engine)),
  vimMode: (): boolean => readJson(StorageKeys.vimMode, (v): v is boolean => typeof v === "boolean", true),
  setVimMode: (on: boolean) => writeStorage(StorageKeys.vimMode, JSON.stringify(on)),
  vimrc: (): string => readJson(StorageKeys.vimrc, (v): v is string => typeof v === "string", ""),
  setVimrc: (text: string) => writeStorage(StorageKeys.vimrc, JSON.stringify(text)),
};

export type ViewMode = "board" | "table";

export function defaultViewMode(): ViewMode {
  return readStorage(StorageKeys.defaultViewMode) === "table" ? "table" : "board";
}

export function autocorrectEnabled(): boolean {
  return readStorage(StorageKeys.autocorrectEnabled) === "true";
}
