import { StorageKeys, readStorage, writeStorage } from "../../api/storage_keys";
import { ShellStoreFile } from "../../shell/store_file";
import { Store } from "./store";

export interface PendingScope {
  initialMessage?: string;
  pinnedFilePath?: string;
}

export interface AgentDock {
  currentConversationId: string | null;
  collapsed: boolean;
  pendingScope: PendingScope | null;
  stagedSessionId: string | null;
}

const dockFile = new ShellStoreFile("current-conversation.json");

// The two keys that survive a reload: in the shell's store file inside the
// desktop, in local storage in a browser.
async function persist(values: Partial<Record<"currentConversationId" | "collapsed", unknown>>): Promise<void> {
  if (dockFile.available) {
    for (const [key, value] of Object.entries(values)) await dockFile.set(key, value);
    await dockFile.save();
    return;
  }
  for (const [key, value] of Object.entries(values)) {
    writeStorage(StorageKeys.currentConversation(key), value === null ? null : JSON.stringify(value));
  }
}

function persistLater(values: Partial<Record<"currentConversationId" | "collapsed", unknown>>): void {
  persist(values).catch((error) => console.warn("[layout] saving the agent dock failed", error));
}

export class AgentDockState extends Store<AgentDock> {
  private loaded = false;

  constructor() {
    super({ currentConversationId: null, collapsed: false, pendingScope: null, stagedSessionId: null });
  }

  displaySessionId(): string | null {
    const state = this.get();
    return state.stagedSessionId ?? state.currentConversationId;
  }

  hasActive(): boolean {
    const state = this.get();
    return !!(state.currentConversationId || state.stagedSessionId || state.pendingScope);
  }

  async load(): Promise<void> {
    if (this.loaded) return;
    this.loaded = true;
    let current: unknown = null;
    let collapsed: unknown = false;
    if (dockFile.available) {
      current = await dockFile.get("currentConversationId");
      collapsed = await dockFile.get("collapsed");
    } else {
      const parse = (text: string | null) => {
        try {
          return text === null ? null : JSON.parse(text);
        } catch {
          return null;
        }
      };
      current = parse(readStorage(StorageKeys.currentConversation("currentConversationId")));
      collapsed = parse(readStorage(StorageKeys.currentConversation("collapsed")));
    }
    this.set((state) => ({
      ...state,
      currentConversationId: typeof current === "string" ? current : null,
      collapsed: collapsed === true,
    }));
  }

  openNew(scope: PendingScope): void {
    this.set((state) => ({ ...state, currentConversationId: null, stagedSessionId: null, pendingScope: scope, collapsed: false }));
    persistLater({ currentConversationId: null, collapsed: false });
  }

  stage(sessionId: string): void {
    this.set((state) => ({ ...state, stagedSessionId: sessionId, collapsed: false }));
    persistLater({ collapsed: false });
  }

  makeCurrent(sessionId: string, scope: PendingScope | null = null): void {
    this.set((state) => ({ ...state, currentConversationId: sessionId, stagedSessionId: null, pendingScope: scope, collapsed: false }));
    persistLater({ currentConversationId: sessionId, collapsed: false });
  }

  promoteStaged(): void {
    const staged = this.get().stagedSessionId;
    if (staged) this.makeCurrent(staged);
  }

  clear(): void {
    this.set({ currentConversationId: null, collapsed: false, pendingScope: null, stagedSessionId: null });
    persistLater({ currentConversationId: null, collapsed: false });
  }

  setCollapsed(collapsed: boolean): void {
    if (this.get().collapsed === collapsed) return;
    this.set((state) => ({ ...state, collapsed }));
    persistLater({ collapsed });
  }
}

export const agentDock = new AgentDockState();
