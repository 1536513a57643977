import { describe, expect, it } from "vitest";
import { applySummary, categoriesOf, categoryLabel, fieldDetails, prefixPreview, type Blueprint } from "./blueprint_model";

describe("blueprint texts", () => {
  it.each([
    ["project-management", "Project Management"],
    ["crm", "Crm"],
  ])("the category %s shows as %s", (category, label) => {
    expect(categoryLabel(category)).toBe(label);
  });

  it("lists each category once, sorted", () => {
    const blueprints = [{ category: "zeta" }, { category: "alpha" }, { category: null }, { category: "zeta" }] as Blueprint[];
    expect(categoriesOf(blueprints)).toEqual(["alpha", "zeta"]);
  });

  it("summarises what applying creates, naming counts only above zero", () => {
    expect(applySummary({ entity_types: [{ ref: "t", name: "Task" }], saved_views: [], templates: [{ name: "a" }, { name: "b" }] })).toEqual([
      "1 entity type: Task",
      "2 templates",
    ]);
  });

  it("previews the prefix with the first type's name, or Task without types", () => {
    expect(prefixPreview("Q3", { entity_types: [{ ref: "l", name: "Lead" }] })).toBe('"Q3 Lead"');
    expect(prefixPreview("Q3", {})).toBe('"Q3 Task"');
    expect(prefixPreview("", {})).toBeNull();
  });

  it.each([
    [{ name: "s", field_type: "select", options: ["a", "b"] }, "a, b"],
    [{ name: "r", field_type: "reference", reference_entity_type_ref: "client" }, "→ client"],
    [{ name: "n", field_type: "number", validation: { min: 0, max: 5 } }, "min: 0 max: 5"],
    [{ name: "t", field_type: "text" }, ""],
  ])("details of %j", (field, text) => {
    expect(fieldDetails(field)).toBe(text);
  });
});
