import { type KeyboardEvent, useRef, useState } from "react";
import { type FieldDefinition, isReference } from "./entity_model";
import { FieldValueView } from "./field_value_view";
import { ReferenceCell } from "./ref_picker";
import { GeoPointEditor, RangeEditor, RecurrenceEditor } from "./compound_editors";
import { type DateDisplay, editText, inputKind, isEditable, isSameValue, numberStep, parseEditText } from "./field_values";

// A value that shows as text and turns into its editor on click, Enter or
// Space; Enter saves, Escape cancels, and an unchanged value sends nothing.
export function CellEditor(props: {
  field: FieldDefinition;
  value: unknown;
  label: string;
  placeholder?: string;
  // For reference fields: the row that may not reference itself, and the
  // connection the referenced rows come from.
  excludeRowId?: string;
  connectionId?: string;
  // The column's date display format.
  dateDisplay?: DateDisplay;
  // The row page edits map points; the grid shows them only.
  editsGeoPoints?: boolean;
  onSave: (value: unknown) => Promise<void>;
}) {
  const { field, value } = props;
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  // Closing the editor removes a focused input, whose blur must not save
  // a second time (or save what Escape cancelled).
  const closed = useRef(true);
  // An untouched editor saves nothing, even where the typed form of the
  // value differs from the stored one (a date and time in local time).
  const initialText = useRef("");
  const kind = inputKind(field);
  const isGeoPoint = field.field_type === "geo_point";
  const editable = isGeoPoint ? Boolean(props.editsGeoPoints) && !field.default_column && !field.auto_id : isEditable(field);
  const [rule, setRule] = useState("");

  const open = () => {
    setRule(typeof value === "string" ? value : "");
    initialText.current = editText(field, value);
    setText(initialText.current);
    closed.current = false;
    setEditing(true);
  };
  const close = () => {
    closed.current = true;
    setEditing(false);
  };
  const save = async (next: unknown) => {
    if (closed.current && editing) return;
    close();
    if (isSameValue(value, next)) return;
    await props.onSave(next);
  };

  if (isReference(field))
    return (
      <ReferenceCell
        field={field}
        value={value}
        label={props.label}
        editable={editable}
        excludeRowId={props.excludeRowId}
        connectionId={props.connectionId}
        placeholder={props.placeholder}
        onSave={async (next) => {
          if (!isSameValue(value, next)) await props.onSave(next);
        }}
      />
    );

  const saveCompound = (next: unknown) => {
    close();
    if (!isSameValue(value, next)) void props.onSave(next);
  };
  if (editing && editable && field.field_type === "range") return <RangeEditor value={value} onSave={saveCompound} onCancel={close} />;
  if (editing && editable && isGeoPoint) return <GeoPointEditor value={value} onSave={saveCompound} onCancel={close} />;
  if (editing && editable && field.field_type === "rrule")
    return (
      <div className="popup" role="dialog" aria-label="Recurrence Rule">
        <RecurrenceEditor value={rule} onChange={setRule} />
        <div className="dialog-buttons">
          <button type="button" onClick={() => saveCompound(rule === "" ? null : rule)}>
            Save
          </button>
          <button type="button" onClick={close}>
            Cancel
          </button>
        </div>
      </div>
    );

  if (kind === "checkbox" && editable)
    return (
      <input type="checkbox" aria-label={props.label} checked={value === true} onChange={(event) => void save(event.target.checked)} />
    );

  if (kind === "select" && editable)
    return (
      <select aria-label={props.label} value={typeof value === "string" ? value : ""} onChange={(event) => void save(event.target.value || null)}>
        <option value="" />
        {(field.options ?? []).map((option) => (
          <option key={option} value={option}>
            {option}
          </option>
        ))}
      </select>
    );

  if (!editing || !editable)
    return (
      <span
        className={editable ? "cell-value editable" : "cell-value"}
        role={editable ? "button" : undefined}
        tabIndex={editable ? 0 : undefined}
        aria-label={editable ? `Edit ${props.label}` : undefined}
        onClick={() => {
          if (editable) open();
        }}
        onKeyDown={(event) => {
          if (!editable || (event.key !== "Enter" && event.key !== " ")) return;
          event.preventDefault();
          open();
        }}
      >
        {field.field_type === "rrule" && editable && (value === null || value === undefined || value === "") ? (
          <span className="muted">Set recurrence...</span>
        ) : (
          <FieldValueView field={field} value={value} display={props.dateDisplay} placeholder={props.placeholder} />
        )}
      </span>
    );

  const saveText = () => {
    if (text === initialText.current) return close();
    void save(parseEditText(field, text));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      close();
    } else if (event.key === "Enter" && !(kind === "textarea" && event.shiftKey)) {
      event.preventDefault();
      saveText();
    } else if (event.key === "Tab" && kind === "textarea") {
      event.preventDefault();
      const area = event.currentTarget as HTMLTextAreaElement;
      const [start, end] = [area.selectionStart, area.selectionEnd];
      if (event.shiftKey) {
        const lineStart = text.lastIndexOf("\n", start - 1) + 1;
        if (text[lineStart] === "\t") setText(text.slice(0, lineStart) + text.slice(lineStart + 1));
      } else {
        setText(text.slice(0, start) + "\t" + text.slice(end));
      }
    }
  };
  const common = {
    "aria-label": props.label,
    value: text,
    autoFocus: true,
    onChange: (event: { target: { value: string } }) => setText(event.target.value),
    onKeyDown,
    onBlur: () => {
      if (!closed.current) saveText();
    },
  };
  if (kind === "textarea")
    return (
      <textarea
        {...common}
        rows={Math.min(6, Math.max(1, text.split("\n").length))}
        className={field.field_type === "json" || field.field_type === "code" ? "cell-code" : undefined}
        onFocus={(event) => {
          if (field.field_type === "text") event.currentTarget.select();
        }}
      />
    );
  return (
    <input
      {...common}
      type={kind}
      step={kind === "number" ? numberStep(field) : undefined}
      placeholder={field.field_type === "duration" ? "DD:HH:MM" : field.field_type === "file_reference" ? "File UID" : undefined}
    />
  );
}
