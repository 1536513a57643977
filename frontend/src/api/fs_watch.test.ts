import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FileWatcher, fileEventsUrl, type WatchSocket } from "./fs_watch";

class FakeSocket implements WatchSocket {
  readyState = 0;
  sent: unknown[] = [];
  closed = false;
  onopen: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;

  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.closed = true;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
  receive(message: unknown) {
    this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
  }
}

let sockets: FakeSocket[];
let failNextConnects: number;
let watcher: FileWatcher;

beforeEach(() => {
  vi.useFakeTimers();
  sockets = [];
  failNextConnects = 0;
  watcher = new FileWatcher(
    () => {
      if (failNextConnects > 0) {
        failNextConnects--;
        throw new Error("refused");
      }
      const socket = new FakeSocket();
      sockets.push(socket);
      return socket;
    },
    () => "ws://test/api/filesystem/ws",
  );
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Milliseconds until the next socket appears, or null within a minute.
function nextConnectAfter(): number | null {
  const before = sockets.length;
  for (let waited = 0; waited <= 60000; waited += 1000) {
    if (sockets.length > before) return waited;
    vi.advanceTimersByTime(1000);
  }
  return null;
}

describe("the file-events socket", () => {
  it("backs off 2, 4, 8, 16, 30, 30 seconds and starts again at 2 after an open", () => {
    watcher.watch("/w", ["/w"], () => {});
    expect(sockets).toHaveLength(1);
    const waits: (number | null)[] = [];
    for (let attempt = 0; attempt < 6; attempt++) {
      sockets.at(-1)!.drop();
      waits.push(nextConnectAfter());
    }
    expect(waits).toEqual([2000, 4000, 8000, 16000, 30000, 30000]);

    sockets.at(-1)!.open();
    sockets.at(-1)!.drop();
    expect(nextConnectAfter()).toBe(2000);
  });

  it("schedules the same back-off when the socket cannot even be created", () => {
    failNextConnects = 2;
    watcher.watch("/w", ["/w"], () => {});
    expect(sockets).toHaveLength(0);
    expect(console.warn).toHaveBeenCalledWith("[fs-ws] connect failed");
    expect(nextConnectAfter()).toBe(6000); // 2 s, then 4 s
  });

  it("resubscribes every watch on each open and routes changes by the canonical path", () => {
    const changes: string[] = [];
    watcher.watch("/home/u/link", ["/home/u"], (kind) => changes.push(`link:${kind}`));
    watcher.watch("/home/u/docs", ["/home/u"], (kind) => changes.push(`docs:${kind}`));
    const first = sockets[0];
    first.open();
    expect(first.sent).toEqual([
      { type: "subscribe", path: "/home/u/link", roots: ["/home/u"] },
      { type: "subscribe", path: "/home/u/docs", roots: ["/home/u"] },
    ]);
    first.receive({ type: "subscribed", path: "/data/real-target" });
    first.receive({ type: "subscribed", path: "/home/u/docs" });
    first.receive({ type: "change", path: "/data/real-target", kind: "modify" });
    first.receive({ type: "change", path: "/home/u/docs" });
    first.receive("not json");
    // The link's key does not match its canonical path, so it stays
    // unresolved and hears nothing; docs resolves by equality.
    expect(changes).toEqual(["docs:any"]);

    first.drop();
    vi.advanceTimersByTime(2000);
    sockets[1].open();
    expect(sockets[1].sent).toHaveLength(2);
  });

  it("unsubscribes by the canonical path and closes with the last watch", () => {
    const stopA = watcher.watch("/p/a", ["/p"], () => {});
    const stopB = watcher.watch("/p/a", ["/p"], () => {});
    const socket = sockets[0];
    socket.open();
    socket.receive({ type: "subscribed", path: "/real/p/a" });
    stopA();
    expect(socket.sent).toHaveLength(1);
    stopB();
    expect(socket.sent.at(-1)).toEqual({ type: "unsubscribe", path: "/real/p/a" });
    expect(socket.closed).toBe(true);
    // No reconnect once nothing is watched.
    expect(nextConnectAfter()).toBeNull();
  });

  it("ignores empty paths and empty root lists", () => {
    watcher.watch("", ["/r"], () => {})();
    watcher.watch("/r", [], () => {})();
    expect(sockets).toHaveLength(0);
  });
});

describe("fileEventsUrl", () => {
  it.each([
    ["http://127.0.0.1:3013", { protocol: "morvex:", host: "localhost" }, "ws://127.0.0.1:3013/api/filesystem/ws"],
    ["https://remote.example", { protocol: "https:", host: "x" }, "wss://remote.example/api/filesystem/ws"],
    ["", { protocol: "https:", host: "app.example" }, "wss://app.example/api/filesystem/ws"],
    ["", { protocol: "http:", host: "127.0.0.1:4000" }, "ws://127.0.0.1:4000/api/filesystem/ws"],
  ])("%j", (base, location, url) => {
    expect(fileEventsUrl(base, location)).toBe(url);
  });
});
