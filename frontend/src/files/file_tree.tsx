import { useCallback, useEffect, useState, type MouseEvent } from "react";
import { useLocation, useNavigate } from "react-router";
import { api } from "../api/client";
import { ConfirmDialog, PromptDialog } from "../frame/components/dialogs";
import { agentDock } from "../frame/stores/agent_dock";
import { useStore } from "../frame/stores/store";
import { ContextMenu, separator, type MenuItem } from "./context_menu";
import {
  childPath,
  fileReference,
  fileTree,
  formatFileSize,
  lastSegment,
  movePathProblem,
  nameProblem,
  parentFolder,
  type TreeNode,
} from "./file_tree_model";
import { splitView } from "./split_view";
import "./files.css";

type Dialog =
  | { kind: "new"; folder: string; isFolder: boolean }
  | { kind: "rename"; node: TreeNode }
  | { kind: "move"; node: TreeNode }
  | { kind: "delete"; node: TreeNode };

function rootsFor(path: string): string[] {
  const root = fileTree.get().roots.find((candidate) => path === candidate.path || path.startsWith(`${candidate.path.replace(/\/+$/, "")}/`));
  return root ? [root.path] : fileTree.get().roots.map((candidate) => candidate.path);
}

function failed(error: unknown) {
  window.alert(`Operation failed: ${(error as Error).message}`);
}

function TreeRow(props: {
  node: TreeNode;
  parent: TreeNode | null;
  openPath: string | null;
  activePath: string | null;
  busy: Set<string>;
  onMenu: (event: MouseEvent, node: TreeNode) => void;
  onOpenFile: (node: TreeNode, otherPane: boolean) => void;
}) {
  const { node, parent } = props;
  const rag = parent?.ragStatuses?.in_scope ? parent.ragStatuses : null;
  const fileState = !node.is_dir ? rag?.files[node.path] : undefined;
  const folderCounts = node.is_dir ? rag?.subdirs[node.path] : undefined;
  const counted = folderCounts ? folderCounts.indexed_count + folderCounts.skipped_count : 0;
  const highlighted = node.path === props.openPath || node.path === props.activePath;
  const classes = ["tree-row", highlighted && "active", node.error && "has-error", props.busy.has(node.path) && "busy"];
  return (
    <>
      <div
        className={classes.filter(Boolean).join(" ")}
        data-fs-path={node.path}
        style={{ paddingLeft: node.depth * 12 + 8 }}
        onClick={(event) => {
          if (node.is_dir) void fileTree.toggle(node.path);
          else props.onOpenFile(node, event.ctrlKey || event.metaKey);
        }}
        onContextMenu={(event) => props.onMenu(event, node)}
      >
        {node.is_dir ? (
          <button
            type="button"
            className="tree-chevron"
            title={node.expanded ? "Collapse" : "Expand"}
            aria-label={node.expanded ? "Collapse" : "Expand"}
            onClick={(event) => {
              event.stopPropagation();
              void fileTree.toggle(node.path);
            }}
          >
            {node.loading ? "…" : node.expanded ? "▾" : "▸"}
          </button>
        ) : (
          <span className="tree-chevron" />
        )}
        <span className={node.is_dir ? "tree-icon folder" : "tree-icon"}>{node.is_dir ? "📁" : "📄"}</span>
        <span className="tree-name" title={node.path}>
          {node.name}
        </span>
        {!node.is_dir && parent?.verifiedPaths?.has(node.path) && (
          <span title="Verified ground-truth source" aria-label="Verified">
            ✔
          </span>
        )}
        {fileState?.state === "indexed" && <span title="Indexed">✓</span>}
        {fileState?.state === "skipped" && (
          <span title={fileState.skip_reason ? `Skipped: ${fileState.skip_reason}` : "Skipped"}>✗</span>
        )}
        {folderCounts && counted > 0 && (
          <span
            className="muted"
            title={`${folderCounts.indexed_count} indexed · ${folderCounts.skipped_count} skipped`}
          >
            · {folderCounts.indexed_count}/{counted}
          </span>
        )}
        {!node.is_dir && node.size !== null && <span className="tree-size muted">{formatFileSize(node.size)}</span>}
      </div>
      {node.expanded &&
        node.children.map((child) => <TreeRow key={child.path} {...props} node={child} parent={node} />)}
      {node.expanded && node.truncated && (
        <div className="muted tree-note" style={{ paddingLeft: (node.depth + 1) * 12 + 8 }}>
          … more entries not shown
        </div>
      )}
      {node.error && (
        <div className="field-error tree-note" style={{ paddingLeft: (node.depth + 1) * 12 + 8 }}>
          {node.error}
        </div>
      )}
    </>
  );
}

// The sidebar's tree of granted folders, in navigation mode.
export function FileTreePanel() {
  const state = useStore(fileTree);
  const split = useStore(splitView);
  const navigate = useNavigate();
  const location = useLocation();
  const [menu, setMenu] = useState<{ x: number; y: number; node: TreeNode } | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [busy, setBusy] = useState<Set<string>>(new Set());
  const closeMenu = useCallback(() => setMenu(null), []);
  const openPath = location.pathname === "/files" ? new URLSearchParams(location.search).get("path") : null;

  useEffect(() => {
    if (!fileTree.get().loaded) void fileTree.loadRoots();
  }, []);

  const run = async (path: string, work: () => Promise<void>) => {
    setBusy((current) => new Set(current).add(path));
    try {
      await work();
    } catch (error) {
      failed(error);
    } finally {
      setBusy((current) => {
        const next = new Set(current);
        next.delete(path);
        return next;
      });
    }
  };

  const openFile = (node: TreeNode, otherPane: boolean) => {
    fileTree.clearActive();
    splitView.open({ kind: "file", path: node.path }, navigate, otherPane);
  };

  const menuItems = (node: TreeNode): MenuItem[] => {
    const folder = node.is_dir ? node.path : parentFolder(node.path) ?? "/";
    const common: MenuItem[] = [
      { kind: "item", label: "New file…", run: () => setDialog({ kind: "new", folder, isFolder: false }) },
      { kind: "item", label: "New folder…", run: () => setDialog({ kind: "new", folder, isFolder: true }) },
      separator,
      {
        kind: "item",
        label: "Copy reference",
        run: () => {
          navigator.clipboard
            .writeText(fileReference(node.path, node.is_dir))
            .catch((error: Error) => window.alert(`Could not copy reference: ${error.message}`));
        },
      },
      separator,
      { kind: "item", label: "Rename…", run: () => setDialog({ kind: "rename", node }) },
      { kind: "item", label: "Move…", run: () => setDialog({ kind: "move", node }) },
      separator,
      { kind: "item", label: "Delete", danger: true, run: () => setDialog({ kind: "delete", node }) },
    ];
    if (node.is_dir) {
      return [
        {
          kind: "item",
          label: "Chat with this folder",
          run: () => {
            api
              .post<{ session_id: string }>("/agent/conversations", {
                entry_point: "freeform",
                input_folders: [node.path],
                scope_to_paths: true,
              })
              .then((answer) => {
                agentDock.makeCurrent(answer.session_id);
                navigate("/agent");
              })
              .catch((error: Error) => window.alert(`Could not start conversation: ${error.message}`));
          },
        },
        separator,
        ...common,
      ];
    }
    return [
      {
        kind: "item",
        label: split.enabled ? "Open in Secondary Pane" : "Open in split pane",
        run: () => splitView.openInSplit({ kind: "file", path: node.path }),
      },
      separator,
      ...common,
    ];
  };

  if (state.loading && state.roots.length === 0) return <p className="muted">Loading...</p>;
  return (
    <div className="file-tree">
      {state.error && <p className="field-error">{state.error}</p>}
      {state.roots.length === 0 && !state.error ? (
        <div className="muted">
          <p>No folders allowed yet</p>
          <p>Go to Orvel → Settings → File access to add folders</p>
        </div>
      ) : (
        <>
          <button type="button" className="tree-hidden-toggle" onClick={() => void fileTree.setShowHidden(!state.showHidden)}>
            {state.showHidden ? "Hidden files visible" : "Show hidden files"}
          </button>
          <div role="tree" aria-label="Allowed folders">
            {state.roots.map((root) => (
              <TreeRow
                key={root.path}
                node={root}
                parent={null}
                openPath={openPath}
                activePath={state.activePath}
                busy={busy}
                onOpenFile={openFile}
                onMenu={(event, node) => {
                  event.preventDefault();
                  setMenu({ x: event.clientX, y: event.clientY, node });
                }}
              />
            ))}
          </div>
        </>
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu.node)} onClose={closeMenu} />}
      <PromptDialog
        open={dialog?.kind === "new"}
        title={dialog?.kind === "new" && dialog.isFolder ? "New folder" : "New file"}
        message={
          dialog?.kind === "new" ? `Create a ${dialog.isFolder ? "folder" : "file"} inside ${dialog.folder}` : undefined
        }
        placeholder={dialog?.kind === "new" && dialog.isFolder ? "my-folder" : "example.md"}
        confirmLabel="Create"
        validate={nameProblem}
        onCancel={() => setDialog(null)}
        onConfirm={(name) => {
          if (dialog?.kind !== "new") return;
          const { folder, isFolder } = dialog;
          setDialog(null);
          const path = childPath(folder, name);
          void run(folder, async () => {
            await api.post(isFolder ? "/filesystem/create_folder" : "/filesystem/create_file", {
              path,
              roots: rootsFor(folder),
              ...(isFolder ? {} : { content: "" }),
            });
            await fileTree.refreshParents([path]);
            if (!isFolder) navigate(`/files?path=${encodeURIComponent(path)}`);
          });
        }}
      />
      <PromptDialog
        open={dialog?.kind === "rename"}
        title={dialog?.kind === "rename" && dialog.node.is_dir ? "Rename folder" : "Rename file"}
        message="Pick a new name. The Verified flag (if any) is cleared on rename."
        initialValue={dialog?.kind === "rename" ? dialog.node.name : ""}
        confirmLabel="Rename"
        validate={nameProblem}
        onCancel={() => setDialog(null)}
        onConfirm={(name) => {
          if (dialog?.kind !== "rename") return;
          const { node } = dialog;
          setDialog(null);
          const to = childPath(parentFolder(node.path) ?? "/", name);
          void run(node.path, async () => {
            await api.post("/filesystem/move", { from_path: node.path, to_path: to, roots: rootsFor(node.path) });
            await fileTree.refreshParents([node.path, to]);
          });
        }}
      />
      <PromptDialog
        open={dialog?.kind === "move"}
        title={dialog?.kind === "move" && dialog.node.is_dir ? "Move folder" : "Move file"}
        message="Enter the new absolute path. The destination's parent must be an allowed folder."
        initialValue={dialog?.kind === "move" ? dialog.node.path : ""}
        placeholder="/absolute/path/to/destination"
        confirmLabel="Move"
        validate={(value) => (dialog?.kind === "move" ? movePathProblem(value, dialog.node.path) : null)}
        onCancel={() => setDialog(null)}
        onConfirm={(value) => {
          if (dialog?.kind !== "move") return;
          const { node } = dialog;
          setDialog(null);
          const to = value.trim();
          void run(node.path, async () => {
            await api.post("/filesystem/move", { from_path: node.path, to_path: to, roots: fileTree.get().roots.map((root) => root.path) });
            await fileTree.refreshParents([node.path, to]);
          });
        }}
      />
      <ConfirmDialog
        open={dialog?.kind === "delete"}
        title={dialog?.kind === "delete" && dialog.node.is_dir ? "Delete folder" : "Delete file"}
        message={
          dialog?.kind === "delete"
            ? dialog.node.is_dir
              ? `Send "${dialog.node.name}" and all of its contents to the Trash? Any RAG chunks and Verified flags under this folder will also be cleared.`
              : `Send "${dialog.node.name}" to the Trash?`
            : undefined
        }
        typeToConfirm={dialog?.kind === "delete" && dialog.node.is_dir ? lastSegment(dialog.node.path) : undefined}
        confirmLabel="Move to Trash"
        onCancel={() => setDialog(null)}
        onConfirm={() => {
          if (dialog?.kind !== "delete") return;
          const { node } = dialog;
          setDialog(null);
          void run(node.path, async () => {
            await api.post("/filesystem/delete", { path: node.path, roots: rootsFor(node.path) });
            await fileTree.refreshParents([node.path]);
          });
        }}
      />
    </div>
  );
}
