// The schema diagram's layout: boxes in columns, placed greedily near the
// neighbours already placed, and the curves between them.

export const BOX_WIDTH = 230;
const COLUMN_GAP = 60;
const MARGIN = 50;
const ROW_GAP = 50;

export interface LayoutType {
  entity_type_id: string;
  fieldCount: number;
}

export interface LayoutRelationship {
  source_entity_type_id: string;
  target_entity_type_id: string;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
  column: number;
}

export function boxHeight(fieldCount: number): number {
  return 80 + 22 * fieldCount;
}

export function columnCount(types: number): number {
  return types <= 4 ? 2 : types <= 9 ? 3 : 4;
}

export function layoutSchema(
  types: LayoutType[],
  relationships: LayoutRelationship[],
): { boxes: Map<string, Box>; width: number; height: number } {
  const columns = columnCount(types.length);
  const nextY = Array.from({ length: columns }, () => MARGIN);
  const columnX = (column: number) => MARGIN + column * (BOX_WIDTH + COLUMN_GAP);
  const ends = new Map<string, number>();
  const neighbours = new Map<string, Set<string>>();
  for (const relation of relationships) {
    for (const [from, to] of [
      [relation.source_entity_type_id, relation.target_entity_type_id],
      [relation.target_entity_type_id, relation.source_entity_type_id],
    ]) {
      ends.set(from, (ends.get(from) ?? 0) + 1);
      if (from !== to) neighbours.set(from, (neighbours.get(from) ?? new Set()).add(to));
    }
  }
  // Array.prototype.sort is stable: equal counts keep their list order.
  const order = [...types].sort((a, b) => (ends.get(b.entity_type_id) ?? 0) - (ends.get(a.entity_type_id) ?? 0));
  const boxes = new Map<string, Box>();
  for (const type of order) {
    const placed = [...(neighbours.get(type.entity_type_id) ?? [])].flatMap((id) => (boxes.has(id) ? [boxes.get(id)!] : []));
    let best = 0;
    let bestCost = Infinity;
    for (let column = 0; column < columns; column++) {
      const x = columnX(column);
      const y = nextY[column];
      const distance =
        placed.length === 0 ? y : placed.reduce((sum, box) => sum + Math.hypot(x - box.x, y - box.y), 0);
      const cost = distance + 0.1 * y;
      if (cost < bestCost) {
        bestCost = cost;
        best = column;
      }
    }
    const height = boxHeight(type.fieldCount);
    boxes.set(type.entity_type_id, { x: columnX(best), y: nextY[best], width: BOX_WIDTH, height, column: best });
    nextY[best] += height + ROW_GAP;
  }
  let right = 0;
  let bottom = 0;
  for (const box of boxes.values()) {
    right = Math.max(right, box.x + box.width);
    bottom = Math.max(bottom, box.y + box.height);
  }
  return { boxes, width: Math.max(400, right + 50), height: Math.max(200, bottom + 50) };
}

export interface EdgeGeometry {
  path: string;
  mid: { x: number; y: number };
  arrow: string;
}

function arrowHead(tip: { x: number; y: number }, from: { x: number; y: number }): string {
  const angle = Math.atan2(tip.y - from.y, tip.x - from.x);
  const corner = (side: number) => {
    const a = angle + Math.PI + side * 0.4;
    return `${(tip.x + 8 * Math.cos(a)).toFixed(1)},${(tip.y + 8 * Math.sin(a)).toFixed(1)}`;
  };
  return `${tip.x.toFixed(1)},${tip.y.toFixed(1)} ${corner(1)} ${corner(-1)}`;
}

export function edgeGeometry(source: Box, target: Box, self: boolean): EdgeGeometry {
  if (self) {
    const start = { x: source.x + source.width, y: source.y + 20 };
    const end = { x: source.x + source.width, y: source.y + source.height - 20 };
    const c1 = { x: start.x + 60, y: start.y - 30 };
    const c2 = { x: end.x + 60, y: end.y + 30 };
    return {
      path: `M ${start.x} ${start.y} C ${c1.x} ${c1.y}, ${c2.x} ${c2.y}, ${end.x} ${end.y}`,
      mid: { x: start.x + 45, y: (start.y + end.y) / 2 },
      arrow: arrowHead(end, c2),
    };
  }
  let start: { x: number; y: number };
  let end: { x: number; y: number };
  if (source.column === target.column) {
    const below = target.y > source.y;
    start = { x: source.x + source.width / 2, y: below ? source.y + source.height : source.y };
    end = { x: target.x + target.width / 2, y: below ? target.y : target.y + target.height };
  } else if (source.x < target.x) {
    start = { x: source.x + source.width, y: source.y + source.height / 2 };
    end = { x: target.x, y: target.y + target.height / 2 };
  } else {
    start = { x: source.x, y: source.y + source.height / 2 };
    end = { x: target.x + target.width, y: target.y + target.height / 2 };
  }
  const dx = (end.x - start.x) * 0.4;
  const c1 = { x: start.x + dx, y: start.y };
  const c2 = { x: end.x - dx, y: end.y };
  return {
    path: `M ${start.x} ${start.y} C ${c1.x} ${c1.y}, ${c2.x} ${c2.y}, ${end.x} ${end.y}`,
    mid: { x: (start.x + end.x) / 2, y: (start.y + end.y) / 2 },
    arrow: arrowHead(end, start),
  };
}

export function clampScale(scale: number): number {
  return Math.min(3, Math.max(0.2, scale));
}

// The scale and offset that fit the drawing into the view.
export function fitView(viewWidth: number, viewHeight: number | null, width: number, height: number) {
  const scale = 0.95 * Math.min(viewWidth / width, (viewHeight ?? 600) / height, 1);
  return { scale, x: (viewWidth - width * scale) / 2, y: 10 };
}

export function fieldMark(fieldType: string): string {
  switch (fieldType) {
    case "text":
      return "Aa";
    case "number":
      return "#";
    case "boolean":
      return "☐";
    case "select":
      return "▾";
    case "date":
      return "📅";
    default:
      return "·";
  }
}
