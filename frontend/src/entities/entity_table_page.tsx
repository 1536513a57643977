import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Link, useNavigate, useParams, useSearchParams } from "react-router";
import { ApiClientError, errorMessage } from "../api/client";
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
import { type EntityRow, type EntityType, fieldLabel, isReference, titleField, withDistinctFields } from "./entity_model";
import { CopyPromptButton } from "./copy_prompt_button";
import { FieldsPanel } from "./fields_panel";
import { entityTypePrompt } from "./mcp_prompts";
import { FilterBar } from "./filter_bar";
import { formatDate, isFieldVisible } from "./field_values";
import { type FilterGroup, emptyTree, filterRows, parseFilterParameter } from "./filter_tree";
import {
  type CollectionState,
  type SavedView,
  buildViewConfig,
  firstVisibleRow,
  pageHoldingRow,
  readViewConfig,
  savedViewApi,
} from "./saved_views";
import { ViewSwitcher } from "./view_switcher";
import { CREATED_GROUP, defaultGroupBy, dropValue, groupByOptions } from "./board";
import { BoardView } from "./board_view";
import { RowHistoryPanel } from "./row_history_panel";
import { ConfidenceDialog, MetadataBadge } from "./confidence_dialog";
import { confidenceApi, confidenceToSend, metadataOf } from "./cell_metadata";
import type { ViewMode } from "./saved_views";
import { BulkUpdateBar } from "./bulk_update";
import { ReferenceLabelsContext } from "./ref_picker";
import { useReferenceData } from "./reference_data";
import { ColumnsPicker, readHiddenColumns, storeHiddenColumns } from "./columns_picker";
import {
  type DateFormat,
  NAME_COLUMN,
  SELECT_COLUMN_WIDTH,
  columnWidth,
  frozenOffsets,
  readColumnWidths,
  readDateFormats,
  readFrozenColumn,
  storeColumnWidths,
  storeDateFormats,
  storeFrozenColumn,
} from "./column_layout";
import { ColumnHeader, frozenStyle } from "./column_header";

const NOTICE_SHOWN_MS = 2000;

// The type's own mode, else the user's default. Without either the table
// shows: the board does not yet carry everything the table does.
function initialViewMode(type: EntityType | null): ViewMode {
  const mode = type?.default_view_mode ?? readStored("orvel-default-view-mode");
  return mode === "board" ? "board" : "table";
}

function viewLoadError(failure: unknown): string {
  if (failure instanceof ApiClientError && failure.status === 404) return "View not found. It may have been deleted.";
  return `Failed to load view: ${failure instanceof Error ? failure.message : "Unknown error"}`;
}

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function EntityTablePage() {
  const { typeId = "", viewId } = useParams();
  const [searchParams] = useSearchParams();
  const navigate = useNavigate();
  const connectionId = searchParams.get("conn") ?? undefined;
  const filterParameter = searchParams.get("filter");
  const [view, setView] = useState<SavedView | null>(null);
  const [viewError, setViewError] = useState<string | null>(null);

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
  const [hiddenColumns, setHiddenColumns] = useState<string[]>(() => readHiddenColumns(storageKey));
  const [columnWidths, setColumnWidths] = useState<Record<string, number>>(() => readColumnWidths(storageKey));
  const [frozenColumn, setFrozenColumn] = useState<string | null>(() => readFrozenColumn(storageKey));
  const [viewMode, setViewMode] = useState<ViewMode | null>(null);
  const [groupBy, setGroupBy] = useState<string | null>(null);
  const [dateFormats, setDateFormats] = useState<Record<string, DateFormat>>(() => readDateFormats(storageKey));
  const [historyRowId, setHistoryRowId] = useState<string | null>(null);
  const [showsMetadata, setShowsMetadata] = useState(() => readStored(`${storageKey}-metadata`) === "true");
  const [confidenceCell, setConfidenceCell] = useState<{ rowId: string; field: string } | null>(null);
  // The view whose configuration shows: the page's own view, or the default
  // that the first load applied.
  const [appliedViewId, setAppliedViewId] = useState<string | null>(null);
  const activeViewId = viewId ?? appliedViewId;
  const [bookmarkRowId, setBookmarkRowId] = useState<string | null>(null);
  const [bookmarkNotice, setBookmarkNotice] = useState<string | null>(null);
  const [viewNotice, setViewNotice] = useState<string | null>(null);
  // Set when the page should bring the bookmarked row into sight once it is there.
  const jumpPending = useRef(false);
  const [scrollTarget, setScrollTarget] = useState<string | null>(null);
  const scrollArea = useRef<HTMLDivElement>(null);
  useDocumentTitle(viewId ? `${view?.name ?? "View"} - ${type?.name ?? "Entity"}` : "Entity");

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
    setHiddenColumns(readHiddenColumns(storageKeyOf(typeId)));
    setViewMode(null);
    setGroupBy(null);
    setShowsMetadata(readStored(`${storageKeyOf(typeId)}-metadata`) === "true");
    setColumnWidths(readColumnWidths(storageKeyOf(typeId)));
    setFrozenColumn(readFrozenColumn(storageKeyOf(typeId)));
    setDateFormats(readDateFormats(storageKeyOf(typeId)));
    void load();
  }, [load, typeId, filterParameter]);

  useEffect(() => {
    if (!viewId) return;
    let stale = false;
    setView(null);
    setViewError(null);
    savedViewApi
      .get(viewId)
      .then((loaded) => {
        if (stale) return;
        setView(loaded);
        applyState(readViewConfig(loaded.config, currentState()));
      })
      .catch((failure: unknown) => {
        if (!stale) setViewError(viewLoadError(failure));
      });
    return () => {
      stale = true;
    };
    // The view is read once per id; the state it is applied over is the
    // one of that moment.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [viewId]);

  const fields = useMemo(() => type?.field_definitions ?? [], [type]);
  const references = useReferenceData(type, connectionId, true);
  const { labelOf } = references;
  const title = titleField(fields);
  const allColumns = fields.filter((field) => !field.auto_id && field !== title);
  const columns = allColumns.filter((field) => !hiddenColumns.includes(field.name));
  const options = useMemo(() => sortOptions(fields), [fields]);
  const shown = useMemo(
    () => sortRows(searchByName(filterRows(rows, tree, fields, (field, value) => labelOf(field, String(value))), fields, query), sort, options),
    [rows, tree, fields, query, sort, options, labelOf],
  );
  const slice = pageOf(shown, page, pageSize);
  const plural = `${(type?.name ?? "row").toLowerCase()}s`;

  useEffect(() => setPage(1), [pageSize, shown.length]);

  const currentState = (): CollectionState => ({
    viewMode: shownMode,
    groupBy: shownGroupBy,
    subGroupBy: "none",
    sort,
    hiddenColumns,
    hiddenCardFields: [],
    nameFilter: query,
    tree,
    pageSize,
    columnWidths,
    columnOrder: [],
  });
  const applyState = (state: CollectionState) => {
    setSort(state.sort);
    setHiddenColumns(state.hiddenColumns);
    // Modes this page cannot draw yet fall back to the table.
    setViewMode(state.viewMode === "board" ? "board" : "table");
    setGroupBy(state.groupBy);
    if (Object.keys(state.columnWidths).length) setColumnWidths(state.columnWidths);
    setQuery(state.nameFilter);
    setTree(state.tree);
    setPageSize(state.pageSize);
    setPage(1);
  };
  const applyView = (saved: SavedView, automatic: boolean) => {
    if (automatic) {
      applyState(readViewConfig(saved.config, currentState()));
      setAppliedViewId(saved.view_id);
    } else {
      navigate(`/entities/${encodeURIComponent(typeId)}/view/${encodeURIComponent(saved.view_id)}${connectionId ? `?conn=${encodeURIComponent(connectionId)}` : ""}`);
    }
  };
  const clearActiveView = () => {
    setAppliedViewId(null);
    if (viewId) navigate(`/entities/${encodeURIComponent(typeId)}${connectionId ? `?conn=${encodeURIComponent(connectionId)}` : ""}`);
  };
  const updateView = async () => {
    if (!viewId) return;
    try {
      setView(await savedViewApi.update(viewId, { config: buildViewConfig(currentState()) }));
      setViewNotice("Saved!");
      setTimeout(() => setViewNotice(null), NOTICE_SHOWN_MS);
    } catch (failure) {
      setError(pageError(failure, "update view"));
    }
  };

  // The bookmark of the collection and view, fetched when either changes;
  // a failed fetch just leaves no bookmark.
  useEffect(() => {
    let stale = false;
    setBookmarkRowId(null);
    savedViewApi
      .getBookmark(storageKey, activeViewId)
      .then((bookmark) => {
        if (stale || !bookmark) return;
        setBookmarkRowId(bookmark.row_id);
        jumpPending.current = true;
      })
      .catch(() => undefined);
    return () => {
      stale = true;
    };
  }, [storageKey, activeViewId]);

  const jumpTo = useCallback(
    (rowId: string) => {
      const target = pageHoldingRow(
        shown.map((row) => row.row_id),
        rowId,
        pageSize,
      );
      if (target === null) return false;
      setPage(target);
      setScrollTarget(rowId);
      return true;
    },
    [shown, pageSize],
  );
  // The jump waits for the rows and the view's configuration, which would
  // otherwise move the row again.
  const isSettled = !loading && (!viewId || view !== null);
  useEffect(() => {
    if (isSettled && jumpPending.current && bookmarkRowId && jumpTo(bookmarkRowId)) jumpPending.current = false;
  }, [isSettled, bookmarkRowId, jumpTo]);
  useEffect(() => {
    const area = scrollArea.current;
    const row = scrollTarget ? area?.querySelector(`tr[data-row-id="${CSS.escape(scrollTarget)}"]`) : null;
    if (!area || !row) return;
    area.scrollTop += row.getBoundingClientRect().top - area.getBoundingClientRect().top;
    setScrollTarget(null);
  });

  const flashBookmarkNotice = (text: string) => {
    setBookmarkNotice(text);
    setTimeout(() => setBookmarkNotice((current) => (current === text ? null : current)), 4000);
  };
  const bookmarkPosition = async () => {
    const area = scrollArea.current;
    if (!area) return;
    const top = area.getBoundingClientRect().top;
    const rowTops = [...area.querySelectorAll<HTMLElement>("tbody tr[data-row-id]")].map((row) => ({
      id: row.dataset.rowId ?? "",
      top: row.getBoundingClientRect().top,
    }));
    const rowId = firstVisibleRow(rowTops, top);
    if (!rowId) return;
    try {
      await savedViewApi.putBookmark(storageKey, activeViewId, rowId);
      setBookmarkRowId(rowId);
    } catch (failure) {
      flashBookmarkNotice(errorMessage(failure, "save bookmark").replace(/^Failed to save bookmark$/, "Could not save bookmark"));
    }
  };
  const clearBookmark = async () => {
    try {
      await savedViewApi.clearBookmark(storageKey, activeViewId);
      setBookmarkRowId(null);
    } catch (failure) {
      flashBookmarkNotice(errorMessage(failure, "clear bookmark").replace(/^Failed to clear bookmark$/, "Could not clear bookmark"));
    }
  };

  const saveCell = async (row: EntityRow, name: string, value: unknown) => {
    try {
      const saved = await entityApi.updateRow(row, { [name]: value }, connectionId);
      setRows((current) => current.map((each) => (each.row_id === saved.row_id ? saved : each)));
      setError(null);
    } catch (failure) {
      setError(pageError(failure, `update ${type?.name.toLowerCase() ?? "row"}`));
      return;
    }
    const field = fields.find((each) => each.name === name);
    if (field && isReference(field))
      await references.syncLinks(row.row_id, field, value).catch((failure: unknown) => setError(pageError(failure, "sync reference links")));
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

  const saveConfidence = async (rowId: string, name: string, percent: number | null) => {
    setConfidenceCell(null);
    try {
      const saved = await confidenceApi.set(rowId, name, confidenceToSend(percent), connectionId);
      setRows((current) =>
        current.map((each) =>
          each.row_id === rowId ? { ...each, field_metadata: saved.field_metadata ?? {}, updated_at: saved.updated_at ?? each.updated_at } : each,
        ),
      );
    } catch (failure) {
      setError(pageError(failure, "set confidence"));
    }
  };
  const toggleMetadata = () => {
    const next = !showsMetadata;
    setShowsMetadata(next);
    try {
      localStorage.setItem(`${storageKey}-metadata`, next ? "true" : "false");
    } catch {
      // Kept for this visit only.
    }
  };

  // One PATCH per selected row, all at once; the rows that saved take their
  // answers, the others stay as they were.
  const bulkUpdate = async (name: string, value: unknown) => {
    const targets = rows.filter((row) => selected.has(row.row_id));
    const outcomes = await Promise.allSettled(targets.map((row) => entityApi.updateRow(row, { [name]: value }, connectionId)));
    const saved = new Map<string, EntityRow>();
    for (const outcome of outcomes) if (outcome.status === "fulfilled") saved.set(outcome.value.row_id, outcome.value);
    setRows((current) => current.map((each) => saved.get(each.row_id) ?? each));
    const failure = outcomes.find((outcome): outcome is PromiseRejectedResult => outcome.status === "rejected");
    if (failure) setError({ message: `Bulk update failed: ${errorMessage(failure.reason, "update row")}`, isConflict: false });
  };

  const groupOptions = useMemo(() => groupByOptions(fields), [fields]);
  const shownMode: ViewMode = viewMode ?? initialViewMode(type);
  const groupOption = groupOptions.find((option) => option.key === groupBy) ?? groupOptions.find((option) => option.key === defaultGroupBy(groupOptions));
  const shownGroupBy = groupOption?.key ?? CREATED_GROUP;
  const rowPath = (row: EntityRow) =>
    `/entities/${encodeURIComponent(typeId)}/${encodeURIComponent(row.row_id)}${connectionId ? `?conn=${encodeURIComponent(connectionId)}` : ""}`;

  const columnKeys = [...columns.map((field) => field.name), "__created__"];
  const offsets = frozenOffsets(columnKeys, columnWidths, frozenColumn);
  const cellStyle = (key: string) => frozenStyle(key === "__select__" ? SELECT_COLUMN_WIDTH : columnWidth(columnWidths, key), offsets.get(key), key === frozenColumn);
  const header = (key: string, label: string, isDate: boolean) => (
    <ColumnHeader
      key={key}
      columnKey={key}
      label={label}
      width={columnWidth(columnWidths, key)}
      left={offsets.get(key)}
      isLastFrozen={key === frozenColumn}
      dateFormat={isDate ? dateFormats[key] ?? "auto" : undefined}
      onDateFormat={
        isDate
          ? (format) => {
              const next = { ...dateFormats, [key]: format };
              setDateFormats(next);
              storeDateFormats(storageKey, next);
            }
          : undefined
      }
      onFreeze={() => {
        const next = frozenColumn === key ? null : key;
        setFrozenColumn(next);
        storeFrozenColumn(storageKey, next);
      }}
      onResize={(width, done) => {
        const next = { ...columnWidths, [key]: width };
        setColumnWidths(next);
        if (done) storeColumnWidths(storageKey, next);
      }}
    >
      {sortHeader(key === "__created__" ? "created_at" : key, label)}
    </ColumnHeader>
  );
  const isDateField = (type: string) => type === "date" || type === "datetime";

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

  const listPath = `/entities/${encodeURIComponent(typeId)}${connectionId ? `?conn=${encodeURIComponent(connectionId)}` : ""}`;

  if (loadError && !type)
    return (
      <PageContainer width="full">
        <h1>{viewId ? "Saved View" : "Entity"}</h1>
        <p role="alert" className="error-notice">
          {loadError}
        </p>
        <p>Entity type not found.</p>
        <Link to="/library">Back to Library</Link>
      </PageContainer>
    );

  return (
    <PageContainer width="full">
      {viewId ? (
        <>
          <nav className="breadcrumb">
            <Link to={listPath}>Back to {type?.name ?? "entity list"}</Link> / <Link to={listPath}>All Views</Link> /{" "}
            <Link to={`/library/entity-types/${encodeURIComponent(typeId)}`}>Configure</Link>
          </nav>
          <h1>{view?.name ?? "Saved View"}</h1>
          {viewError && (
            <p role="alert" className="error-notice">
              {viewError}
            </p>
          )}
          <div className="toolbar">
            <button type="button" title="Update this saved view with the current settings" disabled={!view} onClick={() => void updateView()}>
              Update view
            </button>
            {viewNotice && <span role="status">{viewNotice}</span>}
          </div>
        </>
      ) : (
        <>
          <nav className="breadcrumb">
            <Link to="/data">← Dashboard</Link> / <Link to="/library">Library</Link> / {type?.name ?? "Loading..."}
          </nav>
          <h1>{type?.name ?? "Loading..."}</h1>
          {type && <p className="muted">{type.description || `Manage your ${type.name.toLowerCase()} data.`}</p>}
        </>
      )}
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
        <ReferenceLabelsContext.Provider value={references.labelOf}>
        <section aria-label="Rows">
          <div className="toolbar">
            <ViewSwitcher
              contextKey={storageKey}
              activeViewId={activeViewId}
              showsSpecificView={Boolean(viewId)}
              currentConfig={() => buildViewConfig(currentState())}
              onApply={applyView}
              onClearActive={clearActiveView}
            />
            <ColumnsPicker
              columns={allColumns.map((field) => ({ key: field.name, label: fieldLabel(field.name) }))}
              hidden={hiddenColumns}
              onChange={(next) => {
                setHiddenColumns(next);
                storeHiddenColumns(storageKey, next);
              }}
            />
            <button type="button" onClick={() => void bookmarkPosition()}>
              Bookmark position
            </button>
            <button type="button" aria-pressed={showsMetadata} title={showsMetadata ? "Hide cell metadata" : "Show cell metadata"} onClick={toggleMetadata}>
              Metadata
            </button>
            {bookmarkRowId && (
              <>
                <button type="button" onClick={() => jumpTo(bookmarkRowId)}>
                  Jump to bookmark
                </button>
                <button type="button" onClick={() => void clearBookmark()}>
                  Clear bookmark
                </button>
              </>
            )}
            {bookmarkNotice && (
              <span role="alert" className="error-notice">
                {bookmarkNotice}
              </span>
            )}
          </div>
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
          <div className="toolbar" role="group" aria-label="View mode">
            {(["board", "table"] as const).map((mode) => (
              <button key={mode} type="button" aria-pressed={shownMode === mode} onClick={() => setViewMode(mode)}>
                {mode === "board" ? "Board" : "Table"}
              </button>
            ))}
            {shownMode === "board" && (
              <label>
                Group by{" "}
                <select value={shownGroupBy} onChange={(event) => setGroupBy(event.target.value)}>
                  {groupOptions.map((option) => (
                    <option key={option.key} value={option.key}>
                      {option.label}
                    </option>
                  ))}
                </select>
              </label>
            )}
          </div>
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
                <BulkUpdateBar fields={fields} count={selected.size} onApply={bulkUpdate} />
                <button type="button" className="button-danger" onClick={() => setConfirmBulkDelete(true)}>
                  Delete
                </button>
              </>
            )}
          </div>
          {shownMode === "board" && groupOption ? (
            <BoardView
              rows={shown}
              fields={fields}
              option={groupOption}
              plural={plural}
              columnLabel={(key) => (groupOption.field && isReference(groupOption.field) ? references.labelOf(groupOption.field, key) : key)}
              rowPath={rowPath}
              onDrop={(row, key) => groupOption.field && void saveCell(row, groupOption.field.name, dropValue(groupOption, key))}
            />
          ) : (
          <>
          <div className="table-scroll" ref={scrollArea} style={{ maxHeight: "70vh", overflowY: "auto" }}>
            <table className="entity-table" style={{ tableLayout: "fixed", width: "max-content" }}>
              <thead>
                <tr>
                  <th style={cellStyle("__select__")}>
                    <span className="visually-hidden">Select</span>
                  </th>
                  {header(NAME_COLUMN, "Name", false)}
                  {columns.map((field) =>
                    header(field.name, fieldLabel(field.name), isDateField(field.field_type) || field.default_column === "created_at" || field.default_column === "updated_at"),
                  )}
                  {header("__created__", "Created", true)}
                  <th>
                    <span className="visually-hidden">Actions</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {slice.items.map((row) => (
                  <Fragment key={row.row_id}>
                  <tr
                    data-row-id={row.row_id}
                    data-bookmarked={row.row_id === bookmarkRowId ? "true" : undefined}
                    className={row.row_id === bookmarkRowId ? "bookmarked-row" : undefined}
                    style={row.row_id === bookmarkRowId ? { background: "var(--highlight, #fff7d6)" } : undefined}
                  >
                    <td style={cellStyle("__select__")}>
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
                    <td className="name-cell" style={cellStyle(NAME_COLUMN)}>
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
                      <td key={field.name} data-field={field.name} style={cellStyle(field.name)}>
                        {isFieldVisible(field, row.data) && (
                          <CellEditor
                            field={field}
                            value={
                              field.default_column === "created_at"
                                ? row.created_at
                                : field.default_column === "updated_at"
                                  ? row.updated_at
                                  : isReference(field)
                                    ? references.shownValue(row, field)
                                    : row.data[field.name]
                            }
                            excludeRowId={row.row_id}
                            connectionId={connectionId}
                            dateDisplay={dateFormats[field.name]}
                            label={fieldLabel(field.name)}
                            onSave={(value) => saveCell(row, field.name, value)}
                          />
                        )}
                        {showsMetadata &&
                          (metadataOf(row, field.name) ? (
                            <MetadataBadge metadata={metadataOf(row, field.name)!} onOpen={() => setConfidenceCell({ rowId: row.row_id, field: field.name })} />
                          ) : (
                            <button type="button" className="link-button" title="Set confidence" onClick={() => setConfidenceCell({ rowId: row.row_id, field: field.name })}>
                              + confidence
                            </button>
                          ))}
                        {confidenceCell?.rowId === row.row_id && confidenceCell.field === field.name && (
                          <ConfidenceDialog
                            label={fieldLabel(field.name)}
                            metadata={metadataOf(row, field.name)}
                            onSave={(percent) => void saveConfidence(row.row_id, field.name, percent)}
                            onCancel={() => setConfidenceCell(null)}
                          />
                        )}
                      </td>
                    ))}
                    <td data-field="__created__" style={cellStyle("__created__")}>
                      {formatDate(row.created_at, dateFormats.__created__)}
                    </td>
                    <td className="row-actions">
                      <Link
                        to={`/entities/${encodeURIComponent(typeId)}/${encodeURIComponent(row.row_id)}${connectionId ? `?conn=${encodeURIComponent(connectionId)}` : ""}`}
                        title="Open detail page"
                        aria-label="Open detail page"
                      >
                        ↗
                      </Link>
                      <button
                        type="button"
                        aria-expanded={historyRowId === row.row_id}
                        title={historyRowId === row.row_id ? "Hide history" : "Show history"}
                        aria-label={historyRowId === row.row_id ? "Hide history" : "Show history"}
                        onClick={() => setHistoryRowId(historyRowId === row.row_id ? null : row.row_id)}
                      >
                        ⟲
                      </button>
                      <button type="button" title="Delete row" aria-label="Delete row" onClick={() => setDeleting(row)}>
                        🗑
                      </button>
                    </td>
                  </tr>
                  {historyRowId === row.row_id && (
                    <tr className="row-history-line">
                      <td colSpan={columns.length + 4}>
                        <RowHistoryPanel rowId={row.row_id} connectionId={connectionId} />
                      </td>
                    </tr>
                  )}
                  </Fragment>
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
          </>
          )}
        </section>
        </ReferenceLabelsContext.Provider>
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
