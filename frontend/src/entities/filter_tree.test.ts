import { describe, expect, it } from "vitest";
import type { EntityRow, FieldDefinition } from "./entity_model";
import {
  type FilterGroup,
  type FilterNode,
  addFilter,
  defaultOperator,
  emptyTree,
  filterRows,
  parseFilterParameter,
  removeFilterAtPath,
  toggleGroupLogic,
  wrapInGroup,
} from "./filter_tree";

const fields: FieldDefinition[] = [
  { name: "title", field_type: "text" },
  { name: "price", field_type: "number" },
  { name: "done", field_type: "boolean" },
  { name: "status", field_type: "select", options: ["open", "closed"] },
  { name: "owner", field_type: "text", reference_entity_type_id: "people" },
];

const row = (id: string, data: Record<string, unknown>): EntityRow => ({
  row_id: id,
  entity_type_id: "t",
  data,
  created_at: "2026-01-01T00:00:00Z",
  updated_at: "2026-01-01T00:00:00Z",
});

const rows = [
  row("a", { title: "Lamp", price: 10, done: true, status: "open", owner: "p1" }),
  row("b", { title: "Desk", price: "n/a", status: "closed" }),
  row("c", { title: "Chair", price: 30, done: false, owner: "p2" }),
];

const condition = (field: string, operator: string, value: unknown = "", negated = false): FilterNode => ({
  type: "condition",
  field,
  operator,
  value,
  negated,
});
const group = (logic: "and" | "or", children: FilterNode[], negated = false): FilterGroup => ({ type: "group", logic, children, negated });
const ids = (tree: FilterGroup) => filterRows(rows, tree, fields, (_, value) => (value === "p1" ? "Ada" : "Bob")).map((each) => each.row_id);

describe("filter tree evaluation", () => {
  it.each<[string, FilterGroup, string[]]>([
    ["only empty groups let every row through", group("and", [group("or", []), group("and", [])]), ["a", "b", "c"]],
    ["is_false matches an absent value", group("and", [condition("done", "is_false")]), ["b", "c"]],
    ["gt never matches a non-number", group("and", [condition("price", "gt", "5")]), ["a", "c"]],
    ["lte compares numbers", group("and", [condition("price", "lte", 10)]), ["a"]],
    ["contains ignores case", group("and", [condition("title", "contains", "LA")]), ["a"]],
    ["in takes a comma-separated text", group("and", [condition("status", "in", " open , closed")]), ["a", "b"]],
    ["is_not_set", group("and", [condition("status", "is_not_set")]), ["c"]],
    ["or needs any child", group("or", [condition("title", "equals", "Desk"), condition("price", "equals", 30)]), ["b", "c"]],
    ["a negated condition", group("and", [condition("title", "equals", "Desk", true)]), ["a", "c"]],
    ["a negated group", group("and", [group("or", [condition("title", "equals", "Desk")], true)]), ["a", "c"]],
    ["a reference compares its label", group("and", [condition("owner", "equals", "Ada")]), ["a"]],
  ])("%s", (_, tree, expected) => {
    expect(ids(tree)).toEqual(expected);
  });

  it("gives each field kind its default operator", () => {
    expect(fields.map(defaultOperator)).toEqual(["contains", "equals", "is_true", "equals", "equals"]);
    expect(defaultOperator({ name: "d", field_type: "date" })).toBe("after");
    expect(defaultOperator({ name: "j", field_type: "json" })).toBe("contains");
  });
});

describe("editing the filter tree", () => {
  const a = condition("title", "contains", "a");
  const b = condition("price", "gt", 1);

  it("removes a condition but unwraps a removed group into its parent", () => {
    const tree = group("and", [a, group("or", [b, a])]);
    expect(removeFilterAtPath(tree, [0]).children).toEqual([group("or", [b, a])]);
    expect(removeFilterAtPath(tree, [1]).children).toEqual([a, b, a]);
  });

  it("wraps a node in a group of the opposite logic and flips a group's logic", () => {
    const tree = addFilter(addFilter(emptyTree(), a), b);
    expect(wrapInGroup(tree, [1]).children).toEqual([a, { type: "group", logic: "or", children: [b] }]);
    expect(toggleGroupLogic(tree, []).logic).toBe("or");
  });

  it("reads a filter parameter only when it holds a tree", () => {
    expect(parseFilterParameter("{not json")).toBeNull();
    expect(parseFilterParameter('"text"')).toBeNull();
    expect(parseFilterParameter(JSON.stringify(a))?.children).toEqual([a]);
  });
});
