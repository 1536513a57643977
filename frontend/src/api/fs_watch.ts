import { backendBase } from "./client";

export type ChangeCallback = (kind: string) => void;

export const FIRST_RECONNECT_DELAY_MS = 2000;
export const MAX_RECONNECT_DELAY_MS = 30000;

interface Watch {
  roots: string[];
  canonical: string | null;
  callbacks: Set<ChangeCallback>;
}

// The part of a WebSocket the watcher uses, so tests can hand in their own.
export interface WatchSocket {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  send(data: string): void;
  close(): void;
}

const OPEN = 1;

export function fileEventsUrl(base: string, location: { protocol: string; host: string }): string {
  if (base) return `${base.replace(/^http/, "ws")}/api/filesystem/ws`;
  return `${location.protocol === "https:" ? "wss:" : "ws:"}//${location.host}/api/filesystem/ws`;
}

// One socket serves every watch of the page. The backend answers each
// subscribe with the path it really watches (symbolic links resolved), and
// names that path in its change events.
export class FileWatcher {
  private readonly watches = new Map<string, Watch>();
  private socket: WatchSocket | null = null;
  private reconnectDelay = FIRST_RECONNECT_DELAY_MS;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly openSocket: (url: string) => WatchSocket,
    private readonly url: () => string,
  ) {}

  watch(path: string, roots: string[], callback: ChangeCallback): () => void {
    if (!path || roots.length === 0) return () => {};
    let entry = this.watches.get(path);
    if (!entry) {
      entry = { roots, canonical: null, callbacks: new Set() };
      this.watches.set(path, entry);
      this.connect();
      if (this.isOpen()) this.send({ type: "subscribe", path, roots });
    }
    entry.callbacks.add(callback);
    return () => this.unwatch(path, callback);
  }

  private unwatch(path: string, callback: ChangeCallback): void {
    const entry = this.watches.get(path);
    if (!entry || !entry.callbacks.delete(callback) || entry.callbacks.size > 0) return;
    this.watches.delete(path);
    if (this.isOpen()) this.send({ type: "unsubscribe", path: entry.canonical ?? path });
    if (this.watches.size === 0) this.disconnect();
  }

  private isOpen(): boolean {
    return this.socket !== null && this.socket.readyState === OPEN;
  }

  private send(message: object): void {
    this.socket?.send(JSON.stringify(message));
  }

  private connect(): void {
    if (this.socket || this.reconnectTimer) return;
    let socket: WatchSocket;
    try {
      socket = this.openSocket(this.url());
    } catch {
      console.warn("[fs-ws] connect failed");
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.reconnectDelay = FIRST_RECONNECT_DELAY_MS;
      for (const [path, entry] of this.watches) {
        entry.canonical = null;
        this.send({ type: "subscribe", path, roots: entry.roots });
      }
    };
    socket.onmessage = (event) => this.receive(event.data);
    socket.onerror = () => {};
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      if (this.watches.size > 0) this.scheduleReconnect();
    };
  }

  private disconnect(): void {
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    const socket = this.socket;
    this.socket = null;
    socket?.close();
  }

  private scheduleReconnect(): void {
    if (this.reconnectTimer) return;
    const delay = this.reconnectDelay;
    this.reconnectDelay = Math.min(delay * 2, MAX_RECONNECT_DELAY_MS);
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      if (this.watches.size > 0) this.connect();
    }, delay);
  }

  private receive(data: unknown): void {
    let message: { type?: unknown; path?: unknown; kind?: unknown; message?: unknown };
    try {
      message = JSON.parse(String(data));
    } catch {
      return;
    }
    if (message.type === "subscribed" && typeof message.path === "string") {
      const path = message.path;
      for (const [key, entry] of this.watches) {
        if (entry.canonical === null && (key === path || key.endsWith(path) || path.endsWith(key))) {
          entry.canonical = path;
          break;
        }
      }
    } else if (message.type === "change" && typeof message.path === "string") {
      const kind = typeof message.kind === "string" ? message.kind : "any";
      for (const entry of this.watches.values()) {
        if (entry.canonical === message.path) for (const callback of entry.callbacks) callback(kind);
      }
    } else if (message.type === "error") {
      console.warn("[fs-ws] server error:", message.message);
    }
  }
}

let pageWatcher: FileWatcher | null = null;

// Watches one path below the granted roots; returns the unsubscribe function.
export function watchPath(path: string, roots: string[], callback: ChangeCallback): () => void {
  pageWatcher ??= new FileWatcher(
    (url) => new WebSocket(url) as unknown as WatchSocket,
    () => fileEventsUrl(backendBase(), window.location),
  );
  return pageWatcher.watch(path, roots, callback);
}
