import { describe, expect, it } from "vitest";
import { badgeText, badgeTitle, confidenceToSend, startingConfidence } from "./cell_metadata";
import { type HistoryEntry, changeTypeLabel, entriesForField, historyValue, sourceLabel } from "./row_history";

describe("cell metadata badges", () => {
  it.each([
    [{ source: "computed", _formula: "price * qty", confidence: 0.9 }, "fx", "Set by Formula · = price * qty"],
    [{ source: "agent", confidence: 0.85 }, "🤖 85%", "Set by Agent · Confidence: 85%"],
    [{ source: "human", confidence: 0 }, "0%", "Set by Human · Confidence: 0%"],
    [{ source: "human" }, "", "Set by Human"],
  ])("%j shows %s with the hover text %s", (metadata, text, title) => {
    expect(badgeText(metadata)).toBe(text);
    expect(badgeTitle(metadata)).toBe(title);
  });

  it("starts the dialog at the stored confidence or 50, and sends a clamped fraction or null", () => {
    expect(startingConfidence({ confidence: 0.35 })).toBe(35);
    expect(startingConfidence(null)).toBe(50);
    expect(startingConfidence({ source: "agent" })).toBe(50);
    expect(confidenceToSend(70)).toBe(0.7);
    expect(confidenceToSend(140)).toBe(1);
    expect(confidenceToSend(-5)).toBe(0);
    expect(confidenceToSend(null)).toBeNull();
    expect(confidenceToSend(Number.NaN)).toBeNull();
  });
});

describe("row history", () => {
  it("names change types and sources as the user knows them", () => {
    expect([changeTypeLabel("create"), changeTypeLabel("update"), changeTypeLabel("delete"), changeTypeLabel("merge")]).toEqual([
      "Created",
      "Updated",
      "Deleted",
      "merge",
    ]);
    expect(["human", "user", "agent:run", "template:x", "workflow:y", "ingest:z", "connector"].map(sourceLabel)).toEqual([
      "Human",
      "Human",
      "Agent",
      "Agent",
      "Agent",
      "Agent",
      "connector",
    ]);
  });

  it("shows objects as JSON and absent values as a dash, and picks the entries of one field", () => {
    expect([historyValue(undefined), historyValue(null), historyValue({ a: 1 }), historyValue(0)]).toEqual(["—", "—", '{"a":1}', "0"]);
    const entries: HistoryEntry[] = [
      { change_type: "create", changed_fields: { title: { new: "A" }, price: { new: 1 } }, source: "human", created_at: "" },
      { change_type: "update", changed_fields: { price: { old: 1, new: 2 } }, source: "human", created_at: "" },
      { change_type: "update", changed_fields: { title: { old: "A", new: null } }, source: "human", created_at: "" },
    ];
    expect(entriesForField(entries, "price").map((entry) => entry.changed_fields.price.new)).toEqual([1, 2]);
    expect(entriesForField(entries, "title")).toHaveLength(2);
  });
});
