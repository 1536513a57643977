import { backendBase } from "../api/client";

export type Health = "unknown" | "online" | "offline";

export const HEALTH_TIMEOUT_MS = 3000;

export async function probeHealth(): Promise<Health> {
  try {
    const response = await fetch(`${backendBase()}/health`, { signal: AbortSignal.timeout(HEALTH_TIMEOUT_MS) });
    return response.ok ? "online" : "offline";
  } catch {
    return "offline";
  }
}
