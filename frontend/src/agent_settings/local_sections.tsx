import { useEffect, useState } from "react";
import { api, errorMessage } from "../api/client";
import { DocLink } from "../frame/components/doc_link";
import { ErrorNotice, RemovableList } from "../frame/components/small";
import { Store } from "../frame/stores/store";
import { pickFolder } from "../shell/facilities";
import { hasShellBridge } from "../shell/bridge";

// The folders flagged as coding projects, without trailing slashes; other
// pages read it to recognise project folders.
export const projectRoots = new Store<Set<string>>(new Set());

function publishRoots(roots: string[]) {
  projectRoots.set(new Set(roots.map((root) => root.replace(/\/+$/, "") || "/")));
}

function useFlash(): [boolean, () => void] {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!shown) return;
    const timer = setTimeout(() => setShown(false), 2000);
    return () => clearTimeout(timer);
  }, [shown]);
  return [shown, () => setShown(true)];
}

interface RootReport {
  root: string;
  config_created: boolean;
  template_created: boolean;
}

export function createdLines(reports: RootReport[]): string[] {
  return reports
    .map((report) => {
      const files = [report.config_created && "project.json", report.template_created && "working_doc.json"].filter(Boolean);
      return files.length > 0 ? `Created: ${files.join(", ")} in ${report.root}/.morvex/` : null;
    })
    .filter((line): line is string => line !== null);
}

export function CodingProjects() {
  const [roots, setRoots] = useState<string[] | null>(null);
  const [typed, setTyped] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [created, setCreated] = useState<string[] | null>(null);
  useEffect(() => {
    api
      .get<{ roots: string[] }>("/settings/llm/project-roots")
      .then((answer) => {
        setRoots(answer.roots ?? []);
        publishRoots(answer.roots ?? []);
      })
      .catch((failure) => setError(errorMessage(failure, "load")));
  }, []);
  useEffect(() => {
    if (created === null) return;
    const timer = setTimeout(() => setCreated(null), 2000);
    return () => clearTimeout(timer);
  }, [created]);

  const save = (next: string[]) => {
    setSaving(true);
    setError(null);
    api
      .put<{ reports?: RootReport[] }>("/settings/llm/project-roots", { roots: next })
      .then((answer) => {
        setRoots(next);
        publishRoots(next);
        setCreated(createdLines(answer?.reports ?? []));
      })
      .catch((failure) => setError(errorMessage(failure, "save")))
      .finally(() => setSaving(false));
  };
  const add = (path: string) => {
    const root = path.trim();
    if (!root || !roots) return;
    setTyped("");
    if (!roots.includes(root)) save([...roots, root]);
  };

  return (
    <section aria-label="Coding projects">
      <h2>Coding projects</h2>
      <p className="muted">
        Flag folders as coding projects so the agent has project context (project map, experiences, build commands).
        Uses .morvex/ directory at the project root. Create .morvex/AGENT.md with custom instructions for the agent
        (build commands, conventions, useful patterns).
      </p>
      {roots === null ? (
        error ? null : <p className="muted">Loading…</p>
      ) : roots.length === 0 ? (
        <p className="muted">No coding projects flagged.</p>
      ) : (
        <RemovableList
          className="key-list"
          items={roots}
          disabled={saving}
          onRemove={(root) => save(roots.filter((item) => item !== root))}
        />
      )}
      <div className="settings-actions">
        <input
          type="text"
          aria-label="Project folder"
          placeholder="/Users/you/Code/my-project"
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
          onKeyDown={(event) => event.key === "Enter" && add(typed)}
        />
        {hasShellBridge() && (
          <button type="button" onClick={() => void pickFolder(typed).then((chosen) => chosen && add(chosen))}>
            Browse…
          </button>
        )}
        <button type="button" disabled={!typed.trim() || saving || roots === null} onClick={() => add(typed)}>
          {saving ? "Saving…" : "Add project"}
        </button>
      </div>
      {created && (
        <div className="settings-saved">
          Project initialized
          {created.map((line) => (
            <div key={line}>{line}</div>
          ))}
        </div>
      )}
      {error && <ErrorNotice message={error} />}
    </section>
  );
}

const SHELLS = [
  ["", "Default (bash + profile heuristic)"],
  ["zsh", "zsh — your ~/.zshrc"],
  ["bash", "bash — your ~/.bashrc / ~/.bash_profile"],
  ["fish", "fish"],
  ["sh", "sh (POSIX, no profile)"],
  ["custom", "Custom path…"],
] as const;

const NAMED_SHELLS = new Set(["zsh", "bash", "fish", "sh"]);

export function AgentShell() {
  const [choice, setChoice] = useState<string | null>(null);
  const [custom, setCustom] = useState("");
  const [saving, setSaving] = useState(false);
  const [saved, flash] = useFlash();
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    api
      .get<{ shell: string | null }>("/settings/llm/agent-shell")
      .then(({ shell }) => {
        if (!shell) setChoice("");
        else if (NAMED_SHELLS.has(shell)) setChoice(shell);
        else {
          setChoice("custom");
          setCustom(shell);
        }
      })
      .catch((failure) => setError(errorMessage(failure, "load")));
  }, []);
  const save = (value: string) => {
    setSaving(true);
    setError(null);
    api
      .put("/settings/llm/agent-shell", { shell: value.trim() || null })
      .then(flash)
      .catch((failure) => setError(errorMessage(failure, "save")))
      .finally(() => setSaving(false));
  };
  return (
    <section aria-label="Agent shell">
      <h2>Agent shell</h2>
      <p className="muted">
        Which shell execute_command runs your commands in. Picking your shell runs it login+interactive (-l -i -c) so
        your profile — aliases, PATH, functions — loads just like your terminal. Default uses a fast bash wrapper that
        sources common profiles but won't pick up zsh-specific setup.
      </p>
      {choice === null ? (
        error ? null : <p className="muted">Loading…</p>
      ) : (
        <div className="settings-actions">
          <select
            aria-label="Agent shell"
            value={choice}
            onChange={(event) => {
              setChoice(event.target.value);
              if (event.target.value !== "custom") save(event.target.value);
              else if (custom.trim()) save(custom);
            }}
          >
            {SHELLS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
          {choice === "custom" && (
            <input
              type="text"
              aria-label="Custom shell path"
              placeholder="/absolute/path/to/shell"
              value={custom}
              onChange={(event) => setCustom(event.target.value)}
              onBlur={() => save(custom)}
            />
          )}
          {saving && <span className="muted">Saving…</span>}
          {saved && <span className="settings-saved">Saved</span>}
        </div>
      )}
      {error && <ErrorNotice message={error} />}
    </section>
  );
}

export function CommandList(props: { kind: "allowlist" | "denylist" }) {
  const allow = props.kind === "allowlist";
  const [binaries, setBinaries] = useState<string[] | null>(null);
  const [builtin, setBuiltin] = useState<string[]>([]);
  const [typed, setTyped] = useState("");
  const [saving, setSaving] = useState(false);
  const [saved, flash] = useFlash();
  const [error, setError] = useState<string | null>(null);
  const path = `/settings/llm/command-${props.kind}`;
  useEffect(() => {
    api
      .get<{ binaries: string[]; builtin_binaries: string[] }>(path)
      .then((answer) => {
        setBinaries(answer.binaries ?? []);
        setBuiltin(answer.builtin_binaries ?? []);
      })
      .catch((failure) => setError(errorMessage(failure, "load")));
  }, [path]);
  const save = (next: string[]) => {
    setSaving(true);
    setError(null);
    api
      .put(path, { binaries: next })
      .then(() => {
        setBinaries(next);
        flash();
      })
      .catch((failure) => setError(errorMessage(failure, "save")))
      .finally(() => setSaving(false));
  };
  const add = () => {
    const name = typed.trim();
    if (!name || !binaries) return;
    setTyped("");
    if (binaries.includes(name) || (!allow && builtin.includes(name))) return;
    save([...binaries, name]);
  };
  const title = allow ? "Command allowlist" : "Command denylist";
  return (
    <section aria-label={title}>
      <h2>{title}</h2>
      <p className="muted">
        {allow
          ? "Binaries in the allowlist run without pre-approval (Tier 0/1). Unknown binaries and destructive commands require approval."
          : "Binaries here always require approval before running and never auto-run, even with auto-approve on. Use it to force a prompt for a binary — it takes precedence over the allowlist."}{" "}
        <DocLink topic="agent/execute-command" label="Learn more" />
      </p>
      {binaries === null ? (
        error ? null : <p className="muted">Loading…</p>
      ) : (
        <>
          {binaries.length === 0 ? (
            <p className="muted">No custom binaries added.</p>
          ) : (
            <RemovableList
              className="key-list"
              items={binaries}
              disabled={saving}
              onRemove={(name) => save(binaries.filter((item) => item !== name))}
            />
          )}
          <div className="settings-actions">
            <input
              type="text"
              aria-label={`${title} binary`}
              placeholder={allow ? "my-build-tool" : "git"}
              value={typed}
              onChange={(event) => setTyped(event.target.value)}
              onKeyDown={(event) => event.key === "Enter" && add()}
            />
            <button type="button" disabled={!typed.trim() || saving} onClick={add}>
              {saving ? "Saving…" : "Add binary"}
            </button>
            {saved && <span className="settings-saved">Saved</span>}
          </div>
          <details>
            <summary>
              {allow ? "Built-in binaries" : "Built-in denylisted binaries"} ({builtin.length})
            </summary>
            <p>
              {builtin.map((name) => (
                <code key={name}>{name} </code>
              ))}
            </p>
          </details>
        </>
      )}
      {error && <ErrorNotice message={error} />}
    </section>
  );
}
