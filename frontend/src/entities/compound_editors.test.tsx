import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CellEditor } from "./cell_editor";
import { geoPointFromInputs, initialRecurrenceMode, rangeFromInputs } from "./compound_values";
import type { FieldDefinition } from "./entity_model";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("values from two inputs", () => {
  it.each([
    ["", "", null],
    [" ", "", null],
    ["", "7", { min: 0, max: 7 }],
    ["-5", "3", { min: -5, max: 3 }],
    ["x", "3", { min: 0, max: 3 }],
  ])("a range from %j and %j is %j", (min, max, range) => {
    expect(rangeFromInputs(min, max)).toEqual(range);
  });

  it.each([
    ["51.5", "-0.12", { lat: 51.5, lng: -0.12 }],
    ["", "3", null],
    ["91", "0", null],
    ["0", "-181", null],
  ])("a point from %j and %j is %j", (lat, lng, point) => {
    expect(geoPointFromInputs(lat, lng)).toEqual(point);
  });

  it("opens a stored preset among the presets and any other rule in Custom", () => {
    expect(initialRecurrenceMode("FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR")).toBe("presets");
    expect(initialRecurrenceMode("")).toBe("presets");
    expect(initialRecurrenceMode("FREQ=WEEKLY;BYDAY=MO")).toBe("custom");
  });
});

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

function render(field: FieldDefinition, value: unknown, editsGeoPoints = false) {
  const onSave = vi.fn(async () => {});
  act(() => root.render(<CellEditor field={field} value={value} label="Value" editsGeoPoints={editsGeoPoints} onSave={onSave} />));
  return onSave;
}

const button = (text: string) => [...container.querySelectorAll("button")].find((each) => each.textContent === text)!;
const input = (label: string) => container.querySelector(`[aria-label="${label}"]`) as HTMLInputElement;
function fill(element: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const openEditor = () => act(() => (container.querySelector('[role="button"]') as HTMLElement).click());

describe("editing compound cells", () => {
  it("saves a range from its two bounds, and nothing when they did not change", () => {
    const onSave = render({ name: "span", field_type: "range" }, { min: 1, max: 9 });
    openEditor();
    act(() => button("Save").click());
    expect(onSave).not.toHaveBeenCalled();
    openEditor();
    fill(input("max"), "12");
    act(() => button("Save").click());
    expect(onSave).toHaveBeenCalledWith({ min: 1, max: 12 });
  });

  it("edits map points only where the page allows it", () => {
    render({ name: "where", field_type: "geo_point" }, { lat: 1, lng: 2 });
    expect(container.querySelector('[role="button"]')).toBeNull();
    const onSave = render({ name: "where", field_type: "geo_point" }, null, true);
    openEditor();
    fill(input("Lat"), "10");
    fill(input("Lng"), "20");
    act(() => button("Save").click());
    expect(onSave).toHaveBeenCalledWith({ lat: 10, lng: 20 });
  });

  it("picks a recurrence preset or builds a custom weekly rule", () => {
    const onSave = render({ name: "repeat", field_type: "rrule" }, null);
    expect(container.textContent).toContain("Set recurrence...");
    openEditor();
    act(() => button("Every 2 weeks").click());
    act(() => button("Save").click());
    expect(onSave).toHaveBeenLastCalledWith("FREQ=WEEKLY;INTERVAL=2");
    openEditor();
    act(() => button("Custom").click());
    const unit = input("Unit") as unknown as HTMLSelectElement;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(unit, "WEEKLY");
      unit.dispatchEvent(new Event("change", { bubbles: true }));
    });
    act(() => button("TU").click());
    act(() => button("MO").click());
    expect(container.textContent).toContain("Weekly on Mon, Tue");
    act(() => button("Save").click());
    expect(onSave).toHaveBeenLastCalledWith("FREQ=WEEKLY;BYDAY=MO,TU");
  });
});
