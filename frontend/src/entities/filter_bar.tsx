import type { EntityRow, FieldDefinition } from "./entity_model";
import { fieldLabel, fieldTypeLabel } from "./entity_model";
import {
  type FilterCondition,
  type FilterGroup,
  type FilterNode,
  type NodePath,
  VALUELESS_OPERATORS,
  addFilter,
  addGroup,
  defaultOperator,
  emptyTree,
  operatorsFor,
  removeFilterAtPath,
  toggleGroupLogic,
  toggleNegation,
  updateFilterAtPath,
  wrapInGroup,
} from "./filter_tree";

function distinctValues(rows: EntityRow[], name: string): string[] {
  const values = new Set<string>();
  for (const row of rows) {
    const value = row.data[name];
    if (typeof value === "string" && value !== "") values.add(value);
    else if (typeof value === "number") values.add(String(value));
  }
  return [...values].sort();
}

function ValueEditor(props: { condition: FilterCondition; field?: FieldDefinition; rows: EntityRow[]; onChange: (value: unknown) => void }) {
  const { condition, field } = props;
  if (VALUELESS_OPERATORS.includes(condition.operator)) return null;
  const text = typeof condition.value === "string" || typeof condition.value === "number" ? String(condition.value) : "";
  if (field?.field_type === "select" && field.options?.length && condition.operator !== "in")
    return (
      <select aria-label="Filter value" value={text} onChange={(event) => props.onChange(event.target.value)}>
        <option value="">Select...</option>
        {field.options.map((option) => (
          <option key={option}>{option}</option>
        ))}
      </select>
    );
  const inputType = field?.field_type === "date" ? "date" : field?.field_type === "datetime" ? "datetime-local" : "text";
  const listId = `filter-values-${condition.field}`;
  return (
    <>
      <input
        aria-label="Filter value"
        type={inputType}
        placeholder="value..."
        list={inputType === "text" ? listId : undefined}
        value={text}
        onChange={(event) => props.onChange(event.target.value)}
      />
      {inputType === "text" && (
        <datalist id={listId}>
          {distinctValues(props.rows, condition.field).map((value) => (
            <option key={value} value={value} />
          ))}
        </datalist>
      )}
    </>
  );
}

function NodeView(props: {
  node: FilterNode;
  path: NodePath;
  tree: FilterGroup;
  fields: FieldDefinition[];
  rows: EntityRow[];
  onChange: (tree: FilterGroup) => void;
}) {
  const { node, path, tree, fields, onChange } = props;
  const negation = node.negated ? (
    <button type="button" className="badge" title="Remove NOT (click to delete)" onClick={() => onChange(toggleNegation(tree, path))}>
      not
    </button>
  ) : (
    <button type="button" onClick={() => onChange(toggleNegation(tree, path))}>
      Add NOT
    </button>
  );
  if (node.type === "condition") {
    const field = fields.find((candidate) => candidate.name === node.field);
    return (
      <div className="filter-condition" role="group" aria-label={`Filter on ${fieldLabel(node.field)}`}>
        {negation}
        <select
          aria-label="Filter field"
          value={node.field}
          onChange={(event) => {
            const chosen = fields.find((candidate) => candidate.name === event.target.value);
            onChange(updateFilterAtPath(tree, path, { field: event.target.value, operator: defaultOperator(chosen), value: "" }));
          }}
        >
          {fields.map((candidate) => (
            <option key={candidate.name} value={candidate.name}>
              {fieldLabel(candidate.name)}
            </option>
          ))}
        </select>
        <select
          aria-label="Filter operator"
          value={node.operator}
          onChange={(event) => onChange(updateFilterAtPath(tree, path, { operator: event.target.value, value: "" }))}
        >
          {operatorsFor(field).map((operator) => (
            <option key={operator.value} value={operator.value}>
              {operator.label}
            </option>
          ))}
        </select>
        <ValueEditor condition={node} field={field} rows={props.rows} onChange={(value) => onChange(updateFilterAtPath(tree, path, { value }))} />
        <button type="button" onClick={() => onChange(wrapInGroup(tree, path))}>
          Wrap in group
        </button>
        <button type="button" aria-label="Remove filter" onClick={() => onChange(removeFilterAtPath(tree, path))}>
          ×
        </button>
      </div>
    );
  }
  return (
    <div className="filter-group" role="group" aria-label={path.length ? "Filter group" : "Filters"}>
      {path.length > 0 && negation}
      {node.children.map((child, index) => (
        <div key={index} className="filter-child">
          {index > 0 && (
            <button
              type="button"
              className="filter-connector"
              title={`Toggle group logic (${node.logic} → ${node.logic === "and" ? "or" : "and"})`}
              onClick={() => onChange(toggleGroupLogic(tree, path))}
            >
              {node.logic}
            </button>
          )}
          <NodeView {...props} node={child} path={[...path, index]} />
        </div>
      ))}
      <select
        aria-label={path.length ? "Add filter to group" : "Add filter"}
        value=""
        onChange={(event) => {
          const field = fields.find((candidate) => candidate.name === event.target.value);
          if (!field) return;
          onChange(addFilter(tree, { type: "condition", field: field.name, operator: defaultOperator(field), value: "" }, path));
        }}
      >
        <option value="">{path.length ? "Add filter to group" : "Add filter"}</option>
        {fields.length === 0 && <option disabled>No fields available</option>}
        {fields.map((field) => (
          <option key={field.name} value={field.name}>
            {fieldLabel(field.name)} ({fieldTypeLabel(field.field_type)})
          </option>
        ))}
      </select>
      <button type="button" onClick={() => onChange(addGroup(tree, path))}>
        Group
      </button>
      {path.length > 0 && (
        <button type="button" title="Remove group (unwrap children)" onClick={() => onChange(removeFilterAtPath(tree, path))}>
          ×
        </button>
      )}
    </div>
  );
}

export function FilterBar(props: { tree: FilterGroup; fields: FieldDefinition[]; rows: EntityRow[]; onChange: (tree: FilterGroup) => void }) {
  const usable = props.fields.filter((field) => !field.auto_id);
  return (
    <div className="filter-bar">
      <NodeView node={props.tree} path={[]} tree={props.tree} fields={usable} rows={props.rows} onChange={props.onChange} />
      {props.tree.children.length > 0 && (
        <button type="button" onClick={() => props.onChange(emptyTree())}>
          Clear all
        </button>
      )}
    </div>
  );
}
