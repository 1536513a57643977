import { useEffect, useState } from "react";
import { api, errorMessage } from "../api/client";
import {
  CATEGORY_LABELS,
  RAG_TOOL,
  checklistCounts,
  enabledSet,
  groupByCategory,
  orderChecklist,
  storedSelection,
  toggleCategory,
  type CatalogTool,
  type ChecklistItem,
} from "./panel_model";

function conversationPath(id: string, rest = ""): string {
  return `/agent/conversations/${encodeURIComponent(id)}${rest}`;
}

// Which tools the model is offered in this conversation; a change is saved
// at once for an existing conversation.
export function ToolsPanel(props: {
  conversationId: string | null;
  catalog: CatalogTool[];
  selection: string[] | null;
  onSelection: (selection: string[] | null) => void;
  onClose: () => void;
}) {
  const [query, setQuery] = useState("");
  const [error, setError] = useState<string | null>(null);
  const enabled = enabledSet(props.selection, props.catalog);

  const save = async (next: string[] | null) => {
    const before = props.selection;
    props.onSelection(next);
    setError(null);
    if (!props.conversationId) return;
    try {
      await api.patch(conversationPath(props.conversationId, "/tools"), { enabled_tools: next });
    } catch (failure) {
      props.onSelection(before);
      setError(`Failed to save tool selection: ${errorMessage(failure, "save tool selection")}`);
    }
  };

  const visible = props.catalog.filter((tool) => tool.name.toLowerCase().includes(query.toLowerCase()));
  const count = props.catalog.filter((tool) => enabled.has(tool.name)).length;
  return (
    <aside className="chat-panel" aria-label="Tools">
      <header className="chat-panel-header">
        <strong>Tools</strong> <span className="muted">{count}/{props.catalog.length} enabled</span>
        <button type="button" className="link-button" onClick={props.onClose}>
          Close
        </button>
      </header>
      <p className="muted">Tools the agent can call this conversation. Unchecking removes a tool from the LLM's tool list — it physically cannot call it.</p>
      {props.conversationId && (
        <button type="button" title="Reset to defaults — drops the per-conversation override" onClick={() => void save(null)}>
          Reset
        </button>
      )}
      <input type="search" aria-label="Search tools" placeholder="Search tools…" value={query} onChange={(event) => setQuery(event.target.value)} />
      {error && <p role="alert" className="error-notice">{error}</p>}
      {props.catalog.length === 0 && <p className="muted">Loading tools…</p>}
      {props.catalog.length > 0 && visible.length === 0 && <p className="muted">No tools match "{query}".</p>}
      {groupByCategory(visible).map(([category, tools]) => (
        <fieldset key={category}>
          <legend>
            <button
              type="button"
              className="link-button"
              title={`Toggle all ${category} tools`}
              onClick={() => void save(storedSelection(toggleCategory(enabled, props.catalog, category), props.catalog))}
            >
              {CATEGORY_LABELS[category] ?? category}
            </button>
          </legend>
          {tools.map((tool) => (
            <label key={tool.name} className="tool-toggle" title={tool.name === RAG_TOOL ? "Controlled by the RAG mode toggle above the typing area." : tool.description}>
              <input
                type="checkbox"
                checked={enabled.has(tool.name)}
                disabled={tool.name === RAG_TOOL}
                onChange={(event) => {
                  const next = new Set(enabled);
                  if (event.target.checked) next.add(tool.name);
                  else next.delete(tool.name);
                  void save(storedSelection(next, props.catalog));
                }}
              />{" "}
              {tool.name}
            </label>
          ))}
        </fieldset>
      ))}
    </aside>
  );
}

// The agent's checklist for this conversation, reloaded as the agent changes it.
export function ChecklistPanel(props: { conversationId: string | null; reloadToken: number; onClose: () => void }) {
  const [items, setItems] = useState<ChecklistItem[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [draft, setDraft] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const id = props.conversationId;

  useEffect(() => {
    if (!id) return;
    let live = true;
    api
      .get<ChecklistItem[]>(conversationPath(id, "/checklist"))
      .then((answer) => live && setItems(Array.isArray(answer) ? answer : []))
      .catch((failure) => live && setError(errorMessage(failure, "load the checklist")));
    return () => {
      live = false;
    };
  }, [id, props.reloadToken]);

  // Changes show at once and are rolled back with the error on failure.
  const change = async (next: ChecklistItem[], call: () => Promise<unknown>, action: string) => {
    const before = items;
    setItems(next);
    setError(null);
    try {
      await call();
    } catch (failure) {
      setItems(before);
      setError(errorMessage(failure, action));
    }
  };

  const add = async (text: string) => {
    setDraft(null);
    if (!id || !text.trim()) return;
    try {
      const item = await api.post<ChecklistItem>(conversationPath(id, "/checklist"), { text: text.trim(), after_id: null });
      setItems((current) => [...current, item]);
    } catch (failure) {
      setError(errorMessage(failure, "add the item"));
    }
  };

  if (!id)
    return (
      <aside className="chat-panel" aria-label="Checklist">
        <strong>Checklist</strong>
        <p className="muted">Start a conversation to keep a checklist.</p>
      </aside>
    );
  const ordered = orderChecklist(items);
  return (
    <aside className="chat-panel" aria-label="Checklist">
      <header className="chat-panel-header">
        <strong>Session Checklist</strong> <span className="muted">{checklistCounts(items)}</span>
        <button type="button" className="link-button" onClick={props.onClose}>
          Close
        </button>
      </header>
      {error && <p role="alert" className="error-notice">{error}</p>}
      <ul className="checklist">
        {ordered.map((item) => (
          <li key={item.item_id} className={`checklist-item ${item.status}`}>
            {editing?.id === item.item_id ? (
              <input
                aria-label="Edit checklist item"
                autoFocus
                value={editing.text}
                onChange={(event) => setEditing({ id: item.item_id, text: event.target.value })}
                onKeyDown={(event) => {
                  if (event.key === "Escape") setEditing(null);
                  if (event.key !== "Enter") return;
                  const text = editing.text.trim();
                  setEditing(null);
                  if (!text || text === item.text) return;
                  void change(
                    items.map((other) => (other.item_id === item.item_id ? { ...other, text } : other)),
                    () => api.patch(conversationPath(id, `/checklist/${encodeURIComponent(item.item_id)}`), { text }),
                    "edit the item",
                  );
                }}
              />
            ) : (
              <span onClick={() => setEditing({ id: item.item_id, text: item.text })}>
                {item.status === "done" ? "☑" : item.status === "skipped" ? "⊘" : item.status === "in_progress" ? "◐" : "☐"} {item.text}
              </span>
            )}
            <button
              type="button"
              className="link-button"
              aria-label="Delete checklist item"
              onClick={() =>
                void change(
                  items.filter((other) => other.item_id !== item.item_id),
                  () => api.delete(conversationPath(id, `/checklist/${encodeURIComponent(item.item_id)}`)),
                  "delete the item",
                )
              }
            >
              ✕
            </button>
          </li>
        ))}
      </ul>
      {draft === null ? (
        <button type="button" className="link-button" onClick={() => setDraft("")}>
          {items.length === 0 ? "+ Add an item to start a Checklist" : "+ Add item"}
        </button>
      ) : (
        <input
          aria-label="New checklist item"
          autoFocus
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Escape") setDraft(null);
            if (event.key === "Enter") void add(draft);
          }}
        />
      )}
    </aside>
  );
}

interface StepRow {
  step_id: string;
  step_order: number;
  step_type: string;
  tool_name?: string | null;
  content?: string | null;
  was_approved?: boolean | null;
  input_tokens?: number | null;
  output_tokens?: number | null;
  stop_reason?: string | null;
  duration_ms?: number | null;
}

const STEP_LABELS: Record<string, [string, (step: StepRow) => string]> = {
  user_message: ["💬", () => "User message"],
  assistant_message: ["🤖", () => "Agent response"],
  tool_call: ["🔧", (step) => `Tool: ${step.tool_name ?? "unknown"}`],
  tool_result: ["📋", () => "Tool result"],
  user_approval: ["✅", (step) => (step.was_approved === false ? "Rejected" : "Approved")],
  user_edit: ["✏️", () => "Edited"],
  workflow_start: ["🔄", (step) => step.content || "Workflow started"],
  error: ["❌", () => "Error"],
};

export function durationText(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(1)}s`;
}

// The recorded steps of the conversation, and saving them as a workflow.
export function StepsPanel(props: { conversationId: string | null; reloadToken: number; onClose: () => void }) {
  const [steps, setSteps] = useState<StepRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [outcome, setOutcome] = useState<string | null>(null);
  const id = props.conversationId;

  useEffect(() => {
    if (!id) return;
    api
      .get<StepRow[]>(conversationPath(id, "/steps"))
      .then((answer) => {
        setSteps(Array.isArray(answer) ? answer : []);
        setError(null);
      })
      .catch((failure) => setError(`Failed to load steps: ${errorMessage(failure, "load steps")}`));
  }, [id, props.reloadToken]);

  const saveWorkflow = async () => {
    if (!id || !name.trim()) return;
    try {
      const answer = await api.post<{ workflow?: { name?: string }; steps?: unknown[] }>(conversationPath(id, "/extract-workflow"), {
        name: name.trim(),
        description: "",
      });
      setOutcome(`Workflow "${answer.workflow?.name ?? name.trim()}" created with ${answer.steps?.length ?? 0} steps.`);
      setName("");
    } catch (failure) {
      setOutcome(`Failed to save workflow: ${errorMessage(failure, "save workflow")}`);
    }
  };

  return (
    <aside className="chat-panel" aria-label="Steps">
      <header className="chat-panel-header">
        <strong>Steps</strong>
        <button type="button" className="link-button" onClick={props.onClose}>
          Back
        </button>
      </header>
      {error && <p role="alert" className="error-notice">{error}</p>}
      {!id || (steps && steps.length === 0) ? <p className="muted">No steps recorded yet.</p> : null}
      {id && steps === null && !error && <p className="muted">Loading steps...</p>}
      <ol className="steps-list">
        {(steps ?? []).map((step) => {
          const [icon, label] = STEP_LABELS[step.step_type] ?? ["·", () => step.step_type];
          const empty = step.step_type === "assistant_message" && !step.output_tokens;
          return (
            <li key={step.step_id}>
              {icon} {label(step)}
              {step.duration_ms ? <span className="muted"> {durationText(step.duration_ms)}</span> : null}
              {step.input_tokens || step.output_tokens ? (
                <span className="muted">
                  {" "}
                  {step.input_tokens ?? 0}/{step.output_tokens ?? 0} tok
                </span>
              ) : null}
              {empty && <span className="badge"> Empty{step.stop_reason ? ` · ${step.stop_reason}` : ""}</span>}
              {!empty && step.stop_reason && step.stop_reason !== "end_turn" && step.stop_reason !== "tool_use" && (
                <span className="badge" title="LLM stop_reason">
                  {" "}
                  {step.stop_reason}
                </span>
              )}
            </li>
          );
        })}
      </ol>
      {id && (
        <div className="save-workflow">
          <input aria-label="Workflow name" placeholder="Workflow name" value={name} onChange={(event) => setName(event.target.value)} />
          <button type="button" disabled={!name.trim()} onClick={() => void saveWorkflow()}>
            Save as Workflow
          </button>
          {outcome && <p role="status">{outcome}</p>}
        </div>
      )}
    </aside>
  );
}
