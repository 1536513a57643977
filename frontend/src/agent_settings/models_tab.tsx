import { useEffect, useState } from "react";
import { api, errorMessage } from "../api/client";
import { ConfirmDialog } from "../frame/components/dialogs";
import { ErrorNotice } from "../frame/components/small";
import { loadLlmSettings } from "../frame/stores/session_info";
import {
  applyModelJson,
  formatContext,
  modelFormJson,
  parseInteger,
  parseRegistryImport,
  type ModelForm,
  formatCost,
  keyProviderFor,
  keyProviderLabel,
  providerLabel,
} from "./agent_settings_model";
import "./agent_settings.css";

interface LlmSettings {
  keys: { provider: string; key_hint: string }[];
  active_provider: string | null;
  active_cloud_model_id?: string | null;
  use_local: boolean;
  active_local_provider_id?: string | null;
}

export interface RegistryModel {
  id: string;
  provider: string;
  model_id: string;
  display_name: string;
  context_window: number | null;
  max_tokens: number | null;
  reasoning: boolean;
  cost_input_per_m: number | null;
  cost_output_per_m: number | null;
  cost_cache_read_per_m: number | null;
  cost_cache_write_per_m: number | null;
  thinking_format: string | null;
  requires_reasoning_content_on_assistant_messages: boolean;
}

const KEY_PROVIDERS = ["claude", "gemini", "deepseek"];
const KEY_PLACEHOLDERS: Record<string, string> = { claude: "sk-ant-…", gemini: "AIza…", deepseek: "sk-…" };
const IMPORT_EXAMPLE = JSON.stringify(
  {
    providers: {
      deepseek: {
        baseUrl: "https://api.deepseek.com/v1",
        api: "openai-completions",
        models: [
          {
            id: "deepseek-v4-pro",
            name: "DeepSeek V4 Pro",
            contextWindow: 1000000,
            maxTokens: 384000,
            reasoning: true,
            cost: { input: 1.74, output: 3.48 },
            compat: { thinkingFormat: "deepseek" },
          },
        ],
      },
    },
  },
  null,
  2,
);

function ImportPanel(props: { onClose: () => void; onImported: () => void }) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = () => {
    const parsed = parseRegistryImport(text);
    if ("error" in parsed) {
      setError(parsed.error);
      return;
    }
    setBusy(true);
    setError(null);
    api
      .post("/settings/models/import", parsed.value)
      .then(props.onImported)
      .catch((failure) => setError(errorMessage(failure, "import")))
      .finally(() => setBusy(false));
  };
  return (
    <div className="settings-box" role="region" aria-label="Import models from JSON">
      <h3>
        Import models from JSON{" "}
        <button type="button" onClick={props.onClose}>
          Close
        </button>
      </h3>
      <pre className="model-json">{IMPORT_EXAMPLE}</pre>
      <textarea
        rows={10}
        className="model-json"
        aria-label="Models JSON"
        placeholder='{"providers": { ... }}'
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      <div className="settings-actions">
        <button type="button" disabled={!text.trim() || busy} onClick={submit}>
          {busy ? "Importing…" : "Import"}
        </button>
        <button type="button" onClick={props.onClose}>
          Cancel
        </button>
      </div>
      {error && <ErrorNotice message={error} />}
    </div>
  );
}

const REGISTRY_PROVIDERS = ["anthropic", "openai", "google", "deepseek", "custom"];

function ActiveModel(props: { settings: LlmSettings; models: RegistryModel[]; onClear: () => void }) {
  const { settings } = props;
  const model = props.models.find((candidate) => candidate.id === settings.active_cloud_model_id);
  let title: string;
  let detail: string;
  if (settings.use_local) {
    title = "Local mode — no provider configured";
    detail = "";
  } else if (model) {
    title = model.display_name;
    detail = `Cloud · ${providerLabel(model.provider)} · ${model.model_id}`;
  } else if (settings.active_provider) {
    title = `Cloud · ${settings.active_provider}`;
    detail = "(server default model)";
  } else {
    title = "No model selected";
    detail = "Activate a cloud or local model below.";
  }
  return (
    <section id="active-model" className="settings-box">
      <h2>Active model</h2>
      <p className="active-model-name">{title}</p>
      {detail && <p className="muted">{detail}</p>}
      {settings.active_cloud_model_id && (
        <button type="button" onClick={props.onClear}>
          Clear
        </button>
      )}
    </section>
  );
}

const text = (value: number | null | undefined) => (value === null || value === undefined ? "" : String(value));

const COST_HINTS: Record<string, string> = {
  anthropic: "$3/M in, $15/M out → 3_000_000, 15_000_000",
  openai: "$2.50/M in, $10/M out → 2_500_000, 10_000_000",
  google: "$1.25/M in, $5/M out → 1_250_000, 5_000_000",
  deepseek: "$1.74/M in, $3.48/M out → 1_740_000, 3_480_000",
  custom: "enter µ$/1M as integers (e.g. 1740000 = $1.74/M)",
};

function formOf(model: RegistryModel | null): ModelForm {
  return {
    provider: model?.provider ?? "custom",
    model_id: model?.model_id ?? "",
    display_name: model?.display_name ?? "",
    context_window: text(model?.context_window),
    max_tokens: text(model?.max_tokens),
    thinking_format: model?.thinking_format ?? "",
    cost_input_per_m: text(model?.cost_input_per_m),
    cost_output_per_m: text(model?.cost_output_per_m),
    cost_cache_read_per_m: text(model?.cost_cache_read_per_m),
    cost_cache_write_per_m: text(model?.cost_cache_write_per_m),
    reasoning: model?.reasoning ?? false,
    requires_reasoning_content_on_assistant_messages: model?.requires_reasoning_content_on_assistant_messages ?? false,
  };
}

function ModelEditor(props: { model: RegistryModel | null; onCancel: () => void; onSaved: () => void }) {
  const [form, setFormState] = useState(() => formOf(props.model));
  const [json, setJson] = useState(() => modelFormJson(formOf(props.model)));
  const [jsonError, setJsonError] = useState<string | null>(null);
  // A form change rewrites the JSON; a JSON edit fills the form without
  // rewriting the text being typed.
  const setForm = (next: ModelForm) => {
    setFormState(next);
    setJson(modelFormJson(next));
    setJsonError(null);
  };
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const stored = formOf(props.model);
  const differs = props.model === null || (Object.keys(form) as (keyof ModelForm)[]).some((key) => form[key] !== stored[key]);
  const enabled = !!form.provider && !!form.model_id.trim() && !!form.display_name.trim() && !saving && differs;
  const field = (key: keyof ModelForm, label: string, placeholder: string) => (
    <label>
      {label}
      <input
        type="text"
        placeholder={placeholder}
        value={form[key] as string}
        onChange={(event) => setForm({ ...form, [key]: event.target.value })}
      />
    </label>
  );
  const save = () => {
    setSaving(true);
    setError(null);
    api
      .put("/settings/models", {
        provider: form.provider,
        model_id: form.model_id.trim(),
        display_name: form.display_name.trim(),
        context_window: parseInteger(form.context_window),
        max_tokens: parseInteger(form.max_tokens),
        reasoning: form.reasoning,
        cost_input_per_m: parseInteger(form.cost_input_per_m),
        cost_output_per_m: parseInteger(form.cost_output_per_m),
        cost_cache_read_per_m: parseInteger(form.cost_cache_read_per_m),
        cost_cache_write_per_m: parseInteger(form.cost_cache_write_per_m),
        thinking_format: form.thinking_format.trim() || null,
        requires_reasoning_content_on_assistant_messages: form.requires_reasoning_content_on_assistant_messages,
        reasoning_effort_map: null,
      })
      .then(() => props.onSaved())
      .catch((failure) => setError(errorMessage(failure, "save model")))
      .finally(() => setSaving(false));
  };
  return (
    <div className="model-editor" role="region" aria-label="Model editor">
      <h3>{props.model ? `Edit: ${props.model.display_name}` : "New model"}</h3>
      <label>
        Provider
        <select value={form.provider} onChange={(event) => setForm({ ...form, provider: event.target.value })}>
          {REGISTRY_PROVIDERS.map((provider) => (
            <option key={provider} value={provider}>
              {provider}
            </option>
          ))}
        </select>
      </label>
      {field("model_id", "Model ID", "deepseek-v4-pro")}
      {field("display_name", "Display Name", "DeepSeek V4 Pro")}
      {field("context_window", "Context Window (tokens)", "1000000")}
      {field("max_tokens", "Max Tokens", "384000")}
      {field("thinking_format", "Thinking Format", "deepseek / anthropic")}
      {field("cost_input_per_m", "Cost Input (µ$/1M)", "1740000")}
      {field("cost_output_per_m", "Cost Output (µ$/1M)", "3480000")}
      {field("cost_cache_read_per_m", "Cost Cache Read (µ$/1M)", "145000")}
      <label>
        <input type="checkbox" checked={form.reasoning} onChange={(event) => setForm({ ...form, reasoning: event.target.checked })} />
        Supports reasoning / thinking
      </label>
      <label>
        <input
          type="checkbox"
          checked={form.requires_reasoning_content_on_assistant_messages}
          onChange={(event) => setForm({ ...form, requires_reasoning_content_on_assistant_messages: event.target.checked })}
        />
        Reasoning content required
      </label>
      <p className="muted">
        Costs are in µ$ per 1M tokens. {COST_HINTS[form.provider] ?? "Enter the µ$/1M cost as an integer."} Set to 0 for
        free / local models.
      </p>
      <label>
        JSON
        <textarea
          rows={12}
          className="model-json"
          placeholder={'{ "provider": "deepseek", "model_id": "..." }'}
          value={json}
          onChange={(event) => {
            setJson(event.target.value);
            const next = applyModelJson(form, event.target.value);
            if (next) {
              setFormState(next);
              setJsonError(null);
            } else setJsonError("Invalid JSON — form not updated");
          }}
        />
      </label>
      <p className="muted">Paste or edit JSON. Valid JSON auto-populates the form fields.</p>
      {jsonError && <p className="error-text">{jsonError}</p>}
      <div className="settings-actions">
        {props.model === null && (
          <button type="button" onClick={props.onCancel}>
            Cancel
          </button>
        )}
        <button type="button" disabled={!enabled} onClick={save}>
          {saving ? "Saving…" : "Save"}
        </button>
      </div>
      {error && <ErrorNotice message={error} />}
    </div>
  );
}

function CloudModels(props: { settings: LlmSettings; models: RegistryModel[]; reload: () => Promise<void> }) {
  const [selected, setSelected] = useState<string | "new" | null>(null);
  const [activating, setActivating] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<RegistryModel | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [importing, setImporting] = useState(false);
  const keyed = new Set(props.settings.keys.map((key) => key.provider));
  const groups = [...new Set(props.models.map((model) => model.provider))].sort();
  const activeId = props.settings.use_local ? null : props.settings.active_cloud_model_id;

  const activate = (model: RegistryModel) => {
    setActivating(model.id);
    setError(null);
    // Local use goes off first: turning it off clears the backend's active
    // provider, which the activation then sets.
    api
      .put("/llm/local-providers/use-local", { enabled: false })
      .then(() =>
        api.patch("/settings/llm", { active_cloud_model_id: model.id, active_provider: keyProviderFor(model.provider) }),
      )
      .then(props.reload)
      .catch((failure) => setError(errorMessage(failure, "activate model")))
      .finally(() => setActivating(null));
  };
  const current = selected === "new" ? null : (props.models.find((model) => model.id === selected) ?? null);

  return (
    <section id="cloud-models">
      <h2>Cloud models</h2>
      <p className="muted">Edit costs, context windows, and reasoning. Activate a model or add a new one.</p>
      <div className="settings-actions">
        <button type="button" onClick={() => setImporting(true)}>
          Import Bulk JSON
        </button>
        <button type="button" onClick={() => setSelected("new")}>
          + Add model
        </button>
      </div>
      {importing && (
        <ImportPanel
          onClose={() => setImporting(false)}
          onImported={() => {
            setImporting(false);
            void props.reload();
          }}
        />
      )}
      {error && <ErrorNotice message={error} />}
      <div className="model-panes">
        <div className="model-list" role="list" aria-label="Registered models">
          {props.models.length === 0 && selected !== "new" && (
            <p className="muted">
              No models registered yet. Click + Add model to create one.{" "}
              <button type="button" className="link-button" onClick={() => setImporting(true)}>
                or import from JSON
              </button>
            </p>
          )}
          {groups.map((provider) => {
            const members = props.models.filter((model) => model.provider === provider);
            return (
              <div key={provider}>
                <h4>
                  <span className="provider-badge">{providerLabel(provider)}</span> ({members.length})
                </h4>
                {members.map((model) => (
                  <div key={model.id} role="listitem" className={model.id === selected ? "model-row selected" : "model-row"}>
                    <button type="button" className="link-button" onClick={() => setSelected(model.id)}>
                      {model.display_name}
                    </button>
                    {model.reasoning && <span className="badge">R</span>}
                    {model.id === activeId && <span className="badge">Active</span>}
                    <div className="muted">{model.model_id}</div>
                    <div className="muted">
                      {`${formatContext(model.context_window)} ctx · ${formatCost(model.cost_input_per_m)} in · ${formatCost(model.cost_output_per_m)} out`}
                    </div>
                    {model.id === activeId ? null : keyed.has(keyProviderFor(model.provider)) ? (
                      <button type="button" disabled={activating !== null} onClick={() => activate(model)}>
                        {activating === model.id ? "…" : "Activate"}
                      </button>
                    ) : (
                      <span className="pill" title="No API key for this provider">
                        🔑 Add key
                      </span>
                    )}
                    <button type="button" title="Delete" aria-label={`Delete ${model.display_name}`} onClick={() => setDeleting(model)}>
                      ✕
                    </button>
                  </div>
                ))}
              </div>
            );
          })}
        </div>
        <div className="model-detail">
          {selected === null ? (
            <p className="muted">Select a model from the list to edit it, or click + Add model.</p>
          ) : (
            <ModelEditor
              key={selected}
              model={current}
              onCancel={() => setSelected(null)}
              onSaved={() => void props.reload().then(() => setSelected(null))}
            />
          )}
        </div>
      </div>
      <ConfirmDialog
        open={deleting !== null}
        title="Delete model"
        message={deleting ? `Delete "${deleting.display_name}"?` : ""}
        confirmLabel="Delete"
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          const model = deleting;
          setDeleting(null);
          if (!model) return;
          api
            .delete(`/settings/models/${encodeURIComponent(model.id)}`)
            .then(() => {
              if (selected === model.id) setSelected(null);
              return props.reload();
            })
            .catch((failure) => setError(errorMessage(failure, "delete model")));
        }}
      />
    </section>
  );
}

function CloudKeys(props: { settings: LlmSettings; reload: () => Promise<void> }) {
  const missing = KEY_PROVIDERS.filter((provider) => !props.settings.keys.some((key) => key.provider === provider));
  const [provider, setProvider] = useState(missing[0] ?? "claude");
  const [key, setKey] = useState("");
  const [visible, setVisible] = useState(false);
  const [saving, setSaving] = useState(false);
  const [removing, setRemoving] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!missing.includes(provider) && missing.length > 0) setProvider(missing[0]);
  }, [missing, provider]);

  const add = () => {
    const body: Record<string, string> = { provider, api_key: key.trim() };
    if (props.settings.keys.length === 0) body.active_provider = provider;
    setSaving(true);
    setError(null);
    api
      .patch("/settings/llm", body)
      .then(() => {
        setKey("");
        return props.reload();
      })
      .catch((failure) => setError(errorMessage(failure, "save LLM settings")))
      .finally(() => setSaving(false));
  };

  return (
    <section id="api-keys">
      <h2>Cloud API keys</h2>
      <p className="muted">API keys for cloud providers. A key is required before activating a model from that provider.</p>
      {props.settings.keys.length === 0 ? (
        <p className="muted">No API keys configured.</p>
      ) : (
        <ul className="key-list" aria-label="Stored keys">
          {props.settings.keys.map((stored) => (
            <li key={stored.provider}>
              <span className="provider-badge">{keyProviderLabel(stored.provider)}</span> <code>{stored.key_hint}</code>
              {removing === stored.provider ? (
                <>
                  <button
                    type="button"
                    onClick={() => {
                      setRemoving(null);
                      api
                        .delete(`/settings/llm/${encodeURIComponent(stored.provider)}`)
                        .then(props.reload)
                        .catch((failure) => setError(errorMessage(failure, "delete API key")));
                    }}
                  >
                    Confirm
                  </button>
                  <button type="button" onClick={() => setRemoving(null)}>
                    Cancel
                  </button>
                </>
              ) : (
                <button type="button" title="Delete" aria-label={`Delete ${stored.provider} key`} onClick={() => setRemoving(stored.provider)}>
                  ✕
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {missing.length > 0 && (
        <div className="settings-actions" role="group" aria-label="Add a key">
          <span>Add a key</span>
          <select aria-label="Key provider" value={provider} onChange={(event) => setProvider(event.target.value)}>
            {missing.map((name) => (
              <option key={name} value={name}>
                {keyProviderLabel(name)}
              </option>
            ))}
          </select>
          <input
            type={visible ? "text" : "password"}
            aria-label="API key"
            autoComplete="off"
            placeholder={KEY_PLACEHOLDERS[provider]}
            value={key}
            onChange={(event) => setKey(event.target.value)}
          />
          <button type="button" aria-label={visible ? "Hide key" : "Show key"} onClick={() => setVisible(!visible)}>
            👁
          </button>
          <button type="button" disabled={!key.trim() || saving} onClick={add}>
            {saving ? "…" : "Add Key"}
          </button>
        </div>
      )}
      {error && <ErrorNotice message={error} />}
    </section>
  );
}

export function ModelsTab() {
  const [settings, setSettings] = useState<LlmSettings | null>(null);
  const [models, setModels] = useState<RegistryModel[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  const reload = async () => {
    const [nextSettings, nextModels] = await Promise.all([
      api.get<LlmSettings>("/settings/llm"),
      api.get<RegistryModel[] | { data: RegistryModel[] }>("/settings/models"),
    ]);
    setSettings(nextSettings);
    setModels(Array.isArray(nextModels) ? nextModels : (nextModels?.data ?? []));
    void loadLlmSettings();
  };
  useEffect(() => {
    reload().catch((failure) => setError(errorMessage(failure, "load models")));
  }, []);

  if (!settings || !models) return error ? <ErrorNotice message={error} /> : <p className="muted">Loading models…</p>;
  return (
    <div className="models-settings">
      {error && <ErrorNotice message={error} />}
      <ActiveModel
        settings={settings}
        models={models}
        onClear={() =>
          void api
            .patch("/settings/llm", { active_cloud_model_id: null })
            .then(reload)
            .catch((failure) => setError(errorMessage(failure, "save LLM settings")))
        }
      />
      <CloudModels settings={settings} models={models} reload={reload} />
      <CloudKeys settings={settings} reload={reload} />
    </div>
  );
}
