import { describe, expect, it } from "vitest";
import type { EntityRow, FieldDefinition } from "./entity_model";
import { chooseType, companionsFor, draftsOf, droppedWithValues, moveTo, newDraft, planFieldSave, setValidation } from "./field_editor_model";

const stored: FieldDefinition[] = [
  { name: "title", field_type: "text" },
  { name: "price", field_type: "number" },
  { name: "note", field_type: "text", visible_when: { field: "price", operator: "is_set" } },
];

describe("saving edited fields", () => {
  it("turns a changed name into a rename, not a drop and an add", () => {
    const drafts = draftsOf(stored);
    drafts[1] = { ...drafts[1], field: { ...drafts[1].field, name: " cost " } };
    const plan = planFieldSave(stored, drafts);
    expect(plan.renames).toEqual([{ old_name: "price", new_name: "cost" }]);
    expect(plan.dropped).toEqual([]);
    expect(plan.definitions.map((field) => field.name)).toEqual(["title", "cost", "note"]);
    expect(plan.definitions[2].visible_when).toEqual({ field: "cost", operator: "is_set" });
  });

  it("drops a removed card's field and adds a new card's field", () => {
    const drafts = draftsOf(stored).filter((draft) => draft.field.name !== "price");
    const added = newDraft();
    added.field = { ...added.field, name: "price" };
    const plan = planFieldSave(stored, [...drafts, added]);
    expect(plan.renames).toEqual([]);
    expect(plan.dropped).toEqual(["price"]);
  });

  it("asks only about dropped fields that hold values", () => {
    const row = (data: Record<string, unknown>): EntityRow => ({ row_id: "r", entity_type_id: "t", data, created_at: "", updated_at: "" });
    expect(droppedWithValues(["price", "note"], [row({ price: 0, note: "" }), row({ note: [] })])).toEqual(["price"]);
  });
});

describe("choosing a field type", () => {
  it("clears currency settings when a currency field becomes a number", () => {
    const currency = chooseType({ name: "p", field_type: "text", options: ["x"] }, "currency");
    expect(currency).toEqual({ name: "p", field_type: "currency", validation: { currency_code: "USD", decimal_places: 2 } });
    expect(chooseType(currency, "number")).toEqual({ name: "p", field_type: "number" });
  });

  it("makes uid automatic and gives datetime its display format", () => {
    expect(chooseType({ name: "u", field_type: "text", reference_entity_type_id: "x" }, "uid")).toEqual({
      name: "u",
      field_type: "uid",
      required: true,
      auto_id: true,
    });
    expect(chooseType({ name: "d", field_type: "text" }, "datetime").display_format).toBe("auto");
  });

  it("appends only the missing companions of a recurrence rule", () => {
    const drafts = draftsOf([{ name: "starting_date", field_type: "date" }]);
    expect(companionsFor("rrule", drafts).map((draft) => draft.field.name)).toEqual(["ending_date", "completions"]);
    expect(companionsFor("text", drafts)).toEqual([]);
  });
});

describe("reordering", () => {
  it.each([
    [2, 0, ["c", "a", "b"]],
    [0, 99, ["b", "c", "a"]],
    [1, 2, ["a", "b", "c"]],
  ])("moves index %d to position %d", (from, position, expected) => {
    expect(moveTo(["a", "b", "c"], from, position)).toEqual(expected);
  });
});

describe("constraints", () => {
  const base: FieldDefinition = { name: "p", field_type: "number" };
  it("stores numbers, drops emptied keys and removes an empty validation", () => {
    const withMin = setValidation(base, "min", "3", "number");
    expect(withMin.validation).toEqual({ min: 3 });
    expect(setValidation(withMin, "max", "abc", "number").validation).toEqual({ min: 3 });
    expect(setValidation(withMin, "min", " ", "number")).toEqual(base);
    expect(setValidation({ name: "t", field_type: "text" }, "pattern", "^a", "text").validation).toEqual({ pattern: "^a" });
  });
});
