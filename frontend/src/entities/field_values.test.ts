import { describe, expect, it } from "vitest";
import type { FieldDefinition } from "./entity_model";
import { displayText, formatCell, isFieldVisible, isSameValue, parseEditText, safeCellLink, safeThumbnail } from "./field_values";

const field = (field_type: string, extra: Partial<FieldDefinition> = {}): FieldDefinition => ({ name: "f", field_type, ...extra });

describe("cell display per field type", () => {
  it.each([
    ["number with decimal places", field("number", { validation: { decimal_places: 2 } }), 3.14159, "3.14"],
    ["integer", field("integer"), 42, "42"],
    ["percentage", field("percentage", { validation: { decimal_places: 1 } }), 12.345, "12.3%"],
    ["rating up to its maximum", field("rating", { validation: { rating_max: 4 } }), 3, "★★★☆"],
    ["rating above the maximum", field("rating"), 9, "★★★★★"],
    ["duration of zero", field("duration"), "00:00:00", "0m"],
    ["duration of a day and thirty minutes", field("duration"), "01:00:30", "1d 30m"],
    ["duration that is no duration", field("duration"), "soon", "soon"],
    ["auto increment padded", field("auto_increment", { validation: { prefix: "TASK-", pad_width: 3 } }), 7, "TASK-007"],
    ["uid shortened", field("uid"), "0123456789abcdef", "01234567"],
    ["tags as chips", field("tags"), ["a", "b"], "a, b"],
    ["json as its text", field("json"), { a: [1, 2] }, '{"a":[1,2]}'],
    ["geo point", field("geo_point"), { lat: 1.5, lng: -2 }, "1.5, -2"],
    ["range", field("range"), { min: 1, max: 9 }, "1 — 9"],
    ["unresolved long file reference", field("file_reference"), "abcdefghijklmnop", "abcdefgh..."],
    ["boolean true", field("boolean"), true, "Yes"],
    ["boolean absent", field("boolean"), undefined, "No"],
    ["absent text", field("text"), null, ""],
    ["url without its scheme", field("url"), "https://example.com/a/very/long/path/that/goes/on/and/on", "example.com/a/very/long/path/that/goes/o"],
  ])("%s", (_, definition, value, expected) => {
    expect(displayText(formatCell(definition, value))).toBe(expected);
  });

  it("shows currency in the field's code and falls back to plain digits for a bad code", () => {
    expect(displayText(formatCell(field("currency", { validation: { currency_code: "EUR", decimal_places: 2 } }), 5))).toMatch(/5[.,]00/);
    expect(displayText(formatCell(field("currency", { validation: { currency_code: "EUR" } }), 5))).toMatch(/€/);
    expect(displayText(formatCell(field("currency", { validation: { currency_code: "not a code" } }), 5))).toBe("5.00");
  });
});

describe("links and images in cells pass the rendered-text allow-list", () => {
  it.each([
    ["https://example.com/x", "https://example.com/x"],
    ["http://example.com", "http://example.com"],
    ["mailto:a@example.com", "mailto:a@example.com"],
    ["javascript:alert(1)", null],
    [" JavaScript:alert(1)", null],
    ["data:text/html,<script>alert(1)</script>", null],
    ["vbscript:msgbox", null],
    ["/settings", null],
    ["#top", null],
    ["file:///etc/passwd", null],
  ])("link %s", (address, expected) => {
    expect(safeCellLink(address)).toBe(expected);
  });

  it.each([
    ["https://example.com/cat.png", "https://example.com/cat.png"],
    ["http://example.com/cat.png", "http://example.com/cat.png"],
    ["data:image/png;base64,AAAA", null],
    ["javascript:alert(1)", null],
    ["//example.com/cat.png", null],
    ["cat.png", null],
  ])("thumbnail %s", (address, expected) => {
    expect(safeThumbnail(address)).toBe(expected);
  });

  it("shows an unsafe url, file or image value as plain text", () => {
    for (const type of ["url", "file_url", "image_url"])
      expect(formatCell(field(type), "javascript:alert(1)")).toEqual({ kind: "text", text: "javascript:alert(1)" });
    expect(formatCell(field("email"), "a@example.com")).toEqual({ kind: "link", href: "mailto:a@example.com", text: "a@example.com", external: false });
    expect(formatCell(field("image_url"), "https://example.com/p/cat.png")).toEqual({ kind: "image", src: "https://example.com/p/cat.png", alt: "cat.png" });
  });

  it("gives a colour swatch only to a colour value", () => {
    expect(formatCell(field("color"), "#ff0000")).toEqual({ kind: "color", color: "#ff0000", text: "#ff0000" });
    expect(formatCell(field("color"), "red;background:url(x)")).toMatchObject({ color: null });
  });
});

describe("saving an edited text", () => {
  it.each([
    ["number", "12.5", 12.5],
    ["number", "", null],
    ["number", "abc", null],
    ["integer", "2.6", 3],
    ["rating", "4.4", 4],
    ["date", " 2026-01-02 ", "2026-01-02"],
    ["time", "  ", null],
    ["json", '{"a":1}', { a: 1 }],
    ["json", "{broken", "{broken"],
    ["json", "", null],
    ["text", " kept as typed ", " kept as typed "],
  ])("%s %j", (type, text, expected) => {
    expect(parseEditText(field(type), text)).toEqual(expected);
  });

  it("treats absent and empty as the same, and compares lists by content", () => {
    expect(isSameValue(null, undefined)).toBe(true);
    expect(isSameValue(undefined, "")).toBe(true);
    expect(isSameValue(["a"], ["a"])).toBe(true);
    expect(isSameValue(1, "1")).toBe(false);
  });
});

describe("visibility rule", () => {
  const ruled = (operator: string, value?: unknown) => field("text", { visible_when: { field: "c", operator, value } });
  it.each([
    ["equals on numbers across text", ruled("equals", "3"), { c: 3 }, true],
    ["equals on booleans from text", ruled("equals", "true"), { c: true }, true],
    ["equals with both absent", ruled("equals"), {}, true],
    ["not_equals", ruled("not_equals", "a"), { c: "b" }, true],
    ["is_set on an empty list", ruled("is_set"), { c: [] }, false],
    ["is_not_set on absent", ruled("is_not_set"), {}, true],
    ["greater_than with a boolean", ruled("greater_than", 0), { c: true }, true],
    ["less_than on text", ruled("less_than", 5), { c: "x" }, false],
    ["contains in a list ignoring case", ruled("contains", "RED"), { c: ["red", "blue"] }, true],
    ["contains as substring", ruled("contains", "ell"), { c: "Hello" }, true],
    ["is_empty on an empty object", ruled("is_empty"), { c: {} }, true],
    ["is_not_empty on blank text", ruled("is_not_empty"), { c: "  " }, false],
    ["unknown operator shows the field", ruled("resembles", 1), {}, true],
  ])("%s", (_, definition, data, visible) => {
    expect(isFieldVisible(definition, data)).toBe(visible);
  });
});
