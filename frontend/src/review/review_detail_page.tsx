import { useEffect, useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { api, errorMessage } from "../api/client";
import { DocLink } from "../frame/components/doc_link";
import { PageContainer } from "../frame/components/page_container";
import { BackLink, ErrorNotice } from "../frame/components/small";
import { refreshPendingReviewCount } from "../frame/stores/pending_review";
import { conflictingFields, conversationLink, formatValue, type PendingChange } from "./review_model";
import "./review.css";

interface FieldDefinition {
  name: string;
  auto_id?: boolean;
  default_column?: boolean;
}

export function ReviewDetailPage() {
  const { changeId = "" } = useParams();
  const navigate = useNavigate();
  const [change, setChange] = useState<PendingChange | null>(null);
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [verified, setVerified] = useState(false);
  const [verification, setVerification] = useState<"clear" | "keep">("clear");
  const [conflicts, setConflicts] = useState<{ field: string; stored: unknown; next: unknown }[] | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    document.title = "Review Change — Morvex";
    api
      .get<PendingChange>(`/orchestration/pending-changes/${encodeURIComponent(changeId)}`)
      .then(async (loaded) => {
        const type = await api
          .get<{ field_definitions?: FieldDefinition[] }>(`/orchestration/entity-types/${encodeURIComponent(loaded.entity_type_id)}`)
          .catch(() => ({ field_definitions: [] as FieldDefinition[] }));
        const skip = new Set(
          (type.field_definitions ?? []).filter((field) => field.auto_id || field.default_column).map((field) => field.name),
        );
        if (loaded.entity_row_id && loaded.change_type !== "create") {
          const check = await api
            .get<{ verified_at?: string | null }>(`/verifications/rows/${encodeURIComponent(loaded.entity_row_id)}`)
            .catch(() => null);
          setVerified(!!check?.verified_at);
        }
        setHidden(skip);
        setSelected(new Set(Object.keys(loaded.proposed_values ?? {}).filter((field) => !skip.has(field))));
        setChange(loaded);
      })
      .catch((failure) => setLoadError(errorMessage(failure, "load change.")));
  }, [changeId]);

  if (loadError) return <PageContainer><ErrorNotice message={loadError} /></PageContainer>;
  if (!change) return <PageContainer><p className="muted">Loading…</p></PageContainer>;

  const fields = Object.keys(change.proposed_values ?? {}).filter((field) => !hidden.has(field));
  const pending = change.status === "pending";
  const link = conversationLink(change);

  const approve = async (force: boolean) => {
    if (selected.size === 0) return;
    setSaving(true);
    setError(null);
    try {
      const chosen = fields.filter((field) => selected.has(field));
      const values = Object.fromEntries(chosen.map((field) => [field, change.proposed_values?.[field]]));
      if (chosen.length < fields.length)
        await api.patch(`/orchestration/pending-changes/${encodeURIComponent(change.change_id)}`, { proposed_values: values });
      if (!force && change.change_type === "update" && change.entity_row_id) {
        const row = await api.get<{ data: Record<string, unknown> }>(`/orchestration/rows/${encodeURIComponent(change.entity_row_id)}`);
        const found = conflictingFields(chosen, change.current_values, row.data ?? {});
        if (found.length > 0) {
          setConflicts(found.map((field) => ({ field, stored: row.data?.[field], next: values[field] })));
          return;
        }
      }
      await api.post(
        `/orchestration/pending-changes/${encodeURIComponent(change.change_id)}/approve`,
        verified ? { verification_action: verification } : {},
      );
      void refreshPendingReviewCount();
      navigate("/review");
    } catch (failure) {
      setError(errorMessage(failure, "approve"));
    } finally {
      setSaving(false);
    }
  };
  const reject = () => {
    setSaving(true);
    api
      .post(`/orchestration/pending-changes/${encodeURIComponent(change.change_id)}/reject`, {})
      .then(() => {
        void refreshPendingReviewCount();
        navigate("/review");
      })
      .catch((failure) => setError(errorMessage(failure, "reject")))
      .finally(() => setSaving(false));
  };

  return (
    <PageContainer width="wide">
      <div className="detail-header">
        <BackLink fallback="/review" /> | <Link to="/review">Pending Changes</Link> / Detail
        <span className={`change-type change-${change.change_type}`}>{change.change_type.toUpperCase()}</span>
        <span className="chip">{change.status}</span>
      </div>
      <h1>
        {change.entity_type_name ?? change.entity_type_id}{" "}
        <DocLink topic="orchestration/review-queue" anchor="detail-view" label="About the detail view" />
      </h1>
      <p className="muted">
        Source: {change.source_type}{" "}
        {link ? (
          <Link to={link} title="Open the originating conversation, scrolled to the tool call that produced this change">
            ↗ open conversation
          </Link>
        ) : change.source_id ? (
          `(${change.source_id.slice(0, 8)}…)`
        ) : null}{" "}
        · {new Date(change.created_at).toLocaleString()}
      </p>
      {pending && (
        <div className="settings-actions">
          <button type="button" disabled={saving || selected.size === 0} onClick={() => void approve(false)}>
            Approve ({selected.size}/{fields.length})
          </button>
          <button type="button" disabled={saving} onClick={reject}>
            Reject
          </button>
        </div>
      )}
      {error && (
        <div className="error-notice" role="alert">
          ⚠ {error}{" "}
          <button type="button" aria-label="Dismiss error" onClick={() => setError(null)}>
            Dismiss
          </button>
        </div>
      )}
      {pending && verified && (
        <div className="warning-box" role="radiogroup" aria-label="Verified row">
          <strong>Modifying Verified ground-truth data</strong>
          <p>This row is marked as a canonical source. Re-confirm the new values against the original source before approving.</p>
          <label>
            <input type="radio" checked={verification === "clear"} onChange={() => setVerification("clear")} /> Clear Verified — content has
            changed
          </label>
          <label>
            <input type="radio" checked={verification === "keep"} onChange={() => setVerification("keep")} /> Keep Verified — this update is
            itself verified
          </label>
        </div>
      )}
      <h2>{change.change_type === "create" ? "Proposed Values" : change.change_type === "delete" ? "Row to Delete" : "Proposed Changes"}</h2>
      {fields.length === 0 ? (
        <p className="muted">
          This change has no proposed fields, so there's nothing to apply or edit. Reject it to clear it from the queue.
        </p>
      ) : (
        <table className="detail-table">
          <thead>
            <tr>
              <th>Field</th>
              {change.change_type === "update" && <th>Current</th>}
              <th>Proposed</th>
              {pending && <th>Select</th>}
            </tr>
          </thead>
          <tbody>
            {fields.map((field) => (
              <tr key={field} className={selected.has(field) ? undefined : "dimmed"}>
                <td>{field}</td>
                {change.change_type === "update" && <td>{formatValue(change.current_values?.[field])}</td>}
                <td>
                  {formatValue(change.proposed_values?.[field])}
                  {change.field_confidence?.[field] !== undefined && (
                    <span className="chip">{change.field_confidence[field].toFixed(2)}</span>
                  )}
                </td>
                {pending && (
                  <td>
                    <input
                      type="checkbox"
                      aria-label={`Apply ${field}`}
                      checked={selected.has(field)}
                      onChange={(event) => {
                        const next = new Set(selected);
                        if (event.target.checked) next.add(field);
                        else next.delete(field);
                        setSelected(next);
                      }}
                    />
                  </td>
                )}
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {change.change_type === "delete" && <p>This change will delete the entity row. This action cannot be undone.</p>}
      {conflicts && (
        <div className="drawer-backdrop">
          <div className="dialog-panel" role="dialog" aria-label="Conflicts Detected">
            <h3>Conflicts Detected</h3>
            <p>
              The following fields have been modified in the database since this change was proposed. Approving will
              overwrite the current values.
            </p>
            <table>
              <thead>
                <tr>
                  <th>Field</th>
                  <th>Current DB Value</th>
                  <th>Will Be Overwritten With</th>
                </tr>
              </thead>
              <tbody>
                {conflicts.map((conflict) => (
                  <tr key={conflict.field}>
                    <td>{conflict.field}</td>
                    <td>{formatValue(conflict.stored)}</td>
                    <td>{formatValue(conflict.next)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <div className="settings-actions">
              <button type="button" onClick={() => setConflicts(null)}>
                Cancel
              </button>
              <button
                type="button"
                onClick={() => {
                  setConflicts(null);
                  void approve(true);
                }}
              >
                Apply Anyway
              </button>
            </div>
          </div>
        </div>
      )}
    </PageContainer>
  );
}
