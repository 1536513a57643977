import { api } from "../../api/client";
import { Store } from "./store";

export interface UserInfo {
  user_id?: string;
  display_name?: string;
}

export const userInfo = new Store<UserInfo>({});
export const hasLlmKeys = new Store<boolean>(false);

export interface SyncStatus {
  pending_count: number;
  conflict_count: number;
}

export const syncStatus = new Store<SyncStatus | null>(null);

let userLoaded = false;

export async function loadUserInfo(): Promise<void> {
  if (userLoaded) return;
  userLoaded = true;
  try {
    userInfo.set(await api.get<UserInfo>("/me"));
  } catch (error) {
    console.warn("Failed to load user info:", error);
    userInfo.set({});
  }
}

export async function loadLlmSettings(): Promise<void> {
  try {
    const settings = await api.get<{ keys?: unknown[] }>("/settings/llm");
    hasLlmKeys.set(Array.isArray(settings?.keys) && settings.keys.length > 0);
  } catch (error) {
    console.warn("Failed to load LLM settings:", error);
    hasLlmKeys.set(false);
  }
}

export async function loadSyncStatus(): Promise<void> {
  const status = await api.get<SyncStatus>("/sync/status");
  syncStatus.set({ pending_count: status.pending_count ?? 0, conflict_count: status.conflict_count ?? 0 });
}

export function syncDotColor(status: SyncStatus): "red" | "orange" | "green" {
  if (status.conflict_count > 0) return "red";
  if (status.pending_count > 0) return "orange";
  return "green";
}
