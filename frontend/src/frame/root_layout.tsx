import { useEffect, useRef, useState } from "react";
import { Navigate, Outlet, useLocation } from "react-router";
import { AgentDockChat } from "../agent/agent_dock_chat";
import { SplitPaneHost } from "../files/split_pane_host";
import { installFrontendLogBridge } from "../shell/log_bridge";
import { WorkspaceSidebar } from "../workspace/workspace_sidebar";
import { sidebar } from "../workspace/sidebar_state";
import { SidePanelStackView } from "./components/side_panel_stack";
import { ToastHost } from "./components/small";
import { Header } from "./header";
import { probeHealth, type Health } from "./health";
import { installInputHygiene } from "./input_hygiene";
import { useFrameMode } from "./mode";
import { hidesAgentDock, isMarketingPath, redirectTarget } from "./routes";
import { activeRuns } from "./stores/active_runs";
import { agentDock } from "./stores/agent_dock";
import { navigationHistory, pageLabel } from "./stores/navigation_history";
import { refreshPendingReviewCount } from "./stores/pending_review";
import { loadLlmSettings, loadSyncStatus, loadUserInfo } from "./stores/session_info";
import { PANEL_WIDTH, sidePanels } from "./stores/side_panels";
import { useStore } from "./stores/store";
import { applyTheme } from "./stores/theme";

export const DOCK_WIDTH = 420;
export const COLLAPSED_DOCK_WIDTH = 24;

// A start-up task never holds up the frame: its failure is logged and its
// indicator stays empty.
function guarded(task: string, run: () => unknown): void {
  Promise.resolve()
    .then(run)
    .catch((error) => console.warn(`[layout] ${task} failed`, error));
}

function useStartupTasks(active: boolean, isDesktop: boolean): void {
  const started = useRef(false);
  useEffect(() => {
    if (!active || started.current) return;
    started.current = true;
    if (isDesktop) guarded("installFrontendLogBridge", installFrontendLogBridge);
    guarded("refreshPendingReviewCount", refreshPendingReviewCount);
    guarded("loadSyncStatus", loadSyncStatus);
    guarded("loadUserInfo", loadUserInfo);
    guarded("loadLlmSettings", loadLlmSettings);
    guarded("startActiveRunsPolling", () => activeRuns.startPolling());
  }, [active, isDesktop]);
}

function AgentDock() {
  const dock = useStore(agentDock);
  const width = dock.collapsed ? COLLAPSED_DOCK_WIDTH : DOCK_WIDTH;
  return (
    <aside className="agent-dock" style={{ width }} aria-label="Agent">
      <button type="button" onClick={() => agentDock.setCollapsed(!dock.collapsed)}>
        {dock.collapsed ? "‹" : "›"}
      </button>
      {!dock.collapsed && <AgentDockChat />}
    </aside>
  );
}

export function RootLayout() {
  const mode = useFrameMode();
  const location = useLocation();
  const main = useRef<HTMLElement>(null);
  const [health, setHealth] = useState<Health>("unknown");
  const panels = useStore(sidePanels);
  const sidebarState = useStore(sidebar);
  const dock = useStore(agentDock);
  const hasSession = mode.session !== null || mode.isLocalMode;

  useStartupTasks(hasSession, mode.isDesktop);

  useEffect(() => {
    applyTheme();
    void agentDock.load().catch((error) => console.warn("[layout] loading the agent dock failed", error));
    void probeHealth().then(setHealth);
    return installInputHygiene();
  }, []);

  useEffect(() => {
    main.current?.scrollTo?.(0, 0);
    if (hasSession) void refreshPendingReviewCount().catch(() => {});
    navigationHistory.record(location.pathname + location.search, pageLabel(location.pathname));
  }, [location.pathname, location.search, hasSession]);

  const target = redirectTarget(location.pathname, location.search, mode.isLocalMode);
  if (target !== null) return <Navigate to={target} replace />;

  const marketing = isMarketingPath(location.pathname);
  const showsDock = !marketing && !hidesAgentDock(location.pathname) && agentDock.hasActive();
  const dockWidth = showsDock ? (dock.collapsed ? COLLAPSED_DOCK_WIDTH : DOCK_WIDTH) : 0;
  const panelMargin = !marketing && panels.length > 0 ? PANEL_WIDTH : 0;
  const showsSidebar = !marketing && hasSession;

  return (
    <div className="frame">
      <Header health={health} />
      {showsSidebar && <WorkspaceSidebar />}
      <main
        ref={main}
        className="frame-main"
        style={{ marginRight: panelMargin + dockWidth, marginLeft: showsSidebar && sidebarState.open ? sidebarState.width : 0 }}
      >
        <SplitPaneHost>
          <Outlet />
        </SplitPaneHost>
      </main>
      {!marketing && <SidePanelStackView />}
      {showsDock && <AgentDock />}
      <ToastHost />
    </div>
  );
}
