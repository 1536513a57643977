// The filter tree of the table pages, evaluated in the page over the rows
// that were loaded. A node is addressed by its path of child indexes.
import { type EntityRow, type FieldDefinition, NUMERIC_TYPES, isReference } from "./entity_model";

export interface FilterCondition {
  type: "condition";
  field: string;
  operator: string;
  value: unknown;
  negated?: boolean;
}

export interface FilterGroup {
  type: "group";
  logic: "and" | "or";
  children: FilterNode[];
  negated?: boolean;
}

export type FilterNode = FilterCondition | FilterGroup;
export type NodePath = number[];

export const emptyTree = (): FilterGroup => ({ type: "group", logic: "and", children: [] });

export interface OperatorOption {
  value: string;
  label: string;
}

const op = (value: string, label = value.replace(/_/g, " ")): OperatorOption => ({ value, label });
const SET_OPERATORS = [op("is_set", "is set"), op("is_not_set", "is not set")];

const OPERATOR_SETS: { types: string[] | "reference" | "other"; operators: OperatorOption[]; default: string }[] = [
  {
    types: ["text", "email", "url", "phone", "rich_text"],
    operators: [op("contains"), op("not_contains", "does not contain"), op("equals"), op("not_equals", "does not equal"), ...SET_OPERATORS],
    default: "contains",
  },
  {
    types: NUMERIC_TYPES,
    operators: [op("equals", "="), op("not_equals", "!="), op("gt", ">"), op("lt", "<"), op("gte", ">="), op("lte", "<="), ...SET_OPERATORS],
    default: "equals",
  },
  {
    types: ["date", "datetime"],
    operators: [op("before"), op("after"), op("equals", "on"), ...SET_OPERATORS],
    default: "after",
  },
  { types: ["boolean"], operators: [op("is_true", "is true"), op("is_false", "is false")], default: "is_true" },
  {
    types: ["select", "multi_select"],
    operators: [op("equals", "is"), op("not_equals", "is not"), op("in", "is any of"), ...SET_OPERATORS],
    default: "equals",
  },
  {
    types: "reference",
    operators: [op("equals", "is"), op("not_equals", "is not"), op("contains", "name contains"), op("not_contains", "name does not contain"), ...SET_OPERATORS],
    default: "equals",
  },
  { types: "other", operators: [op("contains"), ...SET_OPERATORS], default: "contains" },
];

function operatorSet(field: FieldDefinition | undefined) {
  if (field && isReference(field)) return OPERATOR_SETS.find((set) => set.types === "reference")!;
  const type = field?.field_type ?? "";
  return (
    OPERATOR_SETS.find((set) => Array.isArray(set.types) && set.types.includes(type)) ??
    OPERATOR_SETS.find((set) => set.types === "other")!
  );
}

export function operatorsFor(field: FieldDefinition | undefined): OperatorOption[] {
  return operatorSet(field).operators;
}

export function defaultOperator(field: FieldDefinition | undefined): string {
  return operatorSet(field).default;
}

export const VALUELESS_OPERATORS = ["is_set", "is_not_set", "is_true", "is_false"];

function textOf(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  if (Array.isArray(value)) return value.map(textOf).join(", ");
  return JSON.stringify(value);
}

function numberOf(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const number = Number(value);
    return Number.isFinite(number) ? number : null;
  }
  return null;
}

// `referenceLabel` turns a stored reference into the label text that the
// user sees and filters by.
export type ReferenceLabel = (field: FieldDefinition, value: unknown) => string;

function conditionHolds(
  condition: FilterCondition,
  row: EntityRow,
  fields: Map<string, FieldDefinition>,
  referenceLabel?: ReferenceLabel,
): boolean {
  const field = fields.get(condition.field);
  let value = row.data[condition.field];
  if (field && isReference(field) && referenceLabel && value !== null && value !== undefined)
    value = Array.isArray(value) ? value.map((item) => referenceLabel(field, item)).join(", ") : referenceLabel(field, value);
  const text = textOf(value);
  const wanted = textOf(condition.value);
  switch (condition.operator) {
    case "is_set":
      return value !== null && value !== undefined && text !== "";
    case "is_not_set":
      return value === null || value === undefined || text === "";
    case "is_true":
      return value === true;
    case "is_false":
      return value !== true;
    case "contains":
      return text.toLowerCase().includes(wanted.toLowerCase());
    case "not_contains":
      return !text.toLowerCase().includes(wanted.toLowerCase());
    case "equals":
    case "not_equals": {
      const same = typeof value === "number" ? value === numberOf(condition.value) : text === wanted;
      return condition.operator === "equals" ? same : !same;
    }
    case "gt":
    case "lt":
    case "gte":
    case "lte": {
      const [a, b] = [numberOf(value), numberOf(condition.value)];
      if (a === null || b === null) return false;
      if (condition.operator === "gt") return a > b;
      if (condition.operator === "lt") return a < b;
      if (condition.operator === "gte") return a >= b;
      return a <= b;
    }
    case "before":
      return text !== "" && text < wanted;
    case "after":
      return text !== "" && text > wanted;
    case "in": {
      const list = Array.isArray(condition.value)
        ? condition.value.map(textOf)
        : wanted.split(",").map((part) => part.trim());
      return list.includes(text);
    }
    default:
      return true;
  }
}

function hasCondition(node: FilterNode): boolean {
  return node.type === "condition" || node.children.some(hasCondition);
}

function nodeHolds(
  node: FilterNode,
  row: EntityRow,
  fields: Map<string, FieldDefinition>,
  referenceLabel?: ReferenceLabel,
): boolean {
  let holds: boolean;
  if (node.type === "condition") holds = conditionHolds(node, row, fields, referenceLabel);
  else if (node.children.length === 0) holds = true;
  else if (node.logic === "and") holds = node.children.every((child) => nodeHolds(child, row, fields, referenceLabel));
  else holds = node.children.some((child) => nodeHolds(child, row, fields, referenceLabel));
  return node.negated ? !holds : holds;
}

export function filterRows(
  rows: EntityRow[],
  tree: FilterGroup,
  fields: FieldDefinition[],
  referenceLabel?: ReferenceLabel,
): EntityRow[] {
  if (!hasCondition(tree)) return rows;
  const byName = new Map(fields.map((field) => [field.name, field]));
  return rows.filter((row) => nodeHolds(tree, row, byName, referenceLabel));
}

// ---- editing the tree; every operation answers a new tree ----

function mapAt(tree: FilterGroup, path: NodePath, change: (node: FilterNode) => FilterNode | FilterNode[]): FilterGroup {
  if (path.length === 0) {
    const changed = change(tree);
    return Array.isArray(changed) ? { ...tree, children: changed } : (changed as FilterGroup);
  }
  const [index, ...rest] = path;
  const children = tree.children.flatMap((child, position) => {
    if (position !== index) return [child];
    if (rest.length === 0) {
      const changed = change(child);
      return Array.isArray(changed) ? changed : [changed];
    }
    return child.type === "group" ? [mapAt(child, rest, change)] : [child];
  });
  return { ...tree, children };
}

export function addFilter(tree: FilterGroup, node: FilterNode, groupPath: NodePath = []): FilterGroup {
  return mapAt(tree, groupPath, (group) =>
    group.type === "group" ? { ...group, children: [...group.children, node] } : group,
  );
}

export function addGroup(tree: FilterGroup, groupPath: NodePath = []): FilterGroup {
  return mapAt(tree, groupPath, (group) =>
    group.type === "group"
      ? { ...group, children: [...group.children, { type: "group", logic: group.logic === "and" ? "or" : "and", children: [] }] }
      : group,
  );
}

// A condition goes; a group gives way to its children.
export function removeFilterAtPath(tree: FilterGroup, path: NodePath): FilterGroup {
  if (path.length === 0) return emptyTree();
  return mapAt(tree, path, (node) => (node.type === "group" ? node.children : []));
}

export function updateFilterAtPath(tree: FilterGroup, path: NodePath, patch: Partial<FilterCondition>): FilterGroup {
  return mapAt(tree, path, (node) => (node.type === "condition" ? { ...node, ...patch } : node));
}

export function toggleNegation(tree: FilterGroup, path: NodePath): FilterGroup {
  return mapAt(tree, path, (node) => ({ ...node, negated: !node.negated }));
}

export function toggleGroupLogic(tree: FilterGroup, path: NodePath): FilterGroup {
  return mapAt(tree, path, (node) =>
    node.type === "group" ? { ...node, logic: node.logic === "and" ? "or" : "and" } : node,
  );
}

export function wrapInGroup(tree: FilterGroup, path: NodePath): FilterGroup {
  const parentLogic = (() => {
    let group: FilterGroup = tree;
    for (const index of path.slice(0, -1)) {
      const child = group.children[index];
      if (child?.type !== "group") break;
      group = child;
    }
    return group.logic;
  })();
  return mapAt(tree, path, (node) => ({ type: "group", logic: parentLogic === "and" ? "or" : "and", children: [node] }));
}

export function conditionsOf(node: FilterNode): FilterCondition[] {
  return node.type === "condition" ? [node] : node.children.flatMap(conditionsOf);
}

// A `filter` query parameter, when it holds a tree.
export function parseFilterParameter(text: string | null): FilterGroup | null {
  if (!text) return null;
  try {
    const parsed = JSON.parse(text) as FilterNode;
    if (parsed && parsed.type === "group" && Array.isArray(parsed.children)) return parsed;
    if (parsed && parsed.type === "condition") return { type: "group", logic: "and", children: [parsed] };
  } catch {
    // Not a tree: ignored.
  }
  return null;
}
