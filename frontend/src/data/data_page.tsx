import { useCallback, useEffect, useState } from "react";
import { Link } from "react-router";
import { ApiClientError, api, errorMessage } from "../api/client";
import { activeConnection } from "../api/connections";
import { ConfirmDialog, PromptDialog } from "../frame/components/dialogs";
import { DocLink } from "../frame/components/doc_link";
import { PageContainer } from "../frame/components/page_container";
import { ErrorNotice } from "../frame/components/small";
import { defaultViewMode } from "../settings/settings_catalog";
import {
  deleteMessage,
  deleteTitle,
  formatBytes,
  groupTypes,
  sortTypes,
  viewContextKey,
  type DataEntityType,
  type DataGroup,
  type TypeSort,
} from "./data_model";
import { SchemaTab } from "./schema_tab";
import "./data.css";

type Tab = "entities" | "groups" | "schema" | "backups" | "database";

interface SavedView {
  view_id: string;
  name: string;
  is_default?: boolean;
}

interface RowBookmark {
  row_id: string;
  view_id?: string | null;
}

const isOffline = (error: unknown) => error instanceof TypeError;

// The saved views of one entity type and its remembered row position.
function TypeViews(props: { type: DataEntityType; connectionId?: string }) {
  const { type } = props;
  const options = props.connectionId ? { connectionId: props.connectionId } : {};
  const context = viewContextKey(type.entity_type_id);
  const [views, setViews] = useState<SavedView[] | null>(null);
  const [bookmark, setBookmark] = useState<RowBookmark | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [naming, setNaming] = useState(false);
  const [deleting, setDeleting] = useState<SavedView | null>(null);

  const load = useCallback(() => {
    const query = `context_key=${encodeURIComponent(context)}`;
    Promise.all([
      api.get<{ data: SavedView[] }>(`/orchestration/views?${query}`, options),
      api.get<RowBookmark | null>(`/orchestration/bookmarks?${query}`, options).catch(() => null),
    ])
      .then(([answer, mark]) => {
        setViews(answer.data ?? []);
        setBookmark(mark ?? null);
        setError(null);
      })
      .catch((failure) => setError(errorMessage(failure, "load views")));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [context, props.connectionId]);

  useEffect(load, [load]);

  return (
    <div className="type-views" aria-label={`Saved views of ${type.name}`} role="group">
      {error && <ErrorNotice message={error} />}
      {views === null ? (
        <span className="muted">Loading views…</span>
      ) : views.length === 0 ? (
        <span className="muted">No saved views.</span>
      ) : (
        <ul>
          {views.map((view) => (
            <li key={view.view_id} data-view-id={view.view_id}>
              <Link to={`/entities/${type.entity_type_id}/view/${view.view_id}`}>{view.name}</Link>
              {view.is_default && <span className="chip">default</span>}
              <button type="button" aria-label={`Delete view ${view.name}`} onClick={() => setDeleting(view)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {bookmark && (
        <p className="muted">
          Bookmarked row: <Link to={`/entities/${type.entity_type_id}/${bookmark.row_id}`}>{bookmark.row_id.slice(0, 8)}</Link>
        </p>
      )}
      <button type="button" onClick={() => setNaming(true)}>
        Save view
      </button>
      <PromptDialog
        open={naming}
        title={`Save a view of ${type.name}`}
        placeholder="View name"
        confirmLabel="Save"
        validate={(value) => (value.trim() ? null : "Name is required")}
        onCancel={() => setNaming(false)}
        onConfirm={(name) => {
          setNaming(false);
          api
            .post(
              "/orchestration/views",
              { context_key: context, name: name.trim(), config: { viewMode: defaultViewMode() }, is_default: false },
              options,
            )
            .then(load)
            .catch((failure) => setError(errorMessage(failure, "save view")));
        }}
      />
      <ConfirmDialog
        open={deleting !== null}
        title="Delete view"
        message={deleting ? `Delete the saved view "${deleting.name}"?` : undefined}
        confirmLabel="Delete"
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          const view = deleting;
          setDeleting(null);
          if (!view) return;
          api
            .delete(`/orchestration/views/${view.view_id}`, options)
            .then(load)
            .catch((failure) => setError(errorMessage(failure, "delete view")));
        }}
      />
    </div>
  );
}

function EntitiesTab(props: {
  types: DataEntityType[];
  groups: DataGroup[];
  connectionId?: string;
  onDeleted: (ids: string[]) => void;
}) {
  const [sort, setSort] = useState<TypeSort>("name");
  const [grouped, setGrouped] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [openViews, setOpenViews] = useState<Set<string>>(new Set());
  const sorted = sortTypes(props.types, sort);
  const sections = grouped ? groupTypes(sorted, props.groups) : [{ key: "all", title: "", types: sorted }];
  const allSelected = props.types.length > 0 && selected.size === props.types.length;
  const chosen = props.types.filter((type) => selected.has(type.entity_type_id));

  if (props.types.length === 0) {
    return (
      <div className="empty-state">
        <h3>No entity types yet</h3>
        <p className="muted">Define your data structures to get started.</p>
        <Link to="/data/entity-types/new">Create Entity Type</Link>
      </div>
    );
  }

  return (
    <div>
      <p className="muted">
        Entity types are the schemas your rows belong to. Manage the whole workspace's schema here.{" "}
        <DocLink topic="data/entity-types" label="About entity types" />{" "}
        <DocLink topic="data/schema-management" label="About schema management" />
      </p>
      {error && <ErrorNotice message={error} />}
      <div className="data-tools">
        <select aria-label="Sort entity types" value={sort} onChange={(event) => setSort(event.target.value as TypeSort)}>
          <option value="name">Name A-Z</option>
          <option value="newest">Newest first</option>
          <option value="oldest">Oldest first</option>
        </select>
        <button type="button" aria-pressed={grouped} onClick={() => setGrouped(!grouped)}>
          Group by Group
        </button>
        <button
          type="button"
          onClick={() => setSelected(allSelected ? new Set() : new Set(props.types.map((type) => type.entity_type_id)))}
        >
          {allSelected ? "Deselect all" : "Select all"}
        </button>
        <Link to="/data/entity-types/new">New Entity Type</Link>
        {selected.size > 0 && (
          <>
            <button type="button" className="button-danger" disabled={deleting} onClick={() => setConfirming(true)}>
              {deleting ? "Deleting..." : `Delete ${selected.size} selected`}
            </button>
            <button type="button" onClick={() => setSelected(new Set())}>
              Clear
            </button>
          </>
        )}
      </div>
      {sections.map((section) => (
        <section key={section.key} aria-label={section.title || "Entity types"}>
          {section.title && (
            <h3>
              {section.title} <span className="muted">({section.types.length})</span>
            </h3>
          )}
          <ul className="type-list">
            {section.types.map((type) => {
              const open = openViews.has(type.entity_type_id);
              return (
                <li key={type.entity_type_id} className="type-row" data-entity-type-id={type.entity_type_id}>
                  <div className="type-line">
                    <input
                      type="checkbox"
                      aria-label="Select for deletion"
                      title="Select for deletion"
                      checked={selected.has(type.entity_type_id)}
                      onChange={(event) =>
                        setSelected((current) => {
                          const next = new Set(current);
                          if (event.target.checked) next.add(type.entity_type_id);
                          else next.delete(type.entity_type_id);
                          return next;
                        })
                      }
                    />
                    <Link to={`/library/entity-types/${type.entity_type_id}`} className="type-name">
                      {type.name}
                    </Link>
                    <span className="muted">{type.field_definitions?.length ?? 0} fields</span>
                    <Link to={`/entities/${type.entity_type_id}`}>View data</Link>
                    <button
                      type="button"
                      aria-expanded={open}
                      onClick={() =>
                        setOpenViews((current) => {
                          const next = new Set(current);
                          if (open) next.delete(type.entity_type_id);
                          else next.add(type.entity_type_id);
                          return next;
                        })
                      }
                    >
                      Views
                    </button>
                  </div>
                  {open && <TypeViews type={type} connectionId={props.connectionId} />}
                </li>
              );
            })}
          </ul>
        </section>
      ))}
      <ConfirmDialog
        open={confirming}
        title={deleteTitle(chosen.length)}
        message={deleteMessage(chosen.map((type) => type.name))}
        confirmLabel="Delete"
        onCancel={() => setConfirming(false)}
        onConfirm={() => {
          setConfirming(false);
          setDeleting(true);
          const ids = chosen.map((type) => type.entity_type_id);
          api
            .post("/orchestration/entity-types/bulk-delete", { ids }, props.connectionId ? { connectionId: props.connectionId } : {})
            .then(() => {
              props.onDeleted(ids);
              setSelected(new Set());
            })
            .catch((failure) => setError(errorMessage(failure, "delete entity types")))
            .finally(() => setDeleting(false));
        }}
      />
    </div>
  );
}

function GroupsTab(props: {
  groups: DataGroup[];
  types: DataEntityType[];
  connectionId?: string;
  onChanged: () => void;
  onUngrouped: (groupId: string) => void;
}) {
  const [formOpen, setFormOpen] = useState(false);
  const [icon, setIcon] = useState("");
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [search, setSearch] = useState("");
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [creating, setCreating] = useState(false);
  const [deleting, setDeleting] = useState<DataGroup | null>(null);
  const [error, setError] = useState<string | null>(null);
  const options = props.connectionId ? { connectionId: props.connectionId } : {};
  const query = props.connectionId ? `?conn=${encodeURIComponent(props.connectionId)}` : "";
  const choosable = props.types
    .filter((type) => !type.group_id || ticked.has(type.entity_type_id))
    .sort((a, b) => a.name.localeCompare(b.name));
  const listed = choosable.filter((type) => type.name.toLowerCase().includes(search.trim().toLowerCase()));

  const reset = () => {
    setFormOpen(false);
    setIcon("");
    setName("");
    setDescription("");
    setSearch("");
    setTicked(new Set());
  };
  const create = () => {
    setCreating(true);
    setError(null);
    const body = {
      name: name.trim(),
      ...(description.trim() ? { description: description.trim() } : {}),
      ...(icon.trim() ? { icon: icon.trim() } : {}),
    };
    api
      .post<DataGroup>("/orchestration/groups", body, options)
      .then((group) =>
        Promise.all(
          [...ticked].map((id) => api.patch(`/orchestration/entity-types/${id}`, { group_id: group.group_id }, options)),
        ),
      )
      .then(() => {
        reset();
        props.onChanged();
      })
      .catch((failure) => setError(errorMessage(failure, "create group")))
      .finally(() => setCreating(false));
  };

  return (
    <div>
      <p className="muted">
        Groups hold entity types together. They can be created manually or by applying a blueprint.{" "}
        <DocLink topic="data/groups" label="About groups" />
      </p>
      {error && <ErrorNotice message={error} />}
      <button type="button" onClick={() => (formOpen ? reset() : setFormOpen(true))}>
        {formOpen ? "Cancel" : "+ New Group"}
      </button>
      {formOpen && (
        <div className="group-form" role="group" aria-label="New group">
          <input placeholder="Icon (emoji)" aria-label="Icon" value={icon} onChange={(event) => setIcon(event.target.value)} />
          <input placeholder="Group name" aria-label="Group name" value={name} onChange={(event) => setName(event.target.value)} />
          <input
            placeholder="Description (optional)"
            aria-label="Description"
            value={description}
            onChange={(event) => setDescription(event.target.value)}
          />
          <input placeholder="Search entity types..." value={search} onChange={(event) => setSearch(event.target.value)} />
          <span className="muted">({ticked.size} selected)</span>
          {choosable.length === 0 ? (
            <p className="muted">No ungrouped entity types available.</p>
          ) : listed.length === 0 ? (
            <p className="muted">No matching entity types.</p>
          ) : (
            <ul className="type-list">
              {listed.map((type) => (
                <li key={type.entity_type_id}>
                  <label>
                    <input
                      type="checkbox"
                      checked={ticked.has(type.entity_type_id)}
                      onChange={(event) =>
                        setTicked((current) => {
                          const next = new Set(current);
                          if (event.target.checked) next.add(type.entity_type_id);
                          else next.delete(type.entity_type_id);
                          return next;
                        })
                      }
                    />{" "}
                    {type.name} <span className="muted">{type.field_definitions?.length ?? 0} fields</span>
                  </label>
                </li>
              ))}
            </ul>
          )}
          <button type="button" disabled={!name.trim() || creating} onClick={create}>
            {creating ? "Creating..." : "Create Group"}
          </button>
        </div>
      )}
      {props.groups.length === 0 ? (
        <div className="empty-state">
          <h3>No groups yet</h3>
          <p className="muted">
            Create a group manually or apply a blueprint from the <Link to="/blueprints">Catalog</Link>.
          </p>
          <button type="button" onClick={() => setFormOpen(true)}>
            Create Group
          </button>
        </div>
      ) : (
        <div className="group-cards">
          {props.groups.map((group) => {
            const members = props.types.filter((type) => type.group_id === group.group_id);
            return (
              <div key={group.group_id} className="group-card" data-group-id={group.group_id}>
                <Link to={`/groups/${group.group_id}${query}`} className="type-name">
                  {group.icon} {group.name}
                </Link>
                <span className="muted">
                  {" "}
                  {members.length} {members.length === 1 ? "entity type" : "entity types"}
                </span>
                {group.source_blueprint_id && (
                  <Link to={`/blueprints/${group.source_blueprint_id}`}> Blueprint</Link>
                )}
                {members.length === 0 ? (
                  <p className="muted">No entity types in this group.</p>
                ) : (
                  <ul className="type-list">
                    {members.map((type) => (
                      <li key={type.entity_type_id} className="type-line">
                        <Link to={`/library/entity-types/${type.entity_type_id}`}>{type.name}</Link>
                        <span className="muted">{type.field_definitions?.length ?? 0} fields</span>
                        <Link to={`/entities/${type.entity_type_id}`}>data</Link>
                      </li>
                    ))}
                  </ul>
                )}
                <button type="button" aria-label={`Delete group ${group.name}`} onClick={() => setDeleting(group)}>
                  Delete
                </button>
              </div>
            );
          })}
        </div>
      )}
      <ConfirmDialog
        open={deleting !== null}
        title="Delete Group"
        message={deleting ? `Delete group "${deleting.name}"? Entity types will be ungrouped but not deleted.` : undefined}
        confirmLabel="Delete"
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          const group = deleting;
          setDeleting(null);
          if (!group) return;
          api
            .delete(`/orchestration/groups/${group.group_id}`, options)
            .then(() => props.onUngrouped(group.group_id))
            .catch((failure) => setError(errorMessage(failure, "delete group")));
        }}
      />
    </div>
  );
}

interface DatabaseStats {
  entity_type_count: number;
  total_rows?: number | null;
  total_data_size_bytes?: number | null;
  agent_conversations?: number | null;
  agent_workflows?: number | null;
  tables: { table_name: string; row_count?: number | null; data_size_bytes?: number | null }[];
}

function DatabaseTab() {
  const [stats, setStats] = useState<DatabaseStats | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    api
      .get<DatabaseStats>("/settings/database-stats")
      .then(setStats)
      .catch((failure) =>
        setError(failure instanceof ApiClientError ? failure.message : "Failed to load database stats"),
      );
  }, []);
  if (error) return <ErrorNotice message={error} />;
  if (!stats) return <p className="muted">Loading...</p>;
  const figure = (label: string, value: string) => (
    <div className="figure">
      <span className="muted">{label}</span>
      <strong>{value}</strong>
    </div>
  );
  const known = (value: number | null | undefined, show: (n: number) => string) => (value == null ? "—" : show(value));
  return (
    <div>
      <div className="figures">
        {figure("Entity Types", String(stats.entity_type_count))}
        {figure("Total Rows", known(stats.total_rows, (n) => n.toLocaleString()))}
        {figure("Total Data Size", known(stats.total_data_size_bytes, formatBytes))}
        {figure("Agent Conversations", known(stats.agent_conversations, String))}
        {figure("Workflows", known(stats.agent_workflows, String))}
      </div>
      <h3>Entity Types</h3>
      {stats.tables.length === 0 ? (
        <p className="muted">No entity types yet. Create one from the Library page.</p>
      ) : (
        <ul className="type-list">
          {stats.tables.map((table) => (
            <li key={table.table_name} className="type-line">
              <span className="type-name">{table.table_name}</span>
              <span className="muted">{known(table.row_count, (n) => `${n.toLocaleString()} rows`)}</span>
              <span className="muted">{known(table.data_size_bytes, formatBytes)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function DataPage() {
  const [tab, setTab] = useState<Tab>("entities");
  const [types, setTypes] = useState<DataEntityType[]>([]);
  const [groups, setGroups] = useState<DataGroup[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [offline, setOffline] = useState(false);
  const [connections, setConnections] = useState<{ id: string; name: string }[]>([]);
  const [connectionId, setConnectionId] = useState<string | undefined>(undefined);

  useEffect(() => {
    document.title = "Data — Morvex";
    api
      .get<{ connections: { id: string; name: string }[] }>("/connections")
      .then((answer) => setConnections(answer.connections ?? []))
      .catch(() => setConnections([]));
  }, []);

  const load = useCallback(() => {
    const options = connectionId ? { connectionId } : {};
    setLoading(true);
    Promise.all([
      api.get<{ data: DataEntityType[] }>("/orchestration/entity-types", options),
      api.get<{ data: DataGroup[] }>("/orchestration/groups", options),
    ])
      .then(([typeAnswer, groupAnswer]) => {
        setTypes(typeAnswer.data ?? []);
        setGroups(groupAnswer.data ?? []);
        setError(null);
        setOffline(false);
      })
      .catch((failure) => {
        if (isOffline(failure)) setOffline(true);
        else setError(failure instanceof ApiClientError ? failure.message : "Failed to load");
      })
      .finally(() => setLoading(false));
  }, [connectionId]);

  useEffect(load, [load]);

  const tabs: [Tab, string][] = [
    ["entities", `Entities (${types.length})`],
    ["groups", `Groups (${groups.length})`],
    ["schema", "Schema"],
    ["backups", "Backups"],
    ["database", "Database"],
  ];

  return (
    <PageContainer width={tab === "schema" ? "full" : "standard"}>
      <div className="page-heading">
        <h1>Data</h1>
        <DocLink topic="data/overview" label="About the Data section" />
      </div>
      {connections.length > 1 && (
        <select
          aria-label="Connection"
          value={connectionId ?? ""}
          onChange={(event) => setConnectionId(event.target.value || undefined)}
        >
          <option value="">Default</option>
          {connections
            .filter((connection) => connection.id !== "default")
            .map((connection) => (
              <option key={connection.id} value={connection.id}>
                {connection.name}
              </option>
            ))}
        </select>
      )}
      <div role="tablist" className="data-tabs">
        {tabs.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>
      {offline ? (
        <div className="error-notice" role="alert">
          <strong>Connection unavailable</strong>
          <p>"{activeConnection().name}" is not responding. Check that the server is running.</p>
        </div>
      ) : error ? (
        <ErrorNotice message={error} />
      ) : loading && types.length === 0 ? (
        <p className="muted">Loading...</p>
      ) : tab === "entities" ? (
        <EntitiesTab
          types={types}
          groups={groups}
          connectionId={connectionId}
          onDeleted={(ids) => setTypes((current) => current.filter((type) => !ids.includes(type.entity_type_id)))}
        />
      ) : tab === "groups" ? (
        <GroupsTab
          groups={groups}
          types={types}
          connectionId={connectionId}
          onChanged={load}
          onUngrouped={(groupId) => {
            setGroups((current) => current.filter((group) => group.group_id !== groupId));
            setTypes((current) => current.map((type) => (type.group_id === groupId ? { ...type, group_id: null } : type)));
          }}
        />
      ) : tab === "database" ? (
        <DatabaseTab />
      ) : tab === "schema" ? (
        <SchemaTab />
      ) : (
        <p className="muted">Backups and seed data are not part of this build yet.</p>
      )}
    </PageContainer>
  );
}
