import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { sendJson, startFakeBackend } from "../test_support/fake_backend";
import { ApiClientError, NOT_JSON_CODE, api, backendBase, localBaseFor } from "./client";
import { DEFAULT_CONNECTION } from "./connections";
import { StorageKeys } from "./storage_keys";

let backend: Awaited<ReturnType<typeof startFakeBackend>>;

beforeAll(async () => {
  backend = await startFakeBackend((request, response) => {
    const path = request.url;
    if (path === "/api/items") return sendJson(response, 200, { items: [1] });
    if (path === "/api/empty") {
      response.writeHead(204);
      return response.end();
    }
    if (path === "/api/coded") {
      return sendJson(response, 403, { error: { code: "FORBIDDEN", message: "Admins only", request_id: "r-1" } });
    }
    if (path === "/api/coded-no-id") return sendJson(response, 404, { error: { code: "NOT_FOUND", message: "No such row" } });
    if (path === "/api/plain") {
      response.writeHead(502, "Bad Gateway", { "content-type": "text/plain" });
      return response.end("upstream down");
    }
    // What a server answers for a route it lacks when it serves the start
    // page for every unknown address.
    response.writeHead(200, { "content-type": "text/html" });
    response.end("<!doctype html><html></html>");
  });
});

afterAll(() => backend.close());

describe("the JSON client", () => {
  it("sends JSON with the connection header of the active backend", async () => {
    expect(await api.post("/items", { name: "a" })).toEqual({ items: [1] });
    const request = backend.received.at(-1)!;
    expect(request.headers["content-type"]).toBe("application/json");
    expect(request.headers["x-orvel-connection"]).toBe("fake");
    expect(request.headers.authorization).toBeUndefined();
    expect(JSON.parse(request.body)).toEqual({ name: "a" });
  });

  it("names the chosen connection, sends none for the default one, and a token when given", async () => {
    await api.get("/items", { connectionId: "other", token: "t0k" });
    expect(backend.received.at(-1)!.headers["x-orvel-connection"]).toBe("other");
    expect(backend.received.at(-1)!.headers.authorization).toBe("Bearer t0k");
  });

  it("yields nothing for 204", async () => {
    expect(await api.delete("/empty")).toBeUndefined();
  });

  it.each([
    ["/coded", 403, "FORBIDDEN", "Admins only (request_id r-1)", "r-1"],
    ["/coded-no-id", 404, "NOT_FOUND", "No such row", undefined],
    ["/plain", 502, "UNKNOWN", "Bad Gateway", undefined],
    ["/missing", 200, NOT_JSON_CODE, "The backend has no answer for /missing", undefined],
  ])("turns the answer to %s into ApiClientError", async (path, status, code, message, requestId) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = await api.get(path).catch((caught: unknown) => caught);
    expect(error).toBeInstanceOf(ApiClientError);
    expect(error).toMatchObject({ name: "ApiClientError", status, code, message, requestId });
    if (status >= 400) {
      expect(warn).toHaveBeenCalledWith(expect.stringMatching(new RegExp(`^\\[apiGet\\] ${status} .* — http://127\\.0\\.0\\.1:\\d+/api${path}$`)));
    }
    warn.mockRestore();
  });
});

describe("the backend base", () => {
  const bridge = { invoke: async () => null };
  it.each([
    ["morvex:", bridge, "http://127.0.0.1:3013"],
    ["morvex:", { ...bridge, backendOrigin: "http://127.0.0.1:4100" }, "http://127.0.0.1:4100"],
    ["http:", bridge, ""],
    ["https:", null, ""],
    ["morvex:", null, ""],
  ])("a page on %s with bridge %j talks to %j", (protocol, shell, base) => {
    expect(localBaseFor(protocol, shell)).toBe(base);
  });

  it("uses the active connection's address, except for requests made for the default one", () => {
    const saved = window.localStorage.getItem(StorageKeys.backendConnections);
    const remote = { id: "r", name: "Remote", url: "https://remote.example/api" };
    window.localStorage.setItem(
      StorageKeys.backendConnections,
      JSON.stringify({ connections: [DEFAULT_CONNECTION, remote], activeId: "r" }),
    );
    expect([backendBase(), backendBase("r"), backendBase("default")]).toEqual(["https://remote.example", "https://remote.example", ""]);
    window.localStorage.setItem(StorageKeys.backendConnections, JSON.stringify({ connections: [remote], activeId: "gone" }));
    expect(backendBase()).toBe("");
    window.localStorage.setItem(StorageKeys.backendConnections, saved!);
  });
});
