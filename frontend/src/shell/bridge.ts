// The desktop shell places this object into every page of its window before
// the page's scripts run; its presence is how the interface knows it is
// inside the desktop.
export const BRIDGE_OBJECT_NAME = "__MORVEX_BRIDGE__";

export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // The backend's origin, when the shell knows it (its port can be moved
  // with ORVEL_SERVER_PORT).
  readonly backendOrigin?: string;
}

export function shellBridge(): ShellBridge | null {
  if (typeof window === "undefined") return null;
  const bridge = (window as unknown as Record<string, unknown>)[BRIDGE_OBJECT_NAME] as ShellBridge | undefined;
  return bridge && typeof bridge.invoke === "function" ? bridge : null;
}

export function hasShellBridge(): boolean {
  return shellBridge() !== null;
}

// The window's user agent ends with "Morvex-Desktop <web-view name>".
const DESKTOP_AGENT_NAMES = ["morvex-desktop", "webkitgtk"];

export function isDesktopAgent(userAgent: string): boolean {
  const lowered = userAgent.toLowerCase();
  return DESKTOP_AGENT_NAMES.some((name) => lowered.includes(name));
}

// The root layout's test: the user agent or the bridge.
export function detectDesktop(): boolean {
  const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return isDesktopAgent(agent) || hasShellBridge();
}
