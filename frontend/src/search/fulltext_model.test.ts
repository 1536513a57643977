import { describe, expect, it } from "vitest";
import {
  appendPage,
  conversationAddress,
  highlightParts,
  readQuery,
  toggleScope,
  typesWithinGroups,
  writeQuery,
  type EntityResult,
  type SearchResult,
} from "./fulltext_model";

const marked = (text: string, query: string) =>
  highlightParts(text, query)
    .map((part) => (part.mark ? `[${part.text}]` : part.text))
    .join("");

describe("highlighting", () => {
  it.each([
    ["Board meeting on the board", "board", "[Board] meeting on the [board]"],
    ["a <mark>tag</mark> <b>x</b>", "x", "a tag <b>[x]</b>"],
    ["aaa", "aa", "[aa]a"],
    ["nothing", "  ", "nothing"],
  ])("%j with %j", (text, query, expected) => {
    expect(marked(text, query)).toBe(expected);
  });
});

describe("the search in the address", () => {
  it("reads q, et and g and writes them back, dropping empty ones and keeping the tab", () => {
    const query = readQuery(new URLSearchParams("tab=fulltext&q=acme&et=t1,t2&g=g1"));
    expect(query).toEqual({ q: "acme", entityTypeIds: ["t1", "t2"], groupIds: ["g1"] });
    const written = writeQuery(new URLSearchParams("tab=fulltext&q=acme&et=t1"), { q: "  ", entityTypeIds: [], groupIds: ["g2"] });
    expect(written.toString()).toBe("tab=fulltext&g=g2");
  });
});

describe("results and selections", () => {
  const entity = (row: string, type: string): EntityResult => ({
    kind: "entity",
    row_id: row,
    entity_type_id: type,
    entity_type_label: "T",
    title: row,
  });

  it("appends a further page without repeating a result", () => {
    const shown: SearchResult[] = [entity("r1", "t"), { kind: "file", absolute_path: "/a", path: "a" }];
    const next: SearchResult[] = [entity("r1", "t"), entity("r2", "t"), { kind: "file", absolute_path: "/a", path: "a" }];
    expect(appendPage(shown, next).length).toBe(3);
  });

  it("starts a conversation with the distinct types and every row", () => {
    expect(conversationAddress([entity("r1", "t1"), entity("r2", "t1"), entity("r3", "t2")])).toBe(
      "/agent/new?input_entity_type_ids=t1,t2&input_row_ids=r1,r2,r3",
    );
  });

  it("never switches off the last scope chip", () => {
    expect(toggleScope(["files"], "files")).toEqual(["files"]);
    expect(toggleScope(["entities", "files"], "files")).toEqual(["entities"]);
    expect(toggleScope(["entities"], "files")).toEqual(["entities", "files"]);
  });

  it("drops chosen types outside newly chosen groups", () => {
    const groupOf = (id: string) => ({ t1: "g1", t2: "g2", t3: null })[id];
    expect(typesWithinGroups(["t1", "t2", "t3"], ["g1"], groupOf)).toEqual(["t1"]);
    expect(typesWithinGroups(["t1", "t3"], [], groupOf)).toEqual(["t1", "t3"]);
  });
});
