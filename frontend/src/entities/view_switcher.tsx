import { type Dispatch, type SetStateAction, useEffect, useRef, useState } from "react";
import { errorMessage } from "../api/client";
import { ConfirmDialog } from "../frame/components/dialogs";
import { type SavedView, type ViewConfig, defaultViewToApply, savedViewApi, withDefaultFlag } from "./saved_views";

const FAILURE_SHOWN_MS = 4000;
const NOTICE_SHOWN_MS = 2000;

// The "Views" menu of a collection: its saved views, applying, saving,
// renaming and deleting them, and the default that a first load applies.
export function ViewSwitcher(props: {
  contextKey: string;
  activeViewId: string | null;
  showsSpecificView: boolean;
  currentConfig: () => ViewConfig;
  // `automatic` is the default view applied by a first load.
  onApply: (view: SavedView, automatic: boolean) => void;
  onClearActive: () => void;
}) {
  const { contextKey } = props;
  const [views, setViews] = useState<SavedView[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [naming, setNaming] = useState(false);
  const [newName, setNewName] = useState("");
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [deleting, setDeleting] = useState<SavedView | null>(null);
  // The default is applied on the first load of a key only, and with the
  // callbacks of that moment.
  const appliedDefaultFor = useRef<string | null>(null);
  const latest = useRef(props);
  latest.current = props;

  const show = (setter: Dispatch<SetStateAction<string | null>>, text: string, millis: number) => {
    setter(text);
    setTimeout(() => setter((current) => (current === text ? null : current)), millis);
  };
  const fail = (error: unknown, fallback: string) =>
    show(setFailure, errorMessage(error, fallback.replace(/^Failed to /, "")), FAILURE_SHOWN_MS);

  useEffect(() => {
    let stale = false;
    savedViewApi
      .list(contextKey)
      .then((loaded) => {
        if (stale) return;
        setViews(loaded);
        if (appliedDefaultFor.current === contextKey) return;
        appliedDefaultFor.current = contextKey;
        const view = defaultViewToApply(loaded, latest.current.showsSpecificView);
        if (view) latest.current.onApply(view, true);
      })
      .catch((error: unknown) => {
        if (!stale) setFailure(errorMessage(error, "load views"));
      });
    return () => {
      stale = true;
    };
  }, [contextKey]);

  const saveNew = async () => {
    const name = newName.trim();
    if (!name) return;
    try {
      const created = await savedViewApi.create(contextKey, name, props.currentConfig(), views.length === 0);
      setViews((current) => [...current, created]);
      setNaming(false);
      setNewName("");
    } catch (error) {
      fail(error, "Failed to save view");
    }
  };

  const saveDefault = async () => {
    const config = props.currentConfig();
    const current = views.find((view) => view.is_default);
    try {
      if (current) {
        const saved = await savedViewApi.update(current.view_id, { config });
        setViews((list) => list.map((view) => (view.view_id === saved.view_id ? saved : view)));
      } else {
        const created = await savedViewApi.create(contextKey, "Default", config, true);
        setViews((list) => [...withDefaultFlag(list, created.view_id, true), created]);
      }
      show(setNotice, "Default saved!", NOTICE_SHOWN_MS);
    } catch (error) {
      fail(error, "Failed to save default view");
    }
  };

  const toggleDefault = async (view: SavedView) => {
    try {
      await savedViewApi.update(view.view_id, { is_default: !view.is_default });
      setViews((list) => withDefaultFlag(list, view.view_id, !view.is_default));
    } catch (error) {
      fail(error, "Failed to update default");
    }
  };

  const overwrite = async (view: SavedView) => {
    try {
      const saved = await savedViewApi.update(view.view_id, { config: props.currentConfig() });
      setViews((list) => list.map((each) => (each.view_id === saved.view_id ? saved : each)));
    } catch (error) {
      fail(error, "Failed to update view");
    }
  };

  const rename = async () => {
    if (!renaming) return;
    const target = views.find((view) => view.view_id === renaming.id);
    const name = renaming.name.trim();
    setRenaming(null);
    if (!target || !name || name === target.name) return;
    try {
      const saved = await savedViewApi.update(target.view_id, { name });
      setViews((list) => list.map((each) => (each.view_id === saved.view_id ? saved : each)));
    } catch (error) {
      fail(error, "Failed to rename view");
    }
  };

  const remove = async (view: SavedView) => {
    setDeleting(null);
    try {
      await savedViewApi.remove(view.view_id);
      setViews((list) => list.filter((each) => each.view_id !== view.view_id));
      if (view.view_id === props.activeViewId) props.onClearActive();
    } catch (error) {
      fail(error, "Failed to delete view");
    }
  };

  return (
    <details className="view-switcher">
      <summary>Views</summary>
      <section aria-label="Saved views" className="menu-panel">
        {failure && <p role="alert" className="error-notice">{failure}</p>}
        {notice && <p role="status">{notice}</p>}
        {views.length === 0 ? (
          <p className="muted">No saved views yet</p>
        ) : (
          <ul className="plain-list">
            {views.map((view) => (
              <li key={view.view_id} data-view-id={view.view_id} aria-current={view.view_id === props.activeViewId ? "true" : undefined}>
                {renaming?.id === view.view_id ? (
                  <input
                    aria-label="View name"
                    autoFocus
                    value={renaming.name}
                    onChange={(event) => setRenaming({ id: view.view_id, name: event.target.value })}
                    onKeyDown={(event) => {
                      if (event.key === "Enter") void rename();
                      if (event.key === "Escape") setRenaming(null);
                    }}
                    onBlur={() => void rename()}
                  />
                ) : (
                  <button type="button" className="link-button" onClick={() => props.onApply(view, false)}>
                    {view.name}
                  </button>
                )}
                <button
                  type="button"
                  title={view.is_default ? "Remove default" : "Set as default"}
                  aria-label={view.is_default ? "Remove default" : "Set as default"}
                  onClick={() => void toggleDefault(view)}
                >
                  {view.is_default ? "★" : "☆"}
                </button>
                <button type="button" title="Overwrite with current config" aria-label="Overwrite with current config" onClick={() => void overwrite(view)}>
                  ⟳
                </button>
                <button type="button" title="Rename" aria-label="Rename" onClick={() => setRenaming({ id: view.view_id, name: view.name })}>
                  ✎
                </button>
                <button type="button" title="Delete view" aria-label="Delete view" onClick={() => setDeleting(view)}>
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        {naming ? (
          <input
            aria-label="New view name"
            placeholder="View name..."
            autoFocus
            value={newName}
            onChange={(event) => setNewName(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") void saveNew();
              if (event.key === "Escape") {
                setNaming(false);
                setNewName("");
              }
            }}
          />
        ) : (
          <button type="button" onClick={() => setNaming(true)}>
            Save current view
          </button>
        )}
        <button type="button" onClick={() => void saveDefault()}>
          Save as default
        </button>
        {props.activeViewId && (
          <button type="button" onClick={props.onClearActive}>
            Clear active view
          </button>
        )}
      </section>
      <ConfirmDialog
        open={deleting !== null}
        title="Delete view"
        message={deleting ? `Delete the view "${deleting.name}"?` : undefined}
        confirmLabel="Delete"
        variant="danger"
        onConfirm={() => deleting && void remove(deleting)}
        onCancel={() => setDeleting(null)}
      />
    </details>
  );
}
