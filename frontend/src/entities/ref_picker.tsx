import { createContext, useContext, useEffect, useRef, useState } from "react";
import { Link } from "react-router";
import { errorMessage } from "../api/client";
import { entityApi } from "./entity_api";
import type { EntityRow, FieldDefinition } from "./entity_model";
import { PLACEHOLDER } from "./field_values";
import { holdsList, pickedValue, referenceValues, referencedRowLabel, toggledValue } from "./references";

// How a page names a stored reference: the label maps it loaded, or the
// value itself while none are known.
export type ReferenceLabeller = (field: FieldDefinition, value: string) => string;
export const ReferenceLabelsContext = createContext<ReferenceLabeller>((_field, value) => value);

export function ReferenceValue(props: { field: FieldDefinition; value: unknown; placeholder?: string }) {
  const label = useContext(ReferenceLabelsContext);
  const values = referenceValues(props.value);
  if (values.length === 0) return <span className="muted">{props.placeholder ?? PLACEHOLDER}</span>;
  return (
    <span className="chips">
      {values.map((value) => (
        <span key={value} className="chip" title={value}>
          {label(props.field, value)}
        </span>
      ))}
    </span>
  );
}

// The picker of a reference field: the referenced type's rows, filtered by
// label as the user types. A single reference closes on a pick; a list
// toggles membership and stays open.
export function RefPicker(props: {
  field: FieldDefinition;
  value: unknown;
  excludeRowId?: string;
  connectionId?: string;
  onChange: (value: unknown) => void;
  onClose: () => void;
}) {
  const { field } = props;
  const typeId = field.reference_entity_type_id ?? "";
  const isList = holdsList(field);
  const [rows, setRows] = useState<EntityRow[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let stale = false;
    entityApi
      .listRows(typeId, props.connectionId)
      .then((loaded) => !stale && setRows(loaded))
      .catch((error: unknown) => !stale && setFailure(errorMessage(error, "load rows")));
    return () => {
      stale = true;
    };
  }, [typeId, props.connectionId]);

  // A click outside the picker closes it.
  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) props.onClose();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  });

  const selected = referenceValues(props.value);
  const options = (rows ?? [])
    .filter((row) => row.row_id !== props.excludeRowId)
    .map((row) => ({ row, value: pickedValue(row, field), label: referencedRowLabel(row, field.reference_display_field) }));
  const needle = query.trim().toLowerCase();
  const matching = needle ? options.filter((option) => option.label.toLowerCase().includes(needle)) : options;

  const pick = (value: string) => {
    props.onChange(toggledValue(props.value, value, isList));
    if (!isList) props.onClose();
  };
  const firstSelected = options.find((option) => selected.includes(option.value));

  return (
    <div ref={box} className="ref-picker" role="group" aria-label={`Pick ${field.name}`}>
      <input
        aria-label="Search referenced rows"
        placeholder="Type to search..."
        autoFocus
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.preventDefault();
            props.onClose();
          } else if (event.key === "Enter" && matching.length === 1) {
            event.preventDefault();
            pick(matching[0].value);
          }
        }}
      />
      {failure && <p role="alert" className="error-notice">{failure}</p>}
      {rows === null && !failure ? (
        <p className="muted">Loading...</p>
      ) : options.length === 0 ? (
        <p className="muted">No rows available</p>
      ) : matching.length === 0 ? (
        <p className="muted">No matches</p>
      ) : (
        <ul role="listbox" aria-multiselectable={isList} className="ref-picker-list">
          {matching.map((option) => (
            <li
              key={option.row.row_id}
              role="option"
              aria-selected={selected.includes(option.value)}
              tabIndex={-1}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => pick(option.value)}
            >
              {isList && (selected.includes(option.value) ? "☑ " : "☐ ")}
              {option.label}
            </li>
          ))}
        </ul>
      )}
      <div className="toolbar">
        {selected.length > 0 && (
          <button
            type="button"
            onClick={() => {
              props.onChange(isList ? [] : null);
              if (!isList) props.onClose();
            }}
          >
            {isList ? "Clear all" : "Clear"}
          </button>
        )}
        {firstSelected && (
          <Link to={`/entities/${encodeURIComponent(typeId)}/${encodeURIComponent(firstSelected.row.row_id)}`}>Go to referenced entity</Link>
        )}
        {isList && (
          <button type="button" onClick={props.onClose}>
            Done
          </button>
        )}
      </div>
    </div>
  );
}

// A reference value in a cell or on the row page: its labels, and the picker
// on click.
export function ReferenceCell(props: {
  field: FieldDefinition;
  value: unknown;
  label: string;
  editable: boolean;
  excludeRowId?: string;
  connectionId?: string;
  placeholder?: string;
  onSave: (value: unknown) => Promise<void>;
}) {
  const [open, setOpen] = useState(false);
  return (
    <span className="reference-cell">
      <span
        className={props.editable ? "cell-value editable" : "cell-value"}
        role={props.editable ? "button" : undefined}
        tabIndex={props.editable ? 0 : undefined}
        aria-label={props.editable ? `Edit ${props.label}` : undefined}
        onClick={() => props.editable && setOpen(true)}
        onKeyDown={(event) => {
          if (!props.editable || (event.key !== "Enter" && event.key !== " ")) return;
          event.preventDefault();
          setOpen(true);
        }}
      >
        <ReferenceValue field={props.field} value={props.value} placeholder={props.placeholder} />
      </span>
      {open && (
        <RefPicker
          field={props.field}
          value={props.value}
          excludeRowId={props.excludeRowId}
          connectionId={props.connectionId}
          onChange={(next) => void props.onSave(next)}
          onClose={() => setOpen(false)}
        />
      )}
    </span>
  );
}
