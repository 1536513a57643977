import { useEffect, useState } from "react";
import { Link, useParams } from "react-router";
import { api, errorMessage } from "../api/client";
import { PageContainer } from "../frame/components/page_container";
import { ErrorNotice } from "../frame/components/small";
import { useDocumentTitle } from "../frame/pages/title";
import { STATUS_SIGNS, kindLabel, type ProcessRecord } from "./process_view";

const POLL_MS = 2000;

interface RunSession {
  session_id: string;
  title: string | null;
  status: string;
  last_error: string | null;
  step_count: number;
  last_step_at: string | null;
}

interface WorkflowRunDetail {
  run_id: string;
  workflow_id: string;
  workflow_name: string;
  execution_mode: string;
  status: string;
  error_message: string | null;
  sessions: RunSession[];
}

interface BatchDetail {
  batch_id: string;
  status: string;
  input_folder_path: string | null;
  completed_count: number;
  failed_count: number;
  total_count: number;
  files: { run_id: string; session_id: string | null; file_path: string | null; status: string; error_message: string | null }[];
}

type Linked = { kind: "run"; run: WorkflowRunDetail } | { kind: "batch"; batch: BatchDetail } | { kind: "none" };

const localTime = (time: string | null) => (time ? new Date(time).toLocaleString() : "—");

async function linkedWork(processId: string): Promise<Linked> {
  try {
    return { kind: "run", run: await api.get<WorkflowRunDetail>(`/processes/${processId}/workflow-run`) };
  } catch {
    try {
      return { kind: "batch", batch: await api.get<BatchDetail>(`/processes/${processId}/workflow-batch`) };
    } catch {
      return { kind: "none" };
    }
  }
}

function WorkflowSection(props: { process: ProcessRecord; linked: Linked | null }) {
  const { process, linked } = props;
  if (!linked || linked.kind === "none") {
    const isWaiting = process.status === "queued" || process.status === "running";
    return (
      <section aria-label="Workflow Run">
        <h2>Workflow Run</h2>
        <p className="muted">
          {isWaiting
            ? "Waiting for the run to start…"
            : "No linked workflow run found. This Process predates the run-linkage column or was a folder-batch parent (per-file runs live on the batch surface)."}
        </p>
      </section>
    );
  }
  if (linked.kind === "batch") {
    const { batch } = linked;
    return (
      <section aria-label="Workflow Run">
        <h2>Workflow Run</h2>
        <p>
          folder batch · {batch.status} · {batch.completed_count + batch.failed_count}/{batch.total_count} done
          {batch.failed_count > 0 && ` · ${batch.failed_count} failed`}
        </p>
        <p className="muted">batch_id {batch.batch_id}</p>
        <h3>Per-file runs ({batch.files.length})</h3>
      </section>
    );
  }
  const { run } = linked;
  return (
    <section aria-label="Workflow Run">
      <h2>Workflow Run</h2>
      <p>
        <Link to={`/agent/workflows/${run.workflow_id}`}>{run.workflow_name}</Link> · {run.execution_mode} · {run.status}
      </p>
      <p className="muted">run_id {run.run_id}</p>
      {run.error_message && <ErrorNotice message={run.error_message} />}
      <h3>Per-row sessions ({run.sessions.length})</h3>
      <ul>
        {run.sessions.map((session, index) => (
          <li key={session.session_id}>
            <Link to={`/agent/${session.session_id}`}>
              Row {index + 1}
              {session.title && ` — ${session.title}`}
            </Link>{" "}
            {session.last_error ? "error" : session.status} · {session.step_count} step(s)
          </li>
        ))}
      </ul>
    </section>
  );
}

export function ProcessDetailPage() {
  useDocumentTitle("Process", "—");
  const { processId = "" } = useParams();
  const [process, setProcess] = useState<ProcessRecord | null>(null);
  const [linked, setLinked] = useState<Linked | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const load = async () => {
      try {
        const read = await api.get<ProcessRecord>(`/processes/${processId}`);
        if (!alive) return;
        setProcess(read);
        setError(null);
        let work: Linked | null = null;
        if (read.kind === "workflow_run") {
          work = await linkedWork(processId);
          if (alive) setLinked(work);
        }
        const isFinished = read.status === "done" || read.status === "failed";
        if (isFinished && work && work.kind !== "none") return;
      } catch (failure) {
        if (alive) setError(errorMessage(failure, "load processes"));
      }
      if (alive) timer = setTimeout(() => void load(), POLL_MS);
    };
    void load();
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [processId]);

  const sign = process ? (STATUS_SIGNS[process.status] ?? { sign: "·", tone: "muted" }) : null;
  return (
    <PageContainer>
      <Link to="/processes">← Back to Processes</Link>
      {error && <ErrorNotice message={error} />}
      {!process && !error && <p className="muted">Loading…</p>}
      {process && sign && (
        <>
          <h1>
            <span className={`status-sign tone-${sign.tone}`}>{sign.sign}</span> {process.label}
          </h1>
          <p>
            {kindLabel(process.kind)} · {process.status}
            {process.model_name && ` · ${process.model_name}`}
          </p>
          <dl>
            <dt>Enqueued</dt>
            <dd>{localTime(process.enqueued_at)}</dd>
            <dt>Started</dt>
            <dd>{localTime(process.started_at)}</dd>
            <dt>Stopped</dt>
            <dd>{localTime(process.stopped_at)}</dd>
            <dt>Error</dt>
            <dd>{process.error ?? "—"}</dd>
          </dl>
          {process.kind === "workflow_run" ? (
            <WorkflowSection process={process} linked={linked} />
          ) : (
            <p className="muted">A detail surface for {kindLabel(process.kind)} Processes isn't available yet.</p>
          )}
        </>
      )}
    </PageContainer>
  );
}
