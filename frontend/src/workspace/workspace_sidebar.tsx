import { useCallback, useEffect, useRef, useState, type MouseEvent, type PointerEvent } from "react";
import { Link, useLocation, useNavigate } from "react-router";
import { api, errorMessage } from "../api/client";
import { StorageKeys, readStorage, writeStorage } from "../api/storage_keys";
import { ConfirmDialog, PromptDialog } from "../frame/components/dialogs";
import { useFrameMode } from "../frame/mode";
import { useStore } from "../frame/stores/store";
import { ContextMenu, separator, type MenuItem } from "../files/context_menu";
import { FileTreePanel } from "../files/file_tree";
import { fileTree } from "../files/file_tree_model";
import { splitView } from "../files/split_view";
import { FileNameSearch } from "./file_name_search";
import {
  DEFAULT_CONNECTION_ID,
  buildTree,
  entityTypeIdOfPath,
  orderViews,
  outlineText,
  parseOutline,
  rowChildren,
  type ConnectionData,
  type OutlineView,
  type SidebarEntityType,
  type SidebarGroup,
  type SidebarNode,
  type SidebarRow,
} from "./sidebar_model";
import { sidebar } from "./sidebar_state";
import "./workspace.css";

interface Connection {
  id: string;
  name: string;
}

const options = (connectionId: string) => ({ connectionId });

async function readConnection(connection: Connection): Promise<ConnectionData> {
  try {
    const [groups, types] = await Promise.all([
      api.get<{ data: SidebarGroup[] }>("/orchestration/groups", options(connection.id)),
      api.get<{ data: SidebarEntityType[] }>("/orchestration/entity-types", options(connection.id)),
    ]);
    return { ...connection, groups: groups.data ?? [], types: types.data ?? [] };
  } catch {
    return { ...connection, groups: [], types: [] };
  }
}

function useEntityTree() {
  const [connections, setConnections] = useState<ConnectionData[]>([]);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [rows, setRows] = useState<Map<string, SidebarRow[]>>(new Map());
  const [loadingIds, setLoadingIds] = useState<Set<string>>(new Set());
  const [loaded, setLoaded] = useState(false);

  const reload = useCallback(async () => {
    let list: Connection[];
    try {
      const answer = await api.get<{ connections: Connection[] }>("/connections");
      list = answer.connections?.length ? answer.connections : [{ id: DEFAULT_CONNECTION_ID, name: "Default" }];
    } catch {
      list = [{ id: DEFAULT_CONNECTION_ID, name: "Default" }];
    }
    setConnections(await Promise.all(list.map(readConnection)));
    setRows(new Map());
    setLoaded(true);
  }, []);

  const loadRows = useCallback(
    async (connectionId: string, typeId: string) => {
      const key = `${connectionId}:${typeId}`;
      if (rows.has(key)) return;
      setLoadingIds((current) => new Set(current).add(key));
      const read = async (id: string) =>
        (await api.get<{ data: SidebarRow[] }>(`/orchestration/entity-types/${id}/rows`, options(connectionId))).data ?? [];
      try {
        const own = await read(typeId);
        const type = connections.find((c) => c.id === connectionId)?.types.find((t) => t.entity_type_id === typeId);
        const parentIds = (type?.field_definitions ?? [])
          .map((field) => field.reference_entity_type_id)
          .filter((id): id is string => !!id && id !== typeId);
        const extra = new Map<string, SidebarRow[]>();
        for (const id of new Set(parentIds)) {
          const parentKey = `${connectionId}:${id}`;
          if (!rows.has(parentKey)) extra.set(parentKey, await read(id).catch(() => []));
        }
        setRows((current) => new Map([...current, ...extra, [key, own]]));
      } catch {
        setRows((current) => new Map(current).set(key, []));
      } finally {
        setLoadingIds((current) => {
          const next = new Set(current);
          next.delete(key);
          return next;
        });
      }
    },
    [connections, rows],
  );

  const tree = (() => {
    const nodes = buildTree(connections, expanded);
    const fill = (list: SidebarNode[]): SidebarNode[] =>
      list.map((node) => {
        if (node.type !== "entity_type" || !node.entityTypeId) return { ...node, children: fill(node.children) };
        const data = connections.find((c) => c.id === node.connectionId);
        const type = data?.types.find((t) => t.entity_type_id === node.entityTypeId);
        const own = rows.get(`${node.connectionId}:${node.entityTypeId}`);
        if (!type || !own) return node;
        const children = rowChildren(
          type,
          own,
          node.connectionId,
          (id) => rows.get(`${node.connectionId}:${id}`),
          (id) => data?.types.find((t) => t.entity_type_id === id),
        );
        const restore = (kids: SidebarNode[]): SidebarNode[] =>
          kids.map((kid) => ({
            ...kid,
            expanded: expanded.has(kid.id) ? true : expanded.has(`!${kid.id}`) ? false : kid.expanded,
            children: restore(kid.children),
          }));
        return { ...node, children: restore(children) };
      });
    return fill(nodes);
  })();

  const toggle = (node: SidebarNode) => {
    const open = !node.expanded;
    setExpanded((current) => {
      const next = new Set(current);
      next.delete(node.id);
      next.delete(`!${node.id}`);
      if (open) next.add(node.id);
      else if (node.type === "subgroup" || node.type === "row") next.add(`!${node.id}`);
      return next;
    });
    if (open && node.type === "entity_type" && node.entityTypeId) void loadRows(node.connectionId, node.entityTypeId);
  };

  const reloadRows = (connectionId: string, typeId: string) => {
    setRows((current) => {
      const next = new Map(current);
      next.delete(`${connectionId}:${typeId}`);
      return next;
    });
  };

  return { tree, toggle, reload, loaded, loadingIds, reloadRows, loadRows, rows };
}

type EditDialog =
  | { kind: "new-group"; node: SidebarNode }
  | { kind: "rename"; node: SidebarNode }
  | { kind: "delete"; node: SidebarNode };

function EntityTreeNode(props: {
  node: SidebarNode;
  depth: number;
  loadingIds: Set<string>;
  onToggle: (node: SidebarNode) => void;
  onMenu: (event: MouseEvent, node: SidebarNode) => void;
}) {
  const { node, depth } = props;
  const navigate = useNavigate();
  const loading = node.type === "entity_type" && props.loadingIds.has(`${node.connectionId}:${node.entityTypeId}`);
  const expandable = node.type !== "row" || node.children.length > 0;
  return (
    <li role="treeitem" aria-expanded={expandable ? node.expanded : undefined} data-node-id={node.id}>
      <div
        className="sidebar-node"
        style={{ paddingLeft: depth * 12 + 4 }}
        onContextMenu={(event) => {
          if (node.type === "row") return;
          event.preventDefault();
          props.onMenu(event, node);
        }}
      >
        {expandable ? (
          <button
            type="button"
            className="tree-chevron"
            aria-label={loading ? "Loading" : node.expanded ? `Collapse ${node.label}` : `Expand ${node.label}`}
            onClick={() => props.onToggle(node)}
          >
            {loading ? "…" : node.expanded ? "▾" : "▸"}
          </button>
        ) : (
          <span className="tree-chevron" />
        )}
        {node.href ? (
          <a
            className="sidebar-link"
            href={node.href}
            onClick={(event) => {
              if (event.ctrlKey || event.metaKey) return;
              event.preventDefault();
              navigate(node.href!);
            }}
          >
            {node.label}
          </a>
        ) : (
          <span className="sidebar-link">{node.label}</span>
        )}
        {node.type === "entity_type" && node.entityTypeId && (
          <button
            type="button"
            className="sidebar-split"
            aria-label={`Open ${node.label} in secondary pane`}
            title={`Open ${node.label} in secondary pane`}
            onClick={() =>
              splitView.openInSplit({
                kind: "entity-table",
                typeId: node.entityTypeId!,
                ...(node.connectionId !== DEFAULT_CONNECTION_ID ? { connectionId: node.connectionId } : {}),
              })
            }
          >
            ⧉
          </button>
        )}
      </div>
      {node.expanded && node.children.length > 0 && (
        <ul role="group">
          {node.children.map((child) => (
            <EntityTreeNode key={child.id} {...props} node={child} depth={depth + 1} />
          ))}
        </ul>
      )}
    </li>
  );
}

function ViewsOutline(props: { typeId: string }) {
  const { typeId } = props;
  const [views, setViews] = useState<OutlineView[]>([]);
  const [order, setOrder] = useState<string[]>([]);
  const [open, setOpen] = useState(true);
  const [editing, setEditing] = useState<string | null>(null);
  const { search } = useLocation();

  useEffect(() => {
    let current = true;
    try {
      const stored = JSON.parse(readStorage(StorageKeys.viewOutlineOrder(typeId)) ?? "[]");
      setOrder(Array.isArray(stored) ? stored.filter((id) => typeof id === "string") : []);
    } catch {
      setOrder([]);
    }
    api
      .get<{ data: OutlineView[] }>(`/orchestration/views?context_key=${encodeURIComponent(`entity-${typeId}`)}`)
      .then((answer) => current && setViews(answer.data ?? []))
      .catch(() => current && setViews([]));
    return () => {
      current = false;
    };
    // A saved view changes the address's query; the list follows it.
  }, [typeId, search]);

  const ordered = orderViews(views, order);
  const save = () => {
    const ids = editing === null ? null : parseOutline(editing, views);
    if (ids) {
      writeStorage(StorageKeys.viewOutlineOrder(typeId), JSON.stringify(ids));
      setOrder(ids);
    }
    setEditing(null);
  };
  return (
    <section className="views-outline" aria-label="Views">
      <button type="button" className="views-heading" aria-expanded={open} onClick={() => setOpen(!open)}>
        Views
      </button>
      {open && editing === null && (
        <>
          {ordered.length === 0 ? (
            <p className="muted">No saved views.</p>
          ) : (
            <ul>
              {ordered.map((view) => (
                <li key={view.view_id}>
                  <Link to={`/entities/${typeId}/view/${view.view_id}`}>{view.name}</Link>
                </li>
              ))}
            </ul>
          )}
          {ordered.length > 1 && (
            <button type="button" onClick={() => setEditing(outlineText(ordered))}>
              Reorder
            </button>
          )}
        </>
      )}
      {open && editing !== null && (
        <div>
          <p className="muted">Reorder lines to change view order.</p>
          <textarea
            value={editing}
            rows={Math.max(3, ordered.length + 1)}
            onChange={(event) => setEditing(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Escape") setEditing(null);
              if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
                event.preventDefault();
                save();
              }
            }}
          />
          <button type="button" onClick={() => setEditing(null)}>
            Cancel
          </button>
          <button type="button" onClick={save}>
            Save
          </button>
        </div>
      )}
    </section>
  );
}

export function WorkspaceSidebar() {
  const state = useStore(sidebar);
  const mode = useFrameMode();
  const location = useLocation();
  const split = useStore(splitView);
  const { tree, toggle, reload, loaded, loadingIds, reloadRows, loadRows } = useEntityTree();
  const [menu, setMenu] = useState<{ x: number; y: number; node: SidebarNode } | null>(null);
  const [dialog, setDialog] = useState<EditDialog | null>(null);
  const [resizing, setResizing] = useState(false);
  const closeMenu = useCallback(() => setMenu(null), []);
  const filesAvailable = mode.isLocalMode;
  const typeId = entityTypeIdOfPath(location.pathname);
  const started = useRef(false);

  // The sidebar starts below the frame's header, whose height follows its
  // wrapped navigation.
  const [top, setTop] = useState<number | undefined>(undefined);
  useEffect(() => {
    const header = document.querySelector(".frame-header");
    if (!header) return;
    const measure = () => setTop(header.getBoundingClientRect().bottom);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(header);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void reload();
  }, [reload]);

  const menuItems = (node: SidebarNode): MenuItem[] => {
    const edit: MenuItem[] = [
      { kind: "item", label: "Rename", run: () => setDialog({ kind: "rename", node }) },
      { kind: "item", label: "Delete", danger: true, run: () => setDialog({ kind: "delete", node }) },
    ];
    if (node.type === "connection")
      return [{ kind: "item", label: "New group", run: () => setDialog({ kind: "new-group", node }) }];
    // A subgroup stands for a row of the parent type, which is renamed and
    // deleted on its own page.
    if (node.type === "subgroup")
      return [{ kind: "item", label: "New group", run: () => setDialog({ kind: "new-group", node }) }];
    if (node.type === "group")
      return [{ kind: "item", label: "New group", run: () => setDialog({ kind: "new-group", node }) }, separator, ...edit];
    const typeId = node.entityTypeId!;
    return [
      {
        kind: "item",
        label: "New row",
        run: () => {
          api
            .post(`/orchestration/entity-types/${typeId}/rows`, { data: {} }, options(node.connectionId))
            .then(() => {
              reloadRows(node.connectionId, typeId);
              return loadRows(node.connectionId, typeId);
            })
            .catch((error) => window.alert(`Could not create row: ${errorMessage(error, "create row")}`));
        },
      },
      separator,
      {
        kind: "item",
        label: split.enabled ? "Open in Secondary Pane" : "Open in split pane",
        run: () => splitView.openInSplit({ kind: "entity-table", typeId }),
      },
      separator,
      {
        kind: "item",
        label: "Copy entity_type_id",
        run: () => {
          navigator.clipboard
            .writeText(typeId)
            .catch((error: Error) => window.alert(`Could not copy entity_type_id: ${error.message}`));
        },
      },
      separator,
      ...edit,
    ];
  };

  const startResize = (event: PointerEvent<HTMLDivElement>) => {
    event.currentTarget.setPointerCapture(event.pointerId);
    setResizing(true);
  };

  return (
    <aside
      className={`workspace-sidebar${state.open ? "" : " closed"}${resizing ? " resizing" : ""}`}
      style={{ width: state.width, top, transform: state.open ? undefined : `translateX(-${state.width}px)` }}
      aria-label="Workspace"
    >
      <button
        type="button"
        className="sidebar-toggle"
        aria-label={state.open ? "Collapse sidebar" : "Expand sidebar"}
        title={state.open ? "Collapse sidebar" : "Expand sidebar"}
        onClick={() => sidebar.toggle()}
      >
        {state.open ? "‹" : "›"}
      </button>
      <div className="sidebar-header" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={state.tab === "entities"}
          onClick={() => sidebar.setTab("entities")}
        >
          Entities
        </button>
        {filesAvailable && (
          <button
            type="button"
            role="tab"
            aria-selected={state.tab === "files"}
            title="Browse allowed folders"
            onClick={() => sidebar.setTab("files")}
          >
            Files
          </button>
        )}
        <button
          type="button"
          className="sidebar-refresh"
          onClick={() => (state.tab === "files" && filesAvailable ? void fileTree.refreshAll() : void reload())}
        >
          Refresh
        </button>
      </div>
      <div className="sidebar-body">
        {state.tab === "files" && filesAvailable ? (
          <FileNameSearch fallback={<FileTreePanel />} />
        ) : (
          <>
            {!loaded ? (
              <p className="muted">Loading...</p>
            ) : (
              <ul role="tree" aria-label="Entities" className="sidebar-tree">
                {tree.map((node) => (
                  <EntityTreeNode
                    key={node.id}
                    node={node}
                    depth={0}
                    loadingIds={loadingIds}
                    onToggle={toggle}
                    onMenu={(event, target) => setMenu({ x: event.clientX, y: event.clientY, node: target })}
                  />
                ))}
              </ul>
            )}
            {typeId && <ViewsOutline typeId={typeId} />}
          </>
        )}
      </div>
      <div
        className="sidebar-resize"
        role="separator"
        aria-label="Resize sidebar"
        onPointerDown={startResize}
        onPointerMove={(event) => {
          if (resizing) sidebar.setWidth(event.clientX);
        }}
        onPointerUp={() => setResizing(false)}
      />
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu.node)} onClose={closeMenu} />}
      <PromptDialog
        open={dialog?.kind === "new-group"}
        title="New group"
        message="Group name:"
        initialValue="New Group"
        confirmLabel="Create"
        onCancel={() => setDialog(null)}
        onConfirm={(name) => {
          const node = dialog?.node;
          setDialog(null);
          if (!node || !name.trim()) return;
          api
            .post("/orchestration/groups", { name: name.trim() }, options(node.connectionId))
            .then(() => reload())
            .catch((error) => window.alert(`Could not create group: ${errorMessage(error, "create group")}`));
        }}
      />
      <PromptDialog
        open={dialog?.kind === "rename"}
        title="Rename"
        message="New name:"
        initialValue={dialog?.node.label ?? ""}
        confirmLabel="Rename"
        onCancel={() => setDialog(null)}
        onConfirm={(name) => {
          const node = dialog?.node;
          setDialog(null);
          const trimmed = name.trim();
          if (!node || !trimmed || trimmed === node.label) return;
          const path =
            node.type === "entity_type"
              ? `/orchestration/entity-types/${node.entityTypeId}`
              : `/orchestration/groups/${node.groupId}`;
          api
            .patch(path, { name: trimmed }, options(node.connectionId))
            .then(() => reload())
            .catch((error) => window.alert(`Could not rename: ${errorMessage(error, "rename")}`));
        }}
      />
      <ConfirmDialog
        open={dialog?.kind === "delete"}
        title={`Delete "${dialog?.node.label ?? ""}"?`}
        confirmLabel="Delete"
        onCancel={() => setDialog(null)}
        onConfirm={() => {
          const node = dialog?.node;
          setDialog(null);
          if (!node) return;
          const path =
            node.type === "entity_type"
              ? `/orchestration/entity-types/${node.entityTypeId}`
              : `/orchestration/groups/${node.groupId}`;
          api
            .delete(path, options(node.connectionId))
            .then(() => reload())
            .catch((error) => window.alert(`Could not delete: ${errorMessage(error, "delete")}`));
        }}
      />
    </aside>
  );
}
