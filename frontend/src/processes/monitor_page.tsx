import { useCallback, useEffect, useState } from "react";
import { Link } from "react-router";
import { ApiClientError, api } from "../api/client";
import { DEFAULT_CONNECTION } from "../api/connections";
import { PageContainer } from "../frame/components/page_container";
import { ErrorNotice } from "../frame/components/small";
import { useDocumentTitle } from "../frame/pages/title";
import { PAGE_SIZE, formatDuration, formatPercent, monitorQuery, pageCount, showingRange } from "./monitor_view";

interface Breakdown {
  key: string;
  label: string;
  calls: number;
  error_count: number;
  p95_latency_ms: number;
}

interface Stats {
  total_calls: number;
  mcp_calls: number;
  error_count: number;
  error_rate: number;
  p50_latency_ms: number;
  p95_latency_ms: number;
  retry_rate: number;
  recovered_chains: number;
  hard_failed_chains: number;
  by_server: Breakdown[];
  by_tool: Breakdown[];
  by_workflow: Breakdown[];
}

interface ToolCall {
  call_step_id: string;
  session_id: string;
  session_title: string | null;
  model: string | null;
  entry_point: string;
  tool_name: string;
  mcp_tool: string | null;
  mcp_server_name: string | null;
  status: string;
  duration_ms: number | null;
  attempt_number: number;
  is_retry: boolean;
  chain_root_id: string;
  workflow_name: string | null;
  created_at: string;
  arguments: unknown;
  result_content: string | null;
  tool_use_id: string | null;
}

const WINDOWS: [string, number][] = [["24h", 24], ["7d", 168], ["30d", 720]];
const STATUSES: [string, string][] = [
  ["", "All statuses"],
  ["success", "Success"],
  ["error", "Error"],
  ["pending_approval", "Pending approval"],
  ["pending", "Pending"],
];
// The monitor reads this machine's backend, whatever connection is active.
const LOCAL = { connectionId: DEFAULT_CONNECTION.id };

function BreakdownTable(props: { title: string; entries: Breakdown[]; onPick?: (key: string) => void }) {
  return (
    <section aria-label={props.title}>
      <h3>{props.title}</h3>
      {props.entries.length === 0 ? (
        <p className="muted">No data</p>
      ) : (
        <table>
          <thead>
            <tr>
              <th>Name</th>
              <th>Calls</th>
              <th>Err</th>
              <th>p95</th>
            </tr>
          </thead>
          <tbody>
            {props.entries.slice(0, 8).map((entry) => (
              <tr key={entry.key} onClick={() => props.onPick?.(entry.key)}>
                <td>{entry.label}</td>
                <td>{entry.calls}</td>
                <td className={entry.error_count > 0 ? "error-text" : undefined}>{entry.error_count}</td>
                <td>{formatDuration(entry.p95_latency_ms)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

function CallRow(props: { call: ToolCall }) {
  const [open, setOpen] = useState(false);
  const { call } = props;
  const conversation = call.tool_use_id
    ? `/agent/${call.session_id}?tab=messages&focus_tool=${encodeURIComponent(call.tool_use_id)}`
    : `/agent/${call.session_id}`;
  return (
    <>
      <tr onClick={() => setOpen(!open)}>
        <td>{call.mcp_tool ?? call.tool_name}</td>
        <td>{call.mcp_server_name ?? "—"}</td>
        <td className={`call-status status-${call.status}`}>{call.status}</td>
        <td>{formatDuration(call.duration_ms)}</td>
        <td title={call.is_retry ? "Retry of an earlier call" : undefined}>
          #{call.attempt_number}
          {call.is_retry && " ↻"}
        </td>
        <td>{call.workflow_name ?? "—"}</td>
        <td>{new Date(call.created_at).toLocaleString()}</td>
      </tr>
      {open && (
        <tr>
          <td colSpan={7}>
            <h4>Arguments</h4>
            <pre>{JSON.stringify(call.arguments, null, 2)}</pre>
            <h4>Result</h4>
            <pre className={call.status === "error" ? "error-text" : undefined}>{call.result_content ?? "(no result yet)"}</pre>
            <p>Session: {call.session_title ?? call.session_id.slice(0, 8)}</p>
            <p>Model: {call.model ?? "—"}</p>
            <p>Entry: {call.entry_point}</p>
            {call.is_retry && (
              <p>
                Attempt {call.attempt_number} in chain {call.chain_root_id.slice(0, 8)}
              </p>
            )}
            <Link to={conversation}>Open conversation →</Link>
          </td>
        </tr>
      )}
    </>
  );
}

export function MonitorPage() {
  useDocumentTitle("Tool-Call Monitoring");
  const [hours, setHours] = useState(168);
  const [mcpOnly, setMcpOnly] = useState(true);
  const [server, setServer] = useState("");
  const [tool, setTool] = useState("");
  const [status, setStatus] = useState("");
  const [searchText, setSearchText] = useState("");
  const [search, setSearch] = useState("");
  const [page, setPage] = useState(0);
  const [stats, setStats] = useState<Stats | null>(null);
  const [calls, setCalls] = useState<{ total: number; calls: ToolCall[] } | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const filters = { hours, mcp_only: mcpOnly, server, tool, status, search };
  const filterKey = JSON.stringify(filters);

  const load = useCallback(
    async (withStats: boolean, pageIndex: number) => {
      const parsed = JSON.parse(filterKey) as typeof filters;
      setLoading(true);
      try {
        const query = monitorQuery(parsed);
        const listQuery = monitorQuery({ ...parsed, limit: PAGE_SIZE, offset: pageIndex * PAGE_SIZE });
        const [nextStats, nextCalls] = await Promise.all([
          withStats ? api.get<Stats>(`/monitor/tool-calls/stats?${query}`, LOCAL) : Promise.resolve(null),
          api.get<{ total: number; calls: ToolCall[] }>(`/monitor/tool-calls?${listQuery}`, LOCAL),
        ]);
        if (nextStats) setStats(nextStats);
        setCalls(nextCalls);
        setError(null);
      } catch (failure) {
        setError(failure instanceof ApiClientError ? failure.message : "Failed to load monitoring data");
      } finally {
        setLoading(false);
      }
    },
    [filterKey],
  );

  useEffect(() => {
    setPage(0);
    void load(true, 0);
  }, [load]);

  const pages = pageCount(calls?.total ?? 0);
  const [first, last] = showingRange(page, calls?.calls.length ?? 0, calls?.total ?? 0);
  const hasFilter = server || tool || status || search;
  const goTo = (next: number) => {
    setPage(next);
    void load(false, next);
  };

  return (
    <PageContainer width="wide">
      <h1>Tool-Call Monitoring</h1>
      <p className="muted">Every MCP and built-in tool call the agent made — who called it, when, and whether it worked.</p>
      <div className="monitor-controls">
        {WINDOWS.map(([label, value]) => (
          <button key={label} type="button" aria-pressed={hours === value} onClick={() => setHours(value)}>
            {label}
          </button>
        ))}
        <button
          type="button"
          aria-pressed={mcpOnly}
          title="Show only MCP (external server) calls"
          onClick={() => setMcpOnly(!mcpOnly)}
        >
          MCP only
        </button>
        <button type="button" disabled={loading} onClick={() => void load(true, page)}>
          {loading ? "Refreshing…" : "Refresh"}
        </button>
      </div>
      {error && <ErrorNotice message={error} />}
      {!stats && !error && <p className="muted">Loading…</p>}
      {stats && (
        <>
          <div className="monitor-cards">
            <div className="card">
              <h3>Total calls</h3>
              <p>{stats.total_calls}</p>
              <p className="muted">{stats.mcp_calls} via MCP</p>
            </div>
            <div className="card">
              <h3>Error rate</h3>
              <p className={stats.error_rate > 0 ? "error-text" : undefined}>{formatPercent(stats.error_rate)}</p>
              <p className="muted">{stats.error_count} failed</p>
            </div>
            <div className="card">
              <h3>Latency p95</h3>
              <p>{formatDuration(stats.p95_latency_ms)}</p>
              <p className="muted">p50 {formatDuration(stats.p50_latency_ms)}</p>
            </div>
            <div className="card">
              <h3>Retry rate</h3>
              <p>{formatPercent(stats.retry_rate)}</p>
              <p className="muted">
                {stats.recovered_chains} recovered · {stats.hard_failed_chains} hard-failed
              </p>
            </div>
          </div>
          <BreakdownTable title="By MCP server" entries={stats.by_server} onPick={setServer} />
          <BreakdownTable title="By tool" entries={stats.by_tool} onPick={setTool} />
          <BreakdownTable title="By workflow" entries={stats.by_workflow} />
        </>
      )}
      <section aria-label="Call log">
        <h2>Call log</h2>
        <p className="muted">{calls?.total ?? 0} matching</p>
        <input
          type="search"
          placeholder="Search tool / result…"
          value={searchText}
          onChange={(event) => setSearchText(event.target.value)}
          onKeyDown={(event) => event.key === "Enter" && setSearch(searchText.trim())}
        />
        <select value={status} onChange={(event) => setStatus(event.target.value)} aria-label="Status">
          {STATUSES.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        {hasFilter && (
          <button
            type="button"
            onClick={() => {
              setServer("");
              setTool("");
              setStatus("");
              setSearch("");
              setSearchText("");
            }}
          >
            Clear
          </button>
        )}
        {calls && calls.calls.length === 0 ? (
          <p className="muted empty-state">No tool calls match these filters.</p>
        ) : (
          <table>
            <thead>
              <tr>
                <th>Tool</th>
                <th>Server</th>
                <th>Status</th>
                <th>Duration</th>
                <th>Attempt</th>
                <th>Workflow</th>
                <th>When</th>
              </tr>
            </thead>
            <tbody>
              {calls?.calls.map((call) => <CallRow key={call.call_step_id} call={call} />)}
            </tbody>
          </table>
        )}
        {calls && calls.total > 0 && (
          <div className="pager">
            Showing {first}–{last} of {calls.total}
            <button type="button" disabled={page === 0 || loading} onClick={() => goTo(page - 1)}>
              ← Prev
            </button>
            Page {page + 1} / {pages}
            <button type="button" disabled={page + 1 >= pages || loading} onClick={() => goTo(page + 1)}>
              Next →
            </button>
          </div>
        )}
      </section>
    </PageContainer>
  );
}
