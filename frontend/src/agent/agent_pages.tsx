import { useEffect, useState } from "react";
import { Link, useNavigate, useParams, useSearchParams } from "react-router";
import { api, errorMessage } from "../api/client";
import { ConfirmDialog } from "../frame/components/dialogs";
import { DocLink } from "../frame/components/doc_link";
import { PageContainer } from "../frame/components/page_container";
import { ErrorNotice } from "../frame/components/small";
import { useDocumentTitle } from "../frame/pages/title";
import { agentDock } from "../frame/stores/agent_dock";
import { AgentChat } from "./agent_chat";
import { counted, estimateCost, formatCost } from "./chat_model";

interface ConversationRow {
  session_id: string;
  title?: string | null;
  entry_point: string;
  status: string;
  message_count: number;
  created_at: string;
  last_message_at?: string | null;
  model: string;
  total_input_tokens: number;
  total_output_tokens: number;
}

interface RecordedWorkflow {
  workflow_id: string;
  name: string;
  description?: string | null;
  steps?: unknown[];
  require_approval?: boolean;
  created_at: string;
  source_session_id?: string | null;
}

const ENTRY_POINTS: Record<string, string> = {
  entity_type: "Entity Type",
  group: "Group",
  row: "Row",
  view: "View",
  path: "Path",
  freeform: "Freeform",
  workflow_run: "Workflow Run (Row)",
  file_batch_run: "Workflow Run (File)",
};

function shortTokens(count: number): string {
  return count >= 1000 ? `${(count / 1000).toFixed(1)}k` : String(count);
}

function when(iso: string | null | undefined): string {
  if (!iso) return "";
  return new Date(iso).toLocaleString(undefined, { month: "short", day: "numeric", year: "numeric", hour: "2-digit", minute: "2-digit" });
}

// The agent hub: conversations and recorded workflows.
export function AgentHubPage() {
  useDocumentTitle("Agent", "—");
  const [params, setParams] = useSearchParams();
  const navigate = useNavigate();
  const query = params.get("q") ?? "";
  const tab = params.get("tab") === "workflows" ? "workflows" : "conversations";
  const [rows, setRows] = useState<ConversationRow[] | null>(null);
  const [workflows, setWorkflows] = useState<RecordedWorkflow[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<ConversationRow | null>(null);

  useEffect(() => {
    const timer = window.setTimeout(() => {
      api
        .get<{ items: ConversationRow[] }>(`/agent/conversations${query ? `?q=${encodeURIComponent(query)}` : ""}`)
        .then((answer) => {
          setRows(answer.items ?? []);
          setError(null);
        })
        .catch((failure) => setError(errorMessage(failure, "load conversations")));
    }, 300);
    return () => window.clearTimeout(timer);
  }, [query]);

  useEffect(() => {
    api
      .get<RecordedWorkflow[] | { workflows: RecordedWorkflow[] }>("/agent/workflows")
      .then((answer) => setWorkflows(Array.isArray(answer) ? answer : (answer?.workflows ?? [])))
      .catch(() => setWorkflows([]));
  }, []);

  const remove = async (row: ConversationRow) => {
    setDeleting(null);
    try {
      await api.delete(`/agent/conversations/${encodeURIComponent(row.session_id)}`);
      setRows((current) => (current ?? []).filter((item) => item.session_id !== row.session_id));
    } catch (failure) {
      setError(errorMessage(failure, "delete conversation"));
    }
  };

  return (
    <PageContainer width="wide">
      <header className="page-header">
        <h1>Agent</h1>
        <p className="muted">Conversations, steps, and workflows from your AI agent sessions.</p>
        <DocLink topic="agent/overview" label="About the Agent hub" />
        <Link to="/agent/launchers">Launchers</Link> <Link to="/agent/new">New Conversation</Link>
      </header>
      <div role="tablist">
        <button type="button" role="tab" aria-selected={tab === "conversations"} onClick={() => setParams((current) => (current.delete("tab"), current), { replace: true })}>
          Conversations
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={tab === "workflows"}
          onClick={() => setParams((current) => (current.set("tab", "workflows"), current), { replace: true })}
        >
          Recorded Workflows ({workflows.length})
        </button>
      </div>
      {error && <ErrorNotice message={error} />}
      {tab === "conversations" ? (
        <>
          <input
            type="search"
            aria-label="Search conversations"
            placeholder="Search conversations…"
            value={query}
            onChange={(event) =>
              setParams(
                (current) => {
                  if (event.target.value) current.set("q", event.target.value);
                  else current.delete("q");
                  current.delete("after");
                  return current;
                },
                { replace: true },
              )
            }
          />
          {rows && rows.length === 0 &&
            (query ? (
              <p className="muted">
                No conversations match. Query: "{query}"
              </p>
            ) : (
              <p className="muted">
                No conversations yet. Start a conversation by clicking "Ask Agent" on any entity type, group, or row page.
              </p>
            ))}
          <div className="agent-hub-list">
            {(rows ?? []).map((row) => {
              const cost = estimateCost(row.model, {
                input: row.total_input_tokens,
                output: row.total_output_tokens,
                cacheCreation: 0,
                cacheRead: 0,
              });
              return (
                <div key={row.session_id} className="agent-hub-row" data-session-id={row.session_id}>
                  <span className="model-chip">{ENTRY_POINTS[row.entry_point] ?? row.entry_point}</span>
                  <a
                    href={`/agent/${row.session_id}`}
                    onClick={(event) => {
                      event.preventDefault();
                      navigate(`/agent/${row.session_id}`);
                    }}
                  >
                    {row.title || "Untitled conversation"}
                  </a>
                  <span className="muted">{counted(row.message_count, "message")}</span>
                  <span className="muted">Created {when(row.created_at)}</span>
                  {row.last_message_at && <span className="muted">Last message: {when(row.last_message_at)}</span>}
                  <span className="muted">
                    {shortTokens(row.total_input_tokens)} in · {shortTokens(row.total_output_tokens)} out
                    {cost !== null && <span title="Estimated LLM cost for this conversation"> · {formatCost(cost)}</span>}
                  </span>
                  <button type="button" className="link-button" title="Delete conversation" onClick={() => setDeleting(row)}>
                    Delete
                  </button>
                </div>
              );
            })}
          </div>
        </>
      ) : workflows.length === 0 ? (
        <p className="muted">
          No recorded workflows yet. Have a conversation with the agent, then save the steps as a workflow from the Steps view.
        </p>
      ) : (
        <ul>
          {workflows.map((workflow) => (
            <li key={workflow.workflow_id}>
              <Link to={`/agent/workflows/${workflow.workflow_id}`}>{workflow.name}</Link>{" "}
              <span className="muted">
                {workflow.description} · {counted(workflow.steps?.length ?? 0, "step")} ·{" "}
                {workflow.require_approval ? "Requires approval" : "Auto-apply"}
              </span>
            </li>
          ))}
        </ul>
      )}
      <ConfirmDialog
        open={deleting !== null}
        title="Delete conversation"
        message={`Delete "${deleting?.title || "this conversation"}"? It will be archived and removed from this list.`}
        confirmLabel="Delete"
        variant="danger"
        onConfirm={() => deleting && void remove(deleting)}
        onCancel={() => setDeleting(null)}
      />
    </PageContainer>
  );
}

// A new conversation, created when its first message is sent.
export function NewConversationPage() {
  useDocumentTitle("New Conversation", "—");
  return (
    <PageContainer width="standard">
      <h1>New Conversation</h1>
      <div className="agent-page-chat">
        <AgentChat
          scope={{ entry_point: "freeform" }}
          onConversationChange={(id) => {
            // The address follows the conversation without remounting the
            // chat, whose first turn may already be streaming.
            window.history.replaceState(window.history.state, "", `/agent/${encodeURIComponent(id)}`);
            agentDock.makeCurrent(id);
          }}
        />
      </div>
    </PageContainer>
  );
}

// One conversation, continued in place.
export function ConversationPage() {
  const { sessionId = "" } = useParams();
  useDocumentTitle("Conversation — Agent", "—");
  return (
    <PageContainer width="standard">
      <Link to="/agent">← Agent</Link>
      <h1>Conversation</h1>
      <div className="agent-page-chat">
        <AgentChat key={sessionId} resumeSessionId={sessionId} />
      </div>
    </PageContainer>
  );
}
