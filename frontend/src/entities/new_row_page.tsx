import { useEffect, useState } from "react";
import { Link, useNavigate, useParams, useSearchParams } from "react-router";
import { errorMessage } from "../api/client";
import { PageContainer } from "../frame/components/page_container";
import { useDocumentTitle } from "../frame/pages/title";
import { entityApi } from "./entity_api";
import { type EntityType, type FieldDefinition, fieldLabel, isNumericType, isReference, withDistinctFields } from "./entity_model";
import { isFieldVisible, numberStep } from "./field_values";
import { ReferenceCell, ReferenceLabelsContext } from "./ref_picker";
import { useReferenceData } from "./reference_data";

// The form's typed values become stored values.
export function convertNewRowValues(fields: FieldDefinition[], values: Record<string, unknown>): Record<string, unknown> {
  const data: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(values)) {
    const field = fields.find((candidate) => candidate.name === name);
    if (!field || value === "" || value === null || value === undefined) {
      data[name] = value;
      continue;
    }
    const type = field.field_type;
    if (isNumericType(type) && typeof value === "string") {
      const number = Number(value);
      data[name] = Number.isFinite(number) ? (type === "integer" ? Math.round(number) : number) : value;
    } else if (type === "multi_select" && !Array.isArray(value)) data[name] = [value];
    else if (type === "tags" && typeof value === "string")
      data[name] = value
        .split(",")
        .map((part) => part.trim())
        .filter(Boolean);
    else if (type === "json" && typeof value === "string") {
      try {
        data[name] = JSON.parse(value);
      } catch {
        data[name] = value;
      }
    } else data[name] = value;
  }
  return data;
}

const FORM_TYPES = new Set([
  "text",
  "number",
  "integer",
  "decimal",
  "currency",
  "percentage",
  "rating",
  "boolean",
  "select",
  "date",
  "datetime",
  "time",
  "color",
  "duration",
  "rich_text",
  "file_reference",
  "email",
  "url",
  "phone",
]);

function FieldInput(props: { field: FieldDefinition; value: unknown; connectionId?: string; onChange: (value: unknown) => void }) {
  const { field } = props;
  const label = fieldLabel(field.name);
  if (isReference(field))
    return (
      <ReferenceCell
        field={field}
        value={props.value}
        label={label}
        editable
        connectionId={props.connectionId}
        onSave={async (value) => props.onChange(value)}
      />
    );
  const text = typeof props.value === "string" ? props.value : "";
  const type = field.field_type;
  if (type === "boolean")
    return (
      <label>
        <input type="checkbox" aria-label={label} checked={props.value === true} onChange={(event) => props.onChange(event.target.checked)} /> Yes
      </label>
    );
  if (type === "select" && field.options?.length)
    return (
      <select aria-label={label} value={text} onChange={(event) => props.onChange(event.target.value)}>
        <option value="">Select...</option>
        {field.options.map((option) => (
          <option key={option}>{option}</option>
        ))}
      </select>
    );
  if (type === "rich_text")
    return <textarea aria-label={label} placeholder="Markdown text..." value={text} onChange={(event) => props.onChange(event.target.value)} />;
  const inputType = isNumericType(type)
    ? "number"
    : ({ date: "date", datetime: "datetime-local", time: "time", color: "color", email: "email", url: "url", phone: "tel" } as Record<string, string>)[type] ?? "text";
  return (
    <input
      aria-label={label}
      type={inputType}
      step={inputType === "number" ? numberStep(field) : undefined}
      placeholder={type === "duration" ? "DD:HH:MM" : type === "file_reference" ? "File UID" : undefined}
      value={text}
      onChange={(event) => props.onChange(event.target.value)}
    />
  );
}

export function NewRowPage() {
  const { typeId = "" } = useParams();
  const [searchParams] = useSearchParams();
  const connectionId = searchParams.get("conn") ?? undefined;
  const navigate = useNavigate();
  const [type, setType] = useState<EntityType | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [values, setValues] = useState<Record<string, unknown>>({});
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  useDocumentTitle(type ? `New Row - ${type.name}` : "Entity");
  const references = useReferenceData(type, connectionId);

  useEffect(() => {
    entityApi
      .getType(typeId, connectionId)
      .then((loaded) => setType(withDistinctFields(loaded)))
      .catch((failure) => setLoadError(errorMessage(failure, "load entity type")));
  }, [typeId, connectionId]);

  const listPath = `/entities/${encodeURIComponent(typeId)}${connectionId ? `?conn=${encodeURIComponent(connectionId)}` : ""}`;
  if (loadError)
    return (
      <PageContainer>
        <h1>Add New Row</h1>
        <p role="alert" className="error-notice">
          {loadError}
        </p>
        <p>Entity type not found.</p>
        <Link to={listPath}>Back to entity list</Link>
      </PageContainer>
    );
  if (!type)
    return (
      <PageContainer>
        <h1>Add New Row</h1>
        <p>Loading...</p>
      </PageContainer>
    );

  const fields = type.field_definitions.filter(
    (field) => !field.auto_id && field.field_type !== "auto_increment" && !field.default_column && isFieldVisible(field, values),
  );
  const create = async () => {
    setCreating(true);
    try {
      const created = await entityApi.createRow(typeId, convertNewRowValues(type.field_definitions, values), connectionId);
      for (const field of type.field_definitions.filter(isReference))
        if (values[field.name] !== undefined) await references.syncLinks(created.row_id, field, values[field.name]);
      navigate(listPath);
    } catch (failure) {
      setError(errorMessage(failure, "create row"));
      setCreating(false);
    }
  };

  return (
    <PageContainer>
      <h1>Add New Row</h1>
      <p className="muted">{type.name}</p>
      <ReferenceLabelsContext.Provider value={references.labelOf}>
      <form
        className="new-row-form"
        onSubmit={(event) => {
          event.preventDefault();
          void create();
        }}
      >
        {fields
          .filter((field) => FORM_TYPES.has(field.field_type) || isReference(field))
          .map((field) => (
            <div key={field.name} className="form-field">
              <span>
                {fieldLabel(field.name)}
                {field.required && " *"} <span className="muted">{field.field_type.replace(/_/g, " ")}</span>
              </span>
              <FieldInput field={field} value={values[field.name]} connectionId={connectionId} onChange={(value) => setValues({ ...values, [field.name]: value })} />
            </div>
          ))}
        {error && (
          <p role="alert" className="error-notice">
            {error}
          </p>
        )}
        <button type="submit" disabled={creating}>
          {creating ? "Creating..." : "Create Row"}
        </button>
        <button type="button" onClick={() => navigate(listPath)}>
          Cancel
        </button>
      </form>
      </ReferenceLabelsContext.Provider>
    </PageContainer>
  );
}
