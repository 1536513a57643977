import { api, errorMessage } from "../../api/client";
import { Store } from "./store";

export interface GatedProcess {
  id: string;
  kind: string;
  status: string;
  [field: string]: unknown;
}

export interface ActiveRunsState {
  runs: unknown[];
  processes: GatedProcess[];
  error: string | null;
}

export const POLL_INTERVAL_MS = 5000;

const KIND_LABELS: Record<string, string> = {
  conversation: "Conversation",
  workflow_run: "Workflow",
  transform: "Transform",
  ingest: "Ingest",
  rag_indexing: "RAG",
  smart_ingest: "Smart Ingest",
  extract: "Extract",
};

const ACTIVE_STATUSES = new Set(["queued", "running", "paused", "stopping"]);

export function summarizeProcesses(processes: GatedProcess[]) {
  const active = processes.filter((process) => ACTIVE_STATUSES.has(process.status));
  const running = active.filter((process) => process.status === "running");
  const labels = [...new Set(running.map((process) => KIND_LABELS[process.kind]).filter(Boolean))];
  return {
    active,
    runningCount: running.length,
    queuedCount: active.filter((process) => process.status === "queued").length,
    pausedCount: active.filter((process) => process.status === "paused").length,
    runningLabels: labels,
  };
}

export class ActiveRuns extends Store<ActiveRunsState> {
  private timer: ReturnType<typeof setInterval> | null = null;
  private polling = false;

  constructor() {
    super({ runs: [], processes: [], error: null });
  }

  async refresh(): Promise<void> {
    try {
      const [runs, processes] = await Promise.all([
        api.get<{ runs: unknown[] }>("/automation/active-runs"),
        api.get<GatedProcess[] | { processes: GatedProcess[] }>("/processes"),
      ]);
      const list = Array.isArray(processes) ? processes : (processes?.processes ?? []);
      this.set({ runs: runs?.runs ?? [], processes: list, error: null });
    } catch (error) {
      this.set((state) => ({ ...state, error: errorMessage(error, "load active runs") }));
    }
  }

  // Polls while the page is visible; a hidden page stops the interval and a
  // page shown again refreshes at once.
  startPolling(): void {
    if (this.polling) return;
    this.polling = true;
    const start = () => {
      if (this.timer) return;
      this.timer = setInterval(() => {
        if (document.visibilityState !== "hidden") void this.refresh();
      }, POLL_INTERVAL_MS);
    };
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "hidden") {
        if (this.timer) clearInterval(this.timer);
        this.timer = null;
      } else {
        void this.refresh();
        start();
      }
    });
    void this.refresh();
    start();
  }
}

export const activeRuns = new ActiveRuns();
