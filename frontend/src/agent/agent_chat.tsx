import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Link } from "react-router";
import { api, errorMessage } from "../api/client";
import { readStorage, StorageKeys, writeStorage } from "../api/storage_keys";
import { interject, sendMessage, subscribeToTurn, type MessageRequest, type TurnEvent, type TurnStream } from "../api/turn_stream";
import { allRoots, grantedFolders, loadGrantedFolders } from "../files/granted_folders";
import { ConfirmDialog } from "../frame/components/dialogs";
import { renderMarkdown } from "../frame/markdown";
import { refreshPendingReviewCount } from "../frame/stores/pending_review";
import {
  assistantMessage,
  beginTurn,
  counted,
  emptyChatState,
  endTurn,
  estimateCost,
  foldEvent,
  formatCost,
  formatTokens,
  messagesFromStored,
  pendingApprovals,
  turnSummary,
  userMessage,
  type ChatMessage,
  type ChatState,
  type PendingApproval,
  type StoredMessage,
  type ToolCallView,
} from "./chat_model";
import { Composer } from "./composer";
import { ModelChooser, type ModelChoice } from "./model_chooser";
import {
  EMPTY_CATALOG,
  parseSlashCommand,
  rewriteReferences,
  suggestionsFor,
  withToolConstraints,
  type GroupItem,
  type NamedItem,
  type ReferenceCatalog,
  type Suggestion,
} from "./references";
import { ToolCallCard, type Resolution } from "./tool_call_card";
import { ChecklistPanel, StepsPanel, ToolsPanel } from "./chat_panels";
import { enabledSet, type CatalogTool } from "./panel_model";
import "./agent.css";

export interface ChatScope {
  entry_point?: string;
  entry_point_id?: string | null;
  input_entity_type_ids?: string[];
  output_entity_type_id?: string | null;
  input_row_ids?: string[];
  input_files?: string[];
  input_folders?: string[];
  scope_to_paths?: boolean;
  enabled_tools?: string[] | null;
  enabled_tools_preset_id?: string | null;
  model?: string | null;
}

interface SessionInfo {
  title?: string | null;
  model?: string;
  provider_kind?: string | null;
  total_input_tokens?: number;
  total_output_tokens?: number;
  input_folders?: string[];
  enabled_tools?: string[] | null;
}

interface StepRecord {
  step_id: string;
  step_type: string;
  tool_name?: string | null;
  tool_input?: unknown;
  tool_output?: { content?: unknown; is_error?: boolean } | null;
}

interface NextTurnEstimate {
  estimated_tokens: number;
  context_window: number;
  reserve_tokens: number;
}

const WATCHDOG_CHECK_MS = 15_000;
const WATCHDOG_SILENCE_MS = 90_000;
const CONTINUE_DELAY_MS = 400;
const NOTICE_MS = 3000;

function text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Each list the completions need; a failure leaves it empty.
async function loadCatalog(): Promise<{ catalog: ReferenceCatalog; tools: CatalogTool[] }> {
  const list = async <T,>(path: string, pick: (body: any) => T[] | undefined): Promise<T[]> => {
    try {
      return pick(await api.get<any>(path)) ?? [];
    } catch (error) {
      console.warn(`[agent] loading ${path} failed`, error);
      return [];
    }
  };
  const named = (items: any[]): NamedItem[] =>
    items.map((item) => ({
      id: String(item.id ?? item.entity_type_id ?? item.group_id ?? item.template_id ?? item.workflow_id ?? item.skill_id ?? item.protocol_id ?? ""),
      name: String(item.name ?? ""),
      description: item.description ?? null,
    }));
  const asArray = (body: any, key: string) => (Array.isArray(body) ? body : Array.isArray(body?.[key]) ? body[key] : undefined);
  const [types, groups, templates, workflows, tools, skills, protocols] = await Promise.all([
    list("/orchestration/entity-types", (body) => asArray(body, "data")),
    list("/orchestration/groups", (body) => asArray(body, "data") ?? asArray(body, "groups")),
    list("/orchestration/file-templates", (body) => asArray(body, "data") ?? asArray(body, "templates")),
    list("/automation/workflows", (body) => asArray(body, "data") ?? asArray(body, "workflows")),
    list("/agent/tools/catalog", (body) => asArray(body, "tools")),
    list("/agent/skills", (body) => asArray(body, "skills")),
    list("/orchestration/protocols", (body) => asArray(body, "data") ?? asArray(body, "protocols")),
  ]);
  return {
    catalog: {
      ...EMPTY_CATALOG,
      entityTypes: types.map((item: any) => ({ ...named([item])[0], fields: item.fields ?? [] })),
      groups: groups.map((item: any) => ({ ...named([item])[0], entity_type_ids: item.entity_type_ids ?? [] }) as GroupItem),
      fileTemplates: named(templates),
      workflows: named(workflows),
      skills: named(skills).filter((skill) => !(skill.name.startsWith("untitled-skill-") && !skill.description)),
      protocols: named(protocols),
    },
    tools: tools.map((tool: any) => ({ name: String(tool.name), description: tool.description, category: tool.category })),
  };
}

function elapsedSince(start: number | null, now: number): number {
  return start === null ? 0 : Math.max(0, Math.floor((now - start) / 1000));
}

export interface AgentChatProps {
  scope?: ChatScope;
  resumeSessionId?: string | null;
  initialMessage?: string;
  onConversationChange?: (id: string) => void;
  onAgentEvent?: (event: TurnEvent) => void;
  onClose?: () => void;
}

// The one conversation view: loads or creates a conversation, sends the
// composer's messages and shows the turn as it streams in.
export function AgentChat(props: AgentChatProps) {
  const [state, setState] = useState<ChatState>(emptyChatState);
  const stateRef = useRef(state);
  stateRef.current = state;
  const [conversationId, setConversationId] = useState<string | null>(props.resumeSessionId ?? null);
  const conversationRef = useRef(conversationId);
  conversationRef.current = conversationId;
  const [session, setSession] = useState<SessionInfo | null>(null);
  const sessionRef = useRef(session);
  sessionRef.current = session;
  // A tool selection made before the conversation exists goes into its creation.
  const toolsChosen = useRef(false);
  // A model picked before the conversation exists goes into its creation.
  const chosenModel = useRef<ModelChoice | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [view, setView] = useState<"chat" | "history">(props.resumeSessionId || props.scope?.entry_point ? "chat" : "history");
  const [composerText, setComposerText] = useState("");
  const [running, setRunning] = useState(false);
  const runningRef = useRef(false);
  const streamRef = useRef<TurnStream | null>(null);
  const [phaseStart, setPhaseStart] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [resolutions, setResolutions] = useState<Record<string, Resolution>>({});
  const [failures, setFailures] = useState<Record<string, string>>({});
  const collected = useRef<{ changes: string[]; commands: string[]; timer: number | null }>({ changes: [], commands: [], timer: null });
  const [catalog, setCatalog] = useState<ReferenceCatalog>(EMPTY_CATALOG);
  const [tools, setTools] = useState<CatalogTool[]>([]);
  const [panel, setPanel] = useState<"tools" | "checklist" | "steps" | null>(null);
  const [checklistToken, setChecklistToken] = useState(0);
  const [stepsToken, setStepsToken] = useState(0);
  const [disabledTools, setDisabledTools] = useState<string[]>([]);
  const [nextTools, setNextTools] = useState<string[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [autoApprove, setAutoApproveState] = useState(false);
  const [confirmAutoApprove, setConfirmAutoApprove] = useState(false);
  const [estimate, setEstimate] = useState<NextTurnEstimate | null>(null);
  const [thinkingOpen, setThinkingOpen] = useState(() => readStorage(StorageKeys.thinkingDefaultOpen) === "true");
  const pendingText = useRef<TurnEvent[]>([]);
  const frameRequested = useRef(false);
  const bottom = useRef<HTMLDivElement>(null);

  const showNotice = useCallback((message: string) => {
    setNotice(message);
    window.setTimeout(() => setNotice((current) => (current === message ? null : current)), NOTICE_MS);
  }, []);

  // Events change the state through here; text deltas wait for the next
  // display frame so that a burst of them costs one update.
  const flushText = useCallback(() => {
    frameRequested.current = false;
    const queued = pendingText.current;
    if (queued.length === 0) return;
    pendingText.current = [];
    setState((current) => queued.reduce(foldEvent, current));
  }, []);

  const handleEvent = useCallback(
    (event: TurnEvent) => {
      props.onAgentEvent?.(event);
      if (event.type === "checklist_changed" || event.type === "tool_result") setChecklistToken((count) => count + 1);
      if (event.type === "done") setStepsToken((count) => count + 1);
      if (event.type === "text_delta") {
        pendingText.current.push(event);
        if (!frameRequested.current) {
          frameRequested.current = true;
          requestAnimationFrame(flushText);
        }
        return;
      }
      const queued = pendingText.current;
      pendingText.current = [];
      setState((current) => foldEvent(queued.reduce(foldEvent, current), event));
      if (event.type === "error") console.warn("[agent] LLM error:", event.message);
      if (event.type === "tool_call" || event.type === "tool_result" || event.type === "thinking_delta") setPhaseStart(Date.now());
    },
    [flushText, props],
  );

  const refreshEstimate = useCallback(async (id: string | null = conversationRef.current) => {
    if (!id) return;
    try {
      setEstimate(await api.get<NextTurnEstimate>(`/agent/conversations/${encodeURIComponent(id)}/next-turn-context`));
    } catch {
      setEstimate(null);
    }
  }, []);

  useEffect(() => {
    if (!state.contextStale) return;
    setState((current) => ({ ...current, contextStale: false }));
    void refreshEstimate();
  }, [state.contextStale, refreshEstimate]);

  // Runs one stream to its end: the watchdog, the clock and the clean-up.
  const runStream = useCallback(
    async (open: (onEvent: (event: TurnEvent) => void, onActivity: () => void) => TurnStream, startsRunning = true) => {
      let lastActivity = Date.now();
      const touch = () => (lastActivity = Date.now());
      const onEvent = (event: TurnEvent) => {
        touch();
        handleEvent(event);
      };
      const stream = open(onEvent, touch);
      streamRef.current = stream;
      if (startsRunning) {
        runningRef.current = true;
        setRunning(true);
      }
      setPhaseStart(Date.now());
      const watchdog = window.setInterval(() => {
        const silent = Date.now() - lastActivity;
        if (silent >= WATCHDOG_SILENCE_MS) {
          console.warn(`[agent] watchdog: no stream event for ${Math.round(silent / 1000)}s — aborting stream`);
          stream.abort();
        }
      }, WATCHDOG_CHECK_MS);
      try {
        await stream.promise;
      } finally {
        window.clearInterval(watchdog);
        flushText();
      }
      // A re-attach that found no running turn must not end a send that
      // started meanwhile.
      if (streamRef.current === stream || streamRef.current === null) {
        streamRef.current = null;
        runningRef.current = false;
        setRunning(false);
        setPhaseStart(null);
        setState((current) => endTurn(current));
      }
    },
    [flushText, handleEvent],
  );

  useEffect(() => {
    if (!running) return;
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [running]);

  useEffect(() => {
    bottom.current?.scrollIntoView?.({ block: "end" });
  }, [state.messages]);

  // Lists for completions, and the granted folders every send carries.
  useEffect(() => {
    let live = true;
    void loadCatalog().then((loaded) => {
      if (!live) return;
      setCatalog(loaded.catalog);
      setTools(loaded.tools);
    });
    void loadGrantedFolders().catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    setAutoApproveState(conversationId ? readStorage(StorageKeys.autoApprove(conversationId)) === "true" : false);
  }, [conversationId]);

  const createConversation = useCallback(async (): Promise<string> => {
    const scope = props.scope ?? {};
    const body: Record<string, unknown> = { entry_point: "freeform", ...scope };
    if (toolsChosen.current && sessionRef.current?.enabled_tools !== undefined) body.enabled_tools = sessionRef.current.enabled_tools;
    if (chosenModel.current) Object.assign(body, chosenModel.current);
    const created = await api.post<{ session_id: string; model?: string; provider_kind?: string; enabled_tools?: string[] | null }>(
      "/agent/conversations",
      body,
    );
    setConversationId(created.session_id);
    conversationRef.current = created.session_id;
    setSession({ model: created.model, provider_kind: created.provider_kind, enabled_tools: created.enabled_tools, title: null });
    props.onConversationChange?.(created.session_id);
    return created.session_id;
  }, [props]);

  const reattach = useCallback(
    (id: string) => {
      let first = true;
      void runStream(
        (onEvent, onActivity) =>
          subscribeToTurn(
            id,
            (event) => {
              if (first) {
                first = false;
                runningRef.current = true;
                setRunning(true);
                // The running turn's steps so far give way to its live bubble.
                setState((current) => {
                  const kept = current.messages.filter((message) => !message.id.startsWith("steps-"));
                  const target = assistantMessage();
                  return { ...current, messages: [...kept, target], targetId: target.id, status: { text: "Resuming…" } };
                });
              }
              onEvent(event);
            },
            null,
            onActivity,
          ),
        false,
      );
    },
    [runStream],
  );

  const loadConversation = useCallback(
    async (id: string) => {
      setState(emptyChatState());
      setResolutions({});
      setFailures({});
      setLoadError(null);
      let detail: { session: SessionInfo; messages: StoredMessage[]; subagent_model_usage?: { model: string; calls: number; input_tokens: number; output_tokens: number }[] };
      try {
        detail = await api.get(`/agent/conversations/${encodeURIComponent(id)}`);
      } catch (error) {
        setLoadError(`Failed to load conversation: ${errorMessage(error, "load conversation")}`);
        return;
      }
      const messages = messagesFromStored(detail.messages ?? []);
      const usage: ChatState["subagentUsage"] = {};
      for (const entry of detail.subagent_model_usage ?? [])
        usage[entry.model] = { calls: entry.calls, inputTokens: entry.input_tokens, outputTokens: entry.output_tokens };
      setSession(detail.session);
      try {
        // Tool calls of a turn still running are recorded as steps before
        // they reach the stored messages.
        const steps = await api.get<StepRecord[] | { steps: StepRecord[] }>(`/agent/conversations/${encodeURIComponent(id)}/steps`);
        const list = Array.isArray(steps) ? steps : (steps?.steps ?? []);
        const shown = messages.reduce((sum, message) => sum + message.toolCalls.length, 0);
        const calls = list.filter((step) => step.step_type === "tool_call").slice(shown);
        const results = list.filter((step) => step.step_type === "tool_result").slice(shown);
        if (calls.length > 0) {
          const toolCalls: ToolCallView[] = calls.map((step, index) => ({
            id: `step-${step.step_id}`,
            name: step.tool_name ?? "unknown",
            input: step.tool_input ?? {},
            iteration: 0,
            result: results[index]?.tool_output ? String(results[index].tool_output?.content ?? "") : undefined,
            isError: results[index]?.tool_output?.is_error === true,
          }));
          messages.push(assistantMessage({ id: `steps-${id}`, toolCalls }));
        }
      } catch {
        // Without steps the stored messages are all there is to show.
      }
      setState({
        ...emptyChatState(),
        messages,
        subagentUsage: usage,
        totals: {
          input: detail.session.total_input_tokens ?? 0,
          output: detail.session.total_output_tokens ?? 0,
          cacheCreation: 0,
          cacheRead: 0,
        },
      });
      setView("chat");
      void refreshEstimate(id);
      reattach(id);
    },
    [reattach, refreshEstimate],
  );

  // Start: open the conversation asked for, or create one for a scope.
  const started = useRef(false);
  const sendRef = useRef<(text?: string) => Promise<void>>(async () => {});
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    // The initial message goes out once, shortly after the view is ready.
    const sendInitial = () => {
      if (props.initialMessage) window.setTimeout(() => void sendRef.current(props.initialMessage), 50);
    };
    if (props.resumeSessionId) void loadConversation(props.resumeSessionId).then(sendInitial);
    else if (props.scope?.entry_point)
      void createConversation()
        .then(sendInitial)
        .catch((error) =>
          setState((current) => ({ ...current, errorLine: `Failed to create conversation: ${errorMessage(error, "create conversation")}` })),
        );
    else sendInitial();
  }, [createConversation, loadConversation, props.resumeSessionId, props.scope, props.initialMessage]);

  useEffect(
    () => () => {
      streamRef.current?.abort();
    },
    [],
  );

  const requestBase = (): Pick<MessageRequest, "fs_roots" | "fs_write_roots" | "auto_approve"> => ({
    fs_roots: allRoots(grantedFolders.get()),
    fs_write_roots: grantedFolders.get().write,
    auto_approve: autoApprove,
  });

  const continueTurn = useCallback(
    async (changes: string[], commands: string[]) => {
      const id = conversationRef.current;
      if (!id || runningRef.current) return;
      setState((current) => ({ ...beginTurn(current, assistantMessage()), status: { text: "Resuming…" } }));
      await runStream((onEvent, onActivity) =>
        sendMessage(
          id,
          { ...requestBase(), message: "", auto_continue: true, resolved_change_ids: changes, resolved_command_ids: commands },
          onEvent,
          null,
          { onActivity },
        ),
      ).catch((error) => {
        console.warn("[agent] auto-resume failed:", error);
        setState((current) => ({ ...current, errorLine: text(error) }));
      });
    },
    [runStream, autoApprove],
  );

  const sendInterjection = async (message: string) => {
    const id = conversationRef.current;
    if (!id) return;
    const bubble = userMessage(message, { interjectionStatus: "queued" });
    setState((current) => ({ ...current, messages: [...current.messages, bubble] }));
    setComposerText("");
    try {
      const outcome = await interject(id, message);
      if (outcome.kind === "no_running_turn") {
        setState((current) => ({ ...current, messages: current.messages.filter((item) => item.id !== bubble.id) }));
        void send(message);
        return;
      }
      setState((current) => ({
        ...current,
        messages: current.messages.map((item) => (item.id === bubble.id ? { ...item, messageId: outcome.messageId } : item)),
      }));
    } catch {
      setState((current) => ({
        ...current,
        messages: current.messages.map((item) => (item.id === bubble.id ? { ...item, interjectionStatus: "undelivered" } : item)),
      }));
    }
  };

  const runCommand = (input: string): boolean => {
    const command = parseSlashCommand(input, tools.map((tool) => tool.name));
    if (!command) return false;
    switch (command.kind) {
      case "tools": {
        const enabled = tools.length - disabledTools.length;
        let line = `Tools: ${enabled} enabled`;
        if (disabledTools.length > 0) line += `, ${disabledTools.length} disabled (${disabledTools.join(", ")})`;
        if (nextTools.length > 0) line += `, next turn: ${nextTools.join(", ")}`;
        showNotice(line);
        break;
      }
      case "help":
        showNotice("Commands: /use/ /enable/ /disable/ /scope/ /scope_read/ /scope_write/ /tools /help");
        break;
      case "enable":
        setDisabledTools((list) => list.filter((tool) => tool !== command.tool));
        showNotice(`${command.tool} enabled`);
        break;
      case "disable":
        setDisabledTools((list) => (list.includes(command.tool) ? list : [...list, command.tool]));
        showNotice(`${command.tool} disabled`);
        break;
      case "use":
        setNextTools((list) => (list.includes(command.tool) ? list : [...list, command.tool]));
        showNotice(`${command.tool} active for next message`);
        break;
      case "usage":
        showNotice(command.notice);
        break;
      case "scope":
        void extendScope(command.target, command.value, command.mode);
        break;
    }
    setComposerText("");
    return true;
  };

  const extendScope = async (target: "type" | "group" | "folder", value: string, mode: "read" | "write" | "read_write") => {
    const id = conversationRef.current;
    if (target === "folder") {
      if (!id) return showNotice("Start a conversation before granting folder access");
      const inside = allRoots(grantedFolders.get()).some((root) => value === root || value.startsWith(`${root.replace(/\/$/, "")}/`));
      if (!inside) return showNotice(`"${value}" is outside your Read Allowlist (Settings → File access)`);
      const folders = [...new Set([...(session?.input_folders ?? []), value])];
      try {
        const answer = await api.patch<{ input_folders?: string[] }>(`/agent/conversations/${encodeURIComponent(id)}/paths`, {
          input_files: [],
          input_folders: folders,
          scope_to_paths: false,
          ...(mode === "read" ? {} : { write_folders: [value] }),
        });
        setSession((current) => ({ ...(current ?? {}), input_folders: answer.input_folders ?? folders }));
        showNotice(mode === "read" ? `Granted read access to ${value}` : `Granted read+write access to ${value}`);
      } catch (error) {
        showNotice(`Failed to grant folder access: ${errorMessage(error, "grant folder access")}`);
      }
      return;
    }
    const group = target === "group" ? catalog.groups.find((item) => item.id === value) : undefined;
    if (target === "group" && !group) return showNotice("Unknown group");
    if (group && group.entity_type_ids.length === 0) return showNotice(`${group.name} has no member entity types`);
    const type = target === "type" ? catalog.entityTypes.find((item) => item.id === value) : undefined;
    if (target === "type" && !type) return showNotice("Unknown entity type");
    const ids = group ? group.entity_type_ids : [value];
    const word = mode === "read" ? "read-only" : mode === "write" ? "write-only" : "read+write";
    if (id) {
      try {
        await api.post(`/agent/conversations/${encodeURIComponent(id)}/extend-scope`, { entity_type_ids: ids, mode });
      } catch (error) {
        return showNotice(`Failed to extend scope: ${errorMessage(error, "extend scope")}`);
      }
    }
    showNotice(group ? `${group.name} added (${counted(ids.length, "type")}, ${word})` : `${type?.name ?? value} added (${word})`);
  };

  async function send(override?: string) {
    const typed = (override ?? composerText).trim();
    if (!typed) return;
    if (runningRef.current) return sendInterjection(typed);
    const rewritten = rewriteReferences(typed, catalog);
    if (!rewritten.found && typed.startsWith("/") && runCommand(typed)) return;
    const message = withToolConstraints(rewritten.text, disabledTools, nextTools);
    if (nextTools.length > 0) setNextTools([]);
    setComposerText("");
    setState((current) => beginTurn(current, assistantMessage(), [userMessage(typed)]));
    runningRef.current = true;
    setRunning(true);
    setView("chat");
    let id = conversationRef.current;
    if (!id) {
      try {
        id = await createConversation();
      } catch (error) {
        runningRef.current = false;
        setRunning(false);
        setState((current) => ({
          ...endTurn(current),
          errorLine: `Failed to create conversation: ${errorMessage(error, "create conversation")}`,
        }));
        return;
      }
    }
    const conversation = id;
    await runStream((onEvent, onActivity) =>
      sendMessage(
        conversation,
        { ...requestBase(), ...rewritten.references, message },
        onEvent,
        null,
        { onActivity },
      ),
    );
  }

  sendRef.current = send;

  const stop = () => streamRef.current?.abort();

  const chooseModel = async (choice: ModelChoice) => {
    const id = conversationRef.current;
    if (!id) {
      chosenModel.current = choice;
      setSession((current) => ({ ...(current ?? {}), model: choice.model, provider_kind: choice.provider_kind }));
      return;
    }
    try {
      const answer = await api.patch<{ model: string; provider_kind: string }>(`/agent/conversations/${encodeURIComponent(id)}/model`, choice);
      setSession((current) => ({ ...(current ?? {}), model: answer.model, provider_kind: answer.provider_kind }));
    } catch (error) {
      showNotice(`Couldn't change the model: ${errorMessage(error, "change the model")}`);
    }
  };

  // Approvals: one call per kind; file and command approvals made here
  // continue the turn once the last of them is settled.
  const approvalPaths = (approval: PendingApproval, verb: "approve" | "reject") => {
    const id = encodeURIComponent(approval.itemId);
    switch (approval.kind) {
      case "action":
        return { path: `/orchestration/external-actions/${id}/${verb}`, body: {} };
      case "command":
        return {
          path: `/agent/command-approvals/${id}/${verb}`,
          body: verb === "approve" ? { fs_write_roots: grantedFolders.get().write, auto_approve: autoApprove } : {},
        };
      case "filesystem":
        return { path: `/filesystem/pending-changes/${id}/${verb}`, body: verb === "approve" ? { fs_write_roots: grantedFolders.get().write } : {} };
      case "change":
        return {
          path: `/agent/conversations/${encodeURIComponent(conversationRef.current ?? "")}/${verb}-change`,
          body: { change_id: approval.itemId },
        };
    }
  };

  const resolve = async (approval: PendingApproval, verb: "approve" | "reject") => {
    const { path, body } = approvalPaths(approval, verb);
    try {
      const answer = await api.post<Record<string, unknown>>(path, body);
      if (verb === "approve" && approval.kind === "filesystem" && answer && answer.status !== "applied") {
        throw new Error(String(answer.failure_reason ?? "Could not be applied yet — it may depend on another item being approved first."));
      }
      setResolutions((current) => ({ ...current, [approval.toolCallId]: verb === "approve" ? "approved" : "rejected" }));
      setFailures((current) => {
        const { [approval.toolCallId]: _dropped, ...rest } = current;
        return rest;
      });
      void refreshPendingReviewCount().catch(() => {});
      if (approval.kind === "filesystem" || approval.kind === "command") {
        const bag = collected.current;
        (approval.kind === "filesystem" ? bag.changes : bag.commands).push(approval.itemId);
        if (bag.timer !== null) window.clearTimeout(bag.timer);
        bag.timer = window.setTimeout(() => {
          bag.timer = null;
          const left = pendingApprovals(stateRef.current.messages, resolutionsRef.current);
          if (runningRef.current || left.length > 0) return;
          const changes = bag.changes.splice(0);
          const commands = bag.commands.splice(0);
          void continueTurn(changes, commands);
        }, CONTINUE_DELAY_MS);
      }
      return true;
    } catch (error) {
      setFailures((current) => ({ ...current, [approval.toolCallId]: error instanceof Error ? error.message : errorMessage(error, verb) }));
      return false;
    }
  };
  const resolutionsRef = useRef(resolutions);
  resolutionsRef.current = resolutions;

  const pending = useMemo(() => pendingApprovals(state.messages, resolutions), [state.messages, resolutions]);

  const approveAll = async () => {
    let failed = 0;
    for (const approval of pending) if (!(await resolve(approval, "approve"))) failed += 1;
    if (failed > 0) setState((current) => ({ ...current, errorLine: `${counted(failed, "approval")} could not be applied — check the remaining cards.` }));
  };

  const retry = () => {
    const messages = stateRef.current.messages;
    const last = messages[messages.length - 1];
    if (!last || last.role !== "assistant" || !last.isError || runningRef.current) return;
    const before = messages[messages.length - 2];
    if (last.retryMode === "resend" && before?.role === "user" && !before.interjectionStatus) {
      setState((current) => ({ ...current, errorLine: null, messages: current.messages.slice(0, -2) }));
      void send(before.content);
    } else {
      setState((current) => ({ ...current, errorLine: null, messages: current.messages.slice(0, -1) }));
      void continueTurn([], []);
    }
  };

  const setAutoApprove = (on: boolean) => {
    if (on) return setConfirmAutoApprove(true);
    setAutoApproveState(false);
    if (conversationId) writeStorage(StorageKeys.autoApprove(conversationId), null);
  };

  const accept = (suggestion: Suggestion) => {
    if (/^\/(enable|disable|use)\/\S+$/.test(suggestion.value)) {
      runCommand(suggestion.value);
      return;
    }
    setComposerText(suggestion.value);
  };

  const completions = (input: string) => suggestionsFor(input, catalog, tools, (session?.input_folders ?? []).length > 0);

  const model = session?.model ?? "";
  const cost = model ? estimateCost(model, state.totals) : null;
  const last = state.messages[state.messages.length - 1];
  const phaseSeconds = elapsedSince(phaseStart, now);

  if (view === "history")
    return (
      <ConversationHistory
        onOpen={(id) => {
          setConversationId(id);
          props.onConversationChange?.(id);
          void loadConversation(id);
        }}
        onNew={() => {
          setConversationId(null);
          setSession(null);
          setState(emptyChatState());
          setView("chat");
        }}
        onClose={props.onClose}
      />
    );

  return (
    <section className="agent-chat" aria-label="Agent chat" data-conversation-id={conversationId ?? ""}>
      <header className="agent-chat-header">
        <strong className="agent-chat-title">{session?.title || (conversationId ? "Conversation" : "New conversation")}</strong>
        {model && (
          <span
            className="model-chip"
            title={`${session?.provider_kind === "local" ? "Running on a local provider" : "Running on the cloud gateway"} — model: ${model}`}
          >
            {session?.provider_kind === "local" ? "Local" : "Cloud"} · {model}
          </span>
        )}
        <span className="muted" aria-label="Tokens">
          {formatTokens(state.totals.input)} in / {formatTokens(state.totals.output)} out
        </span>
        {cost !== null && (
          <span className="muted" title={`Estimated cost based on ${model} pricing. Cached input billed at ~0.1× rate.`}>
            {formatCost(cost)}
          </span>
        )}
        {estimate && estimate.context_window > 0 && <ContextBar estimate={estimate} />}
        <button
          type="button"
          className="link-button"
          onClick={() => {
            const next = !thinkingOpen;
            setThinkingOpen(next);
            writeStorage(StorageKeys.thinkingDefaultOpen, String(next));
          }}
        >
          Thinking · {thinkingOpen ? "hide" : "show"}
        </button>
        <button type="button" className="link-button" aria-pressed={panel === "tools"} onClick={() => setPanel(panel === "tools" ? null : "tools")}>
          Tools {tools.filter((tool) => enabledSet(session?.enabled_tools, tools).has(tool.name)).length}/{tools.length}
        </button>
        <button type="button" className="link-button" aria-pressed={panel === "checklist"} onClick={() => setPanel(panel === "checklist" ? null : "checklist")}>
          Checklist
        </button>
        <button type="button" className="link-button" aria-pressed={panel === "steps"} onClick={() => setPanel(panel === "steps" ? null : "steps")}>
          Steps
        </button>
        <button type="button" className="link-button" onClick={() => setView("history")}>
          History
        </button>
        {props.onClose && (
          <button type="button" className="link-button" title="Close agent chat" onClick={props.onClose}>
            Close
          </button>
        )}
      </header>
      <div className="agent-chat-layout">
      <div className="agent-chat-main">
      {loadError && <p role="alert" className="error-notice">{loadError}</p>}
      <div className="agent-chat-messages">
        {state.messages.length === 0 && !loadError && <p className="muted">Send a message to start the conversation.</p>}
        {state.messages.map((message) => (
          <MessageView
            key={message.id}
            message={message}
            thinkingOpen={thinkingOpen}
            resolutions={resolutions}
            failures={failures}
            onResolve={(call, verb) => {
              const approval = pending.find((item) => item.toolCallId === call.id);
              if (approval) void resolve(approval, verb);
            }}
            now={now}
            phaseStart={phaseStart}
          />
        ))}
        <div ref={bottom} />
      </div>
      {pending.length > 0 && (
        <button type="button" title={`Approve all ${pending.length} pending action(s) in this conversation`} onClick={() => void approveAll()}>
          Approve all ({pending.length})
        </button>
      )}
      {state.errorLine && (
        <p role="alert" className="error-notice agent-chat-error">
          {state.errorLine}
        </p>
      )}
      {!running && last?.role === "assistant" && last.isError && (
        <button
          type="button"
          onClick={retry}
          title={
            last.retryMode === "resend"
              ? "The message never reached the agent — send it again"
              : "The request failed — run the turn again (your message is already saved)"
          }
        >
          Retry
        </button>
      )}
      {running && state.status && (
        <div
          className={`agent-status${phaseSeconds >= 60 ? " red" : phaseSeconds >= 20 ? " amber" : ""}`}
          role="status"
        >
          {state.status.text}
          {state.status.iteration !== undefined && ` · iter ${state.status.iteration}`}
          {phaseSeconds >= 3 && ` ${phaseSeconds}s`}
          {phaseSeconds >= 30 && (
            <button type="button" className="link-button" title="Abort the current agent turn" onClick={stop}>
              Stop now
            </button>
          )}
        </div>
      )}
      {notice && (
        <div className="agent-notice" role="status">
          {notice}
        </div>
      )}
      <Composer
        text={composerText}
        onText={setComposerText}
        running={running}
        suggestionsFor={completions}
        onAccept={accept}
        onSend={() => void send()}
        onStop={stop}
        autoApprove={autoApprove}
        onAutoApprove={setAutoApprove}
        disabledTools={disabledTools}
        nextTools={nextTools}
        onReenable={(tool) => {
          setDisabledTools((list) => list.filter((item) => item !== tool));
          showNotice(`${tool} re-enabled`);
        }}
        onUnmark={(tool) => setNextTools((list) => list.filter((item) => item !== tool))}
        modelControl={
          <ModelChooser
            current={session?.model ?? ""}
            providerKind={session?.provider_kind}
            locked={state.messages.length > 0}
            onChoose={(choice) => void chooseModel(choice)}
          />
        }
      />
      </div>
      {panel === "tools" && (
        <ToolsPanel
          conversationId={conversationId}
          catalog={tools}
          selection={session?.enabled_tools ?? null}
          onSelection={(selection) => {
            toolsChosen.current = true;
            setSession((current) => ({ ...(current ?? {}), enabled_tools: selection }));
          }}
          onClose={() => setPanel(null)}
        />
      )}
      {panel === "checklist" && <ChecklistPanel conversationId={conversationId} reloadToken={checklistToken} onClose={() => setPanel(null)} />}
      {panel === "steps" && <StepsPanel conversationId={conversationId} reloadToken={stepsToken} onClose={() => setPanel(null)} />}
      </div>
      <ConfirmDialog
        open={confirmAutoApprove}
        title="Turn on auto-approve?"
        message="The agent's file writes and edits in this conversation will apply immediately, without review, inside your write folders."
        confirmLabel="Turn on"
        variant="warning"
        onConfirm={() => {
          setConfirmAutoApprove(false);
          setAutoApproveState(true);
          if (conversationId) writeStorage(StorageKeys.autoApprove(conversationId), "true");
        }}
        onCancel={() => setConfirmAutoApprove(false)}
      />
    </section>
  );
}

function ContextBar(props: { estimate: NextTurnEstimate }) {
  const { estimated_tokens: estimated, context_window: window, reserve_tokens: reserve } = props.estimate;
  const threshold = window - reserve;
  const fill = Math.min(100, (estimated / window) * 100);
  const colour = estimated > window ? "red" : estimated > threshold ? "amber" : "blue";
  return (
    <span
      className={`context-bar ${colour}`}
      title={`Planned input for next message: ${estimated} tokens. Auto-compaction triggers above ${threshold} (reserve ${reserve}). Context window: ${window}.`}
    >
      <span className="context-bar-fill" style={{ width: `${fill}%` }} />
      <span className="context-bar-mark" style={{ left: `${(threshold / window) * 100}%` }} />
      <span className="context-bar-text">
        {formatTokens(estimated)}/{formatTokens(window)}
      </span>
    </span>
  );
}

function WaitingDots(props: { seconds: number }) {
  const label = props.seconds < 3 ? "Thinking…" : props.seconds < 10 ? `Generating… ${props.seconds}s` : `Still working… ${props.seconds}s`;
  return <span className="waiting-dots">• • • {label}</span>;
}

function ThinkingBlock(props: { text: string; open: boolean }) {
  const tokens = Math.ceil(props.text.length / 4);
  return (
    <details className="thinking-block" open={props.open}>
      <summary title="Model reasoning emitted on the thinking channel — separate from the spoken reply.">
        💭 Thinking · {tokens} tokens
      </summary>
      <pre>{props.text}</pre>
    </details>
  );
}

function MessageView(props: {
  message: ChatMessage;
  thinkingOpen: boolean;
  resolutions: Record<string, Resolution>;
  failures: Record<string, string>;
  onResolve: (call: ToolCallView, verb: "approve" | "reject") => void;
  now: number;
  phaseStart: number | null;
}) {
  const { message } = props;
  if (message.role === "user")
    return (
      <div className="chat-bubble user" data-role="user" data-interjection={message.interjectionStatus ?? undefined}>
        <div className="chat-text">{message.content}</div>
        {message.interjectionStatus === "queued" && (
          <span className="muted" title="Waiting for the agent — will deliver at the next tool step">
            Waiting for agent…
          </span>
        )}
        {message.interjectionStatus === "undelivered" && (
          <span className="error-text" title="The agent stopped before this message was delivered">
            Not delivered
          </span>
        )}
      </div>
    );

  const body = (content: string, key: string) => (
    <div
      key={key}
      className={`chat-bubble assistant${message.isError ? " error" : ""}`}
      data-role="assistant"
      data-streaming={message.isStreaming ? "true" : "false"}
    >
      {message.isStreaming ? (
        <div className="chat-text plain">{content}</div>
      ) : (
        <div className="chat-text markdown" dangerouslySetInnerHTML={{ __html: renderMarkdown(content) }} />
      )}
      <button type="button" className="link-button copy" title="Copy to clipboard" onClick={() => void navigator.clipboard?.writeText(content).catch(() => {})}>
        ⧉
      </button>
    </div>
  );
  const cards = (calls: ToolCallView[]) =>
    calls.map((call) => (
      <ToolCallCard
        key={call.id}
        call={call}
        resolution={props.resolutions[call.id]}
        failure={props.failures[call.id]}
        onApprove={() => props.onResolve(call, "approve")}
        onReject={() => props.onResolve(call, "reject")}
      />
    ));

  const iterations = [
    ...new Set([
      ...message.segments.map((segment) => segment.iteration),
      ...message.thinkingSegments.map((segment) => segment.iteration),
      ...message.toolCalls.map((call) => call.iteration),
    ]),
  ].sort((a, b) => a - b);
  const laidOut = message.segments.length > 0 || message.thinkingSegments.length > 0;
  const waiting = message.isStreaming && message.content === "" && message.toolCalls.length === 0;

  return (
    <div className="assistant-turn" data-message-id={message.id}>
      {waiting && <WaitingDots seconds={elapsedSince(props.phaseStart, props.now)} />}
      {laidOut
        ? iterations.map((iteration) => (
            <div key={iteration} className="turn-iteration">
              {message.thinkingSegments
                .filter((segment) => segment.iteration === iteration)
                .map((segment, index) => (
                  <ThinkingBlock key={index} text={segment.text} open={props.thinkingOpen} />
                ))}
              {message.segments
                .filter((segment) => segment.iteration === iteration)
                .map((segment, index) => body(segment.text, `text-${iteration}-${index}`))}
              {cards(message.toolCalls.filter((call) => call.iteration === iteration))}
            </div>
          ))
        : (
          <>
            {(message.content !== "" || message.isError) && body(message.content, "text")}
            {cards(message.toolCalls)}
          </>
        )}
      {!message.isStreaming && !message.isError && <TurnSummaryLine message={message} resolutions={props.resolutions} />}
    </div>
  );
}

function TurnSummaryLine(props: { message: ChatMessage; resolutions: Record<string, Resolution> }) {
  const summary = turnSummary(props.message, props.resolutions);
  const tokens = props.message.tokens;
  if (summary.toolCalls === 0)
    return (
      <div className="turn-summary muted">
        {tokens && `${formatTokens(tokens.input)} in / ${formatTokens(tokens.output)} out · `}
        This turn produced text only — no tools called, no changes proposed.
      </div>
    );
  return (
    <div className="turn-summary muted">
      {tokens && `${formatTokens(tokens.input)} in / ${formatTokens(tokens.output)} out · `}
      {summary.iterations > 0 && `${counted(summary.iterations, "iteration")} · `}
      {counted(summary.toolCalls, "tool call")} ({summary.mutations} mut · {summary.reads} read)
      {summary.pendingApprovals > 0 && ` · ${summary.pendingApprovals} pending approval`}
      {summary.errors > 0 && ` · ${counted(summary.errors, "error")}`}
    </div>
  );
}

interface ConversationItem {
  session_id: string;
  title?: string | null;
  message_count: number;
  total_input_tokens: number;
  total_output_tokens: number;
  last_message_at?: string | null;
  created_at: string;
}

export function relativeTime(iso: string | null | undefined, now = Date.now()): string {
  if (!iso) return "";
  const minutes = Math.max(0, Math.floor((now - Date.parse(iso)) / 60_000));
  if (minutes < 60) return `${minutes}m ago`;
  if (minutes < 60 * 24) return `${Math.floor(minutes / 60)}h ago`;
  return `${Math.floor(minutes / (60 * 24))}d ago`;
}

// The chat's own list of conversations, shown when none is open.
function ConversationHistory(props: { onOpen: (id: string) => void; onNew: () => void; onClose?: () => void }) {
  const [query, setQuery] = useState("");
  const [items, setItems] = useState<ConversationItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const timer = window.setTimeout(() => {
      const search = query ? `?q=${encodeURIComponent(query)}` : "";
      api
        .get<{ items: ConversationItem[] }>(`/agent/conversations${search}`)
        .then((answer) => {
          setItems(answer.items ?? []);
          setError(null);
        })
        .catch((failure) => setError(errorMessage(failure, "load conversations")));
    }, 300);
    return () => window.clearTimeout(timer);
  }, [query]);
  return (
    <section className="agent-chat agent-history" aria-label="Conversation history">
      <header className="agent-chat-header">
        <strong>Conversations</strong>
        <button type="button" onClick={props.onNew}>
          New Conversation
        </button>
        {props.onClose && (
          <button type="button" className="link-button" title="Close agent chat" onClick={props.onClose}>
            Close
          </button>
        )}
      </header>
      <input type="search" aria-label="Search conversations" placeholder="Search conversations…" value={query} onChange={(event) => setQuery(event.target.value)} />
      {error && <p role="alert" className="error-notice">{error}</p>}
      {items && items.length === 0 && query && <p className="muted">No conversations match "{query}".</p>}
      <ul className="history-list">
        {(items ?? []).map((item) => (
          <li key={item.session_id}>
            <button type="button" className="link-button" onClick={() => props.onOpen(item.session_id)}>
              {item.title || "Untitled conversation"}
            </button>{" "}
            <span className="muted">
              {counted(item.message_count, "message")} · {formatTokens(item.total_input_tokens + item.total_output_tokens)} tokens ·{" "}
              {relativeTime(item.last_message_at ?? item.created_at)}
            </span>
          </li>
        ))}
      </ul>
      <Link to="/agent">Agent hub</Link>
    </section>
  );
}
