import { useCallback, useEffect, useRef, useState } from "react";
import { Link, useNavigate, useSearchParams } from "react-router";
import { api, errorMessage } from "../api/client";
import { allRoots, grantedFolders, loadGrantedFolders } from "../files/granted_folders";
import { PageContainer } from "../frame/components/page_container";
import { useFrameMode } from "../frame/mode";
import { useStore } from "../frame/stores/store";
import {
  appendPage,
  conversationAddress,
  highlightParts,
  readQuery,
  resultKey,
  toggleScope,
  typesWithinGroups,
  writeQuery,
  type EntityResult,
  type SearchAnswer,
  type SearchResult,
} from "./fulltext_model";
import "./search.css";

const PAGE_SIZE = 20;
const DEBOUNCE_MS = 300;
const TABS = [
  { id: "fulltext", label: "Full-text" },
  { id: "semantic", label: "Semantic" },
  { id: "indexing", label: "Indexing" },
] as const;

interface TypeOption {
  entity_type_id: string;
  name: string;
  group_id?: string | null;
}
interface GroupOption {
  group_id: string;
  name: string;
}

function Highlighted(props: { text: string; query: string }) {
  return (
    <>
      {highlightParts(props.text, props.query).map((part, index) =>
        part.mark ? <mark key={index}>{part.text}</mark> : <span key={index}>{part.text}</span>,
      )}
    </>
  );
}

function EntityResultCard(props: {
  result: EntityResult;
  query: string;
  selected: boolean;
  onSelect: (selected: boolean) => void;
}) {
  const { result } = props;
  const navigate = useNavigate();
  const body = result.matched_field_role === "body";
  return (
    <li className="search-result" data-result-key={resultKey(result)}>
      <input
        type="checkbox"
        aria-label={`Select ${result.title}`}
        checked={props.selected}
        onChange={(event) => props.onSelect(event.target.checked)}
      />
      <div className="search-result-body">
        <div className="muted search-result-meta">
          <span>{result.entity_type_label}</span>
          {result.group_name && <span> · {result.group_name}</span>}
          {result.matched_field_role === "display" && result.matched_field && <span> · matched in {result.matched_field}</span>}
        </div>
        <div className="search-result-title">
          <Highlighted text={result.title} query={props.query} />
        </div>
        {body && result.snippet && (
          <div className="search-snippet">
            {result.matched_field}: <Highlighted text={result.snippet} query={props.query} />
          </div>
        )}
        {result.also_matches_in && result.also_matches_in.length > 0 && (
          <div className="muted">(also matches in {result.also_matches_in.join(", ")})</div>
        )}
        <div className="search-actions">
          <Link to={`/entities/${result.entity_type_id}/${result.row_id}`}>Open detail</Link>
          <Link to={`/entities/${result.entity_type_id}`}>View in table</Link>
          <button type="button" onClick={() => navigate(conversationAddress([result]))}>
            Start conversation
          </button>
        </div>
      </div>
    </li>
  );
}

function FulltextTab(props: { filesAvailable: boolean }) {
  const [params, setParams] = useSearchParams();
  const navigate = useNavigate();
  const initial = useRef(readQuery(params));
  const grants = useStore(grantedFolders);
  const [input, setInput] = useState(initial.current.q);
  const [typeIds, setTypeIds] = useState(initial.current.entityTypeIds);
  const [groupIds, setGroupIds] = useState(initial.current.groupIds);
  const [scope, setScope] = useState<("entities" | "files")[]>(["entities", "files"]);
  const [types, setTypes] = useState<TypeOption[]>([]);
  const [groups, setGroups] = useState<GroupOption[]>([]);
  const [filtersReady, setFiltersReady] = useState(false);
  const [showFilters, setShowFilters] = useState(false);
  const [searched, setSearched] = useState("");
  const [results, setResults] = useState<SearchResult[]>([]);
  const [answer, setAnswer] = useState<SearchAnswer | null>(null);
  const [loading, setLoading] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const serial = useRef(0);
  const roots = allRoots(grants);

  useEffect(() => {
    if (props.filesAvailable && !grants.loaded) void loadGrantedFolders().catch(() => {});
  }, [props.filesAvailable, grants.loaded]);

  useEffect(() => {
    Promise.allSettled([
      api.get<{ data: TypeOption[] }>("/orchestration/entity-types").then((answer) => setTypes(answer.data ?? [])),
      api.get<{ data: GroupOption[] }>("/orchestration/groups").then((answer) => setGroups(answer.data ?? [])),
    ]).finally(() => setFiltersReady(true));
  }, []);

  const effectiveScope: ("entities" | "files")[] = props.filesAvailable ? scope : ["entities"];

  const body = useCallback(
    (q: string, offset: number) => {
      const searchesFiles = effectiveScope.includes("files");
      return {
        q,
        scope: effectiveScope,
        ...(typeIds.length ? { entity_type_ids: typeIds } : {}),
        ...(groupIds.length ? { group_ids: groupIds } : {}),
        ...(searchesFiles ? { roots } : {}),
        limit: PAGE_SIZE,
        offset,
      };
    },
    [effectiveScope, typeIds, groupIds, roots],
  );

  const search = useCallback(
    (text: string) => {
      if (timer.current) clearTimeout(timer.current);
      const q = text.trim();
      setParams((current) => writeQuery(current, { q, entityTypeIds: typeIds, groupIds }), { replace: true });
      const mine = ++serial.current;
      if (!q) {
        setResults([]);
        setAnswer(null);
        setSearched("");
        setError(null);
        setLoading(false);
        return;
      }
      setLoading(true);
      setError(null);
      api
        .post<SearchAnswer>("/search", body(q, 0))
        .then((page) => {
          if (mine !== serial.current) return;
          setResults(page.results ?? []);
          setAnswer(page);
          setSearched(q);
          setSelected(new Set());
        })
        .catch((failure) => mine === serial.current && setError(errorMessage(failure, "search").replace("Failed to search", "Search failed")))
        .finally(() => mine === serial.current && setLoading(false));
    },
    [body, groupIds, setParams, typeIds],
  );

  // An address that carries a query searches once the filter lists are in.
  const ran = useRef(false);
  useEffect(() => {
    if (!filtersReady || ran.current) return;
    ran.current = true;
    if (initial.current.q.trim()) search(initial.current.q);
  }, [filtersReady, search]);

  // A change of filters or scope searches again with the current text.
  const firstFilterRun = useRef(true);
  useEffect(() => {
    if (firstFilterRun.current) {
      firstFilterRun.current = false;
      return;
    }
    if (input.trim()) search(input);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [typeIds, groupIds, scope]);

  const loadMore = () => {
    setLoadingMore(true);
    api
      .post<SearchAnswer>("/search", body(searched, results.length))
      .then((page) => {
        setResults((shown) => appendPage(shown, page.results ?? []));
        setAnswer(page);
      })
      .catch((failure) => setError(errorMessage(failure, "search").replace("Failed to search", "Search failed")))
      .finally(() => setLoadingMore(false));
  };

  const entityResults = results.filter((result): result is EntityResult => result.kind === "entity");
  const chosenSelection = entityResults.filter((result) => selected.has(resultKey(result)));
  const filterCount = typeIds.length + groupIds.length;
  const listedTypes = groupIds.length ? types.filter((type) => type.group_id && groupIds.includes(type.group_id)) : types;
  const groupOf = (id: string) => types.find((type) => type.entity_type_id === id)?.group_id;

  return (
    <div className="fulltext-tab">
      {props.filesAvailable && (
        <div className="search-scope">
          Search in:
          {(["entities", "files"] as const).map((chip) => (
            <button
              key={chip}
              type="button"
              aria-pressed={scope.includes(chip)}
              className={`chip${scope.includes(chip) ? " chip-on" : ""}`}
              onClick={() => setScope((current) => toggleScope(current, chip))}
            >
              {chip === "entities" ? "Entities" : "Files"}
            </button>
          ))}
          {scope.includes("files") && grants.loaded && roots.length === 0 && (
            <span className="muted"> No directories allowed yet — configure in Settings → LLM → File access.</span>
          )}
        </div>
      )}
      <div className="search-input-row">
        <input
          type="search"
          className="search-input"
          placeholder="Search across all your data..."
          value={input}
          onChange={(event) => {
            const text = event.target.value;
            setInput(text);
            if (timer.current) clearTimeout(timer.current);
            timer.current = setTimeout(() => search(text), DEBOUNCE_MS);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter") search(input);
          }}
        />
        {input && (
          <button
            type="button"
            title="Clear search"
            aria-label="Clear search"
            onClick={() => {
              setInput("");
              search("");
            }}
          >
            ×
          </button>
        )}
        <button type="button" aria-expanded={showFilters} onClick={() => setShowFilters(!showFilters)}>
          Filters{filterCount > 0 ? ` (${filterCount})` : ""}
        </button>
        {filterCount > 0 && (
          <button
            type="button"
            onClick={() => {
              setTypeIds([]);
              setGroupIds([]);
            }}
          >
            Clear all
          </button>
        )}
      </div>
      {showFilters && (
        <div className="search-filters">
          <h3>Groups</h3>
          <div>
            {groups.map((group) => {
              const on = groupIds.includes(group.group_id);
              return (
                <button
                  key={group.group_id}
                  type="button"
                  aria-pressed={on}
                  className={`chip${on ? " chip-on" : ""}`}
                  onClick={() => {
                    const next = on ? groupIds.filter((id) => id !== group.group_id) : [...groupIds, group.group_id];
                    setGroupIds(next);
                    setTypeIds((current) => typesWithinGroups(current, next, groupOf));
                  }}
                >
                  {group.name}
                </button>
              );
            })}
          </div>
          <h3>Entity Types</h3>
          <div>
            {listedTypes.map((type) => {
              const on = typeIds.includes(type.entity_type_id);
              return (
                <button
                  key={type.entity_type_id}
                  type="button"
                  aria-pressed={on}
                  className={`chip${on ? " chip-on" : ""}`}
                  onClick={() =>
                    setTypeIds(on ? typeIds.filter((id) => id !== type.entity_type_id) : [...typeIds, type.entity_type_id])
                  }
                >
                  {type.name}
                </button>
              );
            })}
          </div>
        </div>
      )}
      {error && (
        <p role="alert" className="error-notice">
          {error}
        </p>
      )}
      {loading && results.length === 0 ? (
        <p className="muted">Searching...</p>
      ) : !searched ? (
        <p className="muted">Type a query to search across your data{props.filesAvailable ? " and files" : ""}</p>
      ) : results.length === 0 ? (
        <div className="muted">
          <p>No results found for "{searched}"</p>
          {filterCount > 0 && <p>Try removing some filters</p>}
        </div>
      ) : (
        <>
          <p className="muted" aria-live="polite">
            {answer?.total_count ?? results.length} {(answer?.total_count ?? results.length) === 1 ? "result" : "results"}
          </p>
          {answer?.files_truncated && (
            <p className="muted">Searched the most recent 5,000 files. Some older files may not be in these results.</p>
          )}
          <ul className="search-results" aria-label="Search results">
            {results.map((result) =>
              result.kind === "entity" ? (
                <EntityResultCard
                  key={resultKey(result)}
                  result={result}
                  query={searched}
                  selected={selected.has(resultKey(result))}
                  onSelect={(on) =>
                    setSelected((current) => {
                      const next = new Set(current);
                      if (on) next.add(resultKey(result));
                      else next.delete(resultKey(result));
                      return next;
                    })
                  }
                />
              ) : (
                <li key={resultKey(result)} className="search-result" data-result-key={resultKey(result)}>
                  <Link className="search-result-body" to={`/files?path=${encodeURIComponent(result.absolute_path)}`}>
                    <span className="chip">File</span>
                    {(result.match_count ?? 0) > 1 && <span className="muted"> ({result.match_count} matches)</span>}
                    {result.content_scanned === false && <span className="muted"> (large file — content not scanned)</span>}
                    <div className="search-result-title">
                      <Highlighted text={result.path} query={searched} />
                    </div>
                    {result.snippet && (
                      <div className="search-snippet">
                        <Highlighted text={result.snippet} query={searched} />
                      </div>
                    )}
                  </Link>
                </li>
              ),
            )}
          </ul>
          {answer?.has_more && (
            <button type="button" disabled={loadingMore} onClick={loadMore}>
              {loadingMore ? "Loading..." : "Load more"}
            </button>
          )}
        </>
      )}
      {chosenSelection.length > 0 && (
        <div className="search-selection-bar">
          <span>{chosenSelection.length} selected</span>
          <button type="button" onClick={() => setSelected(new Set(entityResults.map(resultKey)))}>
            Select all
          </button>
          <button type="button" onClick={() => setSelected(new Set())}>
            Clear
          </button>
          <button type="button" onClick={() => navigate(conversationAddress(chosenSelection))}>
            Start conversation
          </button>
        </div>
      )}
    </div>
  );
}

export function SearchPage() {
  const [params, setParams] = useSearchParams();
  const mode = useFrameMode();
  const [pending, setPending] = useState(0);
  const requested = params.get("tab");
  const tab = TABS.some((candidate) => candidate.id === requested) ? requested : "fulltext";

  useEffect(() => {
    document.title = "Search — Morvex";
    api
      .get<{ queue_depth?: number }>("/rag/health")
      .then((health) => setPending(health.queue_depth ?? 0))
      .catch(() => setPending(0));
  }, []);

  return (
    <PageContainer width="wide">
      <h1>
        Search
        {pending > 0 && <span className="chip"> Indexing in progress ({pending} pending)</span>}
      </h1>
      <div role="tablist" className="search-tabs">
        {TABS.map((candidate) => (
          <button
            key={candidate.id}
            type="button"
            role="tab"
            aria-selected={tab === candidate.id}
            onClick={() =>
              setParams((current) => {
                const next = new URLSearchParams(current);
                next.set("tab", candidate.id);
                return next;
              })
            }
          >
            {candidate.label}
          </button>
        ))}
      </div>
      {tab === "fulltext" && <FulltextTab filesAvailable={mode.isLocalMode} />}
      {tab !== "fulltext" && (
        <p className="muted">
          {tab === "semantic"
            ? "Semantic search over the retrieval index is not part of this build yet; use the Full-text tab."
            : "Index administration is not part of this build yet."}
        </p>
      )}
    </PageContainer>
  );
}
