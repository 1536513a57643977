import { describe, expect, it } from "vitest";
import { enabledSet, orderChecklist, storedSelection, toggleCategory, type CatalogTool, type ChecklistItem } from "./panel_model";

const catalog: CatalogTool[] = [
  { name: "query_rows", category: "query" },
  { name: "fulltext_search", category: "query" },
  { name: "fetch_url", category: "web" },
  { name: "rag_search", category: "query" },
];

describe("the tool selection", () => {
  it("stores null once every catalogue tool is enabled again, else the enabled names", () => {
    const some = enabledSet(["query_rows", "rag_search"], catalog);
    expect(storedSelection(some, catalog)).toEqual(["query_rows", "rag_search"]);
    const all = new Set(some).add("fulltext_search").add("fetch_url");
    expect(storedSelection(all, catalog)).toBeNull();
    expect(enabledSet(null, catalog).size).toBe(4);
  });

  it("toggles a category as a whole, leaving the RAG tool to its own switch", () => {
    const all = enabledSet(null, catalog);
    const off = toggleCategory(all, catalog, "query");
    expect([...off].sort()).toEqual(["fetch_url", "rag_search"]);
    const partly = new Set(["query_rows", "fetch_url"]);
    expect([...toggleCategory(partly, catalog, "query")].sort()).toEqual(["fetch_url", "fulltext_search", "query_rows"]);
  });
});

describe("the checklist order", () => {
  it("puts open items first, then done, then skipped, each by position", () => {
    const item = (item_id: string, status: ChecklistItem["status"], position: number): ChecklistItem => ({ item_id, text: item_id, status, position });
    const ordered = orderChecklist([
      item("skipped", "skipped", 0),
      item("done-late", "done", 5),
      item("open-late", "pending", 4),
      item("done-early", "done", 1),
      item("working", "in_progress", 2),
    ]);
    expect(ordered.map((entry) => entry.item_id)).toEqual(["working", "open-late", "done-early", "done-late", "skipped"]);
  });
});
