import { api } from "../api/client";
import { isLocalConnection } from "../api/connections";
import { Store } from "../frame/stores/store";
import { allRoots, grantedFolders, loadGrantedFolders } from "./granted_folders";

export interface RagStatuses {
  in_scope: boolean;
  files: Record<string, { state: string; skip_reason?: string | null }>;
  subdirs: Record<string, { indexed_count: number; skipped_count: number }>;
}

export interface TreeNode {
  path: string;
  name: string;
  is_dir: boolean;
  size: number | null;
  depth: number;
  expanded: boolean;
  loaded: boolean;
  loading: boolean;
  children: TreeNode[];
  truncated: boolean;
  ragStatuses: RagStatuses | null;
  verifiedPaths: Set<string> | null;
  error: string | null;
}

interface ListedEntry {
  path: string;
  name: string;
  is_dir: boolean;
  size?: number | null;
}

export function lastSegment(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const slash = trimmed.lastIndexOf("/");
  return slash < 0 ? trimmed : trimmed.slice(slash + 1) || "/";
}

// The folder holding a path: trailing slashes dropped, up to the last "/";
// none for a path directly below the file-system root.
export function parentFolder(path: string): string | null {
  const trimmed = path.replace(/\/+$/, "");
  const slash = trimmed.lastIndexOf("/");
  return slash <= 0 ? null : trimmed.slice(0, slash);
}

export function fileReference(path: string, isDir: boolean): string {
  return `@file/${path.replace(/^\/+/, "")}${isDir && !path.endsWith("/") ? "/" : ""}`;
}

export function nameProblem(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === "") return "Name cannot be empty.";
  if (trimmed === "." || trimmed === "..") return 'Name cannot be "." or "..".';
  if (trimmed.includes("/")) return 'Name cannot contain "/".';
  return null;
}

export function movePathProblem(value: string, source: string): string | null {
  const trimmed = value.trim();
  if (trimmed === "") return "Path cannot be empty.";
  if (!trimmed.startsWith("/")) return "Path must be absolute (start with /).";
  if (trimmed.replace(/\/+$/, "") === source.replace(/\/+$/, "")) return "Destination is the same as the source.";
  return null;
}

export function childPath(folder: string, name: string): string {
  return `${folder.replace(/\/+$/, "")}/${name.trim()}`;
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

function newNode(entry: ListedEntry, depth: number): TreeNode {
  return {
    path: entry.path,
    name: entry.name,
    is_dir: entry.is_dir,
    size: entry.size ?? null,
    depth,
    expanded: false,
    loaded: false,
    loading: false,
    children: [],
    truncated: false,
    ragStatuses: null,
    verifiedPaths: null,
    error: null,
  };
}

export function rootNode(path: string): TreeNode {
  return newNode({ path, name: path, is_dir: true }, 0);
}

export interface FileTreeState {
  roots: TreeNode[];
  activePath: string | null;
  loaded: boolean;
  loading: boolean;
  error: string | null;
  showHidden: boolean;
}

function mapNodes(nodes: TreeNode[], path: string, change: (node: TreeNode) => TreeNode): TreeNode[] {
  return nodes.map((node) => {
    if (node.path === path) return change(node);
    if (node.children.length > 0 && path.startsWith(`${node.path.replace(/\/+$/, "")}/`))
      return { ...node, children: mapNodes(node.children, path, change) };
    return node;
  });
}

export function findNode(nodes: TreeNode[], path: string): TreeNode | null {
  for (const node of nodes) {
    if (node.path === path) return node;
    const found = findNode(node.children, path);
    if (found) return found;
  }
  return null;
}

export interface FileTreeBackend {
  roots: () => Promise<string[]>;
  list: (path: string, roots: string[], includeHidden: boolean) => Promise<{ entries: ListedEntry[]; truncated: boolean }>;
  ragStatuses: (folder: string) => Promise<RagStatuses | null>;
  verified: (folder: string) => Promise<Set<string> | null>;
}

export const httpFileTreeBackend: FileTreeBackend = {
  roots: async () => allRoots(await loadGrantedFolders()),
  list: (path, roots, includeHidden) =>
    api.post("/filesystem/list", { path, roots, include_hidden: includeHidden }),
  ragStatuses: async (folder) => {
    if (!isLocalConnection()) return null;
    try {
      return await api.get<RagStatuses>(`/rag/file_statuses?dir=${encodeURIComponent(folder)}`);
    } catch {
      return null;
    }
  },
  verified: async (folder) => {
    if (!isLocalConnection()) return null;
    try {
      const answer = await api.get<{ verified_paths: string[] }>(
        `/verifications/files/under?dir=${encodeURIComponent(folder)}`,
      );
      return new Set(answer.verified_paths ?? []);
    } catch {
      return null;
    }
  },
};

// The tree of granted folders: one per window session, loaded lazily.
export class FileTree extends Store<FileTreeState> {
  constructor(private readonly backend: FileTreeBackend = httpFileTreeBackend) {
    super({ roots: [], activePath: null, loaded: false, loading: false, error: null, showHidden: false });
  }

  private roots(): string[] {
    return this.get().roots.map((root) => root.path);
  }

  async loadRoots(): Promise<void> {
    if (this.get().loading) return;
    this.set((state) => ({ ...state, loading: true }));
    try {
      const paths = await this.backend.roots();
      this.set((state) => ({ ...state, roots: paths.map(rootNode), loaded: true, loading: false, error: null }));
    } catch (error) {
      this.set((state) => ({ ...state, loading: false, loaded: true, error: (error as Error).message }));
    }
  }

  private async load(node: TreeNode): Promise<void> {
    this.set((state) => ({ ...state, roots: mapNodes(state.roots, node.path, (n) => ({ ...n, loading: true })) }));
    const [listing, rag, verified] = await Promise.all([
      this.backend.list(node.path, this.rootFor(node.path), this.get().showHidden).then(
        (answer) => ({ ok: true as const, answer }),
        (error: Error) => ({ ok: false as const, message: error.message }),
      ),
      this.backend.ragStatuses(node.path).catch(() => null),
      this.backend.verified(node.path).catch(() => null),
    ]);
    this.set((state) => ({
      ...state,
      roots: mapNodes(state.roots, node.path, (current) => {
        if (!listing.ok) return { ...current, loading: false, error: listing.message };
        const previous = new Map(current.children.map((child) => [child.path, child]));
        const children = listing.answer.entries.map((entry) => {
          const kept = previous.get(entry.path);
          return kept && kept.is_dir === entry.is_dir
            ? { ...kept, size: entry.size ?? null }
            : newNode(entry, current.depth + 1);
        });
        return {
          ...current,
          children,
          loading: false,
          loaded: true,
          expanded: true,
          error: null,
          truncated: listing.answer.truncated,
          ragStatuses: rag,
          verifiedPaths: verified,
        };
      }),
    }));
  }

  // Requests name the one granted root the path lies in, so the server can
  // check it against the grant without widening anything.
  private rootFor(path: string): string[] {
    const root = this.roots().find((candidate) => path === candidate || path.startsWith(`${candidate.replace(/\/+$/, "")}/`));
    return root ? [root] : this.roots();
  }

  async toggle(path: string): Promise<void> {
    const node = findNode(this.get().roots, path);
    if (!node || !node.is_dir) return;
    if (node.expanded) {
      this.set((state) => ({ ...state, roots: mapNodes(state.roots, path, (n) => ({ ...n, expanded: false })) }));
      return;
    }
    if (node.loaded) {
      this.set((state) => ({ ...state, roots: mapNodes(state.roots, path, (n) => ({ ...n, expanded: true })) }));
      return;
    }
    await this.load(node);
  }

  // `known` skips asking for the roots again (the caller just read them).
  async refreshAll(known?: string[]): Promise<void> {
    let paths: string[];
    try {
      paths = known ?? (await this.backend.roots());
    } catch (error) {
      this.set((state) => ({ ...state, error: (error as Error).message }));
      return;
    }
    const existing = new Map(this.get().roots.map((root) => [root.path, root]));
    this.set((state) => ({ ...state, roots: paths.map((path) => existing.get(path) ?? rootNode(path)), error: null, loaded: true }));
    const relist = async (nodes: TreeNode[]) => {
      for (const node of nodes) {
        if (!node.is_dir || !node.expanded) continue;
        await this.load(node);
        const fresh = findNode(this.get().roots, node.path);
        if (fresh) await relist(fresh.children);
      }
    };
    await relist(this.get().roots);
  }

  async setShowHidden(showHidden: boolean): Promise<void> {
    this.set((state) => ({ ...state, showHidden }));
    await this.refreshAll();
  }

  // Re-lists the parent of each changed path once.
  async refreshParents(paths: string[]): Promise<void> {
    const parents = new Set(paths.map(parentFolder).filter((parent): parent is string => parent !== null));
    for (const parent of parents) {
      const node = findNode(this.get().roots, parent);
      if (!node || !(node.loaded || node.expanded)) continue;
      this.set((state) => ({
        ...state,
        roots: mapNodes(state.roots, parent, (n) => ({ ...n, expanded: false, loaded: false })),
      }));
      const reset = findNode(this.get().roots, parent);
      if (reset) await this.load(reset);
    }
  }

  async reveal(path: string): Promise<void> {
    const root = this.get().roots.find((candidate) => path.startsWith(candidate.path));
    if (root) {
      const rest = path.slice(root.path.replace(/\/+$/, "").length).split("/").filter(Boolean);
      let current = root.path.replace(/\/+$/, "");
      const folders = [root.path, ...rest.slice(0, -1).map((segment) => (current = `${current}/${segment}`))];
      for (const folder of folders) {
        const node = findNode(this.get().roots, folder);
        if (!node || !node.is_dir) break;
        if (!node.expanded) await this.toggle(folder);
      }
    }
    this.set((state) => ({ ...state, activePath: path }));
  }

  clearActive(): void {
    this.set((state) => ({ ...state, activePath: null }));
  }
}

export const fileTree = new FileTree();

// Re-read the roots whenever the grants change (settings saved them).
grantedFolders.subscribe(() => {
  const state = fileTree.get();
  const roots = allRoots();
  const current = state.roots.map((root) => root.path);
  if (state.loaded && roots.join("\n") !== current.join("\n")) void fileTree.refreshAll(roots);
});
