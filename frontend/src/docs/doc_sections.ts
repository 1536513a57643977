// The documentation's section table: display order of sections and pages.
// A page's path is the section folder, "/" and its slug; its file is
// /docs/<path>.md beside the interface's own files.

export interface DocEntry {
  slug: string;
  label: string;
}

export interface DocSection {
  title: string;
  basePath: string;
  entries: DocEntry[];
}

const entry = (slug: string, label: string): DocEntry => ({ slug, label });

export const DOC_SECTIONS: DocSection[] = [
  {
    title: "Getting Started",
    basePath: "getting-started",
    entries: [
      entry("introduction", "Introduction"),
      entry("navigation", "Navigating the App"),
      entry("agent-panel", "The Agent Panel"),
      entry("concepts", "Concepts"),
      entry("first-steps", "First Steps"),
      entry("processes", "Processes"),
      entry("smart-ingest", "Smart Ingest & Extraction"),
    ],
  },
  {
    title: "Data",
    basePath: "data",
    entries: [
      entry("overview", "Overview"),
      entry("entity-types", "Entity Types"),
      entry("schema-diagram", "Schema Diagram"),
      entry("groups", "Groups"),
      entry("schema-management", "Schema Management"),
    ],
  },
  {
    title: "Entities",
    basePath: "entities",
    entries: [
      entry("overview", "Overview"),
      entry("field-types", "Field Types"),
      entry("formulas", "Column Formulas"),
      entry("relationships", "Relationships"),
      entry("rows-editing", "Editing Rows"),
      entry("document-tab", "Document Tab"),
      entry("verification", "Verified Rows"),
      entry("row-history", "Row History"),
    ],
  },
  {
    title: "Library",
    basePath: "library",
    entries: [
      entry("overview", "Overview"),
      entry("templates", "Templates"),
      entry("chains", "Chains"),
      entry("workflows", "Workflows"),
      entry("connectors", "API Connectors"),
      entry("browser-connectors", "Browser Connectors"),
      entry("mcp-servers", "MCP Servers"),
      entry("protocols", "Protocols"),
      entry("skills", "Skills"),
      entry("conditional-fields", "Conditional Fields"),
    ],
  },
  {
    title: "Planning",
    basePath: "planning",
    entries: [
      entry("overview", "Overview"),
      entry("schedules", "Schedules"),
      entry("schedule-inputs", "Schedule Inputs"),
      entry("scheduler-health", "Scheduler Health"),
      entry("tag-triggers", "Tag Triggers"),
    ],
  },
  {
    title: "Orchestration",
    basePath: "orchestration",
    entries: [
      entry("overview", "Overview"),
      entry("active-runs", "Active Runs"),
      entry("outbox", "Outbox"),
      entry("review-queue", "Review Queue"),
      entry("process-manager", "Process Manager"),
    ],
  },
  {
    title: "Agent",
    basePath: "agent",
    entries: [
      entry("overview", "Overview"),
      entry("starting-a-conversation", "Starting a Conversation"),
      entry("scope-and-posture", "Scope and Posture"),
      entry("agent-panel", "The Agent Panel"),
      entry("agents", "Agents"),
      entry("conversation-search", "Conversation Search"),
      entry("recorded-workflows", "Recorded Workflows"),
    ],
  },
  {
    title: "Views",
    basePath: "views",
    entries: [
      entry("overview", "Overview"),
      entry("table-and-board", "Table & Board"),
      entry("tree-and-calendar", "Tree & Calendar"),
      entry("grouping-and-sorting", "Grouping & Sorting"),
      entry("table-columns", "Table Columns"),
      entry("aggregates", "Aggregates"),
      entry("bulk-actions", "Bulk Actions"),
      entry("saved-views", "Saved Views"),
      entry("filters", "Filters"),
    ],
  },
  {
    title: "Calendar",
    basePath: "calendar",
    entries: [
      entry("overview", "Overview"),
      entry("layers", "Layers"),
      entry("recurring-events", "Recurring Events"),
      entry("time-ranges", "Time Ranges"),
      entry("saved-views", "Saved Calendar Views"),
    ],
  },
  {
    title: "Catalog",
    basePath: "blueprints",
    entries: [
      entry("overview", "Overview"),
      entry("applying-a-blueprint", "Applying a Blueprint"),
      entry("your-blueprints", "Your Blueprints"),
      entry("exporting-a-blueprint", "Exporting a Blueprint"),
      entry("categories", "Categories"),
    ],
  },
  {
    title: "Bookmarks & Navigation",
    basePath: "bookmarks",
    entries: [
      entry("overview", "Overview"),
      entry("quick-access", "Quick Access"),
      entry("custom-groups", "Custom Groups"),
      entry("managing", "Managing Bookmarks"),
      entry("blueprint-groups", "Blueprint-Generated Groups"),
      entry("storage-and-sync", "Storage & Sync"),
    ],
  },
  {
    title: "Sync",
    basePath: "sync",
    entries: [
      entry("overview", "Overview"),
      entry("setup", "Setup"),
      entry("conflicts", "Conflicts"),
      entry("configuration", "Configuration"),
      entry("notifications", "Notifications"),
    ],
  },
  {
    title: "Settings",
    basePath: "settings",
    entries: [
      entry("overview", "Overview"),
      entry("profile-appearance", "Profile & Appearance"),
      entry("connections", "Connections"),
      entry("integrations", "Integrations"),
      entry("notifications", "Notifications"),
      entry("llm", "LLM Configuration"),
      entry("smart-ingest", "Smart Ingest"),
      entry("extraction", "Extraction"),
      entry("processes", "Processes"),
      entry("backups", "Backups"),
      entry("database", "Database"),
      entry("mcp", "MCP"),
      entry("tool-presets", "Tool Presets"),
    ],
  },
  {
    title: "Integrations",
    basePath: "integrations",
    entries: [
      entry("overview", "Overview"),
      entry("credentials", "Credentials & OAuth"),
      entry("mcp-server", "MCP Server"),
      entry("smart-ingest-providers", "Smart Ingest Providers"),
      entry("extraction", "Extraction"),
    ],
  },
];

export const DEFAULT_DOC_PATH = "getting-started/introduction";

export function docPath(section: DocSection, docEntry: DocEntry): string {
  return `${section.basePath}/${docEntry.slug}`;
}

// The section and entry a page path names, or null for a path without "/",
// an unknown folder or an unknown slug.
export function findDocEntry(
  path: string,
  sections: DocSection[] = DOC_SECTIONS,
): { section: DocSection; entry: DocEntry } | null {
  const slash = path.indexOf("/");
  if (slash < 0) return null;
  const folder = path.slice(0, slash);
  const slug = path.slice(slash + 1);
  const section = sections.find((candidate) => candidate.basePath === folder);
  const found = section?.entries.find((candidate) => candidate.slug === slug);
  return section && found ? { section, entry: found } : null;
}
