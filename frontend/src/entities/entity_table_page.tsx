import { useCallback, useEffect, useMemo, useState } from "react";
import { Link, useParams, useSearchParams } from "react-router";
import { errorMessage } from "../api/client";
import { ConfirmDialog } from "../frame/components/dialogs";
import { PageContainer } from "../frame/components/page_container";
import { useDocumentTitle } from "../frame/pages/title";
import { CellEditor } from "./cell_editor";
import { ErrorBanner, type PageError, pageError } from "./error_banner";
import {
  DEFAULT_SORT,
  bulkDeleteTexts,
  PAGE_SIZES,
  type SortState,
  nextSort,
  pageOf,
  readPageSize,
  searchByName,
  sortOptions,
  sortRows,
  storageKeyOf,
  toggleSelection,
} from "./collection";
import { entityApi } from "./entity_api";
import { type EntityRow, type EntityType, fieldLabel, titleField, withDistinctFields } from "./entity_model";
import { CopyPromptButton } from "./copy_prompt_button";
import { FieldsPanel } from "./fields_panel";
import { entityTypePrompt } from "./mcp_prompts";
import { FilterBar } from "./filter_bar";
import { formatDate, isFieldVisible } from "./field_values";
import { type FilterGroup, emptyTree, filterRows, parseFilterParameter } from "./filter_tree";

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function EntityTablePage() {
  const { typeId = "" } = useParams();
  const [searchParams] = useSearchParams();
  const connectionId = searchParams.get("conn") ?? undefined;
  const filterParameter = searchParams.get("filter");
  useDocumentTitle("Entity");

  const [type, setType] = useState<EntityType | null>(null);
  const [rows, setRows] = useState<EntityRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [error, setError] = useState<PageError | null>(null);
  const [tree, setTree] = useState<FilterGroup>(emptyTree());
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<SortState>(DEFAULT_SORT);
  const [page, setPage] = useState(1);
  const storageKey = storageKeyOf(typeId);
  const [pageSize, setPageSize] = useState(() => readPageSize(readStored(`${storageKey}-pageSize`)));
  const [deleting, setDeleting] = useState<EntityRow | null>(null);
  const [editingFields, setEditingFields] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [lastClicked, setLastClicked] = useState<string | null>(null);
  const [confirmBulkDelete, setConfirmBulkDelete] = useState(false);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const [loadedType, loadedRows] = await Promise.all([
        entityApi.getType(typeId, connectionId),
        entityApi.listRows(typeId, connectionId),
      ]);
      setType(withDistinctFields(loadedType));
      setRows(loadedRows);
      setLoadError(null);
    } catch (failure) {
      setLoadError(errorMessage(failure, "load"));
    } finally {
      setLoading(false);
    }
  }, [typeId, connectionId]);

  useEffect(() => {
    setTree(parseFilterParameter(filterParameter) ?? emptyTree());
    setSelected(new Set());
    setLastClicked(null);
    setPageSize(readPageSize(readStored(`${storageKeyOf(typeId)}-pageSize`)));
    void load();
  }, [load, typeId, filterParameter]);

  const fields = useMemo(() => type?.field_definitions ?? [], [type]);
  const title = titleField(fields);
  const columns = fields.filter((field) => !field.auto_id && field !== title);
  const options = useMemo(() => sortOptions(fields), [fields]);
  const shown = useMemo(
    () => sortRows(searchByName(filterRows(rows, tree, fields), fields, query), sort, options),
    [rows, tree, fields, query, sort, options],
  );
  const slice = pageOf(shown, page, pageSize);
  const plural = `${(type?.name ?? "row").toLowerCase()}s`;

  useEffect(() => setPage(1), [pageSize, shown.length]);

  const saveCell = async (row: EntityRow, name: string, value: unknown) => {
    try {
      const saved = await entityApi.updateRow(row, { [name]: value }, connectionId);
      setRows((current) => current.map((each) => (each.row_id === saved.row_id ? saved : each)));
      setError(null);
    } catch (failure) {
      setError(pageError(failure, `update ${type?.name.toLowerCase() ?? "row"}`));
    }
  };

  const deleteRow = async (row: EntityRow) => {
    setDeleting(null);
    try {
      await entityApi.deleteRow(row.row_id, connectionId);
      setRows((current) => current.filter((each) => each.row_id !== row.row_id));
    } catch (failure) {
      setError(pageError(failure, "delete row"));
    }
  };

  const bulkDelete = async () => {
    setConfirmBulkDelete(false);
    const ids = [...selected];
    const outcomes = await Promise.allSettled(ids.map((id) => entityApi.deleteRow(id, connectionId)));
    const deleted = new Set(ids.filter((_, index) => outcomes[index].status === "fulfilled"));
    setRows((current) => current.filter((each) => !deleted.has(each.row_id)));
    setSelected(new Set(ids.filter((id) => !deleted.has(id))));
    const failure = outcomes.find((outcome): outcome is PromiseRejectedResult => outcome.status === "rejected");
    if (failure) setError({ message: `Bulk delete failed: ${errorMessage(failure.reason, "delete row")}`, isConflict: false });
  };

  const sortHeader = (key: string, label: string) => {
    const sortable = options.some((option) => option.key === key);
    if (!sortable) return label;
    const mark = sort.key === key ? (sort.direction === "asc" ? " ▲" : " ▼") : "";
    return (
      <button type="button" className="link-button" onClick={() => setSort(nextSort(sort, key, options))}>
        {label}
        {mark}
      </button>
    );
  };

  if (loadError && !type)
    return (
      <PageContainer width="full">
        <p role="alert" className="error-notice">
          {loadError}
        </p>
        <p>Entity type not found.</p>
        <Link to="/library">Back to Library</Link>
      </PageContainer>
    );

  return (
    <PageContainer width="full">
      <nav className="breadcrumb">
        <Link to="/data">← Dashboard</Link> / <Link to="/library">Library</Link> / {type?.name ?? "Loading..."}
      </nav>
      <h1>{type?.name ?? "Loading..."}</h1>
      {type && <p className="muted">{type.description || `Manage your ${type.name.toLowerCase()} data.`}</p>}
      <div className="toolbar">
        <Link to={`/entities/${encodeURIComponent(typeId)}/new${connectionId ? `?conn=${encodeURIComponent(connectionId)}` : ""}`}>+ New Row</Link>
        <button type="button" onClick={() => setEditingFields(!editingFields)} disabled={!type}>
          {editingFields ? "Close fields" : "Edit fields"}
        </button>
        {type && (
          <CopyPromptButton label="Copy MCP Prompt" text={() => entityTypePrompt(type)} onError={(message) => setError({ message, isConflict: false })} />
        )}
      </div>
      <ErrorBanner error={error} onReload={() => void load().then(() => setError(null))} onDismiss={() => setError(null)} />
      {editingFields && type && (
        <FieldsPanel
          type={type}
          rows={rows}
          connectionId={connectionId}
          onSaved={() => {
            setEditingFields(false);
            void load();
          }}
        />
      )}
      {loading && !type ? (
        <p>Loading...</p>
      ) : (
        <section aria-label="Rows">
          <FilterBar tree={tree} fields={fields} rows={rows} onChange={setTree} />
          <label className="search-box">
            Filter{" "}
            <input type="search" placeholder="Search by name..." value={query} onChange={(event) => setQuery(event.target.value)} />
            {query && (
              <button type="button" onClick={() => setQuery("")}>
                clear
              </button>
            )}
          </label>
          <p className="muted">
            Showing {shown.length} of {rows.length} {plural}
          </p>
          <div className="toolbar">
            <button type="button" onClick={() => setSelected(new Set(shown.map((row) => row.row_id)))}>
              Select all {shown.length}
            </button>
            {selected.size > 0 && (
              <>
                <span>{selected.size} selected</span>
                <button type="button" onClick={() => setSelected(new Set())}>
                  Deselect
                </button>
                <button type="button" className="button-danger" onClick={() => setConfirmBulkDelete(true)}>
                  Delete
                </button>
              </>
            )}
          </div>
          <div className="table-scroll">
            <table className="entity-table">
              <thead>
                <tr>
                  <th>
                    <span className="visually-hidden">Select</span>
                  </th>
                  <th>{sortHeader("__name__", "Name")}</th>
                  {columns.map((field) => (
                    <th key={field.name}>{sortHeader(field.name, fieldLabel(field.name))}</th>
                  ))}
                  <th>{sortHeader("created_at", "Created")}</th>
                  <th>
                    <span className="visually-hidden">Actions</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {slice.items.map((row) => (
                  <tr key={row.row_id} data-row-id={row.row_id}>
                    <td>
                      <input
                        type="checkbox"
                        aria-label="Select row"
                        checked={selected.has(row.row_id)}
                        onChange={() => undefined}
                        onClick={(event) => {
                          const ids = shown.map((each) => each.row_id);
                          setSelected(toggleSelection(selected, ids, row.row_id, event.shiftKey, lastClicked));
                          setLastClicked(row.row_id);
                        }}
                      />
                    </td>
                    <td className="name-cell">
                      {title ? (
                        <CellEditor
                          field={title}
                          value={row.data[title.name]}
                          label={fieldLabel(title.name)}
                          placeholder="Untitled"
                          onSave={(value) => saveCell(row, title.name, value)}
                        />
                      ) : (
                        row.row_id.slice(0, 8)
                      )}
                    </td>
                    {columns.map((field) => (
                      <td key={field.name} data-field={field.name}>
                        {isFieldVisible(field, row.data) && (
                          <CellEditor
                            field={field}
                            value={field.default_column === "created_at" ? row.created_at : field.default_column === "updated_at" ? row.updated_at : row.data[field.name]}
                            label={fieldLabel(field.name)}
                            onSave={(value) => saveCell(row, field.name, value)}
                          />
                        )}
                      </td>
                    ))}
                    <td>{formatDate(row.created_at)}</td>
                    <td className="row-actions">
                      <Link
                        to={`/entities/${encodeURIComponent(typeId)}/${encodeURIComponent(row.row_id)}${connectionId ? `?conn=${encodeURIComponent(connectionId)}` : ""}`}
                        title="Open detail page"
                        aria-label="Open detail page"
                      >
                        ↗
                      </Link>
                      <button type="button" title="Delete row" aria-label="Delete row" onClick={() => setDeleting(row)}>
                        🗑
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <div className="pager">
            <label>
              Rows per page:{" "}
              <select
                value={pageSize}
                onChange={(event) => {
                  const size = Number(event.target.value);
                  setPageSize(size);
                  try {
                    localStorage.setItem(`${storageKey}-pageSize`, JSON.stringify(size));
                  } catch {
                    // A page without storage keeps the size for this visit.
                  }
                }}
              >
                {PAGE_SIZES.map((size) => (
                  <option key={size} value={size}>
                    {size === 0 ? "All" : size}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" disabled={slice.page <= 1} onClick={() => setPage(slice.page - 1)}>
              Prev
            </button>
            <span className="page-range">
              {slice.first}–{slice.last} of {shown.length}
            </span>
            <button type="button" disabled={slice.page >= slice.pageCount} onClick={() => setPage(slice.page + 1)}>
              Next
            </button>
          </div>
        </section>
      )}
      <ConfirmDialog
        open={confirmBulkDelete}
        title={bulkDeleteTexts(selected.size).title}
        message={bulkDeleteTexts(selected.size).message}
        confirmLabel="Delete"
        variant="danger"
        onConfirm={() => void bulkDelete()}
        onCancel={() => setConfirmBulkDelete(false)}
      />
      <ConfirmDialog
        open={deleting !== null}
        title="Delete Row"
        message="Delete this row? This action cannot be undone."
        confirmLabel="Delete"
        variant="danger"
        onConfirm={() => deleting && void deleteRow(deleting)}
        onCancel={() => setDeleting(null)}
      />
    </PageContainer>
  );
}
