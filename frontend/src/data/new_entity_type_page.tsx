import { useEffect, useState } from "react";
import { Link, useNavigate, useSearchParams } from "react-router";
import { api, errorMessage } from "../api/client";
import { FieldDefinitionEditor } from "../entities/field_definition_editor";
import { newDraft, type FieldDraft } from "../entities/field_editor_model";
import type { FieldDefinition } from "../entities/entity_model";
import { PageContainer } from "../frame/components/page_container";
import { ErrorNotice } from "../frame/components/small";
import {
  DEFAULT_COLUMNS,
  defaultColumnDefinition,
  newEntityTypeBody,
  type DataGroup,
  type DefaultColumn,
  type NewFieldDefinition,
} from "./data_model";
import "./data.css";

export function NewEntityTypePage() {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const groupId = params.get("group_id");
  const [group, setGroup] = useState<DataGroup | null>(null);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [ticked, setTicked] = useState<DefaultColumn[]>([]);
  const [drafts, setDrafts] = useState<FieldDraft[]>(() => [newDraft()]);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    document.title = "New Entity Type - Library";
  }, []);
  useEffect(() => {
    if (!groupId) return;
    api
      .get<DataGroup>(`/orchestration/groups/${encodeURIComponent(groupId)}`)
      .then(setGroup)
      .catch((failure) => setError(errorMessage(failure, "load group")));
  }, [groupId]);

  const back = groupId ? `/groups/${groupId}` : "/library";
  const tick = (column: DefaultColumn, on: boolean) => {
    setTicked((current) => (on ? [...current, column] : current.filter((item) => item !== column)));
    setDrafts((current) =>
      on
        ? [...current, { ...newDraft(), field: defaultColumnDefinition(column) as unknown as FieldDefinition }]
        : current.filter((draft) => !(draft.field.name === column && draft.field.default_column)),
    );
  };

  const create = () => {
    setCreating(true);
    setError(null);
    const body = newEntityTypeBody(
      name,
      description,
      drafts.map((draft) => draft.field as unknown as NewFieldDefinition),
      ticked,
    );
    api
      .post<{ entity_type_id: string }>("/orchestration/entity-types", body)
      .then(async (created) => {
        if (groupId) {
          await api.patch(`/orchestration/entity-types/${created.entity_type_id}`, { group_id: groupId });
          navigate(`/groups/${groupId}`);
        } else navigate(`/library/entity-types/${created.entity_type_id}`);
      })
      .catch((failure) => setError(errorMessage(failure, "create entity type")))
      .finally(() => setCreating(false));
  };

  return (
    <PageContainer>
      <Link to={back}>{group ? `← Back to ${group.name}` : "← Back to Library"}</Link>
      <h1>New Entity Type</h1>
      {group && (
        <p className="muted">
          This entity type will be added to the {group.icon} {group.name} group.
        </p>
      )}
      {error && <ErrorNotice message={error} />}
      <label className="form-field">
        Name
        <input placeholder="e.g. Person, Product, Article" value={name} onChange={(event) => setName(event.target.value)} />
      </label>
      <label className="form-field">
        Description
        <input placeholder="Optional description" value={description} onChange={(event) => setDescription(event.target.value)} />
      </label>
      <fieldset className="form-field">
        <legend>Default Columns</legend>
        <p className="muted">System-managed columns that are automatically populated when rows are created or updated.</p>
        {DEFAULT_COLUMNS.map((column) => (
          <label key={column.name}>
            <input
              type="checkbox"
              checked={ticked.includes(column.name)}
              onChange={(event) => tick(column.name, event.target.checked)}
            />{" "}
            <code>{column.name}</code> {column.note}
          </label>
        ))}
      </fieldset>
      <h2>Fields</h2>
      <FieldDefinitionEditor drafts={drafts} onChange={setDrafts} />
      <div className="form-actions">
        <button type="button" disabled={!name.trim() || creating} onClick={create}>
          {creating ? "Creating..." : "Create Entity Type"}
        </button>
        <Link to={back}>Cancel</Link>
      </div>
    </PageContainer>
  );
}
