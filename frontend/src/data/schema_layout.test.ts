import { describe, expect, it } from "vitest";
import { boxHeight, edgeGeometry, fitView, layoutSchema } from "./schema_layout";

const types = (count: number) =>
  Array.from({ length: count }, (_, index) => ({ entity_type_id: `t${index}`, fieldCount: index % 3 }));

describe("the schema diagram layout", () => {
  it.each([
    [1, 2],
    [4, 2],
    [5, 3],
    [9, 3],
    [10, 4],
  ])("%d types use %d columns", (count, columns) => {
    const { boxes } = layoutSchema(types(count), []);
    const used = new Set([...boxes.values()].map((box) => box.column));
    expect(used.size).toBe(Math.min(count, columns));
    expect(Math.max(...used)).toBe(Math.min(count, columns) - 1);
  });

  it("places the most connected type first and its neighbour in the nearest column", () => {
    const { boxes, width, height } = layoutSchema(
      [
        { entity_type_id: "lonely", fieldCount: 0 },
        { entity_type_id: "hub", fieldCount: 2 },
        { entity_type_id: "leaf", fieldCount: 1 },
      ],
      [
        { source_entity_type_id: "hub", target_entity_type_id: "leaf" },
        { source_entity_type_id: "hub", target_entity_type_id: "hub" },
      ],
    );
    expect(boxes.get("hub")).toEqual({ x: 50, y: 50, width: 230, height: boxHeight(2), column: 0 });
    // Column 0's next free spot (50, 274) is closer to the hub than column 1's (340, 50).
    expect(boxes.get("leaf")).toMatchObject({ x: 50, y: 50 + boxHeight(2) + 50 });
    expect(boxes.get("lonely")).toMatchObject({ x: 340, y: 50 });
    expect(width).toBe(340 + 230 + 50);
    expect(height).toBe(50 + boxHeight(2) + 50 + boxHeight(1) + 50);
  });

  it("draws between facing sides, or top and bottom within one column", () => {
    const left = { x: 50, y: 50, width: 230, height: 100, column: 0 };
    const right = { x: 340, y: 50, width: 230, height: 100, column: 1 };
    const below = { x: 50, y: 200, width: 230, height: 100, column: 0 };
    expect(edgeGeometry(left, right, false).path).toBe("M 280 100 C 304 100, 316 100, 340 100");
    expect(edgeGeometry(right, left, false).path.startsWith("M 340 100")).toBe(true);
    expect(edgeGeometry(left, below, false).path.startsWith("M 165 150")).toBe(true);
    expect(edgeGeometry(left, left, true).path).toBe("M 280 70 C 340 40, 340 160, 280 130");
  });

  it("fits the drawing into the view, never enlarging it", () => {
    expect(fitView(1000, null, 500, 300)).toEqual({ scale: 0.95, x: (1000 - 475) / 2, y: 10 });
    expect(fitView(400, 600, 800, 300).scale).toBeCloseTo(0.475);
  });
});
