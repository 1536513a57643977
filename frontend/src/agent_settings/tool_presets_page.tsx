import { useEffect, useState } from "react";
import { Link } from "react-router";
import { api, errorMessage } from "../api/client";
import { PageContainer } from "../frame/components/page_container";
import { ErrorNotice } from "../frame/components/small";
import {
  categoryLabel,
  dormantReferences,
  groupByCategory,
  presetSummary,
  resolvedToolCount,
  withoutDormant,
  type CatalogTool,
  type PresetDraft,
} from "./agent_settings_model";
import "./agent_settings.css";

interface PresetSummary {
  preset_id: string;
  name: string;
  included_categories: string[];
  also_include_count?: number;
  also_exclude_count?: number;
  resolved_tool_count?: number;
}

interface Preset extends PresetDraft {
  preset_id: string;
}

interface Template {
  name: string;
  description: string;
  included_categories: string[];
  also_include: string[];
  also_exclude: string[];
}

interface Binding {
  binding_id: string;
  scope_kind: "entity_type" | "group";
  scope_id: string;
  scope_name: string;
  preset_id: string;
}

const EMPTY_DRAFT: PresetDraft = { name: "", included_categories: [], also_include: [], also_exclude: [], mcp_servers: [] };

// "Failed to <what>: <message>", with the backend's text when it sent one.
function failedTo(what: string, failure: unknown): string {
  const message = errorMessage(failure, "");
  return message === "Failed to " ? `Failed to ${what}` : `Failed to ${what}: ${message}`;
}

function toggled(list: string[], item: string, on: boolean): string[] {
  return on ? (list.includes(item) ? list : [...list, item]) : list.filter((entry) => entry !== item);
}

function Placeholders() {
  return (
    <div aria-busy="true">
      <div className="placeholder-bar" />
      <div className="placeholder-bar" />
      <div className="placeholder-bar" />
    </div>
  );
}

function PresetEditor(props: {
  presetId: string | null;
  initial: PresetDraft;
  catalog: CatalogTool[];
  servers: { mcp_server_id: string; name: string }[];
  onClose: () => void;
  onSaved: () => void;
}) {
  const [draft, setDraft] = useState(props.initial);
  const [advanced, setAdvanced] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { catalog } = props;
  const dormant = dormantReferences(catalog, draft);
  const categories = [...new Set(catalog.map((tool) => tool.category))].sort();

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && props.onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [props]);

  const save = () => {
    const body = { ...draft, name: draft.name.trim() };
    setSaving(true);
    setError(null);
    const sent = props.presetId
      ? api.patch(`/agent/tool-presets/${encodeURIComponent(props.presetId)}`, body)
      : api.post("/agent/tool-presets", body);
    sent
      .then(props.onSaved)
      .catch((failure) => setError(failedTo("save", failure)))
      .finally(() => setSaving(false));
  };

  return (
    <div className="drawer-backdrop" onClick={props.onClose}>
      <aside
        className="drawer"
        role="dialog"
        aria-label={props.presetId ? "Edit preset" : "New preset"}
        onClick={(event) => event.stopPropagation()}
      >
        <h2>{props.presetId ? "Edit preset" : "New preset"}</h2>
        <label>
          Name
          <input
            type="text"
            placeholder="e.g. Read-only, Outreach"
            value={draft.name}
            onChange={(event) => setDraft({ ...draft, name: event.target.value })}
          />
        </label>
        <p className="muted">
          Resolved against the current registry: {resolvedToolCount(catalog, draft)} tool(s).
        </p>
        {dormant.length > 0 && (
          <div className="warning-box">
            <p>Dormant references — silently ignored at session-create until the tool/category returns to the registry.</p>
            <ul>
              {dormant.map((entry) => (
                <li key={entry}>
                  <code>{entry}</code> (no longer available)
                </li>
              ))}
            </ul>
            <button type="button" onClick={() => setDraft(withoutDormant(catalog, draft))}>
              Clean up
            </button>
          </div>
        )}
        <fieldset>
          <legend>Categories</legend>
          <p className="muted">New tools added to a subscribed category will appear in this preset automatically.</p>
          {categories.map((category) => (
            <label key={category} className="tool-row">
              <input
                type="checkbox"
                checked={draft.included_categories.includes(category)}
                onChange={(event) =>
                  setDraft({ ...draft, included_categories: toggled(draft.included_categories, category, event.target.checked) })
                }
              />
              {categoryLabel(category, "preset_editor")}
            </label>
          ))}
        </fieldset>
        <fieldset>
          <legend>MCP servers</legend>
          <p className="muted">
            Servers ticked here are activated for conversations started with this preset (desktop, local connections).
          </p>
          {props.servers.length === 0 ? (
            <p className="muted">No MCP servers registered. Add one in Library → MCP Servers.</p>
          ) : (
            props.servers.map((server) => (
              <label key={server.mcp_server_id} className="tool-row">
                <input
                  type="checkbox"
                  checked={draft.mcp_servers.includes(server.mcp_server_id)}
                  onChange={(event) =>
                    setDraft({ ...draft, mcp_servers: toggled(draft.mcp_servers, server.mcp_server_id, event.target.checked) })
                  }
                />
                {server.name}
              </label>
            ))
          )}
        </fieldset>
        <button type="button" className="link-button" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>
          {advanced ? "▾" : "▸"} Advanced — pick individual tools
        </button>
        {advanced && (
          <div>
            <h4>How overrides work</h4>
            <p className="muted">The active tool set is computed at session-create as:</p>
            <code>{"{ tools whose category is ticked above } ∪ Force on − Force off"}</code>
            <ul className="muted">
              <li>"Force on" turns a tool on even if its category is not ticked (for one-off picks or single-tool presets with no categories).</li>
              <li>"Force off" turns a tool off even if its category is ticked.</li>
            </ul>
            {groupByCategory(catalog, true).map(([category, tools]) => (
              <fieldset key={category}>
                <legend>{categoryLabel(category, "preset_editor")}</legend>
                {tools.map((tool) => (
                  <div key={tool.name} className="tool-row">
                    <code>{tool.name}</code>
                    <label title="Force this tool ON (also_include). Activates the tool even when its category isn't ticked.">
                      <input
                        type="checkbox"
                        checked={draft.also_include.includes(tool.name)}
                        onChange={(event) =>
                          setDraft({ ...draft, also_include: toggled(draft.also_include, tool.name, event.target.checked) })
                        }
                      />
                      Force on
                    </label>
                    <label title="Force this tool OFF (also_exclude). Deactivates the tool even when its category is ticked.">
                      <input
                        type="checkbox"
                        checked={draft.also_exclude.includes(tool.name)}
                        onChange={(event) =>
                          setDraft({ ...draft, also_exclude: toggled(draft.also_exclude, tool.name, event.target.checked) })
                        }
                      />
                      Force off
                    </label>
                  </div>
                ))}
              </fieldset>
            ))}
          </div>
        )}
        {error && <ErrorNotice message={error} />}
        <div className="settings-actions">
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" disabled={saving || !draft.name.trim()} onClick={save}>
            {saving ? "Saving…" : "Save"}
          </button>
        </div>
      </aside>
    </div>
  );
}

function PresetsTab() {
  const [presets, setPresets] = useState<PresetSummary[] | null>(null);
  const [catalog, setCatalog] = useState<CatalogTool[]>([]);
  const [servers, setServers] = useState<{ mcp_server_id: string; name: string }[]>([]);
  const [defaultPreset, setDefaultPreset] = useState<string | null>(null);
  const [templates, setTemplates] = useState<Template[] | null>(null);
  const [templatesOpen, setTemplatesOpen] = useState(false);
  const [editor, setEditor] = useState<{ id: string | null; draft: PresetDraft } | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const load = () =>
    Promise.all([
      api.get<{ presets: PresetSummary[] }>("/agent/tool-presets"),
      api.get<CatalogTool[]>("/agent/tools/catalog"),
      api.get<{ default_preset_id: string | null }>("/settings/agent-defaults"),
      api.get<{ mcp_servers: { mcp_server_id: string; name: string }[] }>("/mcp-servers").catch(() => ({ mcp_servers: [] })),
    ])
      .then(([list, tools, defaults, mcp]) => {
        setPresets(list.presets ?? []);
        setCatalog(Array.isArray(tools) ? tools : []);
        setDefaultPreset(defaults.default_preset_id ?? null);
        setServers(mcp.mcp_servers ?? []);
      })
      .catch((failure) => setError(failedTo("load", failure)));
  useEffect(() => {
    void load();
  }, []);

  return (
    <>
      {error && <ErrorNotice message={error} />}
      <div className="settings-box">
        <label>
          Global Default Preset
          <select
            disabled={!presets || presets.length === 0}
            value={defaultPreset ?? ""}
            onChange={(event) =>
              api
                .put<{ default_preset_id: string | null }>("/settings/agent-defaults", {
                  default_preset_id: event.target.value || null,
                })
                .then((answer) => setDefaultPreset(answer.default_preset_id ?? null))
                .catch((failure) => setError(failedTo("set default", failure)))
            }
          >
            <option value="">None — fall through to legacy / full registry</option>
            {(presets ?? []).map((preset) => (
              <option key={preset.preset_id} value={preset.preset_id}>
                {preset.name}
              </option>
            ))}
          </select>
        </label>
        <p className="muted">
          Used when a conversation's starting context resolves to no entity-type or group binding — freeform chats,
          file-only chats, and entity types without bindings.
        </p>
      </div>
      <div className="settings-actions">
        <h2>Your presets ({presets?.length ?? 0})</h2>
        <button
          type="button"
          aria-expanded={templatesOpen}
          onClick={() => {
            if (templates === null)
              api
                .get<{ templates: Template[] }>("/agent/tool-preset-templates")
                .then((answer) => setTemplates(answer.templates ?? []))
                .catch(() => setTemplates([]));
            setTemplatesOpen(!templatesOpen);
          }}
        >
          From template ▾
        </button>
        <button type="button" onClick={() => setEditor({ id: null, draft: EMPTY_DRAFT })}>
          + New preset
        </button>
      </div>
      {templatesOpen && templates && (
        <ul className="template-menu" role="menu">
          {templates.map((template) => (
            <li key={template.name} role="none">
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setTemplatesOpen(false);
                  setEditor({
                    id: null,
                    draft: {
                      name: template.name,
                      included_categories: template.included_categories ?? [],
                      also_include: template.also_include ?? [],
                      also_exclude: template.also_exclude ?? [],
                      mcp_servers: [],
                    },
                  });
                }}
              >
                <strong>{template.name}</strong> <span className="muted">{template.description}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {presets === null ? (
        <Placeholders />
      ) : presets.length === 0 ? (
        <p className="muted">No presets yet. Click "+ New preset" to create one.</p>
      ) : (
        <ul className="preset-list" aria-label="Presets">
          {presets.map((preset) => (
            <li key={preset.preset_id}>
              <strong>{preset.name}</strong> <span className="muted">{presetSummary(preset)}</span>
              <button
                type="button"
                onClick={() =>
                  api
                    .get<Preset>(`/agent/tool-presets/${encodeURIComponent(preset.preset_id)}`)
                    .then((full) =>
                      setEditor({
                        id: full.preset_id,
                        draft: {
                          name: full.name,
                          included_categories: full.included_categories ?? [],
                          also_include: full.also_include ?? [],
                          also_exclude: full.also_exclude ?? [],
                          mcp_servers: full.mcp_servers ?? [],
                        },
                      }),
                    )
                    .catch((failure) => setError(failedTo("load preset", failure)))
                }
              >
                Edit
              </button>
              {confirming === preset.preset_id ? (
                <>
                  <button
                    type="button"
                    className="button-danger"
                    onClick={() => {
                      setConfirming(null);
                      api
                        .delete(`/agent/tool-presets/${encodeURIComponent(preset.preset_id)}`)
                        .then(load)
                        .catch((failure) => setError(failedTo("delete", failure)));
                    }}
                  >
                    Confirm delete
                  </button>
                  <button type="button" onClick={() => setConfirming(null)}>
                    Cancel
                  </button>
                </>
              ) : (
                <button type="button" onClick={() => setConfirming(preset.preset_id)}>
                  Delete
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {editor && (
        <PresetEditor
          presetId={editor.id}
          initial={editor.draft}
          catalog={catalog}
          servers={servers}
          onClose={() => setEditor(null)}
          onSaved={() => {
            setEditor(null);
            void load();
          }}
        />
      )}
    </>
  );
}

function AddBindingDialog(props: {
  kind: "entity_type" | "group";
  choices: { id: string; name: string }[];
  presets: PresetSummary[];
  onClose: () => void;
  onSaved: () => void;
}) {
  const [scope, setScope] = useState("");
  const [preset, setPreset] = useState(props.presets[0]?.preset_id ?? "");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const title = props.kind === "entity_type" ? "Add entity type binding" : "Add group binding";
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && props.onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [props]);
  return (
    <div className="drawer-backdrop" onClick={props.onClose}>
      <div className="dialog-panel" role="dialog" aria-label={title} onClick={(event) => event.stopPropagation()}>
        <h3>{title}</h3>
        <label>
          {props.kind === "entity_type" ? "Entity Type" : "Group"}
          <select value={scope} onChange={(event) => setScope(event.target.value)}>
            <option value="">— Pick one —</option>
            {props.choices.map((choice) => (
              <option key={choice.id} value={choice.id}>
                {choice.name}
              </option>
            ))}
          </select>
        </label>
        <label>
          Preset
          <select value={preset} onChange={(event) => setPreset(event.target.value)}>
            <option value="">— Pick one —</option>
            {props.presets.map((candidate) => (
              <option key={candidate.preset_id} value={candidate.preset_id}>
                {candidate.name}
              </option>
            ))}
          </select>
        </label>
        {error && <ErrorNotice message={error} />}
        <div className="settings-actions">
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button
            type="button"
            disabled={!scope || !preset || saving}
            onClick={() => {
              setSaving(true);
              api
                .post("/agent/tool-preset-bindings", { scope_kind: props.kind, scope_id: scope, preset_id: preset })
                .then(props.onSaved)
                .catch((failure) => setError(failedTo("add binding", failure)))
                .finally(() => setSaving(false));
            }}
          >
            {saving ? "Saving…" : "Save"}
          </button>
        </div>
      </div>
    </div>
  );
}

function BindingsTab() {
  const [data, setData] = useState<{
    bindings: Binding[];
    types: { id: string; name: string }[];
    groups: { id: string; name: string }[];
    presets: PresetSummary[];
  } | null>(null);
  const [busy, setBusy] = useState(false);
  const [adding, setAdding] = useState<"entity_type" | "group" | null>(null);
  const [error, setError] = useState<string | null>(null);

  const load = () =>
    Promise.all([
      api.get<{ bindings: Binding[] }>("/agent/tool-preset-bindings"),
      api.get<{ data: { entity_type_id: string; name: string }[] }>("/orchestration/entity-types"),
      api.get<{ data: { group_id: string; name: string }[] }>("/orchestration/groups"),
      api.get<{ presets: PresetSummary[] }>("/agent/tool-presets"),
    ])
      .then(([bindings, types, groups, presets]) =>
        setData({
          bindings: bindings.bindings ?? [],
          types: (types.data ?? []).map((type) => ({ id: type.entity_type_id, name: type.name })),
          groups: (groups.data ?? []).map((group) => ({ id: group.group_id, name: group.name })),
          presets: presets.presets ?? [],
        }),
      )
      .catch((failure) => setError(failedTo("load", failure)));
  useEffect(() => {
    void load();
  }, []);
  const act = (request: Promise<unknown>, what: string) => {
    setBusy(true);
    request
      .then(load)
      .catch((failure) => setError(failedTo(what, failure)))
      .finally(() => setBusy(false));
  };

  if (!data) return error ? <ErrorNotice message={error} /> : <Placeholders />;
  if (data.presets.length === 0) return <p className="muted">Create at least one Preset on the Presets tab before adding bindings.</p>;
  const section = (kind: "entity_type" | "group", heading: string, empty: string, scopes: { id: string; name: string }[]) => {
    const bindings = data.bindings.filter((binding) => binding.scope_kind === kind);
    const bound = new Set(bindings.map((binding) => binding.scope_id));
    const free = scopes.filter((scope) => !bound.has(scope.id));
    return (
      <section aria-label={heading}>
        <h3>
          {heading} ({bindings.length})
        </h3>
        <button type="button" disabled={busy || free.length === 0} onClick={() => setAdding(kind)}>
          + Add binding
        </button>
        {bindings.length === 0 ? (
          <p className="muted">{empty}</p>
        ) : (
          <ul>
            {bindings.map((binding) => (
              <li key={binding.binding_id}>
                {binding.scope_name}
                <select
                  aria-label={`Preset for ${binding.scope_name}`}
                  disabled={busy}
                  value={binding.preset_id}
                  onChange={(event) =>
                    act(
                      api.patch(`/agent/tool-preset-bindings/${encodeURIComponent(binding.binding_id)}`, {
                        preset_id: event.target.value,
                      }),
                      "update binding",
                    )
                  }
                >
                  {data.presets.map((preset) => (
                    <option key={preset.preset_id} value={preset.preset_id}>
                      {preset.name}
                    </option>
                  ))}
                </select>
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => act(api.delete(`/agent/tool-preset-bindings/${encodeURIComponent(binding.binding_id)}`), "remove binding")}
                >
                  Remove
                </button>
              </li>
            ))}
          </ul>
        )}
        {adding === kind && (
          <AddBindingDialog
            kind={kind}
            choices={free}
            presets={data.presets}
            onClose={() => setAdding(null)}
            onSaved={() => {
              setAdding(null);
              void load();
            }}
          />
        )}
      </section>
    );
  };
  return (
    <>
      {error && <ErrorNotice message={error} />}
      {section("entity_type", "Entity Type Bindings", "No entity type bindings yet.", data.types)}
      {section("group", "Group Bindings", "No group bindings yet.", data.groups)}
    </>
  );
}

export function ToolPresetsPage() {
  const [tab, setTab] = useState<"presets" | "bindings">("presets");
  useEffect(() => {
    document.title = "Tool Presets — Settings — Morvex";
  }, []);
  return (
    <PageContainer>
      <nav className="trail">
        <Link to="/settings">← Settings</Link> / Tool Presets
      </nav>
      <h1>Tool Presets</h1>
      <p className="muted">
        Named tool selections that seed agent conversations. Bind a Preset to a Custom Entity Type or Group so chats
        started from that scope come up with the right tools enabled. Workflow runs always use the full registry —
        Bindings are a chat-time seed, not a fence.
      </p>
      <div role="tablist">
        <button type="button" role="tab" aria-selected={tab === "presets"} onClick={() => setTab("presets")}>
          Presets
        </button>
        <button type="button" role="tab" aria-selected={tab === "bindings"} onClick={() => setTab("bindings")}>
          Bindings
        </button>
      </div>
      {tab === "presets" ? <PresetsTab /> : <BindingsTab />}
    </PageContainer>
  );
}
