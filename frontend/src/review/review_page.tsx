import { useCallback, useEffect, useRef, useState } from "react";
import { Link, useNavigate } from "react-router";
import { api, errorMessage } from "../api/client";
import { DocLink } from "../frame/components/doc_link";
import { PageContainer } from "../frame/components/page_container";
import { ErrorNotice } from "../frame/components/small";
import { refreshPendingReviewCount } from "../frame/stores/pending_review";
import {
  CHANGE_LABELS,
  CHANGE_SIGNS,
  awaitingText,
  conversationLink,
  displayName,
  groupByType,
  meanConfidence,
  previewValue,
  siblingInfo,
  type PendingChange,
} from "./review_model";
import "./review.css";

type TabId = "entities" | "files" | "schema" | "outbox" | "commands" | "session";

const TABS: { id: TabId; label: string }[] = [
  { id: "entities", label: "Entities" },
  { id: "files", label: "Files" },
  { id: "schema", label: "Schema" },
  { id: "outbox", label: "Outbox" },
  { id: "commands", label: "Commands" },
  { id: "session", label: "Session" },
];

const TYPE_FILTERS = [
  { label: "All", type: null },
  { label: "Creates", type: "create" },
  { label: "Updates", type: "update" },
  { label: "Deletes", type: "delete" },
] as const;

const SCHEMA_TOOLS = new Set(["create_entity_type", "extend_scope"]);

const listOf = <T,>(answer: T[] | { data?: T[] } | null | undefined): T[] =>
  Array.isArray(answer) ? answer : (answer?.data ?? []);

function statusQuery(status: string): string {
  return status === "All" ? "" : `?status=${encodeURIComponent(status)}`;
}

function StatusFilter(props: { options: string[]; value: string; onChange: (value: string) => void; label: string }) {
  return (
    <div className="filter-row" role="group" aria-label={props.label}>
      {props.options.map((option) => (
        <button
          key={option}
          type="button"
          aria-pressed={props.value === option}
          className={props.value === option ? "active" : undefined}
          onClick={() => props.onChange(option)}
        >
          {option}
        </button>
      ))}
    </div>
  );
}

function Empty(props: { title: string; hint: string }) {
  return (
    <div className="review-empty">
      <div className="review-check">✓</div>
      <p>{props.title}</p>
      <p className="muted">{props.hint}</p>
    </div>
  );
}

function ChangeCard(props: {
  change: PendingChange;
  siblings: { siblings: number; oldest: boolean; newest: boolean };
  selected: boolean;
  busy: boolean;
  onSelect: (on: boolean) => void;
  onApprove: () => void;
  onReject: () => void;
}) {
  const { change, siblings } = props;
  const navigate = useNavigate();
  const confidence = meanConfidence(change.field_confidence);
  const link = conversationLink(change);
  const pending = change.status === "pending";
  const values = Object.entries(change.proposed_values ?? {}).slice(0, 4);
  return (
    <li className="change-card" aria-label={`${CHANGE_LABELS[change.change_type] ?? change.change_type} "${displayName(change.proposed_values)}"`}>
      {pending && (
        <input
          type="checkbox"
          aria-label="Select change"
          checked={props.selected}
          onChange={(event) => props.onSelect(event.target.checked)}
        />
      )}
      <div className="change-body">
        <div>
          <span className="change-sign">{CHANGE_SIGNS[change.change_type] ?? "?"}</span>{" "}
          <strong>
            {CHANGE_LABELS[change.change_type] ?? change.change_type} "{displayName(change.proposed_values)}"
          </strong>
          {confidence !== null && <span className="chip">{confidence} conf</span>}
          {siblings.siblings > 0 && (
            <span className="chip" title={`${siblings.siblings} other pending change(s) on this row`}>
              {siblings.siblings} sibling(s)
            </span>
          )}
          {siblings.oldest && (
            <span className="chip" title="This is the oldest pending change on this row">
              oldest
            </span>
          )}
          {siblings.newest && (
            <span className="chip" title="This is the newest pending change on this row">
              newest
            </span>
          )}
          <span className="muted"> {change.source_type}</span>
          {link && (
            <Link to={link} title="Open the originating conversation">
              {" "}
              ↗
            </Link>
          )}
          {change.extraction_run_id && (
            <Link
              className="chip"
              to={`/extract/runs/${change.extraction_run_id}`}
              title={`Open Extraction Run ${change.extraction_run_id.slice(0, 8)}`}
            >
              Part of Run #{change.extraction_run_id.slice(0, 8)} ({change.extraction_run_change_count ?? 0} change(s))
            </Link>
          )}
        </div>
        <div className="change-values">
          {values.map(([field, value]) => (
            <span key={field}>
              {field}: {previewValue(value)}
            </span>
          ))}
        </div>
        {!pending && (
          <div className="muted">
            {change.status}
            {change.reviewed_at ? ` · ${new Date(change.reviewed_at).toLocaleString()}` : ""}
          </div>
        )}
      </div>
      <div className="change-actions">
        <button type="button" onClick={() => navigate(`/review/${change.change_id}`)}>
          View
        </button>
        {pending && (
          <>
            <button type="button" disabled={props.busy} onClick={props.onApprove}>
              Approve
            </button>
            <button type="button" disabled={props.busy} onClick={props.onReject}>
              Reject
            </button>
          </>
        )}
      </div>
    </li>
  );
}

function EntitiesTab(props: {
  changes: PendingChange[] | null;
  status: string;
  onStatus: (status: string) => void;
  error: string | null;
  selected: Set<string>;
  setSelected: (next: Set<string>) => void;
  reload: () => void;
}) {
  const navigate = useNavigate();
  const [typeFilter, setTypeFilter] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const changes = props.changes ?? [];
  const shown = typeFilter ? changes.filter((change) => change.change_type === typeFilter) : changes;
  const siblings = siblingInfo(changes);
  const pendingIds = (list: PendingChange[]) => list.filter((change) => change.status === "pending").map((change) => change.change_id);

  const act = (change: PendingChange, action: "approve" | "reject") => {
    if (action === "approve" && (siblings.get(change.change_id)?.siblings ?? 0) > 0) {
      navigate(`/review/${change.change_id}`);
      return;
    }
    setBusy(change.change_id);
    setError(null);
    api
      .post(`/orchestration/pending-changes/${encodeURIComponent(change.change_id)}/${action}`, {})
      .then(() => {
        props.reload();
        void refreshPendingReviewCount();
      })
      .catch((failure) => setError(errorMessage(failure, action)))
      .finally(() => setBusy(null));
  };
  const toggle = (ids: string[], on: boolean) => {
    const next = new Set(props.selected);
    for (const id of ids) {
      if (on) next.add(id);
      else next.delete(id);
    }
    props.setSelected(next);
  };

  return (
    <section aria-label="Pending entity changes">
      <h2>
        Pending entity changes <DocLink topic="orchestration/review-queue" anchor="entities-tab" label="About the Entities tab" />
      </h2>
      <StatusFilter label="Status" options={["pending", "approved", "rejected", "All"]} value={props.status} onChange={props.onStatus} />
      <div className="filter-row" role="group" aria-label="Change type">
        {TYPE_FILTERS.map((filter) => (
          <button
            key={filter.label}
            type="button"
            aria-pressed={typeFilter === filter.type}
            className={typeFilter === filter.type ? "active" : undefined}
            onClick={() => setTypeFilter(filter.type)}
          >
            {filter.label}
          </button>
        ))}
        <button type="button" onClick={() => toggle(pendingIds(shown), true)}>
          Select all
        </button>
        <DocLink topic="orchestration/review-queue" anchor="filters" label="About filters and Select all" />
      </div>
      {(props.error || error) && <ErrorNotice message={(error ?? props.error) as string} />}
      {props.changes === null ? (
        <p className="muted">Loading pending changes...</p>
      ) : shown.length === 0 ? (
        <Empty title="No pending entity changes to review" hint="Agent-generated changes will appear here for your approval" />
      ) : (
        groupByType(shown).map((group) => {
          const ids = pendingIds(group.changes);
          const chosen = ids.filter((id) => props.selected.has(id)).length;
          return (
            <div key={group.id} className="change-group">
              <h3>
                <GroupCheckbox
                  name={group.name}
                  checked={ids.length > 0 && chosen === ids.length}
                  indeterminate={chosen > 0 && chosen < ids.length}
                  disabled={ids.length === 0}
                  onChange={(on) => toggle(ids, on)}
                />
                {group.name} <span className="muted">({group.changes.length})</span>
              </h3>
              <ul className="change-list">
                {group.changes.map((change) => (
                  <ChangeCard
                    key={change.change_id}
                    change={change}
                    siblings={siblings.get(change.change_id) ?? { siblings: 0, oldest: false, newest: false }}
                    selected={props.selected.has(change.change_id)}
                    busy={busy === change.change_id}
                    onSelect={(on) => toggle([change.change_id], on)}
                    onApprove={() => act(change, "approve")}
                    onReject={() => act(change, "reject")}
                  />
                ))}
              </ul>
            </div>
          );
        })
      )}
    </section>
  );
}

function GroupCheckbox(props: {
  name: string;
  checked: boolean;
  indeterminate: boolean;
  disabled: boolean;
  onChange: (on: boolean) => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = props.indeterminate;
  }, [props.indeterminate]);
  const label = `Select all pending changes for ${props.name}`;
  return (
    <input
      ref={ref}
      type="checkbox"
      title={label}
      aria-label={label}
      checked={props.checked}
      disabled={props.disabled}
      onChange={(event) => props.onChange(event.target.checked)}
    />
  );
}

interface ExternalAction {
  action_id: string;
  tool_name: string;
  status: string;
  display_summary?: string;
  source_type?: string;
  execution_error?: string | null;
  tool_input?: unknown;
}

// Lists whose backends answer with their own message when they are not
// there yet: the page shows each item plainly and the backend's text on
// failure.
function SimpleList<T>(props: {
  title: string;
  items: T[] | null;
  error: string | null;
  loading: string;
  empty: { title: string; hint: string };
  render: (item: T) => React.ReactNode;
  keyOf: (item: T) => string;
  filter?: React.ReactNode;
}) {
  return (
    <section aria-label={props.title}>
      <h2>{props.title}</h2>
      {props.filter}
      {props.error && <ErrorNotice message={props.error} />}
      {props.items === null ? (
        props.error ? null : <p className="muted">{props.loading}</p>
      ) : props.items.length === 0 ? (
        <Empty title={props.empty.title} hint={props.empty.hint} />
      ) : (
        <ul className="change-list">
          {props.items.map((item) => (
            <li key={props.keyOf(item)} className="change-card">
              {props.render(item)}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function useList<T>(path: string | null, fallback: string) {
  const [items, setItems] = useState<T[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(() => {
    if (path === null) return;
    setError(null);
    api
      .get<T[] | { data?: T[] }>(path)
      .then((answer) => setItems(listOf(answer)))
      .catch((failure) => setError(errorMessage(failure, fallback.replace(/^Failed to /, ""))));
  }, [path, fallback]);
  useEffect(load, [load]);
  return { items, error, load };
}

export function ReviewPage() {
  const [tab, setTab] = useState<TabId>("entities");
  const [entityStatus, setEntityStatus] = useState("pending");
  const [fileStatus, setFileStatus] = useState("pending");
  const [actionStatus, setActionStatus] = useState("pending");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [bulkBusy, setBulkBusy] = useState(false);
  const [bulkError, setBulkError] = useState<string | null>(null);
  const [commandsOpened, setCommandsOpened] = useState(false);

  const entities = useList<PendingChange>(`/orchestration/pending-changes${statusQuery(entityStatus)}`, "Failed to load pending changes");
  const files = useList<{ change_id: string; path: string; op: string; status: string }>(
    `/filesystem/pending-changes${statusQuery(fileStatus)}`,
    "Failed to load pending file changes",
  );
  const actions = useList<ExternalAction>(`/orchestration/external-actions${statusQuery(actionStatus)}`, "Failed to load pending actions");
  const commands = useList<{ approval_id: string; command: string; status: string; binary?: string }>(
    commandsOpened ? "/agent/command-approvals?status=pending" : null,
    "Failed to load",
  );
  const sessions = useList<{ session_id: string; title?: string; change_count: number }>(
    tab === "session" ? "/filesystem/pending-changes/sessions" : null,
    "Failed to load sessions",
  );

  useEffect(() => {
    // Every page title ends in " — Morvex", as the frame expects.
    document.title = "Review queue · Orchestration — Morvex";
  }, []);
  const reloadAll = useCallback(() => {
    entities.load();
    files.load();
    actions.load();
  }, [entities, files, actions]);
  useEffect(() => {
    const onVisible = () => document.visibilityState === "visible" && reloadAll();
    document.addEventListener("visibilitychange", onVisible);
    return () => document.removeEventListener("visibilitychange", onVisible);
  }, [reloadAll]);

  const schema = (actions.items ?? []).filter((action) => SCHEMA_TOOLS.has(action.tool_name));
  const outbox = (actions.items ?? []).filter((action) => !SCHEMA_TOOLS.has(action.tool_name));
  const counts: Record<TabId, number> = {
    entities: entities.items?.length ?? 0,
    files: files.items?.length ?? 0,
    schema: schema.length,
    outbox: outbox.length,
    commands: commands.items?.length ?? 0,
    session: 0,
  };
  const total = counts.entities + counts.files + counts.schema + counts.outbox;

  const bulk = (action: "approve" | "reject") => {
    setBulkBusy(true);
    setBulkError(null);
    api
      .post("/orchestration/pending-changes/bulk", { change_ids: [...selected], action })
      .then(() => {
        setSelected(new Set());
        entities.load();
        void refreshPendingReviewCount();
      })
      .catch((failure) => setBulkError(errorMessage(failure, action)))
      .finally(() => setBulkBusy(false));
  };
  const actionFilter = (
    <StatusFilter label="Status" options={["pending", "executed", "failed", "rejected", "All"]} value={actionStatus} onChange={setActionStatus} />
  );
  const renderAction = (action: ExternalAction) => (
    <div className="change-body">
      <strong>{action.tool_name}</strong> <span className="chip">{action.status}</span>
      {action.source_type && <span className="muted"> via {action.source_type}</span>}
      {action.display_summary && <p>{action.display_summary}</p>}
      {action.execution_error && <p className="error-text">Error: {action.execution_error}</p>}
    </div>
  );

  return (
    <PageContainer width="wide">
      <h1>
        Review queue <DocLink topic="orchestration/review-queue" anchor="three-kinds-of-pending-change" label="About the Review queue" />
      </h1>
      <p className="muted">{awaitingText(total)}</p>
      <div role="tablist" aria-label="Review tabs" className="review-tabs">
        {TABS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => {
              setTab(id);
              setSelected(new Set());
              if (id === "commands") setCommandsOpened(true);
            }}
          >
            {label}
            {id !== "session" && counts[id] > 0 ? ` (${counts[id]})` : ""}
          </button>
        ))}
      </div>
      {selected.size > 0 && (
        <div className="bulk-bar" role="toolbar" aria-label="Bulk actions">
          <span>{selected.size} selected</span>
          <button type="button" disabled={bulkBusy} onClick={() => bulk("approve")}>
            Approve All
          </button>
          <button type="button" disabled={bulkBusy} onClick={() => bulk("reject")}>
            Reject All
          </button>
          <button type="button" onClick={() => setSelected(new Set())}>
            Clear
          </button>
          <DocLink topic="orchestration/review-queue" anchor="bulk-pattern-for-large-runs" label="About bulk approve / reject" />
        </div>
      )}
      {bulkError && <ErrorNotice message={bulkError} />}
      {tab === "entities" && (
        <EntitiesTab
          changes={entities.items}
          status={entityStatus}
          onStatus={(status) => {
            setSelected(new Set());
            setEntityStatus(status);
          }}
          error={entities.error}
          selected={selected}
          setSelected={setSelected}
          reload={entities.load}
        />
      )}
      {tab === "files" && (
        <SimpleList
          title="Pending filesystem changes"
          items={files.items}
          error={files.error}
          loading="Loading file changes..."
          empty={{ title: "No file changes in this view", hint: "When the agent proposes file writes or edits, they appear here for approval." }}
          filter={<StatusFilter label="Status" options={["pending", "applied", "failed", "rejected", "All"]} value={fileStatus} onChange={setFileStatus} />}
          keyOf={(change) => change.change_id}
          render={(change) => (
            <div className="change-body">
              <code>{change.path}</code> <span className="chip">{change.op}</span> <span className="chip">{change.status}</span>
            </div>
          )}
        />
      )}
      {tab === "schema" && (
        <SimpleList
          title="Schema changes and scope extensions"
          items={actions.items === null ? null : schema}
          error={actions.error}
          loading="Loading schema changes..."
          empty={{ title: "No schema changes in this view", hint: "New entity types and per-session scope extensions appear here for approval." }}
          filter={actionFilter}
          keyOf={(action) => action.action_id}
          render={renderAction}
        />
      )}
      {tab === "outbox" && (
        <SimpleList
          title="Outbound messages and external integrations"
          items={actions.items === null ? null : outbox}
          error={actions.error}
          loading="Loading pending actions..."
          empty={{
            title: "No pending actions in this view",
            hint: "Outbound messages (email, LinkedIn, …) and external integrations like Feeds and Schedules appear here for approval.",
          }}
          filter={actionFilter}
          keyOf={(action) => action.action_id}
          render={renderAction}
        />
      )}
      {tab === "commands" && (
        <SimpleList
          title="Commands"
          items={commands.items}
          error={commands.error}
          loading="Loading…"
          empty={{ title: "No pending command approvals.", hint: "" }}
          keyOf={(approval) => approval.approval_id}
          render={(approval) => (
            <div className="change-body">
              <code>{approval.command}</code> <span className="chip">{approval.status}</span>
            </div>
          )}
        />
      )}
      {tab === "session" && (
        <SimpleList
          title="Sessions"
          items={sessions.items}
          error={sessions.error}
          loading="Loading sessions..."
          empty={{ title: "No sessions have produced filesystem changes yet.", hint: "" }}
          keyOf={(session) => session.session_id}
          render={(session) => (
            <div className="change-body">
              <strong>{session.title || session.session_id}</strong> <span className="muted">{session.change_count} change(s)</span>
            </div>
          )}
        />
      )}
    </PageContainer>
  );
}
