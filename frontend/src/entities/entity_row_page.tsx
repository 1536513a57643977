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
        <button type="button" className="button-danger" onClick={() => setConfirmDelete(true)}>
          Delete
        </button>
      </div>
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
      <dl className="row-fields">
          {type.field_definitions
            .filter((field) => !field.auto_id || field.field_type === "uid")
            .filter((field) => isFieldVisible(field, row.data))
            .map((field) => (
              <div key={field.name} className="row-field" data-field={field.name}>
                <dt>{fieldLabel(field.name)}</dt>
                <dd title="Click to edit">
                  <CellEditor field={field} value={row.data[field.name]} label={fieldLabel(field.name)} onSave={(value) => saveField(field.name, value)} />
                </dd>
              </div>
            ))}
        </dl>
      )}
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
