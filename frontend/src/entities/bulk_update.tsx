import { useState } from "react";
import { type FieldDefinition, fieldLabel, fieldTypeLabel, isFormulaField, isNumericType } from "./entity_model";
import { parseEditText } from "./field_values";

// The fields a bulk update may write: no automatic, system or computed ones.
export function bulkUpdatableFields(fields: FieldDefinition[]): FieldDefinition[] {
  return fields.filter((field) => !field.auto_id && !field.default_column && !isFormulaField(field) && field.field_type !== "auto_increment");
}

// The value the editor's text stands for.
export function bulkValue(field: FieldDefinition, text: string): unknown {
  if (field.field_type === "boolean") return text === "true";
  if (field.field_type === "select" && field.options?.length) return text === "" ? null : text;
  return parseEditText(field, text);
}

function ValueInput(props: { field: FieldDefinition; text: string; onChange: (text: string) => void }) {
  const { field } = props;
  const common = { "aria-label": "Bulk value", value: props.text, onChange: (event: { target: { value: string } }) => props.onChange(event.target.value) };
  if (field.field_type === "boolean")
    return (
      <select {...common}>
        <option value="true">Yes</option>
        <option value="false">No</option>
      </select>
    );
  if (field.field_type === "select" && field.options?.length)
    return (
      <select {...common}>
        <option value="" />
        {field.options.map((option) => (
          <option key={option}>{option}</option>
        ))}
      </select>
    );
  const type = isNumericType(field.field_type) ? "number" : field.field_type === "date" ? "date" : field.field_type === "datetime" ? "datetime-local" : "text";
  return <input {...common} type={type} />;
}

// "Update field" for the selected rows: one field, one value, every row.
export function BulkUpdateBar(props: { fields: FieldDefinition[]; count: number; onApply: (name: string, value: unknown) => Promise<void> }) {
  const fields = bulkUpdatableFields(props.fields);
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [text, setText] = useState("");
  const [updating, setUpdating] = useState(false);
  const field = fields.find((each) => each.name === name);
  if (!open)
    return (
      <button type="button" onClick={() => setOpen(true)}>
        Update field
      </button>
    );
  return (
    <span className="bulk-update" role="group" aria-label="Update field">
      <select
        aria-label="Field to update"
        value={name}
        onChange={(event) => {
          const next = fields.find((each) => each.name === event.target.value);
          setName(event.target.value);
          setText(next?.field_type === "boolean" ? "true" : "");
        }}
      >
        <option value="">Pick field...</option>
        {fields.map((each) => (
          <option key={each.name} value={each.name}>
            {fieldLabel(each.name)} ({fieldTypeLabel(each.field_type)})
          </option>
        ))}
      </select>
      {field && <ValueInput field={field} text={text} onChange={setText} />}
      <button
        type="button"
        disabled={!field || updating}
        onClick={async () => {
          if (!field) return;
          setUpdating(true);
          await props.onApply(field.name, bulkValue(field, text));
          setUpdating(false);
          setOpen(false);
        }}
      >
        {updating ? "Updating..." : `Apply to ${props.count}`}
      </button>
      <button type="button" onClick={() => setOpen(false)}>
        Cancel
      </button>
    </span>
  );
}
