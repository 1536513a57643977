import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  DEFAULT_CONNECTION,
  addConnection,
  isLocalConnection,
  loadConnections,
  removeConnection,
  setActiveConnection,
  toApiUrl,
  updateConnection,
} from "./connections";
import { StorageKeys } from "./storage_keys";

beforeEach(() => window.localStorage.clear());

describe("backend connections", () => {
  it.each([
    ["http://h:1", "http://h:1/api"],
    ["http://h:1/", "http://h:1/api"],
    ["http://h:1/api", "http://h:1/api"],
    ["http://h:1/base/", "http://h:1/base/api"],
  ])("%s is kept as %s", (url, stored) => {
    expect(toApiUrl(url)).toBe(stored);
  });

  it.each([
    ["nothing stored", null],
    ["unreadable", "{not json"],
    ["not a list", JSON.stringify({ connections: 5 })],
  ])("starts from the default entry when %s", (_, stored) => {
    if (stored !== null) window.localStorage.setItem(StorageKeys.backendConnections, stored);
    expect(loadConnections()).toEqual({ connections: [DEFAULT_CONNECTION], activeId: "default" });
  });

  it("puts the default entry back first and protects it", () => {
    const other = { id: "o", name: "Other", url: "http://o/api" };
    window.localStorage.setItem(StorageKeys.backendConnections, JSON.stringify({ connections: [other], activeId: "o" }));
    expect(loadConnections().connections).toEqual([DEFAULT_CONNECTION, other]);
    updateConnection("default", "Renamed", "http://x");
    removeConnection("default");
    expect(loadConnections().connections[0]).toEqual(DEFAULT_CONNECTION);
  });

  it("falls back to the default when the active entry is removed, and switches only to known entries", () => {
    const reload = vi.fn();
    const added = addConnection("Lab", "http://10.0.0.2:3013/");
    setActiveConnection("unknown", reload);
    expect(reload).not.toHaveBeenCalled();
    setActiveConnection(added.id, reload);
    expect(reload).toHaveBeenCalledOnce();
    expect(loadConnections().activeId).toBe(added.id);
    removeConnection(added.id);
    expect(loadConnections()).toEqual({ connections: [DEFAULT_CONNECTION], activeId: "default" });
  });

  it.each([
    ["/api", true],
    ["http://localhost:3013/api", true],
    ["http://127.0.0.1:1/api", true],
    ["http://[::1]:3013/api", true],
    ["http://localhost.example/api", false],
    ["https://10.0.0.2/api", false],
  ])("%s is local: %s", (url, local) => {
    expect(isLocalConnection({ id: "x", name: "x", url })).toBe(local);
  });
});
