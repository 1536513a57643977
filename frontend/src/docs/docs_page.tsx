import { useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { useSearchParams } from "react-router";
import { useStore } from "../frame/stores/store";
import { DEFAULT_DOC_PATH, docPath } from "./doc_sections";
import { DocsViewModel, docAddressParts, type DocContent } from "./docs_model";
import "./docs.css";

const DESCRIPTION =
  "Learn how to structure your data, configure AI agents, and build workflows in Morvex. Getting started guides, reference docs, and tutorials.";

export function DocContentView(props: {
  content: DocContent | null;
  loading: boolean;
  missingText: string;
  failedText: string;
  onClick: (event: MouseEvent<HTMLElement>) => void;
  articleRef?: React.Ref<HTMLElement>;
}) {
  if (props.loading) return <p className="muted docs-loading">Loading...</p>;
  if (!props.content) return null;
  if (props.content.kind === "missing") return <p className="docs-error">{props.missingText}</p>;
  if (props.content.kind === "failed") return <p className="docs-error">{props.failedText}</p>;
  return (
    <article
      ref={props.articleRef}
      className="docs-prose"
      onClick={props.onClick}
      // The page text went through the escaping Markdown renderer.
      dangerouslySetInnerHTML={{ __html: props.content.html }}
    />
  );
}

// Takes over clicks on links to other documentation pages; everything else
// behaves as a link does.
export function docLinkTarget(event: MouseEvent<HTMLElement>): string | null {
  const link = (event.target as Element | null)?.closest?.("a");
  const address = link?.getAttribute("href");
  if (!address || !address.startsWith("/docs/")) return null;
  event.preventDefault();
  return address.slice("/docs/".length);
}

export function DocsPage() {
  const [params, setParams] = useSearchParams();
  const model = useMemo(() => new DocsViewModel(), []);
  const state = useStore(model);
  const pendingAnchor = useRef<string | null>(null);
  const article = useRef<HTMLElement>(null);
  const [, rerender] = useState(0);
  const queryPage = params.get("page") || DEFAULT_DOC_PATH;

  useEffect(() => {
    document.title = "Documentation — Morvex";
    let meta = document.querySelector<HTMLMetaElement>('meta[name="description"]');
    if (!meta) {
      meta = document.createElement("meta");
      meta.name = "description";
      document.head.appendChild(meta);
    }
    meta.content = DESCRIPTION;
  }, []);

  useEffect(() => {
    void model.loadDoc(queryPage);
  }, [model, queryPage]);

  useEffect(() => {
    if (state.loading || !pendingAnchor.current) return;
    const anchor = pendingAnchor.current;
    pendingAnchor.current = null;
    const target = article.current?.querySelector(`[id="${CSS.escape(anchor)}"]`);
    target?.scrollIntoView?.({ block: "start" });
  }, [state.loading, state.content]);

  const navigate = (address: string) => {
    const parts = docAddressParts(`/docs/${address}`);
    if (!parts) return;
    pendingAnchor.current = parts.anchor;
    if (parts.path === queryPage) {
      void model.loadDoc(parts.path);
      rerender((n) => n + 1);
    } else {
      setParams({ page: parts.path });
    }
  };

  const results = model.results();
  const query = state.searchQuery;
  return (
    <div className="docs-page">
      <aside className="docs-sidebar">
        <h2>Documentation</h2>
        <div className="docs-search">
          <input
            type="search"
            placeholder="Search docs..."
            data-testid="docs-search"
            value={query}
            onChange={(event) => model.setSearchQuery(event.target.value)}
          />
          {query !== "" && (
            <button type="button" aria-label="Clear search" onClick={() => model.clearSearch()}>
              ×
            </button>
          )}
        </div>
        {query.trim() !== "" ? (
          <nav aria-label="Search results" className="docs-results">
            {state.indexing && results.length === 0 ? (
              <p className="muted">Indexing docs…</p>
            ) : results.length === 0 ? (
              <p className="muted">No matches.</p>
            ) : (
              results.map((result) => (
                <button
                  key={result.docPath}
                  type="button"
                  className={`docs-result${result.docPath === state.activePath ? " active" : ""}`}
                  onClick={() => navigate(result.docPath)}
                >
                  <small className="docs-section-title">{result.sectionTitle}</small>
                  <span className="docs-result-label">{result.label}</span>
                  {result.snippet && <span className="docs-snippet">{result.snippet}</span>}
                </button>
              ))
            )}
          </nav>
        ) : (
          <nav aria-label="Documentation sections">
            {model.sections.map((section) => (
              <section key={section.basePath} className="docs-nav-section" aria-label={section.title}>
                <h3>{section.title}</h3>
                {section.entries.map((entry) => {
                  const path = docPath(section, entry);
                  const active = path === state.activePath;
                  return (
                    <button
                      key={path}
                      type="button"
                      className={`docs-nav-entry${active ? " active" : ""}`}
                      aria-current={active ? "page" : undefined}
                      onClick={() => navigate(path)}
                    >
                      {entry.label}
                    </button>
                  );
                })}
              </section>
            ))}
          </nav>
        )}
      </aside>
      <main className="docs-main">
        <DocContentView
          content={state.content}
          loading={state.loading}
          missingText="Document not found."
          failedText="Failed to load document."
          articleRef={article}
          onClick={(event) => {
            const target = docLinkTarget(event);
            if (target !== null) navigate(target);
          }}
        />
      </main>
    </div>
  );
}
