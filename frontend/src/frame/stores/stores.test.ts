import { afterEach, describe, expect, it, vi } from "vitest";
import { NavigationHistory, pageLabel } from "./navigation_history";
import { reviewBadge } from "./pending_review";
import { SidePanelStack, panelPlacement } from "./side_panels";
import { Toasts } from "./toasts";
import { summarizeProcesses } from "./active_runs";

afterEach(() => vi.useRealTimers());

describe("NavigationHistory", () => {
  it("keeps one entry for a repeated address and drops the oldest beyond 30", () => {
    const history = new NavigationHistory();
    history.record("/data");
    history.record("/data", "Data");
    expect(history.get()).toEqual([{ url: "/data", label: "Data" }]);
    for (let index = 1; index <= 30; index++) history.record(`/p/${index}`);
    expect(history.get()).toHaveLength(30);
    expect(history.get()[0].url).toBe("/p/1");
  });

  it("goes back to the entry before the current one, else to the fallback", () => {
    const history = new NavigationHistory();
    const visited: string[] = [];
    history.record("/a", "A");
    history.back((url) => visited.push(url), "/fallback");
    history.record("/b", "B");
    expect(history.previous()).toEqual({ url: "/a", label: "A" });
    history.back((url) => visited.push(url));
    expect(visited).toEqual(["/fallback", "/a"]);
    expect(history.get()).toEqual([]);
  });

  it.each([
    ["/review/c1", "Change Detail"],
    ["/agent/new", "Conversation"],
    ["/entities/t/new", "New Entity"],
    ["/entities/t/r", "Entity Detail"],
    ["/entities/t", "Entity List"],
    ["/library/skills/x", "Library"],
    ["/data/entity-types/new", "New Entity"],
    ["/orchestration/runs/r", undefined],
  ])("labels %s as %s", (path, label) => {
    expect(pageLabel(path)).toBe(label);
  });
});

describe("Toasts", () => {
  it("removes a timed toast, keeps one with duration 0, and never reuses ids", () => {
    vi.useFakeTimers();
    const toasts = new Toasts();
    const timed = toasts.add("saved", "success");
    const sticky = toasts.add("kept", "error", 0);
    vi.advanceTimersByTime(5000);
    expect(toasts.get().map((toast) => toast.id)).toEqual([sticky]);
    toasts.dismiss(sticky);
    expect(toasts.add("next")).toBe(timed + 2);
    expect(toasts.get()).toEqual([{ id: timed + 2, message: "next", type: "info" }]);
  });
});

describe("SidePanelStack", () => {
  it("keeps one documentation panel and stacks panels 32 pixels apart", () => {
    const stack = new SidePanelStack();
    stack.openDocs("a/intro");
    stack.openEntity("custom_entity", null, { entity_type_id: "t" });
    stack.openDocs("b/other", "anchor");
    stack.openEntity("custom_entity", "r1");
    expect(stack.count()).toBe(3);
    expect(stack.get()[0]).toMatchObject({ kind: "docs", topic: "b/other", anchor: "anchor" });
    expect(new Set(stack.get().map((panel) => panel.id)).size).toBe(3);

    const layout = panelPlacement(stack.get());
    expect(layout.stackWidth).toBe(384 + 64);
    expect(layout.placements.map(({ right, zIndex }) => [right, zIndex])).toEqual([[0, 30], [32, 31], [64, 32]]);

    stack.setDocsExpanded(stack.get()[0].id, true);
    expect(panelPlacement(stack.get()).stackWidth).toBe(720 + 64);
  });
});

describe("header indicators", () => {
  it.each([
    [0, null],
    [1, "1"],
    [99, "99"],
    [100, "99+"],
  ])("review count %s shows %s", (count, badge) => {
    expect(reviewBadge(count)).toBe(badge);
  });

  it("counts active processes and names the running kinds once", () => {
    const summary = summarizeProcesses([
      { id: "1", kind: "ingest", status: "running" },
      { id: "2", kind: "ingest", status: "running" },
      { id: "3", kind: "rag_indexing", status: "queued" },
      { id: "4", kind: "extract", status: "stopping" },
      { id: "5", kind: "conversation", status: "completed" },
      { id: "6", kind: "unknown_kind", status: "running" },
    ]);
    expect(summary).toMatchObject({ runningCount: 3, queuedCount: 1, runningLabels: ["Ingest"] });
    expect(summary.active).toHaveLength(5);
  });
});
