import { useEffect, useRef, useState } from "react";
import { agentDock } from "../frame/stores/agent_dock";
import { useStore } from "../frame/stores/store";
import { AgentChat } from "./agent_chat";

// The chat inside the agent dock. A conversation the chat created itself
// becomes the dock's current one without remounting the chat, whose first
// turn is already streaming; any other change of conversation opens it anew.
export function AgentDockChat() {
  const dock = useStore(agentDock);
  const display = dock.stagedSessionId ?? dock.currentConversationId;
  const created = useRef<string | null>(null);
  const [mounted, setMounted] = useState<string | null>(display);
  const [generation, setGeneration] = useState(0);

  const seen = useRef({ display, scope: dock.pendingScope });
  useEffect(() => {
    const before = seen.current;
    seen.current = { display, scope: dock.pendingScope };
    if (before.display === display && before.scope === dock.pendingScope) return;
    if (display !== null && display === created.current) return;
    setMounted(display);
    setGeneration((count) => count + 1);
  }, [display, dock.pendingScope]);

  return (
    <AgentChat
      key={`${mounted ?? "new"}:${generation}`}
      resumeSessionId={mounted}
      scope={mounted === null && dock.pendingScope ? { entry_point: "freeform" } : undefined}
      initialMessage={mounted === null ? dock.pendingScope?.initialMessage : undefined}
      onConversationChange={(id) => {
        created.current = id;
        agentDock.makeCurrent(id);
      }}
      onClose={() => agentDock.clear()}
    />
  );
}
