import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Link, useSearchParams } from "react-router";
import { errorMessage } from "../api/client";
import {
  activeConnection,
  addConnection,
  loadConnections,
  removeConnection,
  setActiveConnection,
  updateConnection,
  DEFAULT_CONNECTION,
} from "../api/connections";
import { StorageKeys, writeStorage } from "../api/storage_keys";
import { grantedFolders, loadGrantedFolders, saveGrantedFolders } from "../files/granted_folders";
import { ConfirmDialog } from "../frame/components/dialogs";
import { DocLink } from "../frame/components/doc_link";
import { PageContainer } from "../frame/components/page_container";
import { ErrorNotice, RemovableList } from "../frame/components/small";
import { installInputHygiene, releaseInputHygiene } from "../frame/input_hygiene";
import { useFrameMode } from "../frame/mode";
import { AgentTab } from "../agent_settings/agent_tab";
import { ModelsTab } from "../agent_settings/models_tab";
import { userInfo, loadUserInfo } from "../frame/stores/session_info";
import { useStore } from "../frame/stores/store";
import { applyTheme, setTheme, theme, type ThemeName } from "../frame/stores/theme";
import { pickFolder } from "../shell/facilities";
import { hasShellBridge } from "../shell/bridge";
import {
  SETTINGS_GROUPS,
  TAB_SECTIONS,
  autocorrectEnabled,
  defaultViewMode,
  editorPreferences,
  presentSections,
  tabFromQuery,
  type EditorEngine,
  type ViewMode,
} from "./settings_catalog";
import { COLOR_KEYS, THEMES, readOverrides, writeOverride, clearOverrides } from "./theme_colors";
import { RecordedVimLayer, VimrcInterpreter, type VimrcResult } from "./vimrc";
import "./settings.css";

export const vimLayer = new RecordedVimLayer();
const vimrcInterpreter = new VimrcInterpreter(vimLayer);
vimrcInterpreter.apply(editorPreferences.vimrc());

function Switch(props: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      aria-label={props.label}
      className={`switch${props.checked ? " on" : ""}`}
      onClick={() => props.onChange(!props.checked)}
    >
      <span className="switch-knob" />
    </button>
  );
}

function ProfileTab() {
  const info = useStore(userInfo);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    loadUserInfo()
      .catch(() => {})
      .finally(() => setLoaded(true));
  }, []);
  const email = info.user_id ? `${info.display_name || "Local user"} (local mode)` : "Not signed in";
  return (
    <section id="profile">
      <h2>
        Profile <DocLink topic="settings/profile-appearance" anchor="profile" label="About your profile" />
      </h2>
      <label className="settings-field">
        Email
        <input type="text" readOnly value={loaded ? email : ""} />
      </label>
      <label className="settings-field">
        User ID
        <input type="text" readOnly value={info.user_id ?? "N/A"} />
      </label>
      {info.user_id && <p className="muted">The desktop app runs in local mode — your data stays on this machine.</p>}
    </section>
  );
}

function ColorPanel(props: { themeId: ThemeName; themeLabel: string; active: boolean }) {
  const [, refresh] = useState(0);
  const change = () => {
    if (props.active) applyTheme(props.themeId);
    refresh((n) => n + 1);
  };
  return (
    <div className="color-panel">
      {COLOR_KEYS.map((key) => {
        const overrides = readOverrides(key.store, props.themeId);
        const value = overrides[key.id];
        const fallback = key.defaults[props.themeId];
        return (
          <div key={key.id} className="color-row">
            <span>{key.label}</span>
            <input
              type="color"
              aria-label={`${key.label} color for ${props.themeLabel}`}
              value={value ?? fallback}
              onChange={(event) => {
                writeOverride(key.store, props.themeId, key.id, event.target.value);
                change();
              }}
            />
            <code>{value ?? fallback}</code>
            <button
              type="button"
              disabled={!value}
              title={value ? `Reset to default (${fallback})` : "Using default"}
              onClick={() => {
                writeOverride(key.store, props.themeId, key.id, null);
                change();
              }}
            >
              Reset
            </button>
          </div>
        );
      })}
      <button
        type="button"
        onClick={() => {
          clearOverrides(props.themeId);
          change();
        }}
      >
        Reset all
      </button>
      <p className="muted">
        Saved per-theme in this browser. Markdown colors apply to every rendered markdown view; the editor active line
        highlights the cursor's line in the file editor.
      </p>
    </div>
  );
}

function AppearanceTab() {
  const current = useStore(theme);
  const [openPanel, setOpenPanel] = useState<ThemeName | null>(null);
  const [viewMode, setViewMode] = useState<ViewMode>(defaultViewMode());
  const [autocorrect, setAutocorrect] = useState(autocorrectEnabled());
  return (
    <>
      <section id="theme">
        <h2>
          Theme <DocLink topic="settings/profile-appearance" anchor="theme" label="About themes and markdown colors" />
        </h2>
        <p className="muted">Choose how Morvex looks for you.</p>
        <div className="card-grid">
          {THEMES.map((candidate) => (
            <div
              key={candidate.id}
              className={`choice-card${candidate.id === current ? " active" : ""}${openPanel === candidate.id ? " wide" : ""}`}
            >
              <button type="button" className="choice-main" onClick={() => setTheme(candidate.id)}>
                <span className="swatches">
                  {candidate.preview.map((color) => (
                    <span key={color} className="swatch" style={{ background: color }} />
                  ))}
                </span>
                <strong>{candidate.label}</strong>
                <span className="muted">{candidate.description}</span>
                {candidate.id === current && <span className="active-mark">✓ Active</span>}
              </button>
              <button
                type="button"
                aria-expanded={openPanel === candidate.id}
                onClick={() => setOpenPanel(openPanel === candidate.id ? null : candidate.id)}
              >
                Customize colors {openPanel === candidate.id ? "▴" : "▾"}
              </button>
              {openPanel === candidate.id && (
                <ColorPanel themeId={candidate.id} themeLabel={candidate.label} active={candidate.id === current} />
              )}
            </div>
          ))}
        </div>
        <p className="muted">
          Your theme preference is saved in this browser. Customize markdown and editor colors per theme via the chevron
          on each card.
        </p>
      </section>
      <section id="default-view-mode">
        <h2>
          Default View Mode{" "}
          <DocLink topic="settings/profile-appearance" anchor="default-view-mode" label="About the default view mode" />
        </h2>
        <p className="muted">Choose which view to show when opening an entity list with no saved default view.</p>
        <div className="card-grid">
          {(
            [
              ["board", "Board", "Kanban-style columns grouped by status or field.", "▥"],
              ["table", "Table", "Spreadsheet-style rows with sortable columns.", "▤"],
            ] as const
          ).map(([id, label, description, icon]) => (
            <button
              key={id}
              type="button"
              className={`choice-card${viewMode === id ? " active" : ""}`}
              onClick={() => {
                writeStorage(StorageKeys.defaultViewMode, id);
                setViewMode(id);
              }}
            >
              <span>{icon}</span> <strong>{label}</strong>
              <span className="muted">{description}</span>
              {viewMode === id && <span className="active-mark">Active</span>}
            </button>
          ))}
        </div>
        <p className="muted">Entity-level saved views override this setting. Tree and calendar views are context-specific.</p>
      </section>
      <section id="text-input">
        <h2>
          Text input{" "}
          <DocLink
            topic="settings/profile-appearance"
            anchor="text-input-autocorrect-spellcheck"
            label="About autocorrect and spellcheck"
          />
        </h2>
        <p className="muted">Control how the operating system treats text you type inside Morvex.</p>
        <div className="switch-row">
          <Switch
            label="Enable autocorrect and spellcheck"
            checked={autocorrect}
            onChange={(on) => {
              writeStorage(StorageKeys.autocorrectEnabled, on ? "true" : "false");
              setAutocorrect(on);
              if (on) releaseInputHygiene();
              else installInputHygiene();
            }}
          />
          <span>Enable autocorrect &amp; spellcheck</span>
        </div>
        <p className="muted">
          When off, Morvex suppresses the system's automatic word replacements, capitalization, and red-underline
          spellcheck across every input. Recommended for structured data entry. Turn this on to use your OS's native
          typing aids.
        </p>
        <p className="muted">Saved in this browser. Existing inputs update immediately — no reload needed.</p>
      </section>
    </>
  );
}

function ConnectionsTab() {
  const [list, setList] = useState(loadConnections());
  const [editing, setEditing] = useState<{ id: string; name: string; url: string } | null>(null);
  const [name, setName] = useState("");
  const [url, setUrl] = useState("");
  const active = activeConnection(list);
  const refresh = () => setList(loadConnections());
  return (
    <>
      <section id="backend-connections">
        <h2>
          Backend Connections{" "}
          <DocLink topic="settings/connections" anchor="what-youll-see" label="About backend connections" />
        </h2>
        <p className="muted">
          Manage backend server connections. Switch between different databases by selecting a connection in the navbar
          dropdown. Each connection points to a different backend server.
        </p>
        <ul className="connection-list">
          {list.connections.map((connection) => (
            <li key={connection.id} className="connection-row">
              <span className={`dot ${connection.id === active.id ? "dot-green" : "dot-hollow"}`} />
              {editing?.id === connection.id ? (
                <>
                  <input
                    placeholder="Connection name"
                    value={editing.name}
                    onChange={(event) => setEditing({ ...editing, name: event.target.value })}
                  />
                  <input
                    placeholder="http://localhost:3004/api"
                    value={editing.url}
                    onChange={(event) => setEditing({ ...editing, url: event.target.value })}
                  />
                  <button
                    type="button"
                    onClick={() => {
                      if (!editing.name.trim() || !editing.url.trim()) return;
                      updateConnection(editing.id, editing.name.trim(), editing.url.trim());
                      setEditing(null);
                      refresh();
                    }}
                  >
                    Save
                  </button>
                  <button type="button" onClick={() => setEditing(null)}>
                    Cancel
                  </button>
                </>
              ) : (
                <>
                  <strong>{connection.name}</strong>
                  <code>{connection.url}</code>
                  {connection.id === active.id ? (
                    <span className="chip">Active</span>
                  ) : (
                    <button type="button" onClick={() => setActiveConnection(connection.id)}>
                      Connect
                    </button>
                  )}
                  {connection.id !== DEFAULT_CONNECTION.id && (
                    <>
                      <button type="button" onClick={() => setEditing({ ...connection })}>
                        Edit
                      </button>
                      <button
                        type="button"
                        onClick={() => {
                          removeConnection(connection.id);
                          refresh();
                        }}
                      >
                        Remove
                      </button>
                    </>
                  )}
                </>
              )}
            </li>
          ))}
        </ul>
      </section>
      <section id="add-connection">
        <h2>
          Add Connection <DocLink topic="settings/connections" anchor="adding-a-connection" label="About adding connections" />
        </h2>
        <label className="settings-field">
          Name
          <input placeholder="e.g., Embedded DB, Dev DB" value={name} onChange={(event) => setName(event.target.value)} />
        </label>
        <label className="settings-field">
          Backend URL
          <input placeholder="http://localhost:3004" value={url} onChange={(event) => setUrl(event.target.value)} />
        </label>
        <p className="muted">
          Enter the backend server URL (e.g., http://localhost:3004). /api will be appended automatically.
        </p>
        <button
          type="button"
          disabled={!name.trim() || !url.trim()}
          onClick={() => {
            addConnection(name.trim(), url.trim());
            setName("");
            setUrl("");
            refresh();
          }}
        >
          Add Connection
        </button>
      </section>
      <p className="muted">
        Connections are stored in this browser's localStorage. Switching connections reloads the page to fetch data from
        the selected backend.
      </p>
    </>
  );
}

const VIMRC_PLACEHOLDER = '" Navigate visual lines\nnmap j gj\nnmap k gk\nnmap <F9> :nohl<CR>';

function EditorTab() {
  const [engine, setEngine] = useState<EditorEngine>(editorPreferences.engine());
  const [vim, setVim] = useState(editorPreferences.vimMode());
  const [stored, setStored] = useState(editorPreferences.vimrc());
  const [text, setText] = useState(stored);
  const [result, setResult] = useState<VimrcResult | null>(null);
  const dirty = text !== stored;
  return (
    <>
      <section id="engine">
        <h2>Editor engine</h2>
        <p className="muted">
          Choose the editor used when editing files. Changing this takes effect the next time you open a file for editing.
        </p>
        <div className="card-grid">
          {(
            [
              ["classic", "Classic", "The built-in textarea editor. Lightweight, native selection and undo. No vim mode."],
              [
                "codemirror",
                "CodeMirror 6",
                "Richer editor with syntax highlighting, line numbers, and optional vim keybindings.",
              ],
            ] as const
          ).map(([id, label, description]) => (
            <button
              key={id}
              type="button"
              className={`choice-card${engine === id ? " active" : ""}`}
              onClick={() => {
                editorPreferences.setEngine(id);
                setEngine(id);
              }}
            >
              <strong>{label}</strong>
              <span className="muted">{description}</span>
              {engine === id && <span className="active-mark">Active</span>}
            </button>
          ))}
        </div>
        <p className="muted">Saved in this browser.</p>
      </section>
      <section id="vim">
        <h2>Vim mode</h2>
        <p className="muted">Vim keybindings for the CodeMirror editor, with an optional vimrc for custom mappings.</p>
        <div className="switch-row">
          <Switch
            label="Enable vim keybindings"
            checked={vim}
            onChange={(on) => {
              editorPreferences.setVimMode(on);
              setVim(on);
            }}
          />
          <span>Enable vim keybindings</span>
        </div>
        <p className="muted">
          Applies when the CodeMirror engine is selected. The current mode (NORMAL, INSERT, …) is shown in the file header
          while editing.
        </p>
        {engine === "classic" && (
          <p className="warning-notice">
            Vim only applies to the CodeMirror engine — switch the editor engine above to use it.
          </p>
        )}
        <h3>Vim configuration (vimrc)</h3>
        <p className="muted">
          Obsidian-style mappings. Supports map/noremap/unmap (with n/i/v/x prefixes), set, and :ex command targets such
          as :nohl&lt;CR&gt;. Obsidian obcommand/exmap lines are ignored.
        </p>
        <textarea
          className="vimrc"
          spellCheck={false}
          rows={8}
          placeholder={VIMRC_PLACEHOLDER}
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
        <div className="settings-actions">
          <button
            type="button"
            disabled={!dirty}
            onClick={() => {
              editorPreferences.setVimrc(text);
              setStored(text);
              setResult(vimrcInterpreter.apply(text));
            }}
          >
            Apply &amp; Save
          </button>
          {dirty && (
            <>
              <button type="button" onClick={() => setText(stored)}>
                Discard changes
              </button>
              <span className="muted">Unsaved changes</span>
            </>
          )}
        </div>
        {result && (
          <div className="vimrc-result">
            <p>
              {result.applied} {result.applied === 1 ? "mapping" : "mappings"} applied
            </p>
            {result.warnings.length > 0 && (
              <ul>
                {result.warnings.map((warning) => (
                  <li key={warning}>{warning}</li>
                ))}
              </ul>
            )}
          </div>
        )}
        <p className="muted">Saved in this browser and applied to every open editor immediately.</p>
      </section>
    </>
  );
}

function FolderList(props: {
  title: string;
  folders: string[];
  busy: boolean;
  onAdd: (folder: string) => void;
  onRemove: (folder: string) => void;
}) {
  const [typed, setTyped] = useState("");
  const desktop = hasShellBridge();
  return (
    <div className="folder-list" aria-label={props.title} role="group">
      <h3>{props.title}</h3>
      {props.folders.length === 0 ? (
        <p className="muted">No folders yet.</p>
      ) : (
        <RemovableList
          items={props.folders}
          disabled={props.busy}
          onRemove={props.onRemove}
          removeLabel={(folder) => `Remove ${folder}`}
        />
      )}
      <div className="settings-actions">
        <input
          type="text"
          placeholder="/absolute/path/to/folder"
          aria-label={`${props.title}: folder path`}
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && typed.trim()) {
              props.onAdd(typed.trim());
              setTyped("");
            }
          }}
        />
        {desktop && (
          <button
            type="button"
            onClick={() =>
              void pickFolder(typed).then((chosen) => {
                if (chosen) props.onAdd(chosen);
              })
            }
          >
            Browse…
          </button>
        )}
        <button
          type="button"
          disabled={!typed.trim() || props.busy}
          onClick={() => {
            props.onAdd(typed.trim());
            setTyped("");
          }}
        >
          Add folder
        </button>
      </div>
    </div>
  );
}

// The folders the agent and the file pages may reach, kept by the server.
function FileAccessSection() {
  const grants = useStore(grantedFolders);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [removing, setRemoving] = useState<{ folder: string; kind: "read" | "write" } | null>(null);

  useEffect(() => {
    loadGrantedFolders().catch((failure) => setError(errorMessage(failure, "load file access")));
  }, []);

  const save = (read: string[], write: string[]) => {
    setBusy(true);
    setError(null);
    saveGrantedFolders(read, write)
      .catch((failure) => setError(errorMessage(failure, "save file access")))
      .finally(() => setBusy(false));
  };
  const add = (kind: "read" | "write", folder: string) => {
    const list = kind === "read" ? grants.read : grants.write;
    if (list.includes(folder)) return;
    if (kind === "read") save([...grants.read, folder], grants.write);
    else save(grants.read, [...grants.write, folder]);
  };

  return (
    <section id="file-access">
      <h2>File Access</h2>
      <p className="muted">
        The folders Morvex may read, and the folders it may change. They are kept by the backend, which checks every
        file request against them.
      </p>
      {error && <ErrorNotice message={error} />}
      <FolderList
        title="Read folders"
        folders={grants.read}
        busy={busy}
        onAdd={(folder) => add("read", folder)}
        onRemove={(folder) => setRemoving({ folder, kind: "read" })}
      />
      <FolderList
        title="Write folders"
        folders={grants.write}
        busy={busy}
        onAdd={(folder) => add("write", folder)}
        onRemove={(folder) => setRemoving({ folder, kind: "write" })}
      />
      <ConfirmDialog
        open={removing !== null}
        title="Remove folder"
        message={removing ? `Stop granting ${removing.kind === "read" ? "read" : "write"} access to ${removing.folder}?` : ""}
        confirmLabel="Remove"
        onCancel={() => setRemoving(null)}
        onConfirm={() => {
          if (!removing) return;
          const { folder, kind } = removing;
          setRemoving(null);
          if (kind === "read") save(grants.read.filter((item) => item !== folder), grants.write);
          else save(grants.read, grants.write.filter((item) => item !== folder));
        }}
      />
    </section>
  );
}

function LaterTab(props: { label: string }) {
  return <p className="muted">The {props.label} settings are not part of this build yet.</p>;
}

function TabContent(props: { tab: string; label: string; isLocalMode: boolean }) {
  switch (props.tab) {
    case "profile":
      return <ProfileTab />;
    case "appearance":
      return <AppearanceTab />;
    case "connections":
      return <ConnectionsTab />;
    case "editor":
      return <EditorTab />;
    case "agent":
      return <AgentTab>{props.isLocalMode && <FileAccessSection />}</AgentTab>;
    case "models":
      return <ModelsTab />;
    default:
      return <LaterTab label={props.label} />;
  }
}

// Sections of the active tab become sub-tabs once two or more are present.
function useSectionTabs(tab: string, content: React.RefObject<HTMLDivElement | null>) {
  const [present, setPresent] = useState<string[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);

  useEffect(() => {
    const element = content.current;
    if (!element) return;
    const collect = () => {
      const ids = [...element.querySelectorAll("section[id]")].map((section) => section.id);
      const next = presentSections(tab, ids);
      setPresent((current) => (current.join(" ") === next.join(" ") ? current : next));
    };
    collect();
    const observer = new MutationObserver(collect);
    observer.observe(element, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [tab, content]);

  const selected = chosen !== null && present.includes(chosen) ? chosen : (present[0] ?? null);

  useLayoutEffect(() => {
    const element = content.current;
    if (!element) return;
    for (const id of present) {
      const section = element.querySelector<HTMLElement>(`section[id="${id}"]`);
      if (section) section.hidden = present.length >= 2 && id !== selected;
    }
  });

  return { present, selected, choose: setChosen };
}

export function SettingsPage() {
  const [params] = useSearchParams();
  const mode = useFrameMode();
  const [tab, setTab] = useState("profile");
  const content = useRef<HTMLDivElement>(null);
  const fromQuery = tabFromQuery(params.get("tab"));

  useEffect(() => {
    document.title = "Settings - Morvex";
  }, []);
  useEffect(() => {
    if (fromQuery) setTab(fromQuery);
  }, [fromQuery, params]);

  const { present, selected, choose } = useSectionTabs(tab, content);
  const label = SETTINGS_GROUPS.flatMap((group) => group.tabs).find((candidate) => candidate.id === tab)?.label ?? tab;
  const sectionLabel = (id: string) => TAB_SECTIONS[tab]?.find(([section]) => section === id)?.[1] ?? id;

  return (
    <PageContainer width="wide">
      <div className="page-heading">
        <h1>Settings</h1>
        <DocLink topic="settings/overview" anchor="tabs" label="About Settings tabs" />
      </div>
      <div className="settings-layout">
        <nav className="settings-nav" aria-label="Settings navigation">
          {SETTINGS_GROUPS.map((group) => (
            <div key={group.label}>
              <h4>{group.label}</h4>
              {group.tabs.map((candidate) => (
                <button
                  key={candidate.id}
                  type="button"
                  className={candidate.id === tab ? "active" : undefined}
                  aria-current={candidate.id === tab ? "page" : undefined}
                  onClick={() => setTab(candidate.id)}
                >
                  {candidate.label}
                </button>
              ))}
            </div>
          ))}
          <hr />
          <Link to="/settings/tool-presets">Tool Presets ↗</Link>
        </nav>
        <div className="settings-content">
          {present.length >= 2 && (
            <div className="settings-subtabs" role="tablist">
              {present.map((id) => (
                <button key={id} type="button" role="tab" aria-selected={id === selected} onClick={() => choose(id)}>
                  {sectionLabel(id)}
                </button>
              ))}
            </div>
          )}
          <div ref={content}>
            <TabContent key={tab} tab={tab} label={label} isLocalMode={mode.isLocalMode} />
          </div>
        </div>
      </div>
    </PageContainer>
  );
}

