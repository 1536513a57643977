import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../app";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let location = "";

function LocationProbe() {
  const current = useLocation();
  location = current.pathname + current.search;
  return null;
}

beforeEach(() => {
  // Every backend call answers like a backend that lacks the route.
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response(JSON.stringify({ error: { code: "NOT_FOUND", message: "No such route" } }), { status: 404 })),
  );
  vi.spyOn(console, "warn").mockImplementation(() => {});
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function open(path: string, isLocalMode = true) {
  await act(async () => {
    root.render(
      <MemoryRouter initialEntries={[path]}>
        <App mode={{ isDesktop: false, isLocalMode, session: null }} />
        <LocationProbe />
      </MemoryRouter>,
    );
  });
  return { heading: container.querySelector("main h1")?.textContent, location };
}

describe("the route table in the router", () => {
  it.each([
    ["/", "/data", "Data"],
    ["/agent/new", "/agent/new", "New Conversation"],
    ["/agent/launchers", "/agent/launchers", "Launchers"],
    ["/agent/abc", "/agent/abc", "Conversation"],
    ["/entities/t/new", "/entities/t/new", "Add New Row"],
    ["/entities/t/r1", "/entities/t/r1", "Row Detail"],
    ["/entities/t/view/v", "/entities/t/view/v", "Saved View"],
    ["/library/browser-connectors/record", "/library/browser-connectors/record", "Record Browser Connector"],
    ["/conversations/abc?x=1", "/agent/abc?x=1", "Conversation"],
    ["/orchestration/templates", "/library/templates", "Templates"],
    ["/orchestration/runs/r1", "/orchestration/runs/r1", "Run"],
    ["/search/semantic", "/search?tab=semantic", "Search"],
    ["/home", "/data", "Data"],
    ["/no/such/page", "/no/such/page", "404"],
  ])("%s ends on %s showing %s", async (path, finalLocation, heading) => {
    const shown = await open(path);
    expect(shown.location).toBe(finalLocation);
    expect(shown.heading).toBe(heading);
  });

  it("shows the backend's message when the page's request fails", async () => {
    await open("/data");
    expect(container.querySelector('main [role="alert"]')?.textContent).toBe("No such route");
  });

  it("sends a browser build with a sign-in service to the product page", async () => {
    const shown = await open("/", false);
    expect(shown.location).toBe("/home");
    expect(container.querySelector('nav[aria-label="Main"]')).toBeNull();
  });
});
