import { describe, expect, it } from "vitest";
import {
  deleteMessage,
  deleteTitle,
  formatBytes,
  groupNameTaken,
  groupTypes,
  newEntityTypeBody,
  sortTypes,
  type DataEntityType,
} from "./data_model";

const type = (id: string, name: string, group: string | null, created: string): DataEntityType => ({
  entity_type_id: id,
  name,
  group_id: group,
  created_at: created,
  field_definitions: [],
});

const types = [
  type("1", "beta", "g2", "2026-01-02T00:00:00Z"),
  type("2", "Alpha", null, "2026-01-03T00:00:00Z"),
  type("3", "gamma", "gone", "2026-01-01T00:00:00Z"),
  type("4", "delta", "g1", "2026-01-04T00:00:00Z"),
];

describe("the entities tab", () => {
  it.each([
    ["name", ["Alpha", "beta", "delta", "gamma"]],
    ["newest", ["delta", "Alpha", "beta", "gamma"]],
    ["oldest", ["gamma", "beta", "Alpha", "delta"]],
  ] as const)("sorts by %s", (sort, names) => {
    expect(sortTypes(types, sort).map((entry) => entry.name)).toEqual(names);
  });

  it("groups by group name, with unknown ids as Unknown Group and ungrouped types last", () => {
    const sections = groupTypes(types, [
      { group_id: "g1", name: "Zeta" },
      { group_id: "g2", name: "Admin" },
    ]);
    expect(sections.map((section) => [section.title, section.types.map((entry) => entry.name)])).toEqual([
      ["Admin", ["beta"]],
      ["Unknown Group", ["gamma"]],
      ["Zeta", ["delta"]],
      ["No Group", ["Alpha"]],
    ]);
  });

  it("asks before deleting with the names and the consequence", () => {
    expect(deleteTitle(1)).toBe("Delete 1 Entity Type");
    expect(deleteTitle(2)).toBe("Delete 2 Entity Types");
    expect(deleteMessage(["A", "B"])).toBe("A, B\n\nAll rows and relationships will be permanently deleted. This cannot be undone.");
  });

  it.each([
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * 1024 ** 2, "5.0 MB"],
    [3 * 1024 ** 3, "3.00 GB"],
  ])("shows %d bytes as %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("creating an entity type", () => {
  it("trims the texts, drops unnamed fields and adds each ticked default column once", () => {
    const body = newEntityTypeBody(
      "  Person ",
      "   ",
      [
        { name: "full_name", field_type: "text" },
        { name: "  ", field_type: "text" },
        { name: "uid", field_type: "uid", required: true, auto_id: true, default_column: true },
      ],
      ["uid", "updated_at"],
    );
    expect(body).toEqual({
      name: "Person",
      field_definitions: [
        { name: "full_name", field_type: "text" },
        { name: "uid", field_type: "uid", required: true, auto_id: true, default_column: true },
        { name: "updated_at", field_type: "text", required: false, default_column: true },
      ],
    });
    expect(newEntityTypeBody("P", " notes ", [], []).description).toBe("notes");
  });

  it("refuses a group name another group has in different case, but not the group's own", () => {
    const groups = [
      { group_id: "g1", name: "Sales" },
      { group_id: "g2", name: "Ops" },
    ];
    expect(groupNameTaken(" sALES ", groups, "g2")).toBe(true);
    expect(groupNameTaken("SALES", groups, "g1")).toBe(false);
  });
});
