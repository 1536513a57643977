import { useCallback, useEffect, useState } from "react";
import { Link, useParams, useSearchParams } from "react-router";
import { api, errorMessage } from "../api/client";
import { PageContainer } from "../frame/components/page_container";
import { ErrorNotice } from "../frame/components/small";
import { groupNameTaken, type DataEntityType, type DataGroup } from "./data_model";
import "./data.css";

interface TypeWithFields extends DataEntityType {
  field_definitions: { name: string; auto_id?: boolean | null; default_column?: boolean | null }[];
}

export function GroupPage() {
  const { id = "" } = useParams();
  const [params] = useSearchParams();
  const connectionId = params.get("conn") ?? undefined;
  const options = connectionId ? { connectionId } : {};
  const [group, setGroup] = useState<DataGroup | null>(null);
  const [groups, setGroups] = useState<DataGroup[]>([]);
  const [types, setTypes] = useState<TypeWithFields[]>([]);
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [error, setError] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [renameError, setRenameError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [adding, setAdding] = useState(false);
  const [filter, setFilter] = useState("");

  const countRows = useCallback(
    (typeId: string) =>
      api
        .get<{ data: unknown[] }>(`/orchestration/entity-types/${typeId}/rows`, options)
        .then((answer) => answer.data?.length ?? 0)
        .catch(() => 0)
        .then((count) => setCounts((current) => ({ ...current, [typeId]: count }))),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [connectionId],
  );

  const load = useCallback(() => {
    Promise.all([
      api.get<DataGroup>(`/orchestration/groups/${encodeURIComponent(id)}`, options),
      api.get<{ data: TypeWithFields[] }>("/orchestration/entity-types", options),
      api.get<{ data: DataGroup[] }>("/orchestration/groups", options),
    ])
      .then(([loaded, typeAnswer, groupAnswer]) => {
        setGroup(loaded);
        setTypes(typeAnswer.data ?? []);
        setGroups(groupAnswer.data ?? []);
        for (const type of typeAnswer.data ?? []) if (type.group_id === id) void countRows(type.entity_type_id);
      })
      .catch((failure) => setError(errorMessage(failure, "load group data")));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, connectionId, countRows]);

  useEffect(load, [load]);
  useEffect(() => {
    document.title = group ? `${group.name} - Morvex` : "Group - Morvex";
  }, [group]);

  const members = types.filter((type) => type.group_id === id);
  const ungrouped = types.filter((type) => !type.group_id);
  const setGroupOf = (type: TypeWithFields, groupId: string | null, action: string) =>
    api
      .patch(`/orchestration/entity-types/${type.entity_type_id}`, { group_id: groupId }, options)
      .then(() => {
        setTypes((current) =>
          current.map((candidate) => (candidate.entity_type_id === type.entity_type_id ? { ...candidate, group_id: groupId } : candidate)),
        );
        if (groupId) void countRows(type.entity_type_id);
      })
      .catch((failure) => setError(errorMessage(failure, action)));

  const saveName = () => {
    if (renaming === null || !group) return;
    const name = renaming.trim();
    if (!name) return setRenameError("Value cannot be empty");
    if (groupNameTaken(name, groups, group.group_id)) return setRenameError(`A group named "${name}" already exists`);
    setSaving(true);
    api
      .patch<DataGroup>(`/orchestration/groups/${group.group_id}`, { name }, options)
      .then((updated) => {
        setGroup(updated ?? { ...group, name });
        setRenaming(null);
        setRenameError(null);
      })
      .catch((failure) => setRenameError(errorMessage(failure, "rename group")))
      .finally(() => setSaving(false));
  };

  if (error && !group) return <PageContainer><ErrorNotice message={error} /></PageContainer>;
  if (!group) return <PageContainer><p className="muted">Loading...</p></PageContainer>;
  const totalRows = members.reduce((sum, type) => sum + (counts[type.entity_type_id] ?? 0), 0);
  const addList = (
    <div className="add-existing">
      <h3>Add existing entity type to group</h3>
      {ungrouped.length === 0 ? (
        <p className="muted">No ungrouped entity types available.</p>
      ) : (
        <>
          <input placeholder="Search ungrouped entity types..." value={filter} onChange={(event) => setFilter(event.target.value)} />
          <ul className="type-list">
            {ungrouped
              .filter((type) => type.name.toLowerCase().includes(filter.trim().toLowerCase()))
              .map((type) => (
                <li key={type.entity_type_id} className="type-line">
                  <span className="type-name">{type.name}</span>
                  <button type="button" onClick={() => void setGroupOf(type, id, "add entity type to group")}>
                    Add
                  </button>
                </li>
              ))}
          </ul>
        </>
      )}
    </div>
  );

  return (
    <PageContainer>
      <nav className="muted">
        <Link to="/library">Library</Link> › Group
      </nav>
      <div className="page-heading">
        <span>{group.icon}</span>
        {renaming === null ? (
          <h1 title="Click to rename" onClick={() => setRenaming(group.name)}>
            {group.name}
          </h1>
        ) : (
          <span>
            <input
              aria-label="Group name"
              autoFocus
              value={renaming}
              onChange={(event) => {
                setRenaming(event.target.value);
                setRenameError(null);
              }}
              onKeyDown={(event) => {
                if (event.key === "Enter") saveName();
                if (event.key === "Escape") {
                  setRenaming(null);
                  setRenameError(null);
                }
              }}
            />
            <button type="button" disabled={saving} onClick={saveName}>
              {saving ? "Saving..." : "Save"}
            </button>
            <button type="button" onClick={() => setRenaming(null)}>
              Cancel
            </button>
          </span>
        )}
      </div>
      {renameError && <p className="field-error">{renameError}</p>}
      {group.description && <p className="muted">{group.description}</p>}
      {group.source_blueprint_id && <Link to={`/blueprints/${group.source_blueprint_id}`}>View Blueprint Template</Link>}
      {error && <ErrorNotice message={error} />}
      <div className="data-tools">
        <button type="button" onClick={() => setAdding(!adding)}>
          + Add Existing
        </button>
        <Link to={`/data/entity-types/new?group_id=${group.group_id}`}>+ New Entity Type</Link>
      </div>
      <div className="figures">
        <div className="figure">
          <span className="muted">Entity Types</span>
          <strong>{members.length}</strong>
        </div>
        <div className="figure">
          <span className="muted">Total Rows</span>
          <strong>{totalRows.toLocaleString()}</strong>
        </div>
      </div>
      {adding && addList}
      {members.length === 0 ? (
        <div className="empty-state">
          <h3>No entity types in this group</h3>
          <p className="muted">Create a new entity type or add existing ones to this group.</p>
          <button type="button" onClick={() => setAdding(true)}>
            Add Existing
          </button>{" "}
          <Link to={`/data/entity-types/new?group_id=${group.group_id}`}>Create Entity Type</Link>
        </div>
      ) : (
        <div className="group-cards">
          {members.map((type) => {
            const count = counts[type.entity_type_id] ?? 0;
            const plain = type.field_definitions.filter((field) => !field.default_column && !field.auto_id);
            return (
              <div key={type.entity_type_id} className="group-card" data-entity-type-id={type.entity_type_id}>
                <Link to={`/entities/${type.entity_type_id}`} className="type-name">
                  {type.name}
                </Link>
                <p className="muted">{plain.map((field) => field.name).join(", ")}</p>
                <p>
                  {count} {count === 1 ? "row" : "rows"}
                </p>
                <button type="button" onClick={() => void setGroupOf(type, null, "remove entity type from group")}>
                  Remove from group
                </button>
              </div>
            );
          })}
        </div>
      )}
    </PageContainer>
  );
}
