export interface FileHit {
  absolute_path: string;
  path: string;
}

export interface FileResultNode {
  name: string;
  path: string;
  isDir: boolean;
  children: FileResultNode[];
}

// File hits arranged as a tree: each hit's root is its absolute path minus
// its relative path; folders are made along the relative path; folders come
// before files, then by name.
export function fileResultTree(hits: FileHit[]): FileResultNode[] {
  const top: FileResultNode[] = [];
  const folder = (level: FileResultNode[], name: string, path: string): FileResultNode => {
    let node = level.find((candidate) => candidate.isDir && candidate.path === path);
    if (!node) {
      node = { name, path, isDir: true, children: [] };
      level.push(node);
    }
    return node;
  };
  for (const hit of hits) {
    const relative = hit.path.replace(/^\/+/, "");
    const root = hit.absolute_path.endsWith(relative)
      ? hit.absolute_path.slice(0, hit.absolute_path.length - relative.length).replace(/\/+$/, "") || "/"
      : hit.absolute_path.slice(0, hit.absolute_path.lastIndexOf("/")) || "/";
    const parts = (hit.absolute_path.endsWith(relative) ? relative : hit.absolute_path.slice(root.length)).split("/").filter(Boolean);
    let level = folder(top, root, root).children;
    let current = root.replace(/\/+$/, "");
    for (const part of parts.slice(0, -1)) {
      current = `${current}/${part}`;
      level = folder(level, part, current).children;
    }
    level.push({ name: parts[parts.length - 1] ?? hit.absolute_path, path: hit.absolute_path, isDir: false, children: [] });
  }
  const sort = (nodes: FileResultNode[]) => {
    nodes.sort((a, b) => (a.isDir === b.isDir ? a.name.localeCompare(b.name) : a.isDir ? -1 : 1));
    nodes.forEach((node) => sort(node.children));
  };
  sort(top);
  return top;
}
