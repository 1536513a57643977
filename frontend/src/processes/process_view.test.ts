import { describe, expect, it } from "vitest";
import { formatDuration, pageCount, showingRange } from "./monitor_view";
import { byStartNewestFirst, openTarget, sections, targetText, type ProcessRecord } from "./process_view";

function process(overrides: Partial<ProcessRecord>): ProcessRecord {
  return {
    process_id: "p",
    user_id: "u",
    kind: "workflow_run",
    status: "queued",
    object_id: null,
    label: "work",
    priority: 10,
    model_type: "llm",
    model_name: null,
    enqueued_at: "2026-01-01T10:00:00Z",
    started_at: null,
    stopped_at: null,
    error: null,
    detail: null,
    parent_object_id: null,
    ...overrides,
  };
}

describe("process sections", () => {
  it("groups by status and orders each group by start, newest first", () => {
    const listed = [
      process({ label: "queued early", status: "queued", enqueued_at: "2026-01-01T09:00:00Z" }),
      process({ label: "running", status: "running", started_at: "2026-01-01T11:00:00Z" }),
      process({ label: "delegating", status: "delegating", started_at: "2026-01-01T08:00:00Z" }),
      process({ label: "paused", status: "paused", started_at: "2026-01-01T07:00:00Z" }),
      process({ label: "done", status: "done", started_at: "2026-01-01T06:00:00Z" }),
      process({ label: "failed", status: "failed", started_at: "2026-01-01T12:00:00Z" }),
      process({ label: "stopping", status: "stopping", started_at: "2026-01-01T10:30:00Z" }),
    ];
    const grouped = sections(listed);
    expect(grouped.active.map((p) => p.label)).toEqual(["running", "stopping", "queued early", "delegating"]);
    expect(grouped.paused.map((p) => p.label)).toEqual(["paused"]);
    expect(grouped.completed.map((p) => p.label)).toEqual(["failed", "done"]);
  });

  it("counts a process without any time as the oldest", () => {
    const order = byStartNewestFirst([process({ label: "no time", enqueued_at: "" }), process({ label: "dated" })]);
    expect(order.map((p) => p.label)).toEqual(["dated", "no time"]);
  });
});

describe("process links and targets", () => {
  it.each([
    [{ kind: "conversation", object_id: "s1" }, "/agent/s1"],
    [{ kind: "conversation", object_id: null }, null],
    [{ kind: "extract", object_id: "r1" }, "/extract/runs/r1"],
    [{ kind: "workflow_run", process_id: "p9" }, "/processes/p9"],
    [{ kind: "rag_indexing" }, null],
  ])("opens %o at %s", (overrides, target) => {
    expect(openTarget(process(overrides as Partial<ProcessRecord>))).toBe(target);
  });

  it("shows a file relative to the longest granted root that holds it", () => {
    const roots = ["/home/me", "/home/me/projects/"];
    expect(targetText({ target_kind: "file", target_id: "/home/me/projects/a/b.md" }, roots)).toBe("a/b.md");
    expect(targetText({ target_kind: "folder", target_id: "/home/me/projects" }, roots)).toBe("projects");
    expect(targetText({ target_kind: "file", target_id: "/home/meow/x", target_label: "x" }, roots)).toBe("x");
    expect(targetText({ target_kind: "entity_row", target_id: "/home/me/r", target_label: "Row 4" }, roots)).toBe("Row 4");
  });
});

describe("monitor formats", () => {
  it("formats durations and pages", () => {
    expect([formatDuration(999), formatDuration(1000), formatDuration(12345), formatDuration(null)]).toEqual([
      "999ms",
      "1.00s",
      "12.35s",
      "—",
    ]);
    expect([pageCount(0), pageCount(50), pageCount(51)]).toEqual([1, 1, 2]);
    expect(showingRange(0, 0, 0)).toEqual([0, 0]);
    expect(showingRange(1, 10, 60)).toEqual([51, 60]);
  });
});
