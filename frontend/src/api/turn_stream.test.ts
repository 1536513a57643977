import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ServerResponse } from "node:http";
import { sendJson, startFakeBackend } from "../test_support/fake_backend";
import { EventStreamReader, sendMessage, subscribeToTurn, interject, type TurnEvent } from "./turn_stream";

describe("EventStreamReader", () => {
  const encode = (text: string) => new TextEncoder().encode(text);

  it("reads data lines split anywhere, including inside a multi-byte character", () => {
    const body = encode('event: x\ndata: {"type":"text_delta","text":"héllo ✓"}\n\n: comment\ndata: {"type":"done"}\n\n');
    // Every cut position, so a line and a character are split at each byte.
    for (let cut = 1; cut < body.length; cut++) {
      const reader = new EventStreamReader();
      const events = [...reader.push(body.slice(0, cut)), ...reader.push(body.slice(cut)), ...reader.finish()];
      expect(events, `cut at ${cut}`).toEqual([{ type: "text_delta", text: "héllo ✓" }, { type: "done" }]);
    }
  });

  it("skips lines that are not data, empty data and data that is not a JSON object", () => {
    const reader = new EventStreamReader();
    const events = reader.push(
      encode(
        'data: {"type":"a"}\r\ndata: \ndata: {broken\ndata:{"type":"no-space"}\nid: 3\ndata: [1,2]\ndata: "text"\n  data: {"type":"indented"}\ndata: {"type":"b"}  \n',
      ),
    );
    expect(events).toEqual([{ type: "a" }, { type: "b" }]);
  });

  it("keeps a last line without its line break until the body ends", () => {
    const reader = new EventStreamReader();
    expect(reader.push(encode('data: {"type":"done"}'))).toEqual([]);
    expect(reader.finish()).toEqual([{ type: "done" }]);
  });
});

describe("turn streams against a backend", () => {
  let backend: Awaited<ReturnType<typeof startFakeBackend>>;
  let hold: ServerResponse | null = null;

  beforeAll(async () => {
    backend = await startFakeBackend(async (request, response) => {
      const url = request.url;
      if (url.endsWith("/ok/message")) {
        response.writeHead(200, { "content-type": "text/event-stream" });
        // The event is cut across two writes.
        response.write('data: {"type":"text_delta","te');
        await new Promise((resolve) => setTimeout(resolve, 20));
        response.write('xt":"hi"}\n\ndata: {"type":"done","total_input_tokens":3}\n\n');
        return response.end();
      }
      if (url.endsWith("/refused/message") || url.endsWith("/refused/stream")) {
        return sendJson(response, 429, { error: { code: "RATE_LIMITED", message: "Slow down" } });
      }
      if (url.endsWith("/idle/stream")) {
        response.writeHead(204);
        return response.end();
      }
      if (url.endsWith("/long/stream")) {
        response.writeHead(200, { "content-type": "text/event-stream" });
        response.write('data: {"type":"thinking_delta","text":"..."}\n\n');
        hold = response;
        return;
      }
      if (url.endsWith("/long/stop")) {
        hold?.end();
        response.writeHead(204);
        return response.end();
      }
      if (url.endsWith("/queued/interject")) return sendJson(response, 200, { message_id: "m-7" });
      if (url.endsWith("/idle/interject")) return sendJson(response, 409, { error: { code: "CONFLICT", message: "x" } });
      sendJson(response, 500, {});
    });
  });

  afterAll(() => backend.close());

  it("posts the whole message request and delivers the events", async () => {
    const events: TurnEvent[] = [];
    let activity = 0;
    const stream = sendMessage("ok", { message: "Hi", fs_roots: ["/r"], fs_write_roots: [] }, (event) => events.push(event), null, {
      onActivity: () => activity++,
    });
    await stream.promise;
    expect(events).toEqual([
      { type: "text_delta", text: "hi" },
      { type: "done", total_input_tokens: 3 },
    ]);
    expect(activity).toBeGreaterThanOrEqual(2);
    const request = backend.received.find((entry) => entry.url === "/api/agent/conversations/ok/message")!;
    expect(request.headers.accept).toBe("text/event-stream");
    expect(JSON.parse(request.body)).toEqual({
      message: "Hi",
      fs_roots: ["/r"],
      fs_write_roots: [],
      pinned_file_paths: [],
      pinned_directory_paths: [],
      invoked_skill_name: null,
      invoked_protocol_name: null,
      invoked_entity_type_id: null,
      invoked_row_id: null,
      invoked_file_template_id: null,
      invoked_workflow_id: null,
      invoked_symbols: [],
      attached_chunks: [],
      auto_approve: false,
      auto_continue: false,
      resolved_change_ids: [],
      resolved_command_ids: [],
    });
  });

  it("turns failures into one error event; only a send marks request_failed", async () => {
    const sent: TurnEvent[] = [];
    await sendMessage("refused", { message: "x", fs_roots: [], fs_write_roots: [] }, (event) => sent.push(event)).promise;
    expect(sent).toEqual([{ type: "error", message: "Slow down", request_failed: true }]);

    const attached: TurnEvent[] = [];
    await subscribeToTurn("refused", (event) => attached.push(event)).promise;
    expect(attached).toEqual([{ type: "error", message: "Slow down" }]);
  });

  it("ends quietly when no turn is running", async () => {
    const events: TurnEvent[] = [];
    await subscribeToTurn("idle", (event) => events.push(event)).promise;
    expect(events).toEqual([]);
  });

  it("aborting stops the turn on the backend and reports nothing more", async () => {
    const events: TurnEvent[] = [];
    const stream = subscribeToTurn("long", (event) => {
      events.push(event);
      stream.abort();
    });
    await stream.promise;
    await expect.poll(() => backend.received.some((entry) => entry.url.endsWith("/long/stop") && entry.method === "POST")).toBe(true);
    expect(events).toEqual([{ type: "thinking_delta", text: "..." }]);
  });

  it("interject tells a queued message from a missing turn", async () => {
    expect(await interject("queued", "also this")).toEqual({ kind: "queued", messageId: "m-7" });
    expect(await interject("idle", "also this")).toEqual({ kind: "no_running_turn" });
    await expect(interject("broken", "x")).rejects.toThrow(/^interject failed: 500 /);
  });
});
