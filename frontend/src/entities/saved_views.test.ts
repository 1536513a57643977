import { describe, expect, it } from "vitest";
import {
  type CollectionState,
  type SavedView,
  buildViewConfig,
  defaultViewToApply,
  firstVisibleRow,
  pageHoldingRow,
  readViewConfig,
  withDefaultFlag,
} from "./saved_views";
import { frozenOffsets, readColumnWidths, toggleHidden } from "./column_layout";
import type { FilterGroup } from "./filter_tree";

const tree: FilterGroup = {
  type: "group",
  logic: "or",
  children: [
    { type: "condition", field: "status", operator: "equals", value: "open" },
    { type: "group", logic: "and", children: [{ type: "condition", field: "price", operator: "gt", value: 5, negated: true }] },
  ],
};

const state = (overrides: Partial<CollectionState> = {}): CollectionState => ({
  viewMode: "table",
  groupBy: "none",
  subGroupBy: "none",
  sort: { key: "created_at", direction: "desc" },
  hiddenColumns: [],
  hiddenCardFields: [],
  nameFilter: "",
  tree: { type: "group", logic: "and", children: [] },
  pageSize: 25,
  columnWidths: {},
  columnOrder: [],
  ...overrides,
});

describe("a view's configuration", () => {
  it("reads back what it stored, with the tree's conditions also as a flat list", () => {
    const saved = state({ sort: { key: "price", direction: "asc" }, hiddenColumns: ["notes"], nameFilter: "lam", tree, pageSize: 10, columnWidths: { price: 90 } });
    const config = buildViewConfig(saved);
    expect(config.filters.map((condition) => condition.field)).toEqual(["status", "price"]);
    expect(config.columnWidths).toEqual({ price: 90 });
    expect("columnOrder" in config).toBe(false);
    expect(readViewConfig(JSON.parse(JSON.stringify(config)), state())).toEqual(saved);
  });

  it("prefers a stored tree, else builds an and-group from the flat list", () => {
    const flat = [{ type: "condition", field: "status", operator: "equals", value: "open" }];
    expect(readViewConfig({ filters: flat, filterTree: tree }, state()).tree).toEqual(tree);
    expect(readViewConfig({ filters: flat }, state()).tree).toEqual({ type: "group", logic: "and", children: flat });
    expect(readViewConfig({ filters: flat, filterTree: { type: "group", logic: "xor", children: [] } }, state()).tree.logic).toBe("and");
  });

  it("replaces every part of the current state, falling back to defaults for what a view lacks or cannot hold", () => {
    const current = state({ hiddenColumns: ["a"], nameFilter: "x", tree, pageSize: 50, sort: { key: "price", direction: "asc" } });
    for (const config of [null, "text", [], {}, { pageSize: 7, sortDir: "sideways", hiddenColumns: "a", columnWidths: { a: -5, b: "wide" } }]) {
      const read = readViewConfig(config, current);
      expect(read.hiddenColumns).toEqual([]);
      expect(read.nameFilter).toBe("");
      expect(read.tree.children).toEqual([]);
      expect(read.pageSize).toBe(25);
      expect(read.sort).toEqual({ key: "created_at", direction: "desc" });
      expect(read.columnWidths).toEqual({});
    }
  });
});

describe("default views", () => {
  const view = (id: string, isDefault: boolean): SavedView => ({ view_id: id, context_key: "entity-t", name: id, config: {}, is_default: isDefault });

  it("applies the default on a first load only when the page shows no view of its own", () => {
    const views = [view("a", false), view("b", true)];
    expect(defaultViewToApply(views, false)?.view_id).toBe("b");
    expect(defaultViewToApply(views, true)).toBeNull();
    expect(defaultViewToApply([view("a", false)], false)).toBeNull();
  });

  it("keeps at most one default when one is set, and removes only the one flag when cleared", () => {
    const views = [view("a", true), view("b", false), view("c", false)];
    expect(withDefaultFlag(views, "c", true).map((each) => each.is_default)).toEqual([false, false, true]);
    expect(withDefaultFlag(views, "a", false).map((each) => each.is_default)).toEqual([false, false, false]);
  });
});

describe("bookmarked positions", () => {
  it("takes the first row at or below the area's top, allowing one pixel", () => {
    const rows = [
      { id: "a", top: 40 },
      { id: "b", top: 99.5 },
      { id: "c", top: 130 },
    ];
    expect(firstVisibleRow(rows, 100)).toBe("b");
    expect(firstVisibleRow(rows, 101)).toBe("c");
    expect(firstVisibleRow(rows, 200)).toBeNull();
  });

  it.each([
    [["a", "b", "c", "d", "e"], "e", 2, 3],
    [["a", "b", "c", "d", "e"], "b", 2, 1],
    [["a", "b", "c"], "c", 0, 1],
    [["a", "b"], "z", 10, null],
  ])("finds row %j/%s with page size %i on page %s", (ids, id, size, page) => {
    expect(pageHoldingRow(ids, id, size)).toBe(page);
  });
});

describe("hiding columns", () => {
  it("toggles a column but refuses to hide the last visible one", () => {
    const keys = ["a", "b"];
    expect(toggleHidden([], "a", keys)).toEqual(["a"]);
    expect(toggleHidden(["a"], "b", keys)).toEqual(["a"]);
    expect(toggleHidden(["a"], "a", keys)).toEqual([]);
  });
});

describe("frozen columns", () => {
  it("stick the selection box, the name and the columns up to the frozen one at the summed widths", () => {
    const offsets = frozenOffsets(["price", "due", "__created__"], { price: 100 }, "due");
    expect(Object.fromEntries(offsets)).toEqual({ __select__: 0, __name__: 40, price: 280, due: 380 });
    expect(frozenOffsets(["price"], {}, null).size).toBe(0);
    expect(frozenOffsets(["price"], {}, "hidden_now").size).toBe(0);
  });

  it("keeps stored widths at the 60 pixel minimum and drops the ones that do not read", () => {
    localStorage.setItem("entity-w-col-widths", JSON.stringify({ a: 20, b: 180.4, c: "wide", d: -1 }));
    expect(readColumnWidths("entity-w")).toEqual({ a: 60, b: 180 });
    localStorage.setItem("entity-w-col-widths", "not json");
    expect(readColumnWidths("entity-w")).toEqual({});
  });
});
