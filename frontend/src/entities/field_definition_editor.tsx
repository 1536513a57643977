import { useState } from "react";
import { ConfirmDialog } from "../frame/components/dialogs";
import { FIELD_TYPE_GROUPS, type FieldDefinition, fieldTypeLabel, isFormulaField, isNumericType, isReference } from "./entity_model";
import {
  CONSTRAINTS,
  CURRENCIES,
  type FieldDraft,
  RULE_OPERATORS,
  ruleCandidates,
  setValidation,
  chooseType,
  companionsFor,
  duplicateNames,
  isAutomatic,
  isSystemColumn,
  moveTo,
  newDraft,
  parseOptions,
} from "./field_editor_model";

// The cards of an entity type's fields. It keeps no list of its own: every
// change is reported as a new list of drafts.
export function FieldDefinitionEditor(props: {
  drafts: FieldDraft[];
  onChange: (drafts: FieldDraft[]) => void;
  getFieldDeleteWarning?: (field: FieldDefinition) => string | null;
}) {
  const { drafts, onChange } = props;
  const [pendingRemoval, setPendingRemoval] = useState<{ key: string; warning: string } | null>(null);
  const duplicates = duplicateNames(drafts);

  const update = (key: string, change: (field: FieldDefinition) => FieldDefinition) =>
    onChange(drafts.map((draft) => (draft.key === key ? { ...draft, field: change(draft.field) } : draft)));
  const remove = (key: string) => onChange(drafts.filter((draft) => draft.key !== key));
  const askRemove = (draft: FieldDraft) => {
    const warning = props.getFieldDeleteWarning?.(draft.field);
    if (warning) setPendingRemoval({ key: draft.key, warning });
    else remove(draft.key);
  };

  return (
    <div className="field-editor">
      {drafts.map((draft, index) => {
        const { field } = draft;
        const system = isSystemColumn(field);
        const duplicate = duplicates.has(field.name.trim());
        return (
          <fieldset key={draft.key} className="field-card" aria-label={`Field ${index + 1}`}>
            <input
              type="number"
              min={1}
              max={drafts.length}
              value={index + 1}
              title="Field position — change to reorder"
              aria-label="Field position"
              onChange={(event) => {
                const position = Number(event.target.value);
                if (Number.isFinite(position)) onChange(moveTo(drafts, index, position));
              }}
            />
            <button type="button" title="Move up" disabled={index === 0} onClick={() => onChange(moveTo(drafts, index, index))}>
              ↑
            </button>
            <button
              type="button"
              title="Move down"
              disabled={index === drafts.length - 1}
              onClick={() => onChange(moveTo(drafts, index, index + 2))}
            >
              ↓
            </button>
            <input
              type="text"
              aria-label="Field name"
              placeholder="Field name"
              value={field.name}
              disabled={system}
              className={duplicate ? "input-error" : undefined}
              title={system ? "System column — name and type are fixed; value is filled automatically by the backend" : undefined}
              onChange={(event) => update(draft.key, (current) => ({ ...current, name: event.target.value }))}
            />
            <select
              aria-label="Field type"
              value={field.field_type}
              disabled={system || isReference(field)}
              title={system ? "System column — type is fixed" : undefined}
              onChange={(event) => {
                const type = event.target.value;
                const changed = drafts.map((each) => (each.key === draft.key ? { ...each, field: chooseType(each.field, type) } : each));
                onChange([...changed, ...companionsFor(type, drafts)]);
              }}
            >
              {!FIELD_TYPE_GROUPS.some((group) => group.types.some((type) => type.value === field.field_type)) && (
                <option value={field.field_type}>{fieldTypeLabel(field.field_type)}</option>
              )}
              {FIELD_TYPE_GROUPS.map((group) => (
                <optgroup key={group.group} label={group.group}>
                  {group.types.map((type) => (
                    <option key={type.value} value={type.value}>
                      {type.label}
                    </option>
                  ))}
                </optgroup>
              ))}
            </select>
            <label>
              <input
                type="checkbox"
                checked={Boolean(field.required)}
                disabled={system || isAutomatic(field)}
                onChange={(event) => update(draft.key, (current) => ({ ...current, required: event.target.checked }))}
              />
              Req
            </label>
            {isFormulaField(field) && <span className="badge">computed</span>}
            {system ? (
              <span className="muted" title="Default column — use toggle to remove">
                System column
              </span>
            ) : (
              <button type="button" title="Remove field" aria-label="Remove field" onClick={() => askRemove(draft)}>
                ×
              </button>
            )}
            {duplicate && <p className="field-error">Duplicate field name</p>}
            {(field.field_type === "select" || field.field_type === "multi_select") && !isReference(field) && (
              <OptionsInput
                options={field.options ?? []}
                onChange={(options) => update(draft.key, (current) => ({ ...current, options }))}
              />
            )}
            {!system && !isAutomatic(field) && !isReference(field) && CONSTRAINTS[field.field_type] && (
              <Constraints field={field} onChange={(next) => update(draft.key, () => next)} />
            )}
            {!system && !isAutomatic(field) && !isReference(field) && (
              <label>
                Instruction{" "}
                <input
                  type="text"
                  placeholder="LLM instruction (optional, e.g. 'A concise summary in 2 sentences')"
                  value={field.instruction ?? ""}
                  onChange={(event) =>
                    update(draft.key, (current) => {
                      const { instruction: _, ...rest } = current;
                      return event.target.value ? { ...rest, instruction: event.target.value } : rest;
                    })
                  }
                />
              </label>
            )}
            {!system && <VisibilityRule field={field} candidates={ruleCandidates(field, drafts)} onChange={(next) => update(draft.key, () => next)} />}
            {field.field_type === "uid" && !system && (
              <p className="muted">Auto-generated unique identifier. Value is created automatically when a row is added.</p>
            )}
            {field.field_type === "auto_increment" && (
              <p className="muted">Auto-generated sequential number. Value increments automatically when a row is added.</p>
            )}
          </fieldset>
        );
      })}
      <button type="button" onClick={() => onChange([...drafts, newDraft()])}>
        + Add Field
      </button>
      <ConfirmDialog
        open={pendingRemoval !== null}
        title="Delete Column"
        message={pendingRemoval?.warning}
        confirmLabel="Delete"
        variant="danger"
        onConfirm={() => {
          if (pendingRemoval) remove(pendingRemoval.key);
          setPendingRemoval(null);
        }}
        onCancel={() => setPendingRemoval(null)}
      />
    </div>
  );
}

// The options are typed as one comma-separated text; the list is parsed
// when the input is left, so a trailing comma can be typed.
function OptionsInput(props: { options: string[]; onChange: (options: string[]) => void }) {
  const [text, setText] = useState(props.options.join(", "));
  return (
    <label className="field-options">
      Options (comma-separated)
      <input
        type="text"
        value={text}
        onChange={(event) => setText(event.target.value)}
        onBlur={() => props.onChange(parseOptions(text))}
      />
    </label>
  );
}

function Constraints(props: { field: FieldDefinition; onChange: (field: FieldDefinition) => void }) {
  const { field } = props;
  const validation = (field.validation ?? {}) as Record<string, unknown>;
  return (
    <div className="constraints" role="group" aria-label="Constraints">
      <span className="muted">Constraints</span>
      {CONSTRAINTS[field.field_type].map((input) => {
        const value = validation[input.key];
        const text = value === undefined || value === null ? "" : String(value);
        const change = (next: string) => props.onChange(setValidation(field, input.key, next, input.kind));
        return (
          <label key={input.key}>
            {input.label}{" "}
            {input.kind === "currency" ? (
              <select value={text || "USD"} onChange={(event) => change(event.target.value)}>
                {CURRENCIES.map((code) => (
                  <option key={code} value={code}>
                    {code === "USD" ? "USD ($)" : code}
                  </option>
                ))}
              </select>
            ) : (
              <input
                type={input.kind === "number" ? "number" : input.kind === "date" ? "date" : "text"}
                placeholder={input.placeholder}
                value={text}
                onChange={(event) => change(event.target.value)}
              />
            )}
          </label>
        );
      })}
    </div>
  );
}

function VisibilityRule(props: { field: FieldDefinition; candidates: FieldDefinition[]; onChange: (field: FieldDefinition) => void }) {
  const { field, candidates } = props;
  const rule = field.visible_when;
  const withoutRule = () => {
    const { visible_when: _, ...rest } = field;
    return rest;
  };
  if (!rule)
    return candidates.length > 0 ? (
      <button
        type="button"
        onClick={() => props.onChange({ ...field, visible_when: { field: candidates[0].name, operator: "equals" } })}
      >
        + Add visibility condition
      </button>
    ) : null;
  const controlling = candidates.find((candidate) => candidate.name === rule.field);
  const numeric = controlling ? isNumericType(controlling.field_type) : false;
  const operator = RULE_OPERATORS.find((each) => each.value === rule.operator);
  const setRule = (next: typeof rule) => props.onChange({ ...field, visible_when: next });
  const setValue = (value: unknown) => {
    const { value: _, ...rest } = rule;
    setRule(value === undefined ? rest : { ...rest, value });
  };
  return (
    <div className="visibility-rule" role="group" aria-label="Visibility condition">
      Show when{" "}
      <select aria-label="Controlling field" value={rule.field} onChange={(event) => setRule({ field: event.target.value, operator: rule.operator })}>
        <option value="">select field...</option>
        {candidates.map((candidate) => (
          <option key={candidate.name} value={candidate.name}>
            {candidate.name}
          </option>
        ))}
      </select>
      <select
        aria-label="Condition"
        value={rule.operator}
        onChange={(event) => {
          const chosen = RULE_OPERATORS.find((each) => each.value === event.target.value);
          const { value: _, ...rest } = rule;
          setRule(chosen?.valueless ? { ...rest, operator: event.target.value } : { ...rule, operator: event.target.value });
        }}
      >
        {RULE_OPERATORS.filter((each) => numeric || !each.numericOnly).map((each) => (
          <option key={each.value} value={each.value}>
            {each.label}
          </option>
        ))}
      </select>
      {!operator?.valueless &&
        (controlling?.field_type === "select" && controlling.options?.length ? (
          <select aria-label="Condition value" value={typeof rule.value === "string" ? rule.value : ""} onChange={(event) => setValue(event.target.value || undefined)}>
            <option value="">select value...</option>
            {controlling.options.map((option) => (
              <option key={option}>{option}</option>
            ))}
          </select>
        ) : controlling?.field_type === "boolean" ? (
          <select aria-label="Condition value" value={rule.value === true ? "true" : rule.value === false ? "false" : ""} onChange={(event) => setValue(event.target.value === "" ? undefined : event.target.value === "true")}>
            <option value="" />
            <option value="true">true</option>
            <option value="false">false</option>
          </select>
        ) : (
          <input
            aria-label="Condition value"
            type={numeric ? "number" : "text"}
            placeholder="value"
            value={rule.value === undefined || rule.value === null ? "" : String(rule.value)}
            onChange={(event) => {
              const text = event.target.value;
              if (numeric) setValue(text === "" || !Number.isFinite(Number(text)) ? undefined : Number(text));
              else setValue(text);
            }}
          />
        ))}
      <button type="button" onClick={() => props.onChange(withoutRule())}>
        Remove condition
      </button>
    </div>
  );
}
