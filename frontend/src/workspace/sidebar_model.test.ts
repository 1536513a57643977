import { describe, expect, it } from "vitest";
import { fileResultTree } from "./file_search_model";
import {
  buildTree,
  orderViews,
  parseOutline,
  rowChildren,
  type ConnectionData,
  type SidebarEntityType,
  type SidebarNode,
  type SidebarRow,
} from "./sidebar_model";
import { clampSidebarWidth } from "./sidebar_state";

const task: SidebarEntityType = {
  entity_type_id: "t-task",
  name: "Task",
  group_id: "g1",
  field_definitions: [
    { name: "uid", field_type: "text", auto_id: true },
    { name: "title", field_type: "text" },
    { name: "project", field_type: "reference", reference_entity_type_id: "t-project", reference_cardinality: "one_to_many" },
    { name: "parent", field_type: "reference", reference_entity_type_id: "t-task", reference_parent_side: "child" },
  ],
};
const project: SidebarEntityType = {
  entity_type_id: "t-project",
  name: "Project",
  field_definitions: [{ name: "name", field_type: "text" }],
};

const data: ConnectionData = { id: "default", name: "Default", groups: [{ group_id: "g1", name: "Work" }], types: [task, project] };

function shape(nodes: SidebarNode[]): unknown[] {
  return nodes.map((node) => (node.children.length ? { [node.label]: shape(node.children) } : node.label));
}

describe("the entity tree", () => {
  it("has no connection level with one connection, and links other connections with ?conn", () => {
    expect(shape(buildTree([data]))).toEqual([{ Work: ["Task"] }, "Project"]);
    const two = buildTree([data, { ...data, id: "c2", name: "Remote" }]);
    expect(two.map((node) => [node.label, node.expanded])).toEqual([
      ["Default", true],
      ["Remote", false],
    ]);
    expect(two[0].children[0].href).toBe("/groups/g1");
    expect(two[1].children[0].href).toBe("/groups/g1?conn=c2");
    expect(two[1].children[1].href).toBe("/entities/t-project?conn=c2");
  });

  it("keeps expanded nodes expanded across a rebuild", () => {
    expect(buildTree([data], new Set(["group-default-g1"]))[0].expanded).toBe(true);
  });

  const row = (id: string, values: Record<string, unknown>): SidebarRow => ({ row_id: id, entity_type_id: "t-task", data: values });

  it("groups rows under their parent rows, nests them by the self reference and collects the rest as Unlinked", () => {
    const projects: SidebarRow[] = [
      { row_id: "p-b", entity_type_id: "t-project", data: { name: "Beta" } },
      { row_id: "p-a", entity_type_id: "t-project", data: { name: "Alpha" } },
    ];
    const rows = [
      row("r1", { title: "Plan", project: "p-b" }),
      row("r2", { title: "Draft", project: "p-b", parent: "r1" }),
      row("r3", { title: "Kickoff", project: "p-a" }),
      row("r4", { title: "", project: "" }),
      row("r5", { title: "Orphan", project: "p-gone0000" }),
    ];
    const children = rowChildren(task, rows, "default", (id) => (id === "t-project" ? projects : undefined), (id) =>
      id === "t-project" ? project : undefined,
    );
    expect(shape(children)).toEqual([{ Alpha: ["Kickoff"] }, { Beta: [{ Plan: ["Draft"] }] }, { "p-gone00": ["Orphan"] }, { Unlinked: ["r4"] }]);
    expect(children[0].href).toBe("/entities/t-project/p-a");
  });

  it("nests a self-referencing type as a tree and survives a cycle", () => {
    const flat: SidebarEntityType = { ...task, field_definitions: task.field_definitions.filter((f) => f.name !== "project") };
    const rows = [row("a", { title: "A" }), row("b", { title: "B", parent: "a" }), row("c", { title: "C", parent: "d" }), row("d", { title: "D", parent: "c" })];
    const children = rowChildren(flat, rows, "default", () => undefined, () => undefined);
    expect(shape(children)).toEqual([{ A: ["B"] }]);
  });
});

describe("the views outline", () => {
  const views = [
    { view_id: "v1", name: "All" },
    { view_id: "v2", name: "Open" },
    { view_id: "v3", name: "Done" },
  ];

  it("puts stored ids first, skipping unknown ones", () => {
    expect(orderViews(views, ["v3", "gone", "v1"]).map((view) => view.view_id)).toEqual(["v3", "v1", "v2"]);
  });

  it.each([
    ["- Done\n* All\n  - Open", ["v3", "v1", "v2"]],
    ["- Done\n- Nope\nOpen", ["v3"]],
    ["nothing here\n- Unknown", null],
  ])("reads %j as %j", (text, ids) => {
    expect(parseOutline(text, views)).toEqual(ids);
  });
});

describe("the sidebar width", () => {
  it.each([
    [100, 180],
    [700, 600],
    [250.6, 251],
    ["abc", 224],
  ])("%j is kept as %j", (value, width) => {
    expect(clampSidebarWidth(value)).toBe(width);
  });
});

describe("file-name search results", () => {
  it("makes a tree per walked root with folders before files", () => {
    const tree = fileResultTree([
      { absolute_path: "/r/b.md", path: "b.md" },
      { absolute_path: "/r/sub/a.md", path: "sub/a.md" },
      { absolute_path: "/s/x.md", path: "x.md" },
    ]);
    const names = (nodes: typeof tree): unknown[] =>
      nodes.map((node) => (node.isDir ? { [node.name]: names(node.children) } : node.name));
    expect(names(tree)).toEqual([{ "/r": [{ sub: ["a.md"] }, "b.md"] }, { "/s": ["x.md"] }]);
  });
});
