import { describe, expect, it, vi } from "vitest";
import { BRIDGE_OBJECT_NAME } from "./bridge";
import { formatForLog, installFrontendLogBridge } from "./log_bridge";

describe("the frontend log bridge", () => {
  it("forwards errors and warnings once each, and never fails the page", async () => {
    const sent: Record<string, unknown>[] = [];
    const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
      sent.push({ command, ...args });
      if (args.source === "console.warn") throw new Error("shell gone");
      return null;
    });
    (window as unknown as Record<string, unknown>)[BRIDGE_OBJECT_NAME] = { invoke };
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});

    installFrontendLogBridge();
    installFrontendLogBridge();
    const failure = new Error("boom");
    console.error("while saving", failure, { id: 3 });
    console.warn("slow");
    console.log("not forwarded");
    window.dispatchEvent(new ErrorEvent("error", { message: "bad", filename: "app.js", lineno: 4, colno: 2 }));
    await Promise.resolve();

    expect(sent.map(({ command, level, source }) => [command, level, source])).toEqual([
      ["log_frontend", "info", "logBridge"],
      ["log_frontend", "error", "console.error"],
      ["log_frontend", "warn", "console.warn"],
      ["log_frontend", "error", "window.onerror"],
    ]);
    expect(sent[0].message).toBe("frontend log bridge installed");
    expect(sent[1].message).toBe(`while saving boom\n${failure.stack} {"id":3}`);
    expect(sent[3].message).toBe("bad @ app.js:4:2");
  });

  it.each([
    ["text", "text"],
    [{ a: [1] }, '{"a":[1]}'],
    [undefined, "undefined"],
    [10n, "10"],
  ])("formats %s for the log", (value, text) => {
    expect(formatForLog(value)).toBe(text);
  });
});
