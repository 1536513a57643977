import { toggleHidden } from "./column_layout";

export { readHiddenColumns, storeHiddenColumns } from "./column_layout";

// The "Columns" menu of the table: one box per column; the last visible
// column cannot be hidden.
export function ColumnsPicker(props: {
  columns: { key: string; label: string }[];
  hidden: string[];
  onChange: (hidden: string[]) => void;
}) {
  const keys = props.columns.map((column) => column.key);
  const visible = keys.filter((key) => !props.hidden.includes(key));
  return (
    <details className="columns-picker">
      <summary>
        Columns {visible.length}/{keys.length}
      </summary>
      <fieldset className="menu-panel">
        <legend>Visible columns</legend>
        {props.columns.map((column) => {
          const shown = !props.hidden.includes(column.key);
          return (
            <label key={column.key}>
              <input
                type="checkbox"
                checked={shown}
                disabled={shown && visible.length <= 1}
                onChange={() => props.onChange(toggleHidden(props.hidden, column.key, keys))}
              />{" "}
              {column.label}
            </label>
          );
        })}
        <button type="button" onClick={() => props.onChange([])}>
          Show all columns
        </button>
      </fieldset>
    </details>
  );
}
