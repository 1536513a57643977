import { describe, expect, it } from "vitest";
import type { FieldDefinition } from "./entity_model";
import { buildDocument, readDocument } from "./row_document";

const fields: FieldDefinition[] = [
  { name: "title", field_type: "text" },
  { name: "price", field_type: "number" },
  { name: "done", field_type: "boolean" },
  { name: "tags", field_type: "tags" },
  { name: "spot", field_type: "geo_point" },
  { name: "span", field_type: "range" },
  { name: "code", field_type: "text", auto_id: true },
  { name: "created_at", field_type: "datetime", default_column: "created_at" },
];

describe("row documents", () => {
  it("round-trips the fields and the body", () => {
    const data = { title: "Lamp", price: 12.5, done: true, tags: ["a", "b"], spot: { lat: 1.5, lng: -2 }, span: { min: 1, max: 9 }, code: "X" };
    const text = buildDocument(fields, data, "Notes here");
    expect(text).toBe(
      "---\ntitle: Lamp\nprice: 12.5\ndone: true\ntags: a, b\nspot: 1.5, -2\nspan: 1 - 9\n---\n\nNotes here",
    );
    const { code: _, ...readable } = data;
    expect(readDocument(fields, text)).toEqual({ data: readable, body: "Notes here" });
  });

  it.each([
    ["no leading --- keeps everything as the body", "title: Lamp\nmore", null, "title: Lamp\nmore"],
    ["an unknown name is ignored", "---\nweight: 3\ntitle: Desk\n---\nbody", { title: "Desk" }, "body"],
    ["a negative range stays text", "---\nspan: -5 - 3\n---\n", { span: "-5 - 3" }, ""],
    ["empty values read as null and text numbers stay text", "---\nprice: cheap\ntitle:\n---", { price: "cheap", title: null }, ""],
    ["leading blank lines are skipped", "\n\n---\ndone: YES\n---\n\n\nbody", { done: false }, "\nbody"],
  ])("%s", (_, text, data, body) => {
    expect(readDocument(fields, text)).toEqual({ data, body });
  });
});
