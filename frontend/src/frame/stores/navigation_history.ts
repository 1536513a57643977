import { Store } from "./store";

export interface HistoryEntry {
  url: string;
  label?: string;
}

export const HISTORY_LIMIT = 30;

export class NavigationHistory extends Store<HistoryEntry[]> {
  constructor() {
    super([]);
  }

  record(url: string, label?: string): void {
    this.set((entries) => {
      const last = entries[entries.length - 1];
      if (last && last.url === url) {
        if (!label || label === last.label) return entries;
        return [...entries.slice(0, -1), { url, label }];
      }
      return [...entries, { url, label }].slice(-HISTORY_LIMIT);
    });
  }

  previous(): HistoryEntry | null {
    const entries = this.get();
    return entries.length >= 2 ? entries[entries.length - 2] : null;
  }

  // The entry before the current one is dropped too: arriving there records
  // it again.
  back(navigate: (url: string) => void, fallback = "/"): void {
    const entries = this.get();
    if (entries.length < 2) {
      navigate(fallback);
      return;
    }
    const target = entries[entries.length - 2];
    this.set(entries.slice(0, -2));
    navigate(target.url);
  }
}

export const navigationHistory = new NavigationHistory();

const LABEL_RULES: [RegExp, string][] = [
  [/^\/data$/, "Data"],
  [/^\/review$/, "Pending Changes"],
  [/^\/review\/.+/, "Change Detail"],
  [/^\/agent$/, "Agent Conversations"],
  [/^\/agent\/.+/, "Conversation"],
  [/^\/search$/, "Search"],
  [/^\/search\/semantic$/, "Semantic Search"],
  [/^\/orchestration$/, "Orchestration"],
  [/^\/orchestration\/outbox$/, "Outbox"],
  [/^\/orchestration\/active-runs$/, "Active Runs"],
  [/^\/library(\/.*)?$/, "Library"],
  [/^\/entities$/, "Entity Types"],
  [/^\/entities\/[^/]+$/, "Entity List"],
  [/^\/entities\/[^/]+\/(?!new$)[^/]+$/, "Entity Detail"],
  [/\/new$/, "New Entity"],
  [/^\/processes$/, "Processes"],
  [/^\/processes\/.+/, "Process Detail"],
  [/^\/monitor$/, "Monitor"],
  [/^\/settings$/, "Settings"],
  [/^\/calendar$/, "Calendar"],
  [/^\/spatial$/, "Spatial"],
  [/^\/planning$/, "Planning"],
  [/^\/smart-ingest$/, "Smart Ingest"],
  [/^\/blueprints$/, "Catalog"],
  [/^\/blueprints\/.+/, "Blueprint Detail"],
  [/^\/sync$/, "Sync"],
  [/^\/files$/, "Files"],
  [/^\/extracted-docs$/, "Extracted Docs"],
  [/^\/extracted-docs\/.+/, "Extracted Doc"],
  [/^\/extract\/runs\/.+/, "Extraction Run"],
  [/^\/bookmarks$/, "Bookmarks"],
  [/^\/coding$/, "Coding"],
];

export function pageLabel(path: string): string | undefined {
  return LABEL_RULES.find(([pattern]) => pattern.test(path))?.[1];
}
