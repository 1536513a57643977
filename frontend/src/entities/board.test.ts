import { describe, expect, it } from "vitest";
import { UNSET_KEY, boardColumns, dateBucket, defaultGroupBy, dropValue, groupByOptions } from "./board";
import type { EntityRow, FieldDefinition } from "./entity_model";

const fields: FieldDefinition[] = [
  { name: "code", field_type: "text", auto_id: true },
  { name: "title", field_type: "text" },
  { name: "owner", field_type: "text", reference_entity_type_id: "people", reference_cardinality: "many_to_many" },
  { name: "status", field_type: "select", options: ["open", "done"] },
  { name: "labels", field_type: "multi_select", options: ["a"] },
  { name: "done", field_type: "boolean" },
  { name: "due", field_type: "date" },
  { name: "topics", field_type: "tags" },
  { name: "notes", field_type: "text" },
];
const row = (data: Record<string, unknown>, created_at = "2026-03-10T12:00:00"): EntityRow => ({
  row_id: String(Math.random()),
  entity_type_id: "t",
  data,
  created_at,
  updated_at: created_at,
});

describe("board groupings", () => {
  const options = groupByOptions(fields);

  it("offers each groupable field in order, then Created, then the other text fields, with their droppability", () => {
    expect(options.map((option) => [option.key, option.droppable])).toEqual([
      ["ref_owner", true],
      ["status", true],
      ["msel_labels", false],
      ["done", true],
      ["date_due", false],
      ["tags_topics", false],
      ["__created__", false],
      ["text_notes", true],
    ]);
    expect(defaultGroupBy(options)).toBe("ref_owner");
    expect(defaultGroupBy(groupByOptions([{ name: "due", field_type: "date" }]))).toBe("date_due");
  });

  it("puts dynamic columns in label order with Unset last, and fixed ones as defined", () => {
    const notes = options.find((option) => option.key === "text_notes")!;
    const rows = [row({ notes: "beta" }), row({ notes: "Alpha" }), row({})];
    expect(boardColumns(notes, rows, (key) => key).map((column) => column.key)).toEqual(["Alpha", "beta", UNSET_KEY]);
    const status = options.find((option) => option.key === "status")!;
    expect(boardColumns(status, [], (key) => key).map((column) => column.label)).toEqual(["open", "done", "Unset"]);
  });

  it("buckets dates by local midnight, the last seven days and the same day a month back", () => {
    const now = new Date(2026, 2, 10, 15, 0);
    expect(dateBucket(new Date(2026, 2, 10, 0, 0).toISOString(), now)).toBe("today");
    expect(dateBucket(new Date(2026, 2, 3, 0, 0).toISOString(), now)).toBe("this_week");
    expect(dateBucket(new Date(2026, 1, 10, 0, 0).toISOString(), now)).toBe("this_month");
    expect(dateBucket(new Date(2026, 1, 9, 23, 0).toISOString(), now)).toBe("older");
    expect(dateBucket("", now)).toBe(UNSET_KEY);
    expect(dateBucket("soon", now)).toBe(UNSET_KEY);
  });

  it("writes null for Unset, booleans for Yes/No and a one-element list for list references", () => {
    const byKey = (key: string) => options.find((option) => option.key === key)!;
    expect(dropValue(byKey("status"), UNSET_KEY)).toBeNull();
    expect(dropValue(byKey("status"), "done")).toBe("done");
    expect(dropValue(byKey("done"), "false")).toBe(false);
    expect(dropValue(byKey("ref_owner"), "p1")).toEqual(["p1"]);
  });
});
