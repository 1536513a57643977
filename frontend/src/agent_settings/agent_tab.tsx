import { useEffect, useState, type ReactNode } from "react";
import { Link } from "react-router";
import { api, errorMessage } from "../api/client";
import { DocLink } from "../frame/components/doc_link";
import { ErrorNotice, RemovableList } from "../frame/components/small";
import { useFrameMode } from "../frame/mode";
import { loadLlmSettings } from "../frame/stores/session_info";
import { grantedFolders } from "../files/granted_folders";
import {
  LOOP_COLUMNS,
  NEXT_TURN_RANGE_ERROR,
  SCOPE_PRESETS,
  TIERS,
  categoryLabel,
  currentPreset,
  enabledSet,
  groupByCategory,
  loopDraftOf,
  loopLimitUpdate,
  loopRowLabel,
  parseNextTurn,
  presetTools,
  resetLoopRow,
  storedCell,
  storedToolList,
  toggledTools,
  type CatalogTool,
  type LoopDraft,
  type LoopLimitRow,
  type ScopePresetId,
} from "./agent_settings_model";
import { AgentShell, CodingProjects, CommandList } from "./local_sections";
import "./agent_settings.css";

interface AgentDefaults {
  default_enabled_tools: string[] | null;
  default_fs_roots: string[] | null;
  loop_limits: LoopLimitRow[];
  default_preset_id: string | null;
}

// "Saved" for two seconds after a save.
function useFlash(): [boolean, () => void] {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!shown) return;
    const timer = setTimeout(() => setShown(false), 2000);
    return () => clearTimeout(timer);
  }, [shown]);
  return [shown, () => setShown(true)];
}

function putDefaults(body: Partial<AgentDefaults>): Promise<AgentDefaults> {
  return api.put<AgentDefaults>("/settings/agent-defaults", body);
}

function AgentContextSection(props: { stored: number; onSaved: (value: number) => void }) {
  const [text, setText] = useState(String(props.stored));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, flash] = useFlash();
  useEffect(() => setText(String(props.stored)), [props.stored]);
  const typed = Number(text);
  const enabled = text.trim() !== "" && Number.isFinite(typed) && typed !== props.stored && !saving;

  const save = () => {
    const value = parseNextTurn(text);
    if (value === null) {
      setError(NEXT_TURN_RANGE_ERROR);
      return;
    }
    setSaving(true);
    setError(null);
    api
      .patch<{ default_next_turn_n: number }>("/settings/llm", { default_next_turn_n: value })
      .then((settings) => {
        props.onSaved(settings.default_next_turn_n ?? value);
        flash();
        void loadLlmSettings();
      })
      .catch((failure) => setError(errorMessage(failure, "save")))
      .finally(() => setSaving(false));
  };

  return (
    <section id="agent-context">
      <h2>
        Agent context <DocLink topic="settings/llm" anchor="agent-context" label="About the next-turn message window" />
      </h2>
      <p className="muted">
        Defaults that seed new conversations. Per-conversation overrides stay available in the chat's Next-Turn Context
        panel.
      </p>
      <label>
        Default messages to include
        <input type="number" min={0} max={1000} step={1} value={text} onChange={(event) => setText(event.target.value)} />
      </label>
      <button type="button" disabled={!enabled} onClick={save}>
        Save
      </button>
      {saving && <span className="muted"> Saving…</span>}
      {saved && <span className="settings-saved"> Saved</span>}
      <p className="muted">How many recent prior messages new conversations include by default. Range 0–1000; default 5.</p>
      {error && <ErrorNotice message={error} />}
    </section>
  );
}

function LoopLimitsSection(props: { rows: LoopLimitRow[] | null; onRows: (rows: LoopLimitRow[]) => void }) {
  const rows = props.rows;
  const [draft, setDraft] = useState<LoopDraft>(() => loopDraftOf(rows ?? []));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, flash] = useFlash();
  useEffect(() => setDraft(loopDraftOf(rows ?? [])), [rows]);

  const send = (entries: Record<string, unknown>[]) => {
    setSaving(true);
    setError(null);
    putDefaults({ loop_limits: entries as unknown as LoopLimitRow[] })
      .then((answer) => {
        props.onRows(answer.loop_limits);
        flash();
      })
      .catch((failure) => setError(errorMessage(failure, "save loop limits")))
      .finally(() => setSaving(false));
  };
  const changed =
    rows !== null && rows.some((row, index) => LOOP_COLUMNS.some(({ key }) => draft[index]?.[key] !== storedCell(row, key)));

  return (
    <section id="loop-limits">
      <h2>Loop limits</h2>
      <p className="muted">
        Safety limits for how long the agent runs each turn, set per model kind and conversation type. Manual
        conversations get higher limits than automated workflow runs. Leave a cell blank to use the default (shown
        greyed).
      </p>
      {rows === null ? (
        <p className="muted">Loading…</p>
      ) : (
        <table className="loop-limits">
          <thead>
            <tr>
              <th>Profile</th>
              {LOOP_COLUMNS.map((column) => (
                <th key={column.key}>{column.header}</th>
              ))}
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((row, index) => (
              <tr key={`${row.model_kind}/${row.conversation_class}`}>
                <td>{loopRowLabel(row)}</td>
                {LOOP_COLUMNS.map((column) => {
                  const value = draft[index]?.[column.key] ?? "";
                  return (
                    <td key={column.key}>
                      <input
                        type="number"
                        min={column.min}
                        max={column.max}
                        step={1}
                        aria-label={`${loopRowLabel(row)} ${column.header}`}
                        className={value !== storedCell(row, column.key) ? "cell-changed" : undefined}
                        placeholder={String(row[`effective_${column.key}`] ?? "")}
                        value={value}
                        onChange={(event) =>
                          setDraft((current) =>
                            current.map((cells, at) => (at === index ? { ...cells, [column.key]: event.target.value } : cells)),
                          )
                        }
                      />
                    </td>
                  );
                })}
                <td>
                  <button type="button" disabled={saving} onClick={() => send([resetLoopRow(row)])}>
                    Reset
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button
        type="button"
        disabled={!changed || saving}
        onClick={() => {
          if (!rows) return;
          const update = loopLimitUpdate(rows, draft);
          if ("error" in update) setError(update.error);
          else if (update.entries.length > 0) send(update.entries);
        }}
      >
        Save loop limits
      </button>
      {saved && <span className="settings-saved"> Saved</span>}
      {error && <ErrorNotice message={error} />}
    </section>
  );
}

function TierBadge(props: { tier: string }) {
  const tier = TIERS[props.tier];
  if (!tier) return null;
  if (props.tier === "disallowed_by_default")
    return (
      <s className="tier-badge" data-tier={props.tier}>
        {tier.label}
      </s>
    );
  return (
    <span className="tier-badge" data-tier={props.tier}>
      {props.tier === "irreversible_side_effect" ? `⚠ ${tier.label}` : tier.label}
    </span>
  );
}

function ScopeAndTools(props: {
  catalog: CatalogTool[] | null;
  enabled: string[] | null;
  onSave: (list: string[] | null) => Promise<void>;
}) {
  const [customMode, setCustomMode] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const catalog = props.catalog;
  const current: ScopePresetId = catalog ? currentPreset(catalog, props.enabled, customMode) : "custom";
  const editable = customMode || current === "custom";

  const save = (list: string[] | null) => {
    setSaving(true);
    setError(null);
    props
      .onSave(list)
      .catch((failure) => setError(errorMessage(failure, "save tool defaults")))
      .finally(() => setSaving(false));
  };
  const on = catalog ? enabledSet(catalog, props.enabled) : new Set<string>();

  return (
    <>
      <section id="agent-scope">
        <h2>
          Agent scope <DocLink topic="settings/llm" anchor="agent-scope" label="About scope presets" />
        </h2>
        <p className="muted">Pick how much of your data and which outbound channels new conversations can touch by default.</p>
        {catalog === null ? (
          <p className="muted">Loading scope options…</p>
        ) : catalog.length === 0 ? (
          <p className="muted">No tools registered.</p>
        ) : (
          <div role="group" aria-label="Scope preset">
            <h3>Scope preset</h3>
            {SCOPE_PRESETS.map((preset) => (
              <button
                key={preset.id}
                type="button"
                title={preset.description}
                aria-pressed={current === preset.id}
                className={current === preset.id ? "active" : undefined}
                disabled={saving}
                onClick={() => {
                  if (preset.id === "custom") {
                    setCustomMode(true);
                    return;
                  }
                  setCustomMode(false);
                  save(storedToolList(catalog, presetTools(catalog, preset.id)));
                }}
              >
                {preset.label}
              </button>
            ))}
            {current === "custom" && <em> Custom selection</em>}
            <p className="muted">{SCOPE_PRESETS.find((preset) => preset.id === current)?.description}</p>
          </div>
        )}
      </section>
      <section id="tools">
        <h2>Tools{editable ? "" : " (read-only)"}</h2>
        <p className="muted">
          {editable
            ? "Custom selection — pick exactly which tools the agent can use."
            : "Tools currently included by your scope preset. Switch to Custom above to edit."}
          {catalog && <span className="tool-count">{` ${catalog.filter((tool) => on.has(tool.name)).length}/${catalog.length} enabled`}</span>}
        </p>
        <div className="settings-box">
          <Link to="/settings/tool-presets">Manage Tool Presets →</Link> Named tool selections bound to Custom Entity Types
          or Groups.
        </div>
        {catalog === null ? (
          <p className="muted">Loading tools…</p>
        ) : catalog.length === 0 ? (
          <p className="muted">No tools registered.</p>
        ) : (
          <div className={editable ? undefined : "dimmed"}>
            {editable && (
              <div className="settings-actions">
                <button type="button" disabled={saving} onClick={() => save(null)}>
                  Enable all
                </button>
                <button type="button" disabled={saving} onClick={() => save([])}>
                  Disable all
                </button>
              </div>
            )}
            {groupByCategory(catalog).map(([category, tools]) => (
              <fieldset key={category}>
                <legend>{categoryLabel(category, "agent_tab")}</legend>
                {tools.map((tool) => (
                  <label key={tool.name} className="tool-row">
                    <input
                      type="checkbox"
                      checked={on.has(tool.name)}
                      disabled={!editable || saving}
                      onChange={() => save(toggledTools(catalog, props.enabled, tool.name))}
                    />
                    <code>{tool.name}</code> <TierBadge tier={tool.tier} />
                    <span className="tool-description">{tool.description}</span>
                  </label>
                ))}
              </fieldset>
            ))}
          </div>
        )}
        {error && <ErrorNotice message={error} />}
      </section>
    </>
  );
}

function DefaultReadFolders(props: { roots: string[] | null; onSave: (roots: string[] | null) => Promise<void> }) {
  const [typed, setTyped] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = (roots: string[] | null) => {
    setSaving(true);
    setError(null);
    props
      .onSave(roots)
      .catch((failure) => setError(errorMessage(failure, "save default folders")))
      .finally(() => setSaving(false));
  };
  const roots = props.roots;
  const add = () => {
    const folder = typed.trim();
    if (!folder || !roots) return;
    setTyped("");
    if (!roots.includes(folder)) save([...roots, folder]);
  };
  return (
    <section id="default-read-folders">
      <h2>Default read folders for scheduled runs</h2>
      <p className="muted">
        Scheduled folder runs have no desktop session to inherit your per-device allowlist from. Set a fallback here.
      </p>
      <label>
        <input
          type="checkbox"
          checked={roots !== null}
          disabled={saving}
          onChange={(event) => save(event.target.checked ? [...grantedFolders.get().read] : null)}
        />
        Set a default read allowlist for schedules
      </label>
      <span className="muted"> {roots === null ? "Off" : `${roots.length} folder(s) configured.`}</span>
      {roots !== null && (
        <>
          {roots.length === 0 ? (
            <p className="muted">No folders configured.</p>
          ) : (
            <RemovableList
              items={roots}
              disabled={saving}
              onRemove={(root) => save(roots.filter((item) => item !== root))}
            />
          )}
          <div className="settings-actions">
            <input
              type="text"
              placeholder="/Users/you/notes"
              aria-label="Default read folder"
              value={typed}
              disabled={saving}
              onChange={(event) => setTyped(event.target.value)}
              onKeyDown={(event) => event.key === "Enter" && add()}
            />
            <button type="button" disabled={!typed.trim() || saving} onClick={add}>
              Add folder
            </button>
          </div>
        </>
      )}
      {error && <ErrorNotice message={error} />}
    </section>
  );
}

// The Agent tab: defaults that seed new conversations. The settings page
// hands in its file-access section; the sections a local backend honours
// (projects, shell, command lists) show only when the backend is local.
export function AgentTab(props: { children?: ReactNode }) {
  const { isLocalMode } = useFrameMode();
  const [nextTurn, setNextTurn] = useState<number | null>(null);
  const [llmError, setLlmError] = useState<string | null>(null);
  const [catalog, setCatalog] = useState<CatalogTool[] | null>(null);
  const [defaults, setDefaults] = useState<AgentDefaults | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    api
      .get<{ default_next_turn_n?: number }>("/settings/llm")
      .then((settings) => setNextTurn(settings.default_next_turn_n ?? 5))
      .catch((failure) => setLlmError(errorMessage(failure, "load")));
    Promise.all([api.get<CatalogTool[]>("/agent/tools/catalog"), api.get<AgentDefaults>("/settings/agent-defaults")])
      .then(([tools, stored]) => {
        setCatalog(Array.isArray(tools) ? tools : []);
        setDefaults(stored);
      })
      .catch((failure) => setError(errorMessage(failure, "load tool defaults")));
  }, []);

  return (
    <div className="agent-settings">
      {props.children}
      {nextTurn === null ? (
        llmError ? <ErrorNotice message={llmError} /> : <p className="muted">Loading agent settings…</p>
      ) : (
        <AgentSettingsSections
          nextTurn={nextTurn}
          setNextTurn={setNextTurn}
          defaults={defaults}
          setDefaults={setDefaults}
          catalog={catalog}
          error={error}
          local={isLocalMode}
        />
      )}
    </div>
  );
}

function AgentSettingsSections(props: {
  nextTurn: number;
  setNextTurn: (value: number) => void;
  defaults: AgentDefaults | null;
  setDefaults: (update: (current: AgentDefaults | null) => AgentDefaults | null) => void;
  catalog: CatalogTool[] | null;
  error: string | null;
  local: boolean;
}) {
  const { defaults, setDefaults, catalog, error } = props;
  const saveDefaults = async (body: Partial<AgentDefaults>) => {
    const answer = await putDefaults(body);
    setDefaults(() => answer);
  };
  return (
    <>
      <AgentContextSection stored={props.nextTurn} onSaved={props.setNextTurn} />
      {error && <ErrorNotice message={error} />}
      <LoopLimitsSection
        rows={defaults?.loop_limits ?? null}
        onRows={(rows) => setDefaults((current) => (current ? { ...current, loop_limits: rows } : current))}
      />
      <ScopeAndTools
        catalog={catalog}
        enabled={defaults?.default_enabled_tools ?? null}
        onSave={(list) => saveDefaults({ default_enabled_tools: list })}
      />
      {/* With a local backend the file-access section edits this same
          server-kept list, the one every file request is checked against;
          a second editor whose "off" clears it would revoke every grant. */}
      {defaults && !props.local && (
        <DefaultReadFolders roots={defaults.default_fs_roots} onSave={(roots) => saveDefaults({ default_fs_roots: roots })} />
      )}
      {props.local && (
        <>
          <CodingProjects />
          <AgentShell />
          <CommandList kind="allowlist" />
          <CommandList kind="denylist" />
        </>
      )}
    </>
  );
}
