// Every local-storage key of the interface, in one place. Keys that carry an
// id or a theme are functions.
export const StorageKeys = {
  backendConnections: "orvel-backend-connections",
  theme: "orvel-theme",
  markdownColors: (theme: string) => `orvel-md-colors-${theme}`,
  editorColors: (theme: string) => `orvel-editor-colors-${theme}`,
  autocorrectEnabled: "orvel-autocorrect-enabled",
  defaultViewMode: "orvel-default-view-mode",
  thinkingDefaultOpen: "orvel.thinking_default_open",
  currentConversation: (key: string) => `currentConversation:${key}`,
  autoApprove: (conversationId: string) => `auto-approve-${conversationId}`,
  ragMode: (conversationId: string) => `rag-mode-${conversationId}`,
  agentChatHeaderCollapsed: "agentChat:headerCollapsed",
  agentPanelWidth: "agentPanel:width",
  agentPanelExpanded: "agentPanel:expanded",
  agentPanelZoom: "agentPanel:zoom",
  sidebarWidth: "sidebar:width",
  viewOutlineOrder: (entityTypeId: string) => `view-outline-order-${entityTypeId}`,
  navPins: "nav-pins",
  navPinGroupsCollapsed: "nav-pin-groups-collapsed",
  navPinCollapseInitialized: "nav-pin-collapse-initialized",
  calendarLayers: "calendar-layers",
  splitViewState: "splitView:state",
  editorEngine: "orvel.editorEngine",
  vimMode: "orvel.vimMode",
  vimrc: "orvel.vimrc",
  workflowRunSelection: (workflowId: string) => `morvex:workflow-run-selection:v1:${workflowId}`,
} as const;

// Local storage can be missing or refuse access (private modes, sandboxed
// frames); the interface then runs with its defaults.
export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Not persisted; the value still holds for this page.
  }
}
