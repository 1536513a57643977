import { StorageKeys, readStorage, writeStorage } from "./storage_keys";

export interface BackendConnection {
  id: string;
  name: string;
  url: string; // always ends in "/api"
}

export interface ConnectionList {
  connections: BackendConnection[];
  activeId: string;
}

export const DEFAULT_CONNECTION: BackendConnection = { id: "default", name: "Default (same origin)", url: "/api" };

export function toApiUrl(url: string): string {
  const trimmed = url.trim();
  if (trimmed.endsWith("/api")) return trimmed;
  return `${trimmed.endsWith("/") ? trimmed.slice(0, -1) : trimmed}/api`;
}

function isConnection(value: unknown): value is BackendConnection {
  const entry = value as BackendConnection;
  return !!entry && typeof entry.id === "string" && typeof entry.name === "string" && typeof entry.url === "string";
}

export function loadConnections(): ConnectionList {
  const stored = readStorage(StorageKeys.backendConnections);
  if (stored) {
    try {
      const parsed = JSON.parse(stored) as Partial<ConnectionList>;
      if (Array.isArray(parsed.connections)) {
        const connections = parsed.connections.filter(isConnection);
        if (!connections.some((entry) => entry.id === DEFAULT_CONNECTION.id)) connections.unshift(DEFAULT_CONNECTION);
        const activeId = typeof parsed.activeId === "string" ? parsed.activeId : DEFAULT_CONNECTION.id;
        return { connections, activeId };
      }
    } catch {
      // Unreadable: start over with the default entry.
    }
  }
  return { connections: [DEFAULT_CONNECTION], activeId: DEFAULT_CONNECTION.id };
}

function saveConnections(list: ConnectionList): void {
  writeStorage(StorageKeys.backendConnections, JSON.stringify(list));
}

export function activeConnection(list: ConnectionList = loadConnections()): BackendConnection {
  return list.connections.find((entry) => entry.id === list.activeId) ?? DEFAULT_CONNECTION;
}

export function addConnection(name: string, url: string): BackendConnection {
  const list = loadConnections();
  const entry = { id: crypto.randomUUID(), name, url: toApiUrl(url) };
  saveConnections({ ...list, connections: [...list.connections, entry] });
  return entry;
}

export function updateConnection(id: string, name: string, url: string): void {
  if (id === DEFAULT_CONNECTION.id) return;
  const list = loadConnections();
  saveConnections({
    ...list,
    connections: list.connections.map((entry) => (entry.id === id ? { id, name, url: toApiUrl(url) } : entry)),
  });
}

export function removeConnection(id: string): void {
  if (id === DEFAULT_CONNECTION.id) return;
  const list = loadConnections();
  saveConnections({
    connections: list.connections.filter((entry) => entry.id !== id),
    activeId: list.activeId === id ? DEFAULT_CONNECTION.id : list.activeId,
  });
}

// Every store of the page belongs to one backend, so switching reloads.
export function setActiveConnection(id: string, reload: () => void = () => window.location.reload()): void {
  const list = loadConnections();
  if (!list.connections.some((entry) => entry.id === id)) return;
  saveConnections({ ...list, activeId: id });
  reload();
}

export function isLocalConnection(connection: BackendConnection = activeConnection()): boolean {
  if (connection.url === "/api") return true;
  try {
    const host = new URL(connection.url).hostname;
    return host === "localhost" || host === "127.0.0.1" || host === "[::1]" || host === "::1";
  } catch {
    return false;
  }
}
