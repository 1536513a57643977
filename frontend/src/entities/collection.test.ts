import { describe, expect, it } from "vitest";
import { bulkDeleteTexts, nextSort, pageOf, readPageSize, sortOptions, sortRows, toggleSelection } from "./collection";
import type { EntityRow, FieldDefinition } from "./entity_model";

const fields: FieldDefinition[] = [
  { name: "title", field_type: "text" },
  { name: "price", field_type: "currency" },
  { name: "effort", field_type: "duration" },
];
const row = (id: string, data: Record<string, unknown>, created_at = "2026-01-01T00:00:00Z"): EntityRow => ({
  row_id: id,
  entity_type_id: "t",
  data,
  created_at,
  updated_at: created_at,
});

describe("sorting", () => {
  const options = sortOptions(fields);
  const rows = [row("a", { title: "beta", price: 5, effort: "00:02:00" }), row("b", { title: "Alpha", price: "x" }), row("c", { title: "gamma", price: 1, effort: "01:00:00" })];

  it("sorts numbers with non-numbers as -1, durations by minutes and names ignoring case", () => {
    const order = (key: string, direction: "asc" | "desc") => sortRows(rows, { key, direction }, options).map((each) => each.row_id);
    expect(order("price", "asc")).toEqual(["b", "c", "a"]);
    expect(order("effort", "desc")).toEqual(["c", "a", "b"]);
    expect(order("__name__", "asc")).toEqual(["b", "a", "c"]);
  });

  it("flips the active key and gives another key its default direction", () => {
    expect(nextSort({ key: "price", direction: "desc" }, "price", options)).toEqual({ key: "price", direction: "asc" });
    expect(nextSort({ key: "price", direction: "asc" }, "__name__", options)).toEqual({ key: "__name__", direction: "asc" });
    expect(nextSort({ key: "__name__", direction: "asc" }, "created_at", options)).toEqual({ key: "created_at", direction: "desc" });
  });
});

describe("paging", () => {
  it.each([
    [null, 25],
    ["7", 25],
    ["50", 50],
    ["0", 0],
    ["not json", 25],
  ])("a stored page size of %s reads as %d", (stored, size) => {
    expect(readPageSize(stored)).toBe(size);
  });

  it("clamps to the last page and shows everything for size 0", () => {
    const items = Array.from({ length: 12 }, (_, index) => index);
    expect(pageOf(items, 9, 5)).toEqual({ items: [10, 11], page: 3, pageCount: 3, first: 11, last: 12 });
    expect(pageOf(items, 2, 0).items).toHaveLength(12);
    expect(pageOf([], 1, 10)).toMatchObject({ first: 0, last: 0, pageCount: 1 });
  });
});

describe("row selection", () => {
  const order = ["a", "b", "c", "d"];
  it.each<[string, string[], string, boolean, string | null, string[]]>([
    ["shift-click with no earlier click selects only the clicked row", [], "c", true, null, ["c"]],
    ["shift-click adds the rows between, both ends included", ["a"], "c", true, "a", ["a", "b", "c"]],
    ["shift-click upwards", [], "a", true, "c", ["a", "b", "c"]],
    ["a plain click toggles off", ["a", "b"], "b", false, "a", ["a"]],
  ])("%s", (_, selected, id, shift, last, expected) => {
    expect([...toggleSelection(new Set(selected), order, id, shift, last)].sort()).toEqual(expected);
  });

  it("names one row or several in the bulk delete question", () => {
    expect(bulkDeleteTexts(1)).toEqual({ title: "Delete 1 Row", message: "Delete 1 row? This cannot be undone." });
    expect(bulkDeleteTexts(3).title).toBe("Delete 3 Rows");
  });
});
