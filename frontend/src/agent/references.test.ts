import { describe, expect, it } from "vitest";
import {
  EMPTY_CATALOG,
  parseSlashCommand,
  rewriteReferences,
  slugify,
  suggestionsFor,
  withToolConstraints,
  type ReferenceCatalog,
} from "./references";

const catalog: ReferenceCatalog = {
  ...EMPTY_CATALOG,
  skills: [{ id: "s1", name: "summarise" }],
  protocols: [{ id: "p1", name: "Weekly Review" }],
  entityTypes: [
    { id: "t-orders", name: "Customer Orders", description: "What customers bought", fields: [{ name: "Status" }] },
    { id: "t-people", name: "People" },
  ],
  groups: [
    { id: "g1", name: "Sales", entity_type_ids: ["t-orders", "t-people"] },
    { id: "g2", name: "Empty Group", entity_type_ids: [] },
  ],
  fileTemplates: [{ id: "ft1", name: "Meeting Notes" }],
  workflows: [{ id: "w1", name: "Triage Inbox" }],
  rowsByType: {},
};

describe("slugs", () => {
  it.each([
    ["Customer Orders", "customer-orders"],
    ["  --Already__Slugged--  ", "already-slugged"],
    ["Ünïcode & Co. 2", "n-code-co-2"],
  ])("%s → %s", (name, slug) => expect(slugify(name)).toBe(slug));
});

describe("references in a sent message", () => {
  it.each([
    { text: "skill/summarise", message: "Apply the `summarise` skill.", fields: { invoked_skill_name: "summarise" } },
    { text: "protocol/weekly-review now", message: "now", fields: { invoked_protocol_name: "Weekly Review" } },
    { text: "see @file/docs/", message: "see", fields: { pinned_directory_paths: ["/docs"] } },
    { text: "@file/docs/", message: "Take a look at this folder.", fields: { pinned_directory_paths: ["/docs"] } },
    { text: "fix @file/src/main.ts please", message: "fix please", fields: { pinned_file_paths: ["/src/main.ts"] } },
    { text: "@entity/customer-orders", message: "Take a look at this entity type.", fields: { invoked_entity_type_id: "t-orders" } },
    { text: "@file-template/meeting-notes", message: 'Write using the "Meeting Notes" file template structure.', fields: { invoked_file_template_id: "ft1" } },
    { text: "@workflow/triage-inbox", message: 'Follow the steps in the "Triage Inbox" workflow.', fields: { invoked_workflow_id: "w1" } },
    {
      text: "@symbol/src/a.ts#run @symbol/src/b.ts#stop",
      message: "Use the referenced symbols.",
      fields: { invoked_symbols: [{ file_path: "/src/a.ts", name: "run" }, { file_path: "/src/b.ts", name: "stop" }] },
    },
  ])("$text", ({ text, message, fields }) => {
    const rewritten = rewriteReferences(text, catalog);
    expect(rewritten.found).toBe(true);
    expect(rewritten.text).toBe(message);
    expect(rewritten.references).toMatchObject(fields);
  });

  it("leaves unknown targets and malformed symbols in the text", () => {
    for (const text of ["skill/unknown", "@entity/nothing-here", "@symbol/#x", "@symbol/src/a.ts#", "plain words"]) {
      const rewritten = rewriteReferences(text, catalog);
      expect(rewritten.found, text).toBe(false);
      expect(rewritten.text, text).toBe(text);
    }
  });

  it("pins a row by its column value only when the rows were loaded", () => {
    const text = "@entity/customer-orders/column/status/open";
    expect(rewriteReferences(text, catalog).references).toMatchObject({ invoked_entity_type_id: "t-orders", invoked_row_id: null });
    const withRows: ReferenceCatalog = {
      ...catalog,
      rowsByType: { "t-orders": [{ id: "r1", data: { Status: "Closed" } }, { id: "r2", data: { Status: "Open" } }, { id: "r3", data: { Status: "open" } }] },
    };
    const rewritten = rewriteReferences(text, withRows);
    expect(rewritten.references).toMatchObject({ invoked_entity_type_id: "t-orders", invoked_row_id: "r2" });
    expect(rewritten.text).toBe("Take a look at this row.");
  });

  it("expands a group into its member types", () => {
    expect(rewriteReferences("compare @group/sales", catalog).text).toBe(
      "compare\n\nGroup **Sales** contains the following entity types:\n- **Customer Orders** — What customers bought\n- **People**",
    );
    expect(rewriteReferences("@group/empty-group", catalog).text).toBe(
      'Take a look at the "Empty Group" group.\n\n(Group "Empty Group" has no member entity types.)',
    );
  });
});

describe("slash commands", () => {
  const tools = ["fetch_url", "query_rows"];
  it.each([
    ["/tools", { kind: "tools" }],
    ["/help", { kind: "help" }],
    ["/disable/fetch_url", { kind: "disable", tool: "fetch_url" }],
    ["/use/query_rows", { kind: "use", tool: "query_rows" }],
    ["/scope_write/folder/x/y/", { kind: "scope", mode: "write", target: "folder", value: "/x/y" }],
    ["/scope_read/group/g1", { kind: "scope", mode: "read", target: "group", value: "g1" }],
    ["/scope/t-orders", { kind: "scope", mode: "read_write", target: "type", value: "t-orders" }],
    ["/scope", { kind: "usage", notice: "Usage: /scope/<entity_name> or /scope/group/<group_name>" }],
    ["/scope_read/folder/", { kind: "usage", notice: "Usage: /scope_read/folder/<path>" }],
  ])("%s", (text, command) => expect(parseSlashCommand(text, tools)).toEqual(command));

  it("sends unknown commands and unknown tools to the agent as text", () => {
    expect(parseSlashCommand("/frobnicate", tools)).toBeNull();
    expect(parseSlashCommand("/disable/no_such_tool", tools)).toBeNull();
  });

  it("prefixes the constraint lines of disabled and next-message tools", () => {
    expect(withToolConstraints("hello", [], [])).toBe("hello");
    const both = withToolConstraints("hello", ["fetch_url"], ["query_rows"]);
    expect(both).toMatch(/^IMPORTANT CONSTRAINT: You MUST NOT call these tools under any circumstances: fetch_url\. Ignore them completely\.\nMANDATORY: .*query_rows\..*\n\n---\n\nUser message: hello$/s);
  });
});

describe("completions", () => {
  it("suggests only the reference kinds that match the typed letters", () => {
    expect(suggestionsFor("look at @ent", catalog, [], false).map((item) => [item.label, item.value])).toEqual([
      ["@entity/", "look at @entity/"],
    ]);
    expect(suggestionsFor("mail@ent", catalog, [], false)).toEqual([]);
    expect(suggestionsFor("@sym", catalog, [], false)[0].desc).toBe("Attach a code symbol — pin a folder to this conversation first");
  });

  it("lists entity types by slug after @entity/ and tools after /disable/", () => {
    expect(suggestionsFor("@entity/c", catalog, [], false).map((item) => item.value)).toEqual(["@entity/customer-orders "]);
    const tools = [{ name: "query_rows" }, { name: "fetch_url" }, { name: "fulltext_search" }];
    expect(suggestionsFor("/disable/f", catalog, tools, false).map((item) => item.value)).toEqual([
      "/disable/fetch_url",
      "/disable/fulltext_search",
    ]);
    expect(suggestionsFor("/", catalog, [], false).map((item) => item.label)).toEqual([
      "/use",
      "/enable",
      "/disable",
      "/scope",
      "/tools",
      "/help",
    ]);
  });
});
