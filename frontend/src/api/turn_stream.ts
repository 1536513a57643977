import { backendBase, readErrorBody, requestHeaders, type RequestOptions } from "./client";

export type TurnEvent = { type: string; [field: string]: unknown };
export type OnTurnEvent = (event: TurnEvent) => void;

const DATA_PREFIX = "data: ";

// Reads a server-sent-event body chunk by chunk: only "data: " lines count,
// each one JSON object; a line cut by a chunk boundary waits for its rest,
// and so does a character cut in the middle of its UTF-8 bytes.
export class EventStreamReader {
  private readonly decoder = new TextDecoder();
  private buffer = "";

  push(chunk: Uint8Array): TurnEvent[] {
    this.buffer += this.decoder.decode(chunk, { stream: true });
    const lines = this.buffer.split("\n");
    this.buffer = lines.pop() ?? "";
    return parseDataLines(lines);
  }

  // The end of the body: a last line without its line break still counts.
  finish(): TurnEvent[] {
    const rest = this.buffer + this.decoder.decode();
    this.buffer = "";
    return parseDataLines([rest]);
  }
}

function parseDataLines(lines: string[]): TurnEvent[] {
  const events: TurnEvent[] = [];
  for (const line of lines) {
    if (!line.startsWith(DATA_PREFIX)) continue;
    const data = line.slice(DATA_PREFIX.length).trim();
    if (!data) continue;
    try {
      const parsed: unknown = JSON.parse(data);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) events.push(parsed as TurnEvent);
    } catch {
      // A line that is not JSON is skipped; the stream goes on.
    }
  }
  return events;
}

export interface TurnStream {
  promise: Promise<void>;
  abort: () => void;
}

export interface MessageRequest {
  message: string;
  fs_roots: string[];
  fs_write_roots: string[];
  pinned_file_paths?: string[];
  pinned_directory_paths?: string[];
  invoked_skill_name?: string | null;
  invoked_protocol_name?: string | null;
  invoked_entity_type_id?: string | null;
  invoked_row_id?: string | null;
  invoked_file_template_id?: string | null;
  invoked_workflow_id?: string | null;
  invoked_symbols?: { file_path: string; name: string }[];
  attached_chunks?: unknown[];
  auto_approve?: boolean;
  auto_continue?: boolean;
  resolved_change_ids?: string[];
  resolved_command_ids?: string[];
}

function messageBody(request: MessageRequest) {
  return {
    message: request.message,
    fs_roots: request.fs_roots,
    fs_write_roots: request.fs_write_roots,
    pinned_file_paths: request.pinned_file_paths ?? [],
    pinned_directory_paths: request.pinned_directory_paths ?? [],
    invoked_skill_name: request.invoked_skill_name ?? null,
    invoked_protocol_name: request.invoked_protocol_name ?? null,
    invoked_entity_type_id: request.invoked_entity_type_id ?? null,
    invoked_row_id: request.invoked_row_id ?? null,
    invoked_file_template_id: request.invoked_file_template_id ?? null,
    invoked_workflow_id: request.invoked_workflow_id ?? null,
    invoked_symbols: request.invoked_symbols ?? [],
    attached_chunks: request.attached_chunks ?? [],
    auto_approve: request.auto_approve ?? false,
    auto_continue: request.auto_continue ?? false,
    resolved_change_ids: request.resolved_change_ids ?? [],
    resolved_command_ids: request.resolved_command_ids ?? [],
  };
}

interface StreamOptions extends RequestOptions {
  onActivity?: () => void;
}

function conversationPath(conversationId: string, action: string): string {
  return `/api/agent/conversations/${encodeURIComponent(conversationId)}/${action}`;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Shared by sending and re-attaching: only the send marks its failures
// `request_failed`, which tells the chat that its message never started a
// turn.
function openTurnStream(
  conversationId: string,
  init: { method: string; action: string; body?: string; isSend: boolean },
  onEvent: OnTurnEvent,
  options: StreamOptions,
): TurnStream {
  const controller = new AbortController();
  const base = backendBase(options.connectionId);
  const failed = (message: string): TurnEvent =>
    init.isSend ? { type: "error", message, request_failed: true } : { type: "error", message };

  const run = async () => {
    let response: Response;
    try {
      response = await fetch(`${base}${conversationPath(conversationId, init.action)}`, {
        method: init.method,
        headers: requestHeaders(options, { Accept: "text/event-stream" }),
        body: init.body,
        signal: controller.signal,
      });
    } catch (error) {
      if (controller.signal.aborted) return;
      if (init.isSend) onEvent(failed(errorText(error)));
      else onEvent({ type: "error", message: errorText(error) });
      return;
    }
    if (!init.isSend && response.status === 204) return;
    if (!response.ok) {
      const text = await response.text().catch(() => "");
      onEvent(failed(readErrorBody(text)?.message ?? response.statusText));
      return;
    }
    if (!response.body) {
      onEvent(failed("No response body"));
      return;
    }
    const reader = response.body.getReader();
    const events = new EventStreamReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        options.onActivity?.();
        for (const event of events.push(value)) if (!controller.signal.aborted) onEvent(event);
      }
      for (const event of events.finish()) onEvent(event);
    } catch (error) {
      if (controller.signal.aborted) return;
      onEvent({ type: "error", message: errorText(error) });
    }
  };

  const abort = () => {
    if (controller.signal.aborted) return;
    controller.abort();
    // The turn runs on in the backend until it is told to stop; keepalive
    // lets the request outlive a page that is closing.
    fetch(`${base}${conversationPath(conversationId, "stop")}`, {
      method: "POST",
      headers: requestHeaders(options),
      keepalive: true,
    }).catch(() => {});
  };

  return { promise: run(), abort };
}

export function sendMessage(
  conversationId: string,
  request: MessageRequest,
  onEvent: OnTurnEvent,
  token?: string | null,
  options: StreamOptions = {},
): TurnStream {
  return openTurnStream(
    conversationId,
    { method: "POST", action: "message", body: JSON.stringify(messageBody(request)), isSend: true },
    onEvent,
    { ...options, token },
  );
}

export function subscribeToTurn(
  conversationId: string,
  onEvent: OnTurnEvent,
  token?: string | null,
  onActivity?: () => void,
  options: RequestOptions = {},
): TurnStream {
  return openTurnStream(conversationId, { method: "GET", action: "stream", isSend: false }, onEvent, {
    ...options,
    token,
    onActivity,
  });
}

export type InterjectOutcome = { kind: "no_running_turn" } | { kind: "queued"; messageId: string };

export async function interject(
  conversationId: string,
  text: string,
  token?: string | null,
  options: RequestOptions = {},
): Promise<InterjectOutcome> {
  const response = await fetch(`${backendBase(options.connectionId)}${conversationPath(conversationId, "interject")}`, {
    method: "POST",
    headers: requestHeaders({ ...options, token }),
    body: JSON.stringify({ text }),
  });
  if (response.status === 409) return { kind: "no_running_turn" };
  if (!response.ok) throw new Error(`interject failed: ${response.status} ${response.statusText}`);
  const body = (await response.json()) as { message_id: string };
  return { kind: "queued", messageId: body.message_id };
}

