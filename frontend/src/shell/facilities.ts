import { shellBridge } from "./bridge";

// The folder picker of the desktop; nothing in a browser.
export async function pickFolder(typedPath?: string): Promise<string | null> {
  const bridge = shellBridge();
  if (!bridge) return null;
  const start = typedPath?.trim();
  try {
    const chosen = await bridge.invoke("plugin:dialog|open", {
      options: { directory: true, multiple: false, ...(start ? { defaultPath: start } : {}) },
    });
    if (Array.isArray(chosen)) return typeof chosen[0] === "string" ? chosen[0] : null;
    return typeof chosen === "string" ? chosen : null;
  } catch (error) {
    console.warn("Could not open the folder picker:", error);
    return null;
  }
}

// Shows a web address in the system browser from the desktop, else in a new
// browsing context that learns nothing about this page.
export async function openExternal(address: string): Promise<void> {
  const bridge = shellBridge();
  if (bridge) {
    try {
      await bridge.invoke("plugin:shell|open", { path: address });
      return;
    } catch (error) {
      console.warn("Could not open the address in the system browser:", error);
    }
  }
  window.open(address, "_blank", "noopener,noreferrer");
}
