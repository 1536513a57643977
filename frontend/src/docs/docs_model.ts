import type { Html } from "../frame/html";
import { renderMarkdown } from "../frame/markdown";
import { Store } from "../frame/stores/store";
import { DEFAULT_DOC_PATH, DOC_SECTIONS, docPath, type DocSection } from "./doc_sections";

export type DocFetch = (address: string) => Promise<Response>;

export type DocRead = { kind: "page"; text: string } | { kind: "missing" } | { kind: "failed" };

// The shell answers an address that is no file with the start page (status
// 200), so a missing page can arrive as HTML instead of a failed response.
export function looksLikeStartPage(text: string, contentType: string | null): boolean {
  if (contentType && /text\/html/i.test(contentType) && /^\s*</.test(text)) return true;
  return /^\s*<(!doctype|html)/i.test(text);
}

export async function readDoc(path: string, fetcher: DocFetch = (address) => fetch(address)): Promise<DocRead> {
  let response: Response;
  try {
    response = await fetcher(`/docs/${path}.md`);
  } catch {
    return { kind: "failed" };
  }
  if (!response.ok) return { kind: "missing" };
  let text: string;
  try {
    text = await response.text();
  } catch {
    return { kind: "failed" };
  }
  if (looksLikeStartPage(text, response.headers.get("content-type"))) return { kind: "missing" };
  return { kind: "page", text: text.replace(/\r\n/g, "\n") };
}

export function renderDoc(text: string): Html {
  return renderMarkdown(text.replace(/\r\n/g, "\n"));
}

export interface DocIndexEntry {
  docPath: string;
  label: string;
  sectionTitle: string;
  text: string;
  textLower: string;
}

export interface DocSearchResult {
  docPath: string;
  label: string;
  sectionTitle: string;
  snippet: string;
}

const SNIPPET_BEFORE = 40;
const SNIPPET_AFTER = 60;

export function snippetAround(text: string, start: number, length: number): string {
  const from = Math.max(0, start - SNIPPET_BEFORE);
  const to = Math.min(text.length, start + length + SNIPPET_AFTER);
  const body = text.slice(from, to).replace(/\s+/g, " ").trim();
  return `${from > 0 ? "… " : ""}${body}${to < text.length ? " …" : ""}`;
}

export function searchDocs(index: DocIndexEntry[] | null, query: string): DocSearchResult[] {
  const needle = query.trim().toLowerCase();
  if (!needle || !index) return [];
  const results: DocSearchResult[] = [];
  for (const entry of index) {
    const at = entry.textLower.indexOf(needle);
    const named = entry.label.toLowerCase().includes(needle) || entry.sectionTitle.toLowerCase().includes(needle);
    if (at < 0 && !named) continue;
    results.push({
      docPath: entry.docPath,
      label: entry.label,
      sectionTitle: entry.sectionTitle,
      snippet: at < 0 ? "" : snippetAround(entry.text, at, needle.length),
    });
  }
  return results;
}

export async function buildDocIndex(sections: DocSection[], fetcher?: DocFetch): Promise<DocIndexEntry[]> {
  const listed = sections.flatMap((section) =>
    section.entries.map((entry) => ({ path: docPath(section, entry), label: entry.label, sectionTitle: section.title })),
  );
  return Promise.all(
    listed.map(async ({ path, label, sectionTitle }) => {
      const read = await readDoc(path, fetcher);
      const text = read.kind === "page" ? read.text : "";
      return { docPath: path, label, sectionTitle, text, textLower: text.toLowerCase() };
    }),
  );
}

export type DocContent = { kind: "page"; html: Html } | { kind: "missing" } | { kind: "failed" };

export interface DocsState {
  activePath: string;
  content: DocContent | null;
  loading: boolean;
  searchQuery: string;
  indexing: boolean;
  index: DocIndexEntry[] | null;
}

// One visit of the documentation page. Loads are numbered so that a page
// that arrives after the reader moved on is dropped.
export class DocsViewModel extends Store<DocsState> {
  private loadSerial = 0;
  private indexBuild: Promise<void> | null = null;

  constructor(
    private readonly fetcher?: DocFetch,
    readonly sections: DocSection[] = DOC_SECTIONS,
  ) {
    super({ activePath: DEFAULT_DOC_PATH, content: null, loading: false, searchQuery: "", indexing: false, index: null });
  }

  async loadDoc(path: string): Promise<void> {
    const serial = ++this.loadSerial;
    this.set((state) => ({ ...state, activePath: path, loading: true }));
    const read = await readDoc(path, this.fetcher);
    if (serial !== this.loadSerial) return;
    const content: DocContent = read.kind === "page" ? { kind: "page", html: renderDoc(read.text) } : read;
    this.set((state) => ({ ...state, content, loading: false }));
  }

  setSearchQuery(query: string): void {
    this.set((state) => ({ ...state, searchQuery: query }));
    if (query.trim() !== "") void this.ensureIndex();
  }

  clearSearch(): void {
    this.set((state) => ({ ...state, searchQuery: "" }));
  }

  ensureIndex(): Promise<void> {
    if (this.get().index) return Promise.resolve();
    if (!this.indexBuild) {
      this.set((state) => ({ ...state, indexing: true }));
      this.indexBuild = buildDocIndex(this.sections, this.fetcher).then((index) =>
        this.set((state) => ({ ...state, index, indexing: false })),
      );
    }
    return this.indexBuild;
  }

  results(): DocSearchResult[] {
    const state = this.get();
    return searchDocs(state.index, state.searchQuery);
  }
}

// "/docs/<path>#<anchor>" → its parts; null for other addresses.
export function docAddressParts(address: string): { path: string; anchor: string | null } | null {
  if (!address.startsWith("/docs/")) return null;
  const rest = address.slice("/docs/".length);
  const hash = rest.indexOf("#");
  return hash < 0 ? { path: rest, anchor: null } : { path: rest.slice(0, hash), anchor: rest.slice(hash + 1) || null };
}
