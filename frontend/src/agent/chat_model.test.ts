import { describe, expect, it } from "vitest";
import type { TurnEvent } from "../api/turn_stream";
import {
  assistantMessage,
  beginTurn,
  emptyChatState,
  endTurn,
  estimateCost,
  foldEvents,
  formatCost,
  formatTokens,
  messagesFromStored,
  pendingApprovals,
  turnSummary,
  userMessage,
  type ChatState,
  type ToolCallView,
} from "./chat_model";

function started(): ChatState {
  return beginTurn(emptyChatState(), assistantMessage({ id: "a1" }), [userMessage("hi", { id: "u1" })]);
}

describe("folding turn events into the view", () => {
  it("builds a two-round turn: text per iteration, the tool call with its result, usage and totals", () => {
    const events: TurnEvent[] = [
      { type: "thinking_delta", text: "let me ", iteration: 1 },
      { type: "thinking_delta", text: "look", iteration: 1 },
      { type: "text_delta", text: "Look", iteration: 1 },
      { type: "text_delta", text: "ing.", iteration: 1 },
      { type: "tool_call", id: "t1", name: "list_entity_types", input: {}, iteration: 1, estimated_input_tokens: 3 },
      { type: "tool_result", tool_use_id: "t1", content: "[]", is_error: false, iteration: 1, estimated_output_tokens: 1 },
      { type: "turn_complete", iteration: 1, input_tokens: 10, output_tokens: 5, cache_creation_input_tokens: 2, cache_read_input_tokens: 4 },
      { type: "text_delta", text: "None.", iteration: 2 },
      { type: "turn_complete", iteration: 2, input_tokens: 20, output_tokens: 7, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 },
      { type: "done", total_input_tokens: 30, total_output_tokens: 12 },
    ];
    const state = endTurn(foldEvents(started(), events));
    expect(state.messages.map((message) => message.id)).toEqual(["u1", "a1"]);
    const reply = state.messages[1];
    expect(reply.content).toBe("Looking.None.");
    expect(reply.segments).toEqual([
      { iteration: 1, text: "Looking." },
      { iteration: 2, text: "None." },
    ]);
    expect(reply.thinkingSegments).toEqual([{ iteration: 1, text: "let me look" }]);
    expect(reply.toolCalls).toEqual([
      expect.objectContaining({ id: "t1", name: "list_entity_types", iteration: 1, result: "[]", isError: false, estimatedOutputTokens: 1 }),
    ]);
    expect(reply.iterations.map((usage) => usage.index)).toEqual([1, 2]);
    expect(reply.tokens).toEqual({ input: 30, output: 12 });
    expect(reply.isStreaming).toBe(false);
    expect(state.totals).toEqual({ input: 30, output: 12, cacheCreation: 2, cacheRead: 4 });
    expect(state.contextStale).toBe(true);
  });

  it("opens a second assistant bubble after a delivered interjection", () => {
    let state = foldEvents(started(), [{ type: "text_delta", text: "first", iteration: 1 }]);
    state = { ...state, messages: [...state.messages, userMessage("also this", { id: "i1", interjectionStatus: "queued", messageId: "m9" })] };
    state = foldEvents(state, [
      { type: "interjection_queued", message_id: "m9", text: "also this" },
      { type: "interjection_delivered", message_id: "m9", iteration: 2 },
      { type: "text_delta", text: "second", iteration: 2 },
    ]);
    expect(state.messages.map((message) => [message.role, message.content])).toEqual([
      ["user", "hi"],
      ["assistant", "first"],
      ["user", "also this"],
      ["assistant", "second"],
    ]);
    expect(state.messages[1].isStreaming).toBe(false);
    expect(state.messages[2].interjectionStatus).toBe("delivered");
    expect(state.messages[3].isStreaming).toBe(true);
  });

  it("marks interjections that never reached the agent when the stream ends", () => {
    let state = foldEvents(started(), [{ type: "interjection_queued", message_id: "m1", text: "wait" }]);
    expect(state.messages[2]).toMatchObject({ role: "user", content: "wait", interjectionStatus: "queued" });
    state = endTurn(state);
    expect(state.messages[2].interjectionStatus).toBe("undelivered");
  });

  it.each([
    { requestFailed: true, retryMode: "resend", content: "connection refused" },
    { requestFailed: false, retryMode: "continue", content: "connection refused" },
  ])("an error with request_failed=$requestFailed offers $retryMode", ({ requestFailed, retryMode, content }) => {
    const state = foldEvents(started(), [{ type: "error", message: "connection refused", request_failed: requestFailed }]);
    expect(state.messages[1]).toMatchObject({ isError: true, isStreaming: false, retryMode, content });
    expect(state.errorLine).toBe("connection refused");
  });

  it("keeps the text already written when an error ends the turn", () => {
    const state = foldEvents(started(), [
      { type: "text_delta", text: "partial", iteration: 1 },
      { type: "error", message: "Overloaded" },
    ]);
    expect(state.messages[1].content).toBe("partial");
  });
});

describe("loading stored messages", () => {
  it("pairs tool calls with results, skips result-only messages and keeps thinking beside text", () => {
    const messages = messagesFromStored([
      { message_id: "m1", role: "user", content: [{ type: "text", text: "list types" }] },
      {
        message_id: "m2",
        role: "assistant",
        content: [
          { type: "thinking", thinking: "hmm" },
          { type: "text", text: "Checking." },
          { type: "tool_use", id: "t1", name: "list_entity_types", input: { a: 1 } },
        ],
      },
      {
        message_id: "m3",
        role: "user",
        content: [{ type: "tool_result", tool_use_id: "t1", content: [{ type: "text", text: "A" }, { type: "text", text: "B" }], is_error: true }],
      },
    ]);
    expect(messages.map((message) => message.id)).toEqual(["m1", "m2"]);
    expect(messages[1]).toMatchObject({
      content: "Checking.",
      segments: [{ iteration: 0, text: "Checking." }],
      thinkingSegments: [{ iteration: 0, text: "hmm" }],
    });
    expect(messages[1].toolCalls[0]).toMatchObject({ id: "t1", result: "AB", isError: true, input: { a: 1 } });
  });
});

describe("pending approvals", () => {
  const call = (id: string, result: object | string, extra: Partial<ToolCallView> = {}): ToolCallView => ({
    id,
    name: "tool",
    input: {},
    iteration: 1,
    result: typeof result === "string" ? result : JSON.stringify(result),
    isError: false,
    ...extra,
  });

  it("derives the kind from the result, first match winning, and leaves out moves, errors and resolved calls", () => {
    const message = assistantMessage({
      isStreaming: false,
      toolCalls: [
        call("action", { status: "pending_approval", pending_action_id: "x1", approval_id: "c0" }),
        call("command", { status: "pending_approval", approval_id: "c1", pending_change_id: "p0" }),
        call("write", { status: "pending_approval", pending_change_id: "f1", change_kind: "filesystem", operation: "write" }),
        call("move", { status: "pending_approval", pending_change_id: "f2", change_kind: "filesystem", operation: "move" }),
        call("entity", { status: "pending_approval", pending_change_id: "e1", change_kind: "create_row" }),
        call("failed", { status: "pending_approval", pending_change_id: "e2" }, { isError: true }),
        call("done", { status: "pending_approval", pending_change_id: "e3" }),
        call("plain", "not json"),
      ],
    });
    expect(pendingApprovals([message], { done: "approved" })).toEqual([
      { toolCallId: "action", kind: "action", itemId: "x1" },
      { toolCallId: "command", kind: "command", itemId: "c1" },
      { toolCallId: "write", kind: "filesystem", itemId: "f1" },
      { toolCallId: "entity", kind: "change", itemId: "e1" },
    ]);
  });

  it("counts mutations, reads, errors and unresolved approvals in the turn summary", () => {
    const message = assistantMessage({
      isStreaming: false,
      toolCalls: [
        call("a", { status: "pending_approval", pending_change_id: "p" }, { name: "create_row" }),
        call("b", "[]", { name: "query_rows", iteration: 2 }),
        call("c", "boom", { name: "http_request", isError: true, iteration: 2 }),
      ],
    });
    expect(turnSummary(message, {})).toEqual({ iterations: 2, toolCalls: 3, mutations: 2, reads: 1, pendingApprovals: 1, errors: 1 });
    expect(turnSummary(message, { a: "rejected" }).pendingApprovals).toBe(0);
  });
});

describe("cost and token figures", () => {
  const tokens = { input: 1_000_000, output: 100_000, cacheCreation: 0, cacheRead: 1_000_000 };
  it.each([
    ["claude-sonnet-4-5", 3 + 1.5 + 0.3], // priced by the longest matching prefix
    ["claude-sonnet-4", 4.8],
    ["gemini-2.0-flash-lite-001", 0.075 + 0.03 + 0.02],
    ["openrouter/some/model", 0.5 + 0.2],
  ])("prices %s", (model, expected) => {
    expect(estimateCost(model, tokens)).toBeCloseTo(expected, 6);
  });

  it("shows no cost for an unknown model", () => {
    expect(estimateCost("fake-model", tokens)).toBeNull();
  });

  it.each([
    [0, "$0.00"],
    [-1, "$0.00"],
    [0.0049, "<$0.01"],
    [0.005, "$0.01"],
    [12.345, "$12.35"],
  ])("formats the amount %s as %s", (amount, shown) => {
    expect(formatCost(amount)).toBe(shown);
  });

  it.each([
    [999, "999"],
    [1_000, "1.0k"],
    [9_950, "9.9k"],
    [10_000, "10k"],
    [999_499, "999k"],
    [1_250_000, "1.3M"],
  ])("formats %s tokens as %s", (count, shown) => {
    expect(formatTokens(count)).toBe(shown);
  });
});
