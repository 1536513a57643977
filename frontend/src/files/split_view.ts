import { StorageKeys, readStorage, writeStorage } from "../api/storage_keys";
import { Store } from "../frame/stores/store";

export type NavTarget =
  | { kind: "file"; path: string }
  | { kind: "entity-table"; typeId: string; connectionId?: string; filter?: Record<string, unknown> }
  | { kind: "entity-row"; typeId: string; rowId: string; connectionId?: string };

export function targetToAddress(target: NavTarget): string {
  const enc = encodeURIComponent;
  switch (target.kind) {
    case "file":
      return `/files?path=${enc(target.path)}`;
    case "entity-table": {
      const query = new URLSearchParams();
      if (target.connectionId) query.set("conn", target.connectionId);
      if (target.filter) query.set("filter", JSON.stringify(target.filter));
      const text = query.toString();
      return `/entities/${enc(target.typeId)}${text ? `?${text}` : ""}`;
    }
    case "entity-row":
      return `/entities/${enc(target.typeId)}/${enc(target.rowId)}${target.connectionId ? `?conn=${enc(target.connectionId)}` : ""}`;
  }
}

export function addressToTarget(address: string): NavTarget | null {
  let url: URL;
  try {
    url = new URL(address, "http://app.invalid");
  } catch {
    return null;
  }
  const segments = url.pathname.split("/").filter(Boolean).map(decodeURIComponent);
  if (url.pathname === "/files") {
    const path = url.searchParams.get("path");
    return path ? { kind: "file", path } : null;
  }
  if (segments[0] !== "entities" || segments.length < 2 || segments.length > 3) return null;
  const connectionId = url.searchParams.get("conn") ?? undefined;
  if (segments.length === 2) {
    let filter: Record<string, unknown> | undefined;
    const text = url.searchParams.get("filter");
    if (text) {
      try {
        filter = JSON.parse(text);
      } catch {
        filter = undefined;
      }
    }
    return { kind: "entity-table", typeId: segments[1], ...(connectionId ? { connectionId } : {}), ...(filter ? { filter } : {}) };
  }
  if (["new", "view", "views"].includes(segments[2])) return null;
  return { kind: "entity-row", typeId: segments[1], rowId: segments[2], ...(connectionId ? { connectionId } : {}) };
}

export function targetLabel(target: NavTarget): string {
  if (target.kind === "file") return target.path.replace(/\/+$/, "").split("/").pop() || target.path;
  return target.kind === "entity-table" ? "Entity Table" : "Entity Row";
}

export function sameTarget(a: NavTarget | null, b: NavTarget | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export const MIN_PANE = 280;
export const SEPARATOR = 6;

export interface SplitViewState {
  enabled: boolean;
  orientation: "vertical" | "horizontal";
  fraction: number;
  secondary: NavTarget | null;
  target: "primary" | "secondary";
}

export const DEFAULT_SPLIT: SplitViewState = {
  enabled: false,
  orientation: "vertical",
  fraction: 0.5,
  secondary: null,
  target: "primary",
};

export function clampFraction(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 0.5;
  return Math.min(0.85, Math.max(0.15, value));
}

export function parseSplitState(text: string | null): SplitViewState {
  if (!text) return DEFAULT_SPLIT;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return DEFAULT_SPLIT;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return DEFAULT_SPLIT;
  const stored = value as Record<string, unknown>;
  const secondary = stored.secondary;
  return {
    enabled: stored.enabled === true,
    orientation: stored.orientation === "horizontal" ? "horizontal" : "vertical",
    fraction: clampFraction(stored.fraction),
    secondary:
      secondary && typeof secondary === "object" && typeof (secondary as { kind?: unknown }).kind === "string"
        ? (secondary as NavTarget)
        : null,
    target: stored.target === "secondary" ? "secondary" : "primary",
  };
}

// The fraction for a pointer at `position` along an area of `size` pixels,
// keeping both panes at least the minimum wide.
export function fractionAt(position: number, size: number): number {
  const kept = Math.min(size - MIN_PANE, Math.max(MIN_PANE, position));
  return clampFraction(kept / size);
}

export class SplitView extends Store<SplitViewState> {
  constructor() {
    super(parseSplitState(readStorage(StorageKeys.splitViewState)));
    this.subscribe(() => writeStorage(StorageKeys.splitViewState, JSON.stringify(this.get())));
  }

  enable(secondary: NavTarget | null = null, target: "primary" | "secondary" = "secondary"): void {
    this.set((state) => ({ ...state, enabled: true, secondary, target }));
  }

  disable(): void {
    this.set((state) => ({ ...state, enabled: false, secondary: null, target: "primary" }));
  }

  setSecondary(secondary: NavTarget | null): void {
    this.set((state) => (sameTarget(state.secondary, secondary) ? state : { ...state, secondary }));
  }

  setTarget(target: "primary" | "secondary"): void {
    this.set((state) => ({ ...state, target }));
  }

  toggleOrientation(): void {
    this.set((state) => ({ ...state, orientation: state.orientation === "vertical" ? "horizontal" : "vertical" }));
  }

  setFraction(fraction: number): void {
    this.set((state) => ({ ...state, fraction: clampFraction(fraction) }));
  }

  // A plain open lands in the target pane; an open "in the other pane"
  // (Ctrl or Cmd held) lands in the pane that is not the target.
  open(target: NavTarget, navigate: (address: string) => void, otherPane = false): void {
    const state = this.get();
    if (!otherPane) {
      if (state.enabled && state.target === "secondary") this.setSecondary(target);
      else navigate(targetToAddress(target));
      return;
    }
    if (!state.enabled) this.set((current) => ({ ...current, enabled: true, secondary: target }));
    else if (state.target === "secondary") navigate(targetToAddress(target));
    else this.setSecondary(target);
  }

  openInSplit(target: NavTarget): void {
    this.enable(target, "secondary");
  }
}

export const splitView = new SplitView();
