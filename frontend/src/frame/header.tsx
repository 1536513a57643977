import { Link, useLocation } from "react-router";
import { SplitButton } from "../files/split_button";
import { useEffect, useState } from "react";
import { activeConnection, loadConnections, setActiveConnection } from "../api/connections";
import { useFrameMode } from "./mode";
import { activeRuns, summarizeProcesses } from "./stores/active_runs";
import { pendingReviewCount, reviewBadge } from "./stores/pending_review";
import { syncDotColor, syncStatus } from "./stores/session_info";
import { useStore } from "./stores/store";
import type { Health } from "./health";

export interface NavEntry {
  label: string;
  to: string;
  webOnly?: boolean;
}

export const NAV_ENTRIES: NavEntry[] = [
  { label: "Home", to: "/home", webOnly: true },
  { label: "Data", to: "/data" },
  { label: "Smart Ingest", to: "/smart-ingest" },
  { label: "Search", to: "/search" },
  { label: "Library", to: "/library" },
  { label: "Planning", to: "/planning" },
  { label: "Orchestration", to: "/orchestration" },
  { label: "Review", to: "/review" },
  { label: "Agent", to: "/agent" },
  { label: "Processes", to: "/processes" },
  { label: "Monitor", to: "/monitor" },
  { label: "Calendar", to: "/calendar" },
  { label: "Spatial", to: "/spatial" },
  { label: "Catalog", to: "/blueprints" },
  { label: "Sync", to: "/sync" },
  { label: "Coding", to: "/coding" },
  { label: "Documentation", to: "/docs" },
  { label: "Settings", to: "/settings" },
];

export function isActiveEntry(path: string, target: string): boolean {
  return target === "/" ? path === "/" : path.startsWith(target);
}

function ProcessIndicator() {
  const { processes } = useStore(activeRuns);
  const summary = summarizeProcesses(processes);
  if (summary.runningCount + summary.queuedCount + summary.pausedCount === 0) return null;
  return (
    <Link to="/processes" className="process-indicator" title="View process manager" aria-label="Active processes">
      {summary.runningCount > 0 ? (
        <>
          <span className="dot dot-green pulsing" /> ⟳ {summary.runningCount}
          {summary.runningLabels.map((label) => (
            <span key={label} className="chip">
              {label}
            </span>
          ))}
        </>
      ) : summary.queuedCount > 0 ? (
        <>
          <span className="dot dot-yellow" /> ⏸ {summary.queuedCount} queued
        </>
      ) : null}
    </Link>
  );
}

function ConnectionSwitcher(props: { health: Health }) {
  const [open, setOpen] = useState(false);
  const list = loadConnections();
  if (list.connections.length <= 1) return null;
  const active = activeConnection(list);
  const healthColor = { online: "green", offline: "red", unknown: "grey" }[props.health];
  return (
    <div className="connection-switcher">
      <button type="button" onClick={() => setOpen(!open)}>
        {active.name || "Default"}
      </button>
      {open && (
        <ul role="menu">
          {list.connections.map((connection) => (
            <li key={connection.id}>
              <button type="button" role="menuitem" onClick={() => setActiveConnection(connection.id)}>
                {connection.id === active.id && <span className={`dot dot-${healthColor}`} />} {connection.name}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function Header(props: { health: Health }) {
  const mode = useFrameMode();
  const { pathname } = useLocation();
  const reviewCount = useStore(pendingReviewCount);
  const sync = useStore(syncStatus);
  const showsNavigation = mode.session !== null || mode.isLocalMode;
  const [, rerender] = useState(0);
  useEffect(() => {
    const onStorage = () => rerender((count) => count + 1);
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  return (
    <header className="frame-header">
      <Link to={mode.isLocalMode ? "/data" : "/home"} className="product-name">
        Morvex
      </Link>
      {showsNavigation && (
        <nav aria-label="Main">
          {NAV_ENTRIES.filter((entry) => !entry.webOnly || !mode.isLocalMode).map((entry) => {
            const badge = entry.to === "/review" ? reviewBadge(reviewCount) : null;
            return (
              <Link
                key={entry.to}
                to={entry.to}
                className={isActiveEntry(pathname, entry.to) ? "nav-entry active" : "nav-entry"}
                aria-current={isActiveEntry(pathname, entry.to) ? "page" : undefined}
              >
                {entry.label}
                {badge && <span className="badge">{badge}</span>}
                {entry.to === "/sync" && sync && (
                  <span
                    className={`dot dot-${syncDotColor(sync)}`}
                    title={`${sync.pending_count} pending, ${sync.conflict_count} conflicts`}
                  />
                )}
              </Link>
            );
          })}
        </nav>
      )}
      <div className="header-right">
        {showsNavigation && <ProcessIndicator />}
        {showsNavigation && <SplitButton />}
        {showsNavigation && <ConnectionSwitcher health={props.health} />}
        {mode.session ? (
          <button type="button">Sign out</button>
        ) : (
          <Link to="/login" className="sign-in">
            Sign in
          </Link>
        )}
      </div>
    </header>
  );
}
