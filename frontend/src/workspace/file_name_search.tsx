import { useEffect, useRef, useState, type ReactNode } from "react";
import { Link } from "react-router";
import { api, errorMessage } from "../api/client";
import { allRoots, grantedFolders, loadGrantedFolders } from "../files/granted_folders";
import { useStore } from "../frame/stores/store";
import { fileResultTree, type FileHit, type FileResultNode } from "./file_search_model";

interface SearchAnswer {
  results: ({ kind: string } & Partial<FileHit>)[];
  total_count: number;
  has_more: boolean;
  files_truncated: boolean;
}

const DEBOUNCE_MS = 250;

function ResultNodes(props: { nodes: FileResultNode[]; depth: number }) {
  return (
    <ul className="file-search-tree">
      {props.nodes.map((node) => (
        <li key={node.path} style={{ paddingLeft: props.depth * 12 }}>
          {node.isDir ? (
            <>
              <span>📁 {node.name}</span>
              <ResultNodes nodes={node.children} depth={props.depth + 1} />
            </>
          ) : (
            <Link to={`/files?path=${encodeURIComponent(node.path)}`} data-fs-path={node.path}>
              📄 {node.name}
            </Link>
          )}
        </li>
      ))}
    </ul>
  );
}

// The Files tab's name filter; without a query the tab shows `fallback`.
export function FileNameSearch(props: { fallback: ReactNode }) {
  const grants = useStore(grantedFolders);
  const [query, setQuery] = useState("");
  const [answer, setAnswer] = useState<SearchAnswer | null>(null);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const serial = useRef(0);
  const roots = allRoots(grants);

  useEffect(() => {
    if (!grants.loaded) void loadGrantedFolders().catch(() => {});
  }, [grants.loaded]);

  const clear = () => {
    serial.current++;
    if (timer.current) clearTimeout(timer.current);
    setAnswer(null);
    setError(null);
  };

  const run = (text: string) => {
    if (timer.current) clearTimeout(timer.current);
    const trimmed = text.trim();
    if (!trimmed) return clear();
    const mine = ++serial.current;
    api
      .post<SearchAnswer>("/search", {
        q: trimmed,
        scope: ["files"],
        roots,
        file_names_only: true,
        limit: 100,
        offset: 0,
      })
      .then((result) => {
        if (mine !== serial.current) return;
        setAnswer(result);
        setError(null);
      })
      .catch((failure) => {
        if (mine !== serial.current) return;
        setError(errorMessage(failure, "search").replace(/^Failed to search$/, "Search failed"));
      });
  };

  if (roots.length === 0) return <>{props.fallback}</>;
  const hits = (answer?.results ?? []).filter((result) => result.kind === "file") as FileHit[];
  return (
    <div className="file-name-search">
      <div className="file-search-field">
        <input
          type="search"
          placeholder="Filter files by name…"
          value={query}
          onChange={(event) => {
            const text = event.target.value;
            setQuery(text);
            if (!text.trim()) return clear();
            if (timer.current) clearTimeout(timer.current);
            timer.current = setTimeout(() => run(text), DEBOUNCE_MS);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter") run(query);
            if (event.key === "Escape") {
              setQuery("");
              clear();
            }
          }}
        />
        {query && (
          <button
            type="button"
            aria-label="Clear search"
            onClick={() => {
              setQuery("");
              clear();
            }}
          >
            ×
          </button>
        )}
        {answer && hits.length > 0 && (
          <span className="muted">
            {answer.total_count} {answer.total_count === 1 ? "file" : "files"}
          </span>
        )}
      </div>
      {!query.trim() ? (
        props.fallback
      ) : error ? (
        <p className="field-error">{error}</p>
      ) : answer ? (
        <>
          {hits.length === 0 ? (
            <p className="muted">No files match “{query.trim()}”.</p>
          ) : (
            <ResultNodes nodes={fileResultTree(hits)} depth={0} />
          )}
          {answer.has_more && (
            <p className="muted">
              Showing the first matches of {answer.total_count} — refine your search to narrow them down.
            </p>
          )}
          {answer.files_truncated && (
            <p className="muted">Searched the most recent 5,000 files — some older files may be missing.</p>
          )}
        </>
      ) : null}
    </div>
  );
}
