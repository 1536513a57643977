import { useState } from "react";
import { errorMessage } from "../api/client";
import { ConfirmDialog } from "../frame/components/dialogs";
import { entityApi } from "./entity_api";
import type { EntityRow, EntityType } from "./entity_model";
import { FieldDefinitionEditor } from "./field_definition_editor";
import { type FieldDraft, type FieldSavePlan, draftsOf, droppedWithValues, duplicateNames, planFieldSave } from "./field_editor_model";

// Renames go first, one call each, so that stored values move with the name;
// the list is sent afterwards only when something else changed.
export async function saveFieldPlan(type: EntityType, plan: FieldSavePlan, connectionId?: string): Promise<EntityType> {
  let current = type;
  for (const rename of plan.renames) current = await entityApi.renameField(type.entity_type_id, rename.old_name, rename.new_name, connectionId);
  if (JSON.stringify(current.field_definitions) === JSON.stringify(plan.definitions)) return current;
  return entityApi.updateFields(type.entity_type_id, plan.definitions, connectionId);
}

export function FieldsPanel(props: { type: EntityType; rows: EntityRow[]; connectionId?: string; onSaved: () => void }) {
  const [drafts, setDrafts] = useState<FieldDraft[]>(() => draftsOf(props.type.field_definitions));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [confirmDrop, setConfirmDrop] = useState<{ plan: FieldSavePlan; names: string[] } | null>(null);

  const run = async (plan: FieldSavePlan) => {
    setConfirmDrop(null);
    setSaving(true);
    try {
      await saveFieldPlan(props.type, plan, props.connectionId);
      setError(null);
      props.onSaved();
    } catch (failure) {
      setError(errorMessage(failure, "save fields"));
    } finally {
      setSaving(false);
    }
  };

  const save = () => {
    if (drafts.some((draft) => draft.field.name.trim() === "")) return setError("Every field needs a name");
    if (duplicateNames(drafts).size > 0) return setError("Duplicate field name");
    const plan = planFieldSave(props.type.field_definitions, drafts);
    const losing = droppedWithValues(plan.dropped, props.rows);
    if (losing.length > 0) setConfirmDrop({ plan, names: losing });
    else void run(plan);
  };

  return (
    <section aria-label="Fields" className="fields-panel">
      <h2>Fields</h2>
      <FieldDefinitionEditor drafts={drafts} onChange={setDrafts} />
      {error && (
        <p role="alert" className="error-notice">
          {error}
        </p>
      )}
      <button type="button" disabled={saving} onClick={save}>
        {saving ? "Saving..." : "Save fields"}
      </button>
      <ConfirmDialog
        open={confirmDrop !== null}
        title="Delete Column"
        message={
          confirmDrop
            ? `Removing ${confirmDrop.names.join(", ")} deletes the values stored in ${confirmDrop.names.length === 1 ? "it" : "them"}. This cannot be undone.`
            : undefined
        }
        confirmLabel="Delete"
        variant="danger"
        onConfirm={() => confirmDrop && void run(confirmDrop.plan)}
        onCancel={() => setConfirmDrop(null)}
      />
    </section>
  );
}
