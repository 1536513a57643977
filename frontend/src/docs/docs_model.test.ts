import { describe, expect, it, vi } from "vitest";
import { findDocEntry, type DocSection } from "./doc_sections";
import { DocsViewModel, docAddressParts, readDoc, renderDoc, searchDocs, snippetAround, type DocFetch } from "./docs_model";

const SECTIONS: DocSection[] = [
  {
    title: "Views",
    basePath: "views",
    entries: [
      { slug: "overview", label: "Overview" },
      { slug: "table-and-board", label: "Table & Board" },
    ],
  },
  { title: "Catalog", basePath: "blueprints", entries: [{ slug: "overview", label: "Overview" }] },
];

const PAGES: Record<string, string> = {
  "/docs/views/overview.md": "# Views\r\n\r\nModes and filters.",
  "/docs/views/table-and-board.md": `# Two modes\r\n\r\n${"x".repeat(80)} The board mode shows cards in columns. ${"y".repeat(80)}`,
  "/docs/blueprints/overview.md": "# Catalog\n\nReady-made structures.",
};

function fakeFetch(pages = PAGES): DocFetch & { calls: string[] } {
  const calls: string[] = [];
  const fetcher = (async (address: string) => {
    calls.push(address);
    const text = pages[address];
    return text === undefined ? new Response("", { status: 404 }) : new Response(text, { status: 200 });
  }) as DocFetch & { calls: string[] };
  fetcher.calls = calls;
  return fetcher;
}

describe("findDocEntry", () => {
  it.each([
    ["views/table-and-board", "Table & Board"],
    ["blueprints/overview", "Overview"],
    ["views", null],
    ["sync/overview", null],
    ["views/nope", null],
  ])("%s → %s", (path, label) => {
    expect(findDocEntry(path, SECTIONS)?.entry.label ?? null).toBe(label);
  });
});

describe("reading a page", () => {
  it.each<[string, (address: string) => Promise<Response>, string]>([
    ["a page", async () => new Response("# Hi\r\n\r\ntext", { status: 200 }), "page"],
    ["a 404", async () => new Response("", { status: 404 }), "missing"],
    [
      "the start page the shell answers for a missing file",
      async () => new Response("<!doctype html><html></html>", { status: 200, headers: { "content-type": "text/html" } }),
      "missing",
    ],
    ["a network failure", async () => Promise.reject(new TypeError("offline")), "failed"],
  ])("%s", async (_, fetcher, kind) => {
    expect((await readDoc("a/b", fetcher)).kind).toBe(kind);
  });

  it("renders CR LF pages exactly like LF pages", () => {
    const lf = "# Title\n\n## Part\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
    expect(renderDoc(lf.replace(/\n/g, "\r\n"))).toBe(renderDoc(lf));
  });

  it("splits a page address at the first #", () => {
    expect(docAddressParts("/docs/getting-started/concepts#how-to-choose-between-them")).toEqual({
      path: "getting-started/concepts",
      anchor: "how-to-choose-between-them",
    });
    expect(docAddressParts("/review")).toBeNull();
  });
});

describe("the documentation search", () => {
  it("trims and lower-cases the query, builds the index once and cuts a snippet around the first hit", async () => {
    const fetcher = fakeFetch();
    const model = new DocsViewModel(fetcher, SECTIONS);
    model.setSearchQuery("  BOARD ");
    model.setSearchQuery("  BOARD  ");
    await model.ensureIndex();
    expect(fetcher.calls).toHaveLength(3);
    const results = model.results();
    expect(results.map((result) => result.label)).toEqual(["Table & Board"]);
    expect(results[0].snippet).toMatch(/^… x+ The board mode shows cards in columns\. y+ …$/);
    model.clearSearch();
    expect(model.results()).toEqual([]);
    model.setSearchQuery("views");
    expect(fetcher.calls).toHaveLength(3);
  });

  it("lists every page of a section whose title matches, without snippets when the text does not", () => {
    const index = Object.entries({ "blueprints/overview": "Ready-made structures." }).map(([docPath, text]) => ({
      docPath,
      label: "Overview",
      sectionTitle: "Catalog",
      text,
      textLower: text.toLowerCase(),
    }));
    expect(searchDocs(index, "catalog")).toEqual([
      { docPath: "blueprints/overview", label: "Overview", sectionTitle: "Catalog", snippet: "" },
    ]);
    expect(searchDocs(null, "catalog")).toEqual([]);
    expect(searchDocs(index, "   ")).toEqual([]);
  });

  it("keeps an unreadable page in the index with no text", async () => {
    const model = new DocsViewModel(fakeFetch({}), SECTIONS);
    model.setSearchQuery("views");
    await model.ensureIndex();
    expect(model.results().map((result) => result.snippet)).toEqual(["", ""]);
  });

  it("snippets a hit at the start without a leading ellipsis and folds white space", () => {
    expect(snippetAround("board\n\n  game", 0, 5)).toBe("board game");
  });
});

describe("loading a page in the view model", () => {
  it("drops a page that arrives after the reader moved on", async () => {
    let release!: () => void;
    const slow = new Promise<void>((resolve) => (release = resolve));
    const fetcher = vi.fn(async (address: string) => {
      if (address.includes("slow")) await slow;
      return new Response(`# ${address}`, { status: 200 });
    });
    const model = new DocsViewModel(fetcher, SECTIONS);
    const first = model.loadDoc("a/slow");
    await model.loadDoc("a/fast");
    release();
    await first;
    expect(model.get().activePath).toBe("a/fast");
    expect(model.get().content?.kind === "page" && model.get().content).toMatchObject({ html: expect.stringContaining("fast") });
  });
});
