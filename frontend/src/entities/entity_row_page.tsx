import { useCallback, useEffect, useRef, useState } from "react";
import { Link, useNavigate, useParams, useSearchParams } from "react-router";
import { errorMessage } from "../api/client";
import { ConfirmDialog } from "../frame/components/dialogs";
import { PageContainer } from "../frame/components/page_container";
import { renderMarkdown } from "../frame/markdown";
import { useDocumentTitle } from "../frame/pages/title";
import { CellEditor } from "./cell_editor";
import { entityApi } from "./entity_api";
import { type EntityRow, type EntityType, fieldLabel, isReference, withDistinctFields } from "./entity_model";
import { CopyPromptButton } from "./copy_prompt_button";
import { entityRowPrompt } from "./mcp_prompts";
import { ErrorBanner, type PageError, pageError } from "./error_banner";
import { formatDate, isFieldVisible } from "./field_values";
import { buildDocument, readDocument } from "./row_document";
import { ReferenceLabelsContext } from "./ref_picker";
import { useReferenceData } from "./reference_data";
import { RowRelationships } from "./row_relationships";
import { FieldHistoryPopup, RowHistoryPanel } from "./row_history_panel";
import { ConfidenceDialog, MetadataBadge } from "./confidence_dialog";
import { confidenceApi, confidenceToSend, metadataOf } from "./cell_metadata";
import { displayText, formatCell } from "./field_values";

const DOCUMENT_SAVE_DELAY_MS = 1500;

function rowTitle(row: EntityRow, type: EntityType): string {
  for (const field of type.field_definitions) {
    if (field.field_type !== "text" || field.auto_id || isReference(field)) continue;
    const value = row.data[field.name];
    if (typeof value === "string" && value.trim() !== "") return value;
  }
  return "Untitled";
}

export function EntityRowPage() {
  const { typeId = "", rowId = "" } = useParams();
  const [searchParams] = useSearchParams();
  const connectionId = searchParams.get("conn") ?? undefined;
  const navigate = useNavigate();
  useDocumentTitle("Row Detail");

  const [type, setType] = useState<EntityType | null>(null);
  const [row, setRow] = useState<EntityRow | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [error, setError] = useState<PageError | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [tab, setTab] = useState<"fields" | "document">("fields");
  const [showHistory, setShowHistory] = useState(false);
  const [confidenceField, setConfidenceField] = useState<string | null>(null);
  const [historyField, setHistoryField] = useState<string | null>(null);
  const references = useReferenceData(type, connectionId);
  // A document save scheduled before the previous one answered must carry
  // the version that save produced, not the one its keystroke saw.
  const latestRow = useRef<EntityRow | null>(null);
  latestRow.current = row;

  const load = useCallback(async () => {
    try {
      const [loadedType, loadedRow] = await Promise.all([entityApi.getType(typeId, connectionId), entityApi.getRow(rowId, connectionId)]);
      setType(withDistinctFields(loadedType));
      setRow(loadedRow);
      setLoadError(null);
    } catch (failure) {
      setLoadError(errorMessage(failure, "load"));
    }
  }, [typeId, rowId, connectionId]);

  useEffect(() => {
    void load();
  }, [load]);

  const listPath = `/entities/${encodeURIComponent(typeId)}${connectionId ? `?conn=${encodeURIComponent(connectionId)}` : ""}`;

  const saveField = async (name: string, value: unknown) => {
    if (!row) return;
    try {
      setRow(await entityApi.updateRow(row, { [name]: value }, connectionId));
      setError(null);
    } catch (failure) {
      setError(pageError(failure, "save field"));
      return;
    }
    const field = type?.field_definitions.find((each) => each.name === name);
    if (field && isReference(field))
      await references.syncLinks(row.row_id, field, value).catch((failure: unknown) => setError(pageError(failure, "sync reference links")));
  };

  const saveConfidence = async (name: string, percent: number | null) => {
    setConfidenceField(null);
    if (!row) return;
    try {
      const saved = await confidenceApi.set(row.row_id, name, confidenceToSend(percent), connectionId);
      // The answer's version goes along too: the next save must carry it.
      setRow((current) =>
        current ? { ...current, field_metadata: saved.field_metadata ?? {}, updated_at: saved.updated_at ?? current.updated_at } : current,
      );
    } catch (failure) {
      setError(pageError(failure, "set confidence"));
    }
  };

  // The text is read back into fields and body; the saved row comes back.
  const saveDocument = async (text: string): Promise<EntityRow | null> => {
    const current = latestRow.current;
    if (!current || !type) return null;
    const read = readDocument(type.field_definitions, text);
    try {
      const saved = await entityApi.updateRowDocument(current, read.body, read.data, connectionId);
      latestRow.current = saved;
      setRow(saved);
      setError(null);
      return saved;
    } catch (failure) {
      setError(pageError(failure, "save document"));
      return null;
    }
  };

  const remove = async () => {
    setConfirmDelete(false);
    try {
      await entityApi.deleteRow(rowId, connectionId);
      navigate(listPath);
    } catch (failure) {
      setError(pageError(failure, "delete"));
    }
  };

  if (loadError)
    return (
      <PageContainer>
        <h1>Row Detail</h1>
        <p role="alert" className="error-notice">
          {loadError}
        </p>
        <Link to={listPath}>Back to entity list</Link>
      </PageContainer>
    );
  if (!type || !row)
    return (
      <PageContainer>
        <h1>Row Detail</h1>
        <p>Loading...</p>
      </PageContainer>
    );

  return (
    <PageContainer>
      <nav className="breadcrumb">
        <Link to="/data">← Dashboard</Link> / <Link to={listPath}>{type.name}</Link> / Detail
      </nav>
      <h1>{rowTitle(row, type)}</h1>
      <p className="muted">
        Created {formatDate(row.created_at)}
        {row.source && row.source !== "user" && <span className="badge"> {row.source}</span>}
      </p>
      <div className="toolbar">
        <CopyPromptButton label="Copy MCP Prompt" text={() => entityRowPrompt(type, row)} onError={(message) => setError({ message, isConflict: false })} />
        <button type="button" aria-expanded={showHistory} onClick={() => setShowHistory(!showHistory)}>
          {showHistory ? "Hide history" : "Show history"}
        </button>
        <button type="button" className="button-danger" onClick={() => setConfirmDelete(true)}>
          Delete
        </button>
      </div>
      {showHistory && <RowHistoryPanel rowId={row.row_id} connectionId={connectionId} />}
      <ErrorBanner error={error} onReload={() => void load().then(() => setError(null))} onDismiss={() => setError(null)} />
      <div role="tablist" className="toolbar">
        <button type="button" role="tab" aria-selected={tab === "fields"} onClick={() => setTab("fields")}>
          Fields
        </button>
        <button type="button" role="tab" aria-selected={tab === "document"} onClick={() => setTab("document")}>
          Document
        </button>
      </div>
      {tab === "document" ? (
        <RowDocument key={row.row_id} type={type} row={row} onSave={saveDocument} />
      ) : (
      <ReferenceLabelsContext.Provider value={references.labelOf}>
      <dl className="row-fields">
          {type.field_definitions
            .filter((field) => !field.auto_id || field.field_type === "uid")
            .filter((field) => isFieldVisible(field, row.data))
            .map((field) => (
              <div key={field.name} className="row-field" data-field={field.name}>
                <dt>
                  {fieldLabel(field.name)}{" "}
                  {metadataOf(row, field.name) ? (
                    <MetadataBadge metadata={metadataOf(row, field.name)!} onOpen={() => setConfidenceField(field.name)} />
                  ) : (
                    <button type="button" className="link-button" title="Set confidence" onClick={() => setConfidenceField(field.name)}>
                      + confidence
                    </button>
                  )}{" "}
                  <button type="button" className="link-button" title="Show field history" aria-label="Field history" onClick={() => setHistoryField(field.name)}>
                    ⟲
                  </button>
                </dt>
                <dd title="Click to edit">
                  <CellEditor
                    field={field}
                    value={isReference(field) ? references.shownValue(row, field) : row.data[field.name]}
                    label={fieldLabel(field.name)}
                    excludeRowId={field.reference_entity_type_id === typeId ? row.row_id : undefined}
                    editsGeoPoints
                    connectionId={connectionId}
                    onSave={(value) => saveField(field.name, value)}
                  />
                  {confidenceField === field.name && (
                    <ConfidenceDialog
                      label={fieldLabel(field.name)}
                      metadata={metadataOf(row, field.name)}
                      onSave={(percent) => void saveConfidence(field.name, percent)}
                      onCancel={() => setConfidenceField(null)}
                    />
                  )}
                  {historyField === field.name && (
                    <FieldHistoryPopup
                      rowId={row.row_id}
                      field={field.name}
                      current={displayText(formatCell(field, row.data[field.name])) || "—"}
                      connectionId={connectionId}
                      onClose={() => setHistoryField(null)}
                    />
                  )}
                </dd>
              </div>
            ))}
        </dl>
      </ReferenceLabelsContext.Provider>
      )}
      <RowRelationships
        type={type}
        row={row}
        relationships={references.relationships}
        connectionId={connectionId}
        onChanged={() => void references.reload()}
      />
      <ConfirmDialog
        open={confirmDelete}
        title="Delete Row"
        message="Delete this row? This cannot be undone."
        confirmLabel="Delete"
        variant="danger"
        onConfirm={() => void remove()}
        onCancel={() => setConfirmDelete(false)}
      />
    </PageContainer>
  );
}

function RowDocument(props: { type: EntityType; row: EntityRow; onSave: (text: string) => Promise<EntityRow | null> }) {
  const { type, row } = props;
  const [text, setText] = useState(() => buildDocument(type.field_definitions, row.data, row.document));
  const [mode, setMode] = useState<"edit" | "preview">("edit");
  const [status, setStatus] = useState<"" | "Unsaved" | "Saving..." | "Saved">("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A pending save is dropped when the page is left.
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const schedule = (next: string) => {
    setText(next);
    setStatus("Unsaved");
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setStatus("Saving...");
      void props.onSave(next).then((saved) => setStatus(saved ? "Saved" : "Unsaved"));
    }, DOCUMENT_SAVE_DELAY_MS);
  };
  return (
    <section aria-label="Document">
      <div className="toolbar">
        <button type="button" aria-pressed={mode === "edit"} onClick={() => setMode("edit")}>
          Edit
        </button>
        <button type="button" aria-pressed={mode === "preview"} onClick={() => setMode("preview")}>
          Preview
        </button>
        <span className="muted">{status}</span>
      </div>
      {mode === "edit" ? (
        <textarea
          aria-label="Document text"
          rows={20}
          style={{ width: "100%" }}
          placeholder={"---\nfield: value\n---\n\nYour notes here..."}
          value={text}
          onChange={(event) => schedule(event.target.value)}
        />
      ) : text.trim() === "" ? (
        <p className="muted">No content yet.</p>
      ) : (
        // The safe renderer escapes the text and filters link schemes.
        <div className="markdown" dangerouslySetInnerHTML={{ __html: renderMarkdown(text) }} />
      )}
    </section>
  );
}
