import { useState } from "react";
import { approvalOf, parseResult, type ToolCallView } from "./chat_model";

export type Resolution = "approved" | "rejected";

function pretty(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value, null, 2);
  } catch {
    return String(value);
  }
}

function prettyResult(result: string): string {
  const parsed = parseResult(result);
  return parsed ? JSON.stringify(parsed, null, 2) : result;
}

function copy(text: string) {
  void navigator.clipboard?.writeText(text).catch(() => {});
}

function approvalTitle(call: ToolCallView, result: Record<string, unknown>): string {
  const kind = approvalOf(call)?.kind;
  if (kind === "action") return `Action proposed: ${call.name}`;
  if (kind === "command") return "execute_command";
  if (kind === "filesystem") {
    const path = String(result.path ?? "");
    if (result.operation === "edit") return `Edit ${path}`;
    return `${result.existed === true ? "Overwrite" : "Create"} ${path}`;
  }
  return call.name === "update_row" ? "Row update proposed" : "New row proposed";
}

// One tool call of an assistant bubble: its name, token estimates, input and
// result, and the approval buttons when the result waits for the user.
export function ToolCallCard(props: {
  call: ToolCallView;
  resolution?: Resolution;
  failure?: string;
  onApprove: () => void;
  onReject: () => void;
}) {
  const { call } = props;
  const [open, setOpen] = useState(false);
  const approval = approvalOf(call);
  const result = parseResult(call.result);
  const running = call.result === undefined;
  return (
    <div className={`tool-call-card${call.isError ? " tool-call-error" : ""}`} data-tool-call-id={call.id}>
      <div className="tool-call-head">
        <button type="button" className="link-button" aria-expanded={open} onClick={() => setOpen(!open)}>
          🔧 {call.name}
        </button>
        {call.estimatedInputTokens ? (
          <span className="muted" title="Estimated input tokens (tool arguments)">
            ↑{call.estimatedInputTokens}
          </span>
        ) : null}
        {call.estimatedOutputTokens ? (
          <span className="muted" title="Estimated output tokens (tool result)">
            ↓{call.estimatedOutputTokens}
          </span>
        ) : null}
        {running && <span className="muted">⏳ Running</span>}
        {call.isError && <span className="error-text">✘ Failed</span>}
      </div>
      {call.progress && running && <div className="muted tool-call-progress">{call.progress}</div>}
      {approval && result && (
        <div className="approval-card" role="group" aria-label="Approval">
          <strong>{approvalTitle(call, result)}</strong>
          {props.resolution ? (
            <span className="approval-state">{props.resolution === "approved" ? (approval.kind === "filesystem" ? "Applied" : "Approved") : "Rejected"}</span>
          ) : (
            <span className="approval-buttons">
              <button type="button" onClick={props.onApprove}>
                {approval.kind === "command" ? "Approve & run" : "Approve"}
              </button>
              <button type="button" onClick={props.onReject}>
                Reject
              </button>
            </span>
          )}
          {props.failure && <p className="error-text">{props.failure}</p>}
        </div>
      )}
      {open && (
        <div className="tool-call-body">
          <div className="tool-call-section">
            <span className="muted">Input</span>
            <button type="button" className="link-button" onClick={() => copy(pretty(call.input))}>
              Copy input
            </button>
            <pre>{pretty(call.input)}</pre>
          </div>
          {call.result !== undefined && (
            <div className="tool-call-section">
              <span className="muted">Result</span>
              <button type="button" className="link-button" onClick={() => copy(call.result ?? "")}>
                Copy result
              </button>
              <pre>{prettyResult(call.result)}</pre>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
