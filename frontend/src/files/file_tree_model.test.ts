import { describe, expect, it } from "vitest";
import {
  FileTree,
  fileReference,
  findNode,
  movePathProblem,
  nameProblem,
  parentFolder,
  type FileTreeBackend,
} from "./file_tree_model";

describe("paths of the tree", () => {
  it.each([
    ["/a", null],
    ["/a/b/", "/a"],
    ["/a/b/c.md", "/a/b"],
    ["/", null],
  ])("the parent of %s is %s", (path, parent) => {
    expect(parentFolder(path)).toBe(parent);
  });

  it.each([
    ["/home/u/notes", true, "@file/home/u/notes/"],
    ["/home/u/a.md", false, "@file/home/u/a.md"],
    ["/home/u/notes/", true, "@file/home/u/notes/"],
  ])("the reference of %s (folder %s) is %s", (path, isDir, reference) => {
    expect(fileReference(path, isDir)).toBe(reference);
  });

  it.each([
    ["", "Name cannot be empty."],
    ["  ", "Name cannot be empty."],
    ["..", 'Name cannot be "." or "..".'],
    ["a/b", 'Name cannot contain "/".'],
    ["notes.md", null],
  ])("the name %j is refused with %s", (name, problem) => {
    expect(nameProblem(name)).toBe(problem);
  });

  it.each([
    ["", "Path cannot be empty."],
    ["relative/x", "Path must be absolute (start with /)."],
    ["/a/b/", "Destination is the same as the source."],
    ["/a/c", null],
  ])("moving /a/b to %j: %s", (value, problem) => {
    expect(movePathProblem(value, "/a/b")).toBe(problem);
  });
});

// A small disk: folders map to their entries.
function fakeBackend(disk: Record<string, { name: string; is_dir: boolean; size?: number }[]>, roots = ["/r"]) {
  const listed: string[] = [];
  const backend: FileTreeBackend = {
    roots: async () => roots,
    list: async (path, requestRoots) => {
      listed.push(`${path} @ ${requestRoots.join(",")}`);
      const entries = disk[path];
      if (!entries) throw new Error(`No such folder: ${path}`);
      return { entries: entries.map((entry) => ({ ...entry, path: `${path}/${entry.name}` })), truncated: false };
    },
    ragStatuses: async () => null,
    verified: async () => null,
  };
  return { backend, listed };
}

describe("the file tree", () => {
  it("expands lazily, names the granted root the path lies in, and reports a listing failure on the folder", async () => {
    const { backend, listed } = fakeBackend({ "/r": [{ name: "docs", is_dir: true }, { name: "a.md", is_dir: false, size: 3 }] }, ["/r", "/s"]);
    const tree = new FileTree(backend);
    await tree.loadRoots();
    await tree.toggle("/r");
    expect(findNode(tree.get().roots, "/r")?.children.map((child) => child.name)).toEqual(["docs", "a.md"]);
    await tree.toggle("/r/docs");
    expect(listed).toEqual(["/r @ /r", "/r/docs @ /r"]);
    expect(findNode(tree.get().roots, "/r/docs")?.error).toBe("No such folder: /r/docs");
    await tree.toggle("/r");
    await tree.toggle("/r");
    expect(listed).toHaveLength(2);
  });

  it("reveals a path as far as its folders exist and still makes it active", async () => {
    const { backend } = fakeBackend({ "/r": [{ name: "gone", is_dir: true }] });
    const tree = new FileTree(backend);
    await tree.loadRoots();
    await tree.reveal("/r/gone/deeper/file.md");
    expect(tree.get().activePath).toBe("/r/gone/deeper/file.md");
    expect(findNode(tree.get().roots, "/r")?.expanded).toBe(true);
    expect(findNode(tree.get().roots, "/r/gone")?.error).toBe("No such folder: /r/gone");
  });

  it("re-lists each changed parent once and keeps open subfolders open on a full refresh", async () => {
    const disk = { "/r": [{ name: "sub", is_dir: true }], "/r/sub": [{ name: "x.md", is_dir: false }] };
    const { backend, listed } = fakeBackend(disk);
    const tree = new FileTree(backend);
    await tree.loadRoots();
    await tree.toggle("/r");
    await tree.toggle("/r/sub");
    disk["/r/sub"] = [{ name: "x.md", is_dir: false }, { name: "y.md", is_dir: false }];
    listed.length = 0;
    await tree.refreshParents(["/r/sub/x.md", "/r/sub/y.md", "/elsewhere/z"]);
    expect(listed).toEqual(["/r/sub @ /r"]);
    expect(findNode(tree.get().roots, "/r/sub")?.children.map((child) => child.name)).toEqual(["x.md", "y.md"]);
    listed.length = 0;
    await tree.refreshAll();
    expect(listed).toEqual(["/r @ /r", "/r/sub @ /r"]);
    expect(findNode(tree.get().roots, "/r/sub")?.expanded).toBe(true);
  });
});
