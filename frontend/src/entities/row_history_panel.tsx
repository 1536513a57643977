import { useEffect, useState } from "react";
import { errorMessage } from "../api/client";
import { fieldLabel } from "./entity_model";
import { type HistoryEntry, changeTypeLabel, entriesForField, historyTime, historyValue, rowHistoryApi, sourceLabel } from "./row_history";

function useHistory(rowId: string, connectionId?: string) {
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let stale = false;
    rowHistoryApi
      .get(rowId, connectionId)
      .then((loaded) => !stale && setEntries(loaded))
      .catch((error: unknown) => !stale && setFailure(errorMessage(error, "load history")));
    return () => {
      stale = true;
    };
  }, [rowId, connectionId]);
  return { entries, failure };
}

function Changes(props: { entry: HistoryEntry; only?: string }) {
  const names = props.only ? [props.only] : Object.keys(props.entry.changed_fields ?? {});
  return (
    <ul className="plain-list">
      {names.map((name) => {
        const change = props.entry.changed_fields[name] ?? {};
        return (
          <li key={name}>
            {!props.only && <strong>{fieldLabel(name)}: </strong>}
            {historyValue(change.old)} → {historyValue(change.new)}
          </li>
        );
      })}
    </ul>
  );
}

// The whole row's history, loaded once.
export function RowHistoryPanel(props: { rowId: string; connectionId?: string }) {
  const { entries, failure } = useHistory(props.rowId, props.connectionId);
  return (
    <section aria-label="Row history" className="row-history">
      {failure ? (
        <p role="alert" className="error-notice">{failure}</p>
      ) : entries === null ? (
        <p className="muted">Loading history...</p>
      ) : entries.length === 0 ? (
        <p className="muted">No change history recorded yet.</p>
      ) : (
        <ol className="plain-list">
          {entries.map((entry, index) => (
            <li key={entry.history_id ?? index}>
              <strong>{changeTypeLabel(entry.change_type)}</strong> · {sourceLabel(entry.source)} · {historyTime(entry.created_at)}
              <Changes entry={entry} />
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

// The changes of one field, beside its value.
export function FieldHistoryPopup(props: { rowId: string; field: string; current: string; connectionId?: string; onClose: () => void }) {
  const { entries, failure } = useHistory(props.rowId, props.connectionId);
  const changes = entries ? entriesForField(entries, props.field) : null;
  return (
    <div role="dialog" aria-label={`History: ${fieldLabel(props.field)}`} className="popup">
      <div className="toolbar">
        <strong>History: {fieldLabel(props.field)}</strong>
        <button type="button" aria-label="Close history" title="Close history" onClick={props.onClose}>
          ×
        </button>
      </div>
      <p>Current: {props.current}</p>
      {failure ? (
        <p role="alert" className="error-notice">{failure}</p>
      ) : changes === null ? (
        <p className="muted">Loading...</p>
      ) : changes.length === 0 ? (
        <p className="muted">No previous changes recorded.</p>
      ) : (
        <ol className="plain-list">
          {changes.map((entry, index) => (
            <li key={entry.history_id ?? index}>
              {changeTypeLabel(entry.change_type)}: <Changes entry={entry} only={props.field} /> {sourceLabel(entry.source)} ·{" "}
              {historyTime(entry.created_at)}
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
