import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CellEditor } from "./cell_editor";
import type { FieldDefinition } from "./entity_model";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function render(field: FieldDefinition, value: unknown) {
  const onSave = vi.fn(async () => {});
  act(() => root.render(<CellEditor field={field} value={value} label="Price" onSave={onSave} />));
  return onSave;
}

function openEditor(): HTMLInputElement | HTMLTextAreaElement {
  act(() => (container.querySelector('[role="button"]') as HTMLElement).click());
  return container.querySelector("input, textarea") as HTMLInputElement;
}

function type(input: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value")!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function press(input: Element, key: string) {
  act(() => {
    input.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  });
}

describe("editing a cell", () => {
  const price: FieldDefinition = { name: "price", field_type: "number" };

  it("saves the typed value once, converted, and not again on blur", () => {
    const onSave = render(price, 5);
    const input = openEditor();
    type(input, "7.25");
    press(input, "Enter");
    act(() => input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave).toHaveBeenCalledWith(7.25);
  });

  it.each<[string, FieldDefinition, unknown, string | null, string]>([
    ["an untouched number", price, 5, null, "Enter"],
    ["a number typed back to its value", price, 5, "5", "Enter"],
    ["an emptied value that was absent", { name: "note", field_type: "text" }, null, "", "Enter"],
    ["a date and time left as it was", { name: "at", field_type: "datetime" }, "2026-01-02T10:30:00Z", null, "Enter"],
    ["an edit cancelled with Escape", price, 5, "9", "Escape"],
  ])("sends nothing for %s", (_, field, value, typed, key) => {
    const onSave = render(field, value);
    const input = openEditor();
    if (typed !== null) type(input, typed);
    press(input, key);
    expect(onSave).not.toHaveBeenCalled();
    expect(container.querySelector("input, textarea")).toBeNull();
  });

  it("does not open an editor for a computed field", () => {
    render({ name: "total", field_type: "number", formula: "price * 2" }, 10);
    expect(container.querySelector('[role="button"]')).toBeNull();
    expect(container.textContent).toBe("10");
  });
});
