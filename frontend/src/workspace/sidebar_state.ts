import { StorageKeys, readStorage, writeStorage } from "../api/storage_keys";
import { Store } from "../frame/stores/store";

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 600;
export const SIDEBAR_DEFAULT = 224;

export function clampSidebarWidth(value: unknown): number {
  const number = typeof value === "number" ? value : Number(value);
  if (!Number.isFinite(number) || (typeof value === "string" && value.trim() === "")) return SIDEBAR_DEFAULT;
  return Math.round(Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, number)));
}

export interface SidebarState {
  open: boolean;
  width: number;
  tab: "entities" | "files";
}

export class SidebarStore extends Store<SidebarState> {
  constructor() {
    const stored = readStorage(StorageKeys.sidebarWidth);
    super({ open: true, width: stored === null ? SIDEBAR_DEFAULT : clampSidebarWidth(stored), tab: "entities" });
  }

  toggle(): void {
    this.set((state) => ({ ...state, open: !state.open }));
  }

  setTab(tab: SidebarState["tab"]): void {
    this.set((state) => ({ ...state, tab }));
  }

  setWidth(width: number): void {
    const clamped = clampSidebarWidth(width);
    writeStorage(StorageKeys.sidebarWidth, String(clamped));
    this.set((state) => ({ ...state, width: clamped }));
  }
}

export const sidebar = new SidebarStore();
