import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bulkValue } from "./bulk_update";
import type { FieldDefinition } from "./entity_model";
import { RefPicker } from "./ref_picker";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
const rows = [
  { row_id: "r-red", entity_type_id: "teams", data: { name: "Red", code: "R" }, created_at: "", updated_at: "" },
  { row_id: "r-blue", entity_type_id: "teams", data: { name: "Blue", code: "B" }, created_at: "", updated_at: "" },
  { row_id: "r-black", entity_type_id: "teams", data: { name: "Black", code: "K" }, created_at: "", updated_at: "" },
];

beforeEach(() => {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ data: rows }), { status: 200 })));
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
});

async function renderPicker(field: FieldDefinition, value: unknown, excludeRowId?: string) {
  const onChange = vi.fn();
  const onClose = vi.fn();
  await act(async () =>
    root.render(
      <MemoryRouter>
        <RefPicker field={field} value={value} excludeRowId={excludeRowId} onChange={onChange} onClose={onClose} />
      </MemoryRouter>,
    ),
  );
  return { onChange, onClose };
}

const options = () => [...container.querySelectorAll('[role="option"]')].map((option) => option.textContent);
const search = () => container.querySelector('input[aria-label="Search referenced rows"]') as HTMLInputElement;

function type(text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(search(), text);
    search().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function press(key: string) {
  act(() => {
    search().dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  });
}

describe("the reference picker", () => {
  const single: FieldDefinition = { name: "team", field_type: "text", reference_entity_type_id: "teams", reference_cardinality: "one_to_one" };
  const list: FieldDefinition = { ...single, reference_cardinality: "many_to_many", reference_target_field: "code" };

  it("filters by label, and Enter picks only when one row is left, closing a single reference", async () => {
    const { onChange, onClose } = await renderPicker(single, null);
    expect(options()).toEqual(["Red", "Blue", "Black"]);
    type("bl");
    expect(options()).toEqual(["Blue", "Black"]);
    press("Enter");
    expect(onChange).not.toHaveBeenCalled();
    type("blu");
    press("Enter");
    expect(onChange).toHaveBeenCalledWith("r-blue");
    expect(onClose).toHaveBeenCalled();
    type("green");
    expect(container.textContent).toContain("No matches");
  });

  it("toggles target-field values of a list and stays open", async () => {
    const { onChange, onClose } = await renderPicker(list, ["R"]);
    const option = (label: string) => [...container.querySelectorAll<HTMLElement>('[role="option"]')].find((each) => each.textContent?.endsWith(label))!;
    expect(option("Red").getAttribute("aria-selected")).toBe("true");
    act(() => option("Blue").click());
    expect(onChange).toHaveBeenLastCalledWith(["R", "B"]);
    act(() => option("Red").click());
    expect(onChange).toHaveBeenLastCalledWith([]);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("leaves out the excluded row and says when nothing is there", async () => {
    await renderPicker(single, null, "r-red");
    expect(options()).toEqual(["Blue", "Black"]);
    vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ data: [] }), { status: 200 })));
    await act(async () => root.unmount());
    root = createRoot(container);
    await renderPicker({ ...single, reference_entity_type_id: "empty" }, null);
    expect(container.textContent).toContain("No rows available");
  });
});

describe("bulk update values", () => {
  it.each<[FieldDefinition, string, unknown]>([
    [{ name: "done", field_type: "boolean" }, "false", false],
    [{ name: "done", field_type: "boolean" }, "true", true],
    [{ name: "status", field_type: "select", options: ["a"] }, "", null],
    [{ name: "pages", field_type: "integer" }, "12.6", 13],
    [{ name: "pages", field_type: "number" }, "", null],
    [{ name: "note", field_type: "text" }, " x ", " x "],
  ])("%j with %j saves %j", (field, text, value) => {
    expect(bulkValue(field, text)).toEqual(value);
  });
});
