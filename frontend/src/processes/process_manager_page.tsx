import { useCallback, useEffect, useRef, useState } from "react";
import { Link } from "react-router";
import { ApiClientError, api, errorMessage } from "../api/client";
import { DocLink } from "../frame/components/doc_link";
import { PageContainer } from "../frame/components/page_container";
import { ErrorNotice } from "../frame/components/small";
import { useDocumentTitle } from "../frame/pages/title";
import { ShellStoreFile } from "../shell/store_file";
import {
  OPTIMISTIC_STATUS,
  STATUS_SIGNS,
  formatStart,
  kindLabel,
  openTarget,
  sections,
  targetIcon,
  targetText,
  type ProcessRecord,
} from "./process_view";

const POLL_MS = 2000;
const ACTION_FAILURES: Record<string, string> = {
  pause: "Pause failed",
  resume: "Resume failed",
  stop: "Stop failed",
  "stop-immediate": "Stop immediate failed",
};

const accessStore = new ShellStoreFile("fs-access.json");

async function grantedRoots(): Promise<string[]> {
  if (!accessStore.available) return [];
  const roots = await accessStore.get<unknown>("roots");
  if (!Array.isArray(roots)) return [];
  return roots.flatMap((root) => {
    if (typeof root === "string") return [root];
    if (root && typeof root === "object" && typeof (root as { path?: unknown }).path === "string")
      return [(root as { path: string }).path];
    return [];
  });
}

function ProcessRow(props: {
  process: ProcessRecord;
  roots: string[];
  onAction: (process: ProcessRecord, action: string) => void;
}) {
  const { process } = props;
  const sign = STATUS_SIGNS[process.status] ?? { sign: "·", tone: "muted" };
  const open = openTarget(process);
  const isDelegated = process.parent_object_id !== null;
  const action = (name: string, label: string) => (
    <button type="button" onClick={() => props.onAction(process, name)}>
      {label}
    </button>
  );
  const completed = process.status === "done" || process.status === "failed";
  const resumable =
    process.status === "failed" && (process.kind === "workflow_run" || process.kind === "transform");
  return (
    <li className={isDelegated ? "process-row delegated" : "process-row"} data-process-id={process.process_id}>
      <span className={`status-sign tone-${sign.tone}`} aria-label={process.status} title={process.status}>
        {sign.sign}
      </span>
      {isDelegated && <span title="Delegated Task — runs inside the parent's Process Gate permit">↳</span>}
      <span className="process-label">{process.label}</span>
      {process.detail && (
        <span className="process-detail muted">
          {targetIcon(process.detail.target_kind)} {targetText(process.detail, props.roots)}
        </span>
      )}
      <span
        className="process-start muted"
        title={process.started_at ? `Started ${new Date(process.started_at).toLocaleString()}` : "Not started yet"}
      >
        {formatStart(process.started_at)}
      </span>
      <span className="process-kind">{kindLabel(process.kind)}</span>
      <span className="process-actions">
        {completed && process.error && <span className="error-text">{process.error}</span>}
        {open && (!completed || process.kind === "workflow_run") && <Link to={open}>Open</Link>}
        {process.status === "running" && action("pause", "Pause")}
        {process.status === "running" && action("stop", "Stop")}
        {process.status === "running" && process.kind === "conversation" && action("stop-immediate", "Stop now")}
        {process.status === "queued" && action("stop", "Remove")}
        {process.status === "paused" && action("resume", "Resume")}
        {process.status === "paused" && action("stop", "Stop")}
        {resumable && action("resume", "Resume")}
      </span>
    </li>
  );
}

function Section(props: {
  title: string;
  processes: ProcessRecord[];
  roots: string[];
  onAction: (process: ProcessRecord, action: string) => void;
  anchor: string;
}) {
  return (
    <section aria-label={props.title}>
      <div className="section-heading">
        <h2>{props.title}</h2>
        <DocLink topic="orchestration/process-manager" anchor={props.anchor} label={`About the ${props.title} section`} />
      </div>
      <ul className="process-list">
        {props.processes.map((process) => (
          <ProcessRow key={process.process_id} process={process} roots={props.roots} onAction={props.onAction} />
        ))}
      </ul>
    </section>
  );
}

export function ProcessManagerPage() {
  useDocumentTitle("Processes");
  const [processes, setProcesses] = useState<ProcessRecord[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [roots, setRoots] = useState<string[]>([]);
  const alive = useRef(true);

  const load = useCallback(async () => {
    try {
      const listed = await api.get<ProcessRecord[]>("/processes");
      if (!alive.current) return;
      setProcesses(listed);
      setError(null);
    } catch (failure) {
      if (alive.current) setError(errorMessage(failure, "load processes"));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void grantedRoots().then((found) => alive.current && setRoots(found)).catch(() => {});
    void load();
    const timer = setInterval(() => void load(), POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, [load]);

  const onAction = useCallback(
    (process: ProcessRecord, action: string) => {
      setProcesses((current) =>
        (current ?? []).map((p) =>
          p.process_id === process.process_id ? { ...p, status: OPTIMISTIC_STATUS[action] ?? p.status } : p,
        ),
      );
      api.post(`/processes/${process.process_id}/${action}`, {}).then(
        () => void load(),
        (failure) => {
          setError(failure instanceof ApiClientError ? failure.message : ACTION_FAILURES[action]);
          void load();
        },
      );
    },
    [load],
  );

  const grouped = sections(processes ?? []);
  return (
    <PageContainer>
      <div className="page-heading">
        <h1>Processes</h1>
        <DocLink topic="orchestration/process-manager" anchor="the-three-sections" label="About the Process Manager" />
      </div>
      <p className="muted">Monitor and control running LLM and embedding workloads.</p>
      {error && <ErrorNotice message={error} />}
      {processes === null && !error && <p className="muted">Loading…</p>}
      {processes !== null && (
        <>
          <Section title="Active" anchor="the-three-sections" processes={grouped.active} roots={roots} onAction={onAction} />
          {grouped.active.length === 0 && <p className="muted empty-state">No active processes.</p>}
          {grouped.paused.length > 0 && (
            <Section title="Paused" anchor="per-row-controls" processes={grouped.paused} roots={roots} onAction={onAction} />
          )}
          {grouped.completed.length > 0 && (
            <Section
              title="Recently completed"
              anchor="the-three-sections"
              processes={grouped.completed}
              roots={roots}
              onAction={onAction}
            />
          )}
        </>
      )}
    </PageContainer>
  );
}
