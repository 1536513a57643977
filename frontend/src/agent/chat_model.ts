// The conversation view's model: bubbles, tool calls and counters, built
// from stored messages and changed by the turn's stream events. Everything
// here is pure, so the view can fold a burst of events in one update.
import type { TurnEvent } from "../api/turn_stream";

export interface Segment {
  iteration: number;
  text: string;
}

export interface Recovery {
  kind: string;
  path?: string;
  [field: string]: unknown;
}

export interface ToolCallView {
  id: string;
  name: string;
  input: unknown;
  iteration: number;
  estimatedInputTokens?: number;
  result?: string;
  isError?: boolean;
  estimatedOutputTokens?: number;
  recovery?: Recovery | null;
  progress?: string;
}

export interface IterationUsage {
  index: number;
  inputTokens: number;
  outputTokens: number;
  cacheCreationTokens: number;
  cacheReadTokens: number;
}

export type InterjectionStatus = "queued" | "delivered" | "undelivered";

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  segments: Segment[];
  thinkingSegments: Segment[];
  toolCalls: ToolCallView[];
  iterations: IterationUsage[];
  tokens?: { input: number; output: number };
  isStreaming: boolean;
  isError?: boolean;
  retryMode?: "resend" | "continue";
  interjectionStatus?: InterjectionStatus;
  messageId?: string;
}

export interface TokenTotals {
  input: number;
  output: number;
  cacheCreation: number;
  cacheRead: number;
}

export interface SubagentUsage {
  calls: number;
  inputTokens: number;
  outputTokens: number;
}

export interface ChatState {
  messages: ChatMessage[];
  // The assistant bubble receiving the turn; null opens a new one on the
  // next event that needs a target (after an interjection was delivered).
  targetId: string | null;
  status: { text: string; iteration?: number } | null;
  errorLine: string | null;
  totals: TokenTotals;
  subagentUsage: Record<string, SubagentUsage>;
  // Set by events after which the view re-reads the next-turn estimate.
  contextStale: boolean;
}

export const EMPTY_TOTALS: TokenTotals = { input: 0, output: 0, cacheCreation: 0, cacheRead: 0 };

export function emptyChatState(): ChatState {
  return {
    messages: [],
    targetId: null,
    status: null,
    errorLine: null,
    totals: { ...EMPTY_TOTALS },
    subagentUsage: {},
    contextStale: false,
  };
}

let fallbackCounter = 0;
export function newId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  fallbackCounter += 1;
  return `local-${Date.now()}-${fallbackCounter}`;
}

export function userMessage(text: string, extra: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id: newId(),
    role: "user",
    content: text,
    segments: [],
    thinkingSegments: [],
    toolCalls: [],
    iterations: [],
    isStreaming: false,
    ...extra,
  };
}

export function assistantMessage(extra: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id: newId(),
    role: "assistant",
    content: "",
    segments: [],
    thinkingSegments: [],
    toolCalls: [],
    iterations: [],
    isStreaming: true,
    ...extra,
  };
}

// Starts a turn: the target is the given (fresh, streaming) assistant bubble.
export function beginTurn(state: ChatState, target: ChatMessage, before: ChatMessage[] = []): ChatState {
  return {
    ...state,
    messages: [...state.messages, ...before, target],
    targetId: target.id,
    status: { text: "Preparing request…" },
    errorLine: null,
  };
}

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function appendSegment(segments: Segment[], iteration: number, text: string): Segment[] {
  const last = segments[segments.length - 1];
  if (last && last.iteration === iteration) return [...segments.slice(0, -1), { iteration, text: last.text + text }];
  return [...segments, { iteration, text }];
}

function updateMessage(state: ChatState, id: string, change: (message: ChatMessage) => ChatMessage): ChatState {
  return { ...state, messages: state.messages.map((message) => (message.id === id ? change(message) : message)) };
}

// The target bubble, opened when the previous one was closed by a delivered
// interjection.
function withTarget(state: ChatState): [ChatState, string] {
  if (state.targetId && state.messages.some((message) => message.id === state.targetId)) return [state, state.targetId];
  const target = assistantMessage();
  return [{ ...state, messages: [...state.messages, target], targetId: target.id }, target.id];
}

function updateToolCall(state: ChatState, toolUseId: string, change: (call: ToolCallView) => ToolCallView): ChatState {
  return {
    ...state,
    messages: state.messages.map((message) =>
      message.toolCalls.some((call) => call.id === toolUseId)
        ? { ...message, toolCalls: message.toolCalls.map((call) => (call.id === toolUseId ? change(call) : call)) }
        : message,
    ),
  };
}

export function foldEvent(state: ChatState, event: TurnEvent): ChatState {
  switch (event.type) {
    case "text_delta": {
      const iteration = num(event.iteration);
      const [next, id] = withTarget(state);
      const text = str(event.text);
      return {
        ...updateMessage(next, id, (message) => ({
          ...message,
          content: message.content + text,
          segments: appendSegment(message.segments, iteration, text),
        })),
        status: { text: "Writing response", iteration },
      };
    }
    case "thinking_delta": {
      const iteration = num(event.iteration);
      const [next, id] = withTarget(state);
      return {
        ...updateMessage(next, id, (message) => ({
          ...message,
          thinkingSegments: appendSegment(message.thinkingSegments, iteration, str(event.text)),
        })),
        status: { text: "Thinking", iteration },
      };
    }
    case "tool_call": {
      const [next, id] = withTarget(state);
      const call: ToolCallView = {
        id: str(event.id),
        name: str(event.name),
        input: event.input ?? {},
        iteration: num(event.iteration),
        estimatedInputTokens: num(event.estimated_input_tokens),
      };
      return {
        ...updateMessage(next, id, (message) => ({ ...message, toolCalls: [...message.toolCalls, call] })),
        status: { text: `Running tool: ${call.name}`, iteration: call.iteration },
      };
    }
    case "tool_result": {
      const isError = event.is_error === true;
      const next = updateToolCall(state, str(event.tool_use_id), (call) => ({
        ...call,
        result: str(event.content),
        isError,
        estimatedOutputTokens: num(event.estimated_output_tokens),
        recovery: (event.recovery as Recovery | undefined) ?? null,
      }));
      return { ...next, status: { text: isError ? "Tool returned an error, thinking…" : "Got tool result, continuing…" } };
    }
    case "turn_complete": {
      const usage: IterationUsage = {
        index: num(event.iteration),
        inputTokens: num(event.input_tokens),
        outputTokens: num(event.output_tokens),
        cacheCreationTokens: num(event.cache_creation_input_tokens),
        cacheReadTokens: num(event.cache_read_input_tokens),
      };
      const totals = {
        input: state.totals.input + usage.inputTokens,
        output: state.totals.output + usage.outputTokens,
        cacheCreation: state.totals.cacheCreation + usage.cacheCreationTokens,
        cacheRead: state.totals.cacheRead + usage.cacheReadTokens,
      };
      const [next, id] = withTarget(state);
      return {
        ...updateMessage(next, id, (message) => ({ ...message, iterations: [...message.iterations, usage] })),
        totals,
        status: { text: "Planning next step…" },
      };
    }
    case "done": {
      const tokens = { input: num(event.total_input_tokens), output: num(event.total_output_tokens) };
      const next = state.targetId
        ? updateMessage(state, state.targetId, (message) => ({ ...message, isStreaming: false, tokens }))
        : state;
      return { ...next, contextStale: true };
    }
    case "error": {
      const message = str(event.message) || "Unknown error";
      const [next, id] = withTarget(state);
      return {
        ...updateMessage(next, id, (bubble) => ({
          ...bubble,
          content: bubble.content || message,
          isError: true,
          isStreaming: false,
          retryMode: event.request_failed === true ? "resend" : "continue",
        })),
        status: { text: "Error" },
        errorLine: message,
      };
    }
    case "compaction":
      return {
        ...state,
        status: {
          text: `Compacted history: ${num(event.messages_before)}→${num(event.messages_after)} msgs (~${num(event.estimated_tokens_saved)} tokens saved)`,
        },
        contextStale: true,
      };
    case "next_turn_context_changed":
      return { ...state, contextStale: true };
    case "tool_progress":
      return updateToolCall(state, str(event.tool_use_id), (call) => ({ ...call, progress: str(event.message) }));
    case "interjection_queued": {
      const messageId = str(event.message_id);
      const text = str(event.text);
      const known = state.messages.some(
        (message) =>
          message.messageId === messageId ||
          (message.role === "user" && message.interjectionStatus === "queued" && message.content === text),
      );
      if (known) return state;
      return { ...state, messages: [...state.messages, userMessage(text, { interjectionStatus: "queued", messageId })] };
    }
    case "interjection_delivered": {
      const messageId = str(event.message_id);
      let next: ChatState = {
        ...state,
        messages: state.messages.map((message) =>
          message.messageId === messageId ? { ...message, interjectionStatus: "delivered" } : message,
        ),
      };
      if (next.targetId) next = updateMessage(next, next.targetId, (message) => ({ ...message, isStreaming: false }));
      return { ...next, targetId: null };
    }
    case "subagent_model_usage": {
      const model = str(event.model);
      const before = state.subagentUsage[model] ?? { calls: 0, inputTokens: 0, outputTokens: 0 };
      return {
        ...state,
        subagentUsage: {
          ...state.subagentUsage,
          [model]: {
            calls: before.calls + 1,
            inputTokens: before.inputTokens + num(event.input_tokens),
            outputTokens: before.outputTokens + num(event.output_tokens),
          },
        },
      };
    }
    default:
      return state;
  }
}

export function foldEvents(state: ChatState, events: TurnEvent[]): ChatState {
  return events.reduce(foldEvent, state);
}

// The end of a stream, for whatever reason: the bubble stops streaming and
// interjections that never reached the agent say so.
export function endTurn(state: ChatState): ChatState {
  return {
    ...state,
    status: null,
    targetId: null,
    messages: state.messages.map((message) => ({
      ...message,
      isStreaming: false,
      interjectionStatus: message.interjectionStatus === "queued" ? "undelivered" : message.interjectionStatus,
    })),
  };
}

// Stored conversation messages, as `GET /api/agent/conversations/{id}` answers them.
export interface StoredBlock {
  type: string;
  text?: string;
  thinking?: string;
  id?: string;
  name?: string;
  input?: unknown;
  tool_use_id?: string;
  content?: unknown;
  is_error?: boolean;
  recovery?: Recovery | null;
}

export interface StoredMessage {
  message_id: string;
  role: string;
  content: StoredBlock[] | string;
}

function resultText(content: unknown): string {
  if (typeof content === "string") return content;
  if (Array.isArray(content))
    return content.map((part) => (part && typeof part === "object" ? str((part as { text?: unknown }).text) : "")).join("");
  return "";
}

function blocksOf(message: StoredMessage): StoredBlock[] {
  if (typeof message.content === "string") return [{ type: "text", text: message.content }];
  return Array.isArray(message.content) ? message.content : [];
}

export function messagesFromStored(stored: StoredMessage[]): ChatMessage[] {
  const results = new Map<string, { text: string; isError: boolean; recovery: Recovery | null }>();
  for (const message of stored)
    for (const block of blocksOf(message))
      if (block.type === "tool_result" && block.tool_use_id)
        results.set(block.tool_use_id, {
          text: resultText(block.content),
          isError: block.is_error === true,
          recovery: block.recovery ?? null,
        });

  const messages: ChatMessage[] = [];
  for (const message of stored) {
    const blocks = blocksOf(message);
    if (blocks.length > 0 && blocks.every((block) => block.type === "tool_result")) continue;
    const text = blocks.filter((block) => block.type === "text").map((block) => str(block.text)).join("");
    const thinking = blocks.filter((block) => block.type === "thinking").map((block) => str(block.thinking ?? block.text)).join("");
    const toolCalls: ToolCallView[] = blocks
      .filter((block) => block.type === "tool_use")
      .map((block) => {
        const result = results.get(str(block.id));
        return {
          id: str(block.id),
          name: str(block.name),
          input: block.input ?? {},
          iteration: 0,
          result: result?.text,
          isError: result?.isError,
          recovery: result?.recovery ?? null,
        };
      });
    const role = message.role === "user" ? "user" : "assistant";
    messages.push({
      id: message.message_id,
      messageId: message.message_id,
      role,
      content: text,
      segments: thinking && text ? [{ iteration: 0, text }] : [],
      thinkingSegments: thinking ? [{ iteration: 0, text: thinking }] : [],
      toolCalls,
      iterations: [],
      isStreaming: false,
    });
  }
  return messages;
}

// Pricing, US dollars per million tokens.
interface Rate {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
}

const PRICES: Record<string, Rate> = {
  "claude-sonnet-4-20250514": { input: 3, output: 15, cacheRead: 0.3, cacheWrite: 3.75 },
  "claude-sonnet-4": { input: 3, output: 15, cacheRead: 0.3, cacheWrite: 3.75 },
  "claude-opus-4-20250514": { input: 15, output: 75, cacheRead: 1.5, cacheWrite: 18.75 },
  "claude-3.5-haiku": { input: 1, output: 5, cacheRead: 0.1, cacheWrite: 1.25 },
  "claude-3-haiku": { input: 0.25, output: 1.25, cacheRead: 0.03, cacheWrite: 0.3 },
  "gemini-2.5-pro": { input: 1.25, output: 10, cacheRead: 0.07, cacheWrite: 0 },
  "gemini-2.0-flash": { input: 0.1, output: 0.4, cacheRead: 0.03, cacheWrite: 0 },
  "gemini-2.0-flash-lite": { input: 0.075, output: 0.3, cacheRead: 0.02, cacheWrite: 0 },
  "gemini-1.5-pro": { input: 1.25, output: 10, cacheRead: 0.07, cacheWrite: 0 },
  "gemini-1.5-flash": { input: 0.075, output: 0.3, cacheRead: 0.02, cacheWrite: 0 },
  "deepseek-v4-pro": { input: 1.74, output: 3.48, cacheRead: 0.145, cacheWrite: 0 },
  "deepseek-v4-flash": { input: 0.14, output: 0.28, cacheRead: 0.028, cacheWrite: 0 },
  "deepseek-chat": { input: 0.14, output: 0.28, cacheRead: 0.028, cacheWrite: 0 },
  "deepseek-reasoner": { input: 0.55, output: 2.19, cacheRead: 0.11, cacheWrite: 0 },
  "gpt-4o": { input: 2.5, output: 10, cacheRead: 1.25, cacheWrite: 0 },
  "gpt-4o-mini": { input: 0.15, output: 0.6, cacheRead: 0.075, cacheWrite: 0 },
  "o3-mini": { input: 1.1, output: 4.4, cacheRead: 0.55, cacheWrite: 0 },
  "o4-mini": { input: 1.1, output: 4.4, cacheRead: 0.55, cacheWrite: 0 },
  "llama-3.3-70b": { input: 0.59, output: 0.79, cacheRead: 0, cacheWrite: 0 },
  "llama-3.1-8b": { input: 0.05, output: 0.08, cacheRead: 0, cacheWrite: 0 },
  "mixtral-8x7b": { input: 0.24, output: 0.24, cacheRead: 0, cacheWrite: 0 },
  "mistral-large": { input: 2, output: 6, cacheRead: 0.2, cacheWrite: 0 },
  "mistral-small": { input: 0.2, output: 0.6, cacheRead: 0.04, cacheWrite: 0 },
  "openrouter/": { input: 0.5, output: 2, cacheRead: 0, cacheWrite: 0 },
};

export function rateFor(model: string): Rate | null {
  if (PRICES[model]) return PRICES[model];
  let best: string | null = null;
  for (const name of Object.keys(PRICES)) if (model.startsWith(name) && (!best || name.length > best.length)) best = name;
  return best ? PRICES[best] : null;
}

export function estimateCost(model: string, totals: TokenTotals): number | null {
  const rate = rateFor(model);
  if (!rate) return null;
  return (
    (totals.input * rate.input +
      totals.output * rate.output +
      totals.cacheRead * rate.cacheRead +
      totals.cacheCreation * rate.cacheWrite) /
    1_000_000
  );
}

export function formatCost(amount: number): string {
  if (amount <= 0) return "$0.00";
  if (amount < 0.005) return "<$0.01";
  return `$${amount.toFixed(2)}`;
}

export function formatTokens(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 10_000) return `${Math.round(count / 1000)}k`;
  if (count >= 1_000) return `${(count / 1000).toFixed(1)}k`;
  return String(count);
}

// Approvals waiting in the conversation, derived from tool results.
export type ApprovalKind = "action" | "command" | "filesystem" | "change";

export interface PendingApproval {
  toolCallId: string;
  kind: ApprovalKind;
  itemId: string;
}

export function parseResult(result: string | undefined): Record<string, unknown> | null {
  if (!result) return null;
  try {
    const parsed: unknown = JSON.parse(result);
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function approvalOf(call: ToolCallView): PendingApproval | null {
  if (call.isError || call.result === undefined) return null;
  const result = parseResult(call.result);
  if (!result || result.status !== "pending_approval") return null;
  if (typeof result.pending_action_id === "string")
    return { toolCallId: call.id, kind: "action", itemId: result.pending_action_id };
  if (typeof result.approval_id === "string") return { toolCallId: call.id, kind: "command", itemId: result.approval_id };
  if (typeof result.pending_change_id === "string") {
    if (result.change_kind === "filesystem") {
      // A move is approved on its own card, never by "Approve all".
      if (result.operation === "write" || result.operation === "edit")
        return { toolCallId: call.id, kind: "filesystem", itemId: result.pending_change_id };
      return null;
    }
    return { toolCallId: call.id, kind: "change", itemId: result.pending_change_id };
  }
  return null;
}

export function pendingApprovals(messages: ChatMessage[], resolved: Record<string, string>): PendingApproval[] {
  const pending: PendingApproval[] = [];
  for (const message of messages)
    for (const call of message.toolCalls) {
      if (resolved[call.id]) continue;
      const approval = approvalOf(call);
      if (approval) pending.push(approval);
    }
  return pending;
}

const MUTATING_TOOLS = new Set([
  "create_row",
  "update_row",
  "add_column",
  "create_entity_type",
  "send_email",
  "post_to_linkedin",
  "send_telegram_message",
  "http_request",
]);

export interface TurnSummary {
  iterations: number;
  toolCalls: number;
  mutations: number;
  reads: number;
  pendingApprovals: number;
  errors: number;
}

export function turnSummary(message: ChatMessage, resolved: Record<string, string>): TurnSummary {
  const iterations = new Set<number>(message.iterations.map((usage) => usage.index));
  for (const call of message.toolCalls) iterations.add(call.iteration);
  let mutations = 0;
  let pending = 0;
  let errors = 0;
  for (const call of message.toolCalls) {
    if (MUTATING_TOOLS.has(call.name)) mutations += 1;
    if (call.isError) errors += 1;
    const result = parseResult(call.result);
    if (result && !resolved[call.id] && (typeof result.pending_change_id === "string" || typeof result.pending_action_id === "string"))
      pending += 1;
  }
  return {
    iterations: iterations.size,
    toolCalls: message.toolCalls.length,
    mutations,
    reads: message.toolCalls.length - mutations,
    pendingApprovals: pending,
    errors,
  };
}

// "<n> thing(s)" in the singular or the plural that fits.
export function counted(count: number, singular: string, plural = `${singular}s`): string {
  return `${count} ${count === 1 ? singular : plural}`;
}
