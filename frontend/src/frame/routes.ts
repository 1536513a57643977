// The interface's addresses. Pages that later work fills in are listed with
// their title and, where the page's own backend call is known, the request
// whose failure the frame shows until then.
export interface PageRoute {
  path: string; // react-router pattern
  title: string;
  probe?: string; // path below /api
}

export const PAGE_ROUTES: PageRoute[] = [
  { path: "/agent", title: "Agent", probe: "/agent/conversations" },
  { path: "/agent/new", title: "New Conversation" },
  { path: "/agent/launchers", title: "Launchers" },
  { path: "/agent/workflows/:workflowId", title: "Agent Workflow" },
  { path: "/agent/:sessionId", title: "Conversation" },
  { path: "/coding", title: "Coding" },
  { path: "/data", title: "Data", probe: "/orchestration/entity-types" },
  { path: "/data/entity-types/new", title: "New Entity Type" },
  { path: "/blueprints", title: "Catalog", probe: "/orchestration/blueprints" },
  { path: "/blueprints/:id", title: "Blueprint" },
  { path: "/groups/:id", title: "Entity Group" },
  { path: "/bookmarks", title: "Bookmarks", probe: "/nav-pins" },
  { path: "/entities/:typeId", title: "Entity Table" },
  { path: "/entities/:typeId/view/:viewId", title: "Saved View" },
  { path: "/entities/:typeId/new", title: "New Row" },
  { path: "/entities/:typeId/:rowId", title: "Row" },
  { path: "/library", title: "Library" },
  { path: "/library/types", title: "Entity Types" },
  { path: "/library/entity-types/:id", title: "Entity Type" },
  { path: "/library/entity-types/:id/edit", title: "Edit Entity Type" },
  { path: "/library/templates", title: "Templates" },
  { path: "/library/templates/new", title: "New Template" },
  { path: "/library/templates/:id", title: "Template" },
  { path: "/library/file-templates", title: "File Templates" },
  { path: "/library/file-templates/new", title: "New File Template" },
  { path: "/library/file-templates/:id", title: "File Template" },
  { path: "/library/chains", title: "Chains" },
  { path: "/library/chains/new", title: "New Chain" },
  { path: "/library/chains/:id", title: "Chain" },
  { path: "/library/workflows", title: "Workflows" },
  { path: "/library/workflows/new", title: "New Workflow" },
  { path: "/library/workflows/:id", title: "Workflow" },
  { path: "/library/personas", title: "Personas" },
  { path: "/library/playbooks", title: "Playbooks" },
  { path: "/library/protocols", title: "Protocols" },
  { path: "/library/protocols/:id", title: "Protocol" },
  { path: "/library/skills", title: "Skills" },
  { path: "/library/skills/:skillId", title: "Skill" },
  { path: "/library/connectors", title: "Connectors" },
  { path: "/library/browser-connectors", title: "Browser Connectors" },
  { path: "/library/browser-connectors/record", title: "Record Browser Connector" },
  { path: "/library/mcp-servers", title: "MCP Servers" },
  { path: "/orchestration/active-runs", title: "Active Runs", probe: "/automation/active-runs" },
  { path: "/orchestration/outbox", title: "Outbox" },
  { path: "/orchestration/runs/:runId", title: "Run" },
  { path: "/planning", title: "Planning" },
  { path: "/planning/schedules/:id", title: "Schedule" },
  { path: "/calendar", title: "Calendar" },
  { path: "/planning/calendar", title: "Calendar" },
  { path: "/planning/tags", title: "Tag Triggers" },
  { path: "/review", title: "Review", probe: "/orchestration/pending-changes/count" },
  { path: "/review/:changeId", title: "Change" },
  { path: "/processes", title: "Processes", probe: "/processes" },
  { path: "/processes/:processId", title: "Process" },
  { path: "/monitor", title: "Monitor" },
  { path: "/search", title: "Search" },
  { path: "/smart-ingest", title: "Smart Ingest" },
  { path: "/extract/runs/:runId", title: "Extraction Run" },
  { path: "/extracted-docs", title: "Extracted Docs" },
  { path: "/extracted-docs/:id", title: "Extracted Doc" },
  { path: "/settings", title: "Settings", probe: "/me" },
  { path: "/settings/tool-presets", title: "Tool Presets" },
  { path: "/files", title: "Files" },
  { path: "/spatial", title: "Spatial" },
  { path: "/sync", title: "Sync", probe: "/sync/status" },
  { path: "/sync/conflicts", title: "Sync Conflicts" },
  { path: "/sync/conflicts/:id", title: "Sync Conflict" },
  { path: "/docs", title: "Documentation" },
];

export const PRODUCT_PAGES = ["/home", "/download", "/enterprise", "/individual"];
export const MARKETING_PAGES = ["/home", "/enterprise", "/individual"];

// A redirect row of the route table: the target for a path, or null.
type Rule = (path: string) => string | null;

const prefixRule =
  (from: string, to: string): Rule =>
  (path) => {
    if (path === from) return to;
    if (path.startsWith(`${from}/`)) return `${to}/${path.slice(from.length + 1)}`;
    return null;
  };

const exactRule =
  (from: string, to: string): Rule =>
  (path) =>
    path === from ? to : null;

const REDIRECTS: { rule: Rule; keepsQuery: boolean }[] = [
  { rule: prefixRule("/agent/skills", "/library/skills"), keepsQuery: false },
  { rule: prefixRule("/conversations", "/agent"), keepsQuery: true },
  { rule: exactRule("/orchestration", "/orchestration/active-runs"), keepsQuery: false },
  {
    // Pages of their own stay; everything else moved to the library.
    rule: (path) => {
      if (!path.startsWith("/orchestration/")) return null;
      const rest = path.slice("/orchestration/".length);
      if (rest === "active-runs" || rest === "outbox" || /^runs\/[^/]+$/.test(rest)) return null;
      return rest ? `/library/${rest}` : null;
    },
    keepsQuery: true,
  },
  { rule: exactRule("/planning/active-runs", "/orchestration/active-runs"), keepsQuery: false },
  { rule: exactRule("/planning/integrations", "/settings?tab=integrations"), keepsQuery: false },
  { rule: prefixRule("/automation", "/planning"), keepsQuery: true },
  { rule: exactRule("/search/semantic", "/search?tab=semantic"), keepsQuery: false },
];

// Where the browser is sent instead of the given address, or null to stay.
// `isLocalMode` is the desktop, or a build without a sign-in service, where
// the product pages have no audience.
export function redirectTarget(pathname: string, search: string, isLocalMode: boolean): string | null {
  const path = pathname.length > 1 && pathname.endsWith("/") ? pathname.slice(0, -1) : pathname;
  if (path === "/") return isLocalMode ? "/data" : "/home";
  if (isLocalMode && PRODUCT_PAGES.includes(path)) return "/data";
  for (const { rule, keepsQuery } of REDIRECTS) {
    const target = rule(path);
    if (target !== null) return keepsQuery && search ? `${target}${search}` : target;
  }
  return null;
}

export function isMarketingPath(path: string): boolean {
  return MARKETING_PAGES.includes(path);
}

// The agent pages that show the conversation themselves hide the dock.
export function hidesAgentDock(path: string): boolean {
  if (path === "/agent/new") return true;
  const match = /^\/agent\/([^/]+)$/.exec(path);
  return match !== null && match[1] !== "launchers";
}
