import { describe, expect, it } from "vitest";
import { conflictingFields, conversationLink, displayName, meanConfidence, siblingInfo, type PendingChange } from "./review_model";

const change = (id: string, row: string | null, created: string, status = "pending"): PendingChange => ({
  change_id: id,
  entity_type_id: "t",
  entity_row_id: row,
  change_type: row ? "update" : "create",
  status,
  created_at: created,
});

describe("pending entity changes", () => {
  it("marks the oldest and newest of three pending changes on a row, the middle one neither", () => {
    const info = siblingInfo([
      change("b", "row1", "2026-01-02T00:00:00Z"),
      change("a", "row1", "2026-01-01T00:00:00Z"),
      change("c", "row1", "2026-01-03T00:00:00Z"),
      change("done", "row1", "2025-12-01T00:00:00Z", "approved"),
      change("alone", "row2", "2026-01-01T00:00:00Z"),
      change("new", null, "2026-01-01T00:00:00Z"),
    ]);
    expect(info.get("a")).toEqual({ siblings: 2, oldest: true, newest: false });
    expect(info.get("b")).toEqual({ siblings: 2, oldest: false, newest: false });
    expect(info.get("c")).toEqual({ siblings: 2, oldest: false, newest: true });
    for (const id of ["done", "alone", "new"]) expect(info.get(id)?.siblings).toBe(0);
  });

  it.each([
    [{ title: "T", name: "N" }, "N"],
    [{ label: "L", count: 3 }, "L"],
    [{ count: 3 }, "3"],
    [{}, "(no data)"],
    [null, "(no data)"],
  ])("names %j as %s", (values, name) => {
    expect(displayName(values)).toBe(name);
  });

  it("averages confidence to two decimals, none when absent", () => {
    expect(meanConfidence({ a: 0.9, b: 0.6 })).toBe("0.75");
    expect(meanConfidence({})).toBeNull();
    expect(meanConfidence(undefined)).toBeNull();
  });

  it("links only agent changes with a conversation and a tool call, encoding the call id", () => {
    const base = { ...change("x", null, ""), source_type: "agent", source_id: "s1" };
    expect(conversationLink({ ...base, triggering_tool_call_id: "call 1&2" })).toBe("/agent/s1?tab=messages&focus_tool=call%201%262");
    expect(conversationLink({ ...base, triggering_tool_call_id: null })).toBeNull();
    expect(conversationLink({ ...base, source_type: "workflow", triggering_tool_call_id: "c" })).toBeNull();
  });

  it("finds fields changed in the database since the proposal, a missing value counting as null", () => {
    expect(conflictingFields(["a", "b", "c"], { a: 1, b: { x: 1 } }, { a: 1, b: { x: 2 }, c: null })).toEqual(["b"]);
    expect(conflictingFields(["a"], null, { a: "now" })).toEqual(["a"]);
  });
});
