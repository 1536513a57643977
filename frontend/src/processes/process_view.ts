// What the process pages show of a process: its section, its sign and kind
// label, where "Open" leads, and how its start time and target read.

export type ProcessStatus = "queued" | "running" | "paused" | "stopping" | "delegating" | "done" | "failed";

export interface ProcessDetail {
  job_kind?: string;
  target_kind?: string;
  target_id?: string;
  target_label?: string;
  [member: string]: unknown;
}

export interface ProcessRecord {
  process_id: string;
  user_id: string;
  kind: string;
  status: ProcessStatus | string;
  object_id: string | null;
  label: string;
  priority: number;
  model_type: string;
  model_name: string | null;
  enqueued_at: string;
  started_at: string | null;
  stopped_at: string | null;
  error: string | null;
  detail: ProcessDetail | null;
  parent_object_id: string | null;
}

export interface ProcessSections {
  active: ProcessRecord[];
  paused: ProcessRecord[];
  completed: ProcessRecord[];
}

const KIND_LABELS: Record<string, string> = {
  conversation: "Conversation",
  workflow_run: "Workflow Run",
  transform: "Transform",
  ingest: "Ingest",
  rag_indexing: "RAG Indexing",
  smart_ingest: "Smart Ingest",
  extract: "Extract",
  spatial_indexing: "Spatial Indexing",
};

export function kindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? kind;
}

export const STATUS_SIGNS: Record<string, { sign: string; tone: string }> = {
  queued: { sign: "⏳", tone: "yellow" },
  running: { sign: "⟳", tone: "green" },
  delegating: { sign: "⟳", tone: "green" },
  paused: { sign: "⏸", tone: "blue" },
  stopping: { sign: "⏹", tone: "orange" },
  done: { sign: "✓", tone: "muted" },
  failed: { sign: "✗", tone: "red" },
};

const TARGET_ICONS: Record<string, string> = { file: "📄", entity_row: "▦", entity_type: "⟳▦", folder: "⟳📁" };

export function targetIcon(targetKind: string | undefined): string {
  return (targetKind && TARGET_ICONS[targetKind]) ?? "";
}

function startKey(process: ProcessRecord): number {
  const time = process.started_at ?? process.enqueued_at;
  return time ? Date.parse(time) : Number.NEGATIVE_INFINITY;
}

// Newest start first; a process not started yet counts from its enqueue time.
export function byStartNewestFirst(processes: ProcessRecord[]): ProcessRecord[] {
  return [...processes].sort((a, b) => startKey(b) - startKey(a));
}

// A delegating conversation still holds its slot, so it shows as active.
export function sections(processes: ProcessRecord[]): ProcessSections {
  const pick = (statuses: string[]) => byStartNewestFirst(processes.filter((p) => statuses.includes(p.status)));
  return {
    active: pick(["queued", "running", "stopping", "delegating"]),
    paused: pick(["paused"]),
    completed: pick(["done", "failed"]),
  };
}

// Where "Open" leads, or null when the process has no page of its own.
export function openTarget(process: ProcessRecord): string | null {
  if (process.kind === "conversation" && process.object_id) return `/agent/${process.object_id}`;
  if (process.kind === "extract" && process.object_id) return `/extract/runs/${process.object_id}`;
  if (process.kind === "workflow_run") return `/processes/${process.process_id}`;
  return null;
}

const pad = (value: number) => String(value).padStart(2, "0");
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// Hours and minutes for today, else month, day, hours and minutes.
export function formatStart(time: string | null, now: Date = new Date()): string {
  if (!time) return "not started";
  const date = new Date(time);
  const clock = `${pad(date.getHours())}:${pad(date.getMinutes())}`;
  const today =
    date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate();
  return today ? clock : `${MONTHS[date.getMonth()]} ${date.getDate()} ${clock}`;
}

// A file or folder target relative to the longest granted root that holds it
// (the root's own name for the root itself); otherwise the target's label.
export function targetText(detail: ProcessDetail | null, roots: string[]): string {
  if (!detail) return "";
  const id = detail.target_id ?? "";
  const isPath = detail.target_kind === "file" || detail.target_kind === "folder";
  if (isPath && id) {
    const root = roots
      .map((r) => r.replace(/\/+$/, ""))
      .filter((r) => id === r || id.startsWith(`${r}/`))
      .sort((a, b) => b.length - a.length)[0];
    if (root !== undefined) {
      if (id === root) return root.split("/").pop() || root;
      return id.slice(root.length + 1);
    }
  }
  return detail.target_label ?? id;
}

// The status a control request moves a row to before the backend answers.
export const OPTIMISTIC_STATUS: Record<string, ProcessStatus> = {
  pause: "paused",
  resume: "queued",
  stop: "stopping",
  "stop-immediate": "failed",
};
