// Saved views of a collection and the bookmarked position in them: the
// configuration a view stores, how a stored one is read back, and the
// calls behind both.
import { api } from "../api/client";
import { PAGE_SIZES, DEFAULT_PAGE_SIZE, type SortState } from "./collection";
import { type FilterCondition, type FilterGroup, conditionsOf, emptyTree } from "./filter_tree";

export type ViewMode = "board" | "table" | "tree" | "calendar";
const VIEW_MODES: ViewMode[] = ["board", "table", "tree", "calendar"];

export interface ViewConfig {
  viewMode: ViewMode;
  groupBy: string;
  subGroupBy: string;
  sortBy: string;
  sortDir: "asc" | "desc";
  hiddenColumns: string[];
  hiddenCardFields: string[];
  nameFilter: string;
  filters: FilterCondition[];
  filterTree: FilterGroup;
  pageSize: number;
  columnWidths?: Record<string, number>;
  columnOrder?: string[];
}

export interface SavedView {
  view_id: string;
  context_key: string;
  name: string;
  config: unknown;
  is_default: boolean;
}

export interface Bookmark {
  context_key: string;
  view_id: string | null;
  row_id: string;
}

// What the page shows right now, in the terms a view stores.
export interface CollectionState {
  viewMode: ViewMode;
  groupBy: string;
  subGroupBy: string;
  sort: SortState;
  hiddenColumns: string[];
  hiddenCardFields: string[];
  nameFilter: string;
  tree: FilterGroup;
  pageSize: number;
  columnWidths: Record<string, number>;
  columnOrder: string[];
}

export function buildViewConfig(state: CollectionState): ViewConfig {
  return {
    viewMode: state.viewMode,
    groupBy: state.groupBy,
    subGroupBy: state.subGroupBy,
    sortBy: state.sort.key,
    sortDir: state.sort.direction,
    hiddenColumns: state.hiddenColumns,
    hiddenCardFields: state.hiddenCardFields,
    nameFilter: state.nameFilter,
    filters: conditionsOf(state.tree),
    filterTree: state.tree,
    pageSize: state.pageSize,
    // Empty maps are left out so an untouched table stores no layout.
    ...(Object.keys(state.columnWidths).length ? { columnWidths: state.columnWidths } : {}),
    ...(state.columnOrder.length ? { columnOrder: state.columnOrder } : {}),
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function strings(value: unknown): string[] | undefined {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : undefined;
}

function isCondition(value: unknown): value is FilterCondition {
  return isObject(value) && value.type === "condition" && typeof value.field === "string" && typeof value.operator === "string";
}

function isTree(value: unknown): value is FilterGroup {
  return (
    isObject(value) &&
    value.type === "group" &&
    (value.logic === "and" || value.logic === "or") &&
    Array.isArray(value.children) &&
    value.children.every((child) => isCondition(child) || isTree(child))
  );
}

// Applying a stored configuration sets every part of it; what the view does
// not hold (or holds in a form this page cannot read) falls back to the
// defaults, so nothing of the previous view leaks into this one. A stored
// tree is preferred over the flat list.
export function readViewConfig(config: unknown, current: CollectionState): CollectionState {
  const stored = isObject(config) ? config : {};
  const flat = Array.isArray(stored.filters) ? stored.filters.filter(isCondition) : [];
  const tree = isTree(stored.filterTree)
    ? stored.filterTree
    : flat.length
      ? { ...emptyTree(), children: flat }
      : emptyTree();
  const widths: Record<string, number> = {};
  if (isObject(stored.columnWidths))
    for (const [key, width] of Object.entries(stored.columnWidths))
      if (typeof width === "number" && Number.isFinite(width) && width > 0) widths[key] = width;
  return {
    viewMode: VIEW_MODES.includes(stored.viewMode as ViewMode) ? (stored.viewMode as ViewMode) : current.viewMode,
    groupBy: typeof stored.groupBy === "string" ? stored.groupBy : current.groupBy,
    subGroupBy: typeof stored.subGroupBy === "string" ? stored.subGroupBy : "none",
    sort: {
      key: typeof stored.sortBy === "string" ? stored.sortBy : "created_at",
      direction: stored.sortDir === "asc" ? "asc" : "desc",
    },
    hiddenColumns: strings(stored.hiddenColumns) ?? [],
    hiddenCardFields: strings(stored.hiddenCardFields) ?? [],
    nameFilter: typeof stored.nameFilter === "string" ? stored.nameFilter : "",
    tree,
    pageSize: typeof stored.pageSize === "number" && PAGE_SIZES.includes(stored.pageSize) ? stored.pageSize : DEFAULT_PAGE_SIZE,
    columnWidths: widths,
    columnOrder: strings(stored.columnOrder) ?? [],
  };
}

// The view that the first load of a collection applies by itself.
export function defaultViewToApply(views: SavedView[], showsSpecificView: boolean): SavedView | null {
  if (showsSpecificView) return null;
  return views.find((view) => view.is_default) ?? null;
}

// Setting a default clears the flag on the others in the list; the backend
// does the same on its side.
export function withDefaultFlag(views: SavedView[], viewId: string, isDefault: boolean): SavedView[] {
  return views.map((view) =>
    view.view_id === viewId ? { ...view, is_default: isDefault } : isDefault ? { ...view, is_default: false } : view,
  );
}

// The first row whose top is at or below the top of the scroll area (one
// pixel of tolerance for fractional layout).
export function firstVisibleRow(rowTops: { id: string; top: number }[], areaTop: number): string | null {
  return rowTops.find((row) => row.top >= areaTop - 1)?.id ?? null;
}

// The page (1-based) that shows a row, or null when the row is not shown.
export function pageHoldingRow(orderedIds: string[], rowId: string, pageSize: number): number | null {
  const index = orderedIds.indexOf(rowId);
  if (index < 0) return null;
  return pageSize > 0 ? Math.floor(index / pageSize) + 1 : 1;
}

const VIEWS = "/orchestration/views";
const BOOKMARKS = "/orchestration/bookmarks";

function bookmarkQuery(contextKey: string, viewId: string | null): string {
  const query = new URLSearchParams({ context_key: contextKey });
  if (viewId) query.set("view_id", viewId);
  return query.toString();
}

export const savedViewApi = {
  list: async (contextKey: string) =>
    (await api.get<{ data: SavedView[] }>(`${VIEWS}?${new URLSearchParams({ context_key: contextKey })}`)).data ?? [],
  get: (viewId: string) => api.get<SavedView>(`${VIEWS}/${encodeURIComponent(viewId)}`),
  create: (contextKey: string, name: string, config: ViewConfig, isDefault: boolean) =>
    api.post<SavedView>(VIEWS, { context_key: contextKey, name, config, is_default: isDefault }),
  update: (viewId: string, patch: { name?: string; config?: ViewConfig; is_default?: boolean }) =>
    api.patch<SavedView>(`${VIEWS}/${encodeURIComponent(viewId)}`, patch),
  remove: (viewId: string) => api.delete<void>(`${VIEWS}/${encodeURIComponent(viewId)}`),
  getBookmark: (contextKey: string, viewId: string | null) =>
    api.get<Bookmark | null>(`${BOOKMARKS}?${bookmarkQuery(contextKey, viewId)}`),
  putBookmark: (contextKey: string, viewId: string | null, rowId: string) =>
    api.put<Bookmark>(BOOKMARKS, { context_key: contextKey, view_id: viewId, row_id: rowId }),
  clearBookmark: (contextKey: string, viewId: string | null) =>
    api.delete<void>(`${BOOKMARKS}?${bookmarkQuery(contextKey, viewId)}`),
};
