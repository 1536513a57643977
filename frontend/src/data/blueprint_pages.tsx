import { useCallback, useEffect, useRef, useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { api, errorMessage } from "../api/client";
import { DocLink } from "../frame/components/doc_link";
import { PageContainer } from "../frame/components/page_container";
import { ErrorNotice } from "../frame/components/small";
import { addToast } from "../frame/stores/toasts";
import {
  applySummary,
  categoriesOf,
  categoryLabel,
  fieldDetails,
  prefixPreview,
  type Blueprint,
} from "./blueprint_model";
import type { DataEntityType, DataGroup } from "./data_model";
import "./data.css";

interface ApplyResult {
  group_id: string;
  group_name: string;
  entity_types_created: { entity_type_id: string; name: string }[];
}

function ApplyDialog(props: { blueprint: Blueprint; onClose: () => void; onApplied: (result: ApplyResult) => void }) {
  const ref = useRef<HTMLDialogElement>(null);
  const [prefix, setPrefix] = useState("");
  const [applying, setApplying] = useState(false);
  useEffect(() => {
    const dialog = ref.current;
    if (dialog && !dialog.open) {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
    }
    const cancel = (event: Event) => {
      event.preventDefault();
      props.onClose();
    };
    dialog?.addEventListener("cancel", cancel);
    return () => dialog?.removeEventListener("cancel", cancel);
  }, [props]);
  const preview = prefixPreview(prefix, props.blueprint.manifest);
  return (
    <dialog ref={ref} className="dialog" aria-label="Apply Blueprint">
      <h2>Apply Blueprint</h2>
      <p>This will create entity types, relationships, views, and templates in your workspace.</p>
      <p>Will create:</p>
      <ul>
        {applySummary(props.blueprint.manifest).map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      <label className="form-field">
        Name prefix (optional)
        <input placeholder='e.g., "Project X"' value={prefix} onChange={(event) => setPrefix(event.target.value)} />
      </label>
      <p className="muted">
        {preview ? `Entity types will be named like ${preview}` : "Leave empty to use original names."}{" "}
        <DocLink topic="blueprints/applying-a-blueprint" anchor="name-conflicts" label="About name prefix and conflicts" />
      </p>
      <div className="dialog-buttons">
        <button type="button" onClick={props.onClose}>
          Cancel
        </button>
        <button
          type="button"
          disabled={applying}
          onClick={() => {
            setApplying(true);
            api
              .post<ApplyResult>(`/orchestration/blueprints/${props.blueprint.blueprint_id}/apply`, prefix ? { name_prefix: prefix } : {})
              .then((result) => {
                const count = result.entity_types_created?.length ?? 0;
                addToast(`Blueprint applied — ${count} type${count === 1 ? "" : "s"} created`, "success");
                props.onApplied(result);
              })
              .catch((failure) => addToast(errorMessage(failure, "apply blueprint"), "error"))
              .finally(() => setApplying(false));
          }}
        >
          {applying ? "Applying..." : "Apply Blueprint"}
        </button>
      </div>
    </dialog>
  );
}

export function BlueprintCatalogPage() {
  const [blueprints, setBlueprints] = useState<Blueprint[]>([]);
  const [groups, setGroups] = useState<DataGroup[]>([]);
  const [category, setCategory] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [applying, setApplying] = useState<Blueprint | null>(null);
  const navigate = useNavigate();

  const load = useCallback(() => {
    Promise.all([
      api.get<{ data: Blueprint[] }>("/orchestration/blueprints"),
      api.get<{ data: DataGroup[] }>("/orchestration/groups"),
    ])
      .then(([answer, groupAnswer]) => {
        setBlueprints((answer.data ?? []).filter((blueprint) => blueprint.is_system));
        setGroups(groupAnswer.data ?? []);
      })
      .catch((failure) => setError(errorMessage(failure, "load blueprints")));
  }, []);
  useEffect(() => {
    document.title = "Catalog - Morvex";
    load();
  }, [load]);

  const groupOf = (id: string) => groups.find((group) => group.source_blueprint_id === id);
  const shown = category ? blueprints.filter((blueprint) => blueprint.category === category) : blueprints;
  return (
    <PageContainer width="wide">
      <div className="page-heading">
        <h1>Catalog</h1>
        <DocLink topic="blueprints/overview" anchor="why-blueprints" label="About the Catalog" />
      </div>
      <p className="muted">Pre-built structure templates — spin up entire methodologies with one click.</p>
      {error && <ErrorNotice message={error} />}
      <div className="data-tools" role="tablist" aria-label="Filter by category">
        {[null, ...categoriesOf(blueprints)].map((candidate) => (
          <button
            key={candidate ?? "all"}
            type="button"
            role="tab"
            aria-selected={category === candidate}
            onClick={() => setCategory(candidate)}
          >
            {candidate ? categoryLabel(candidate) : "All"}
          </button>
        ))}
        <DocLink topic="blueprints/categories" anchor="filtering" label="About blueprint categories" />
      </div>
      {shown.length === 0 ? (
        <p className="muted">{blueprints.length ? "No blueprints match this category." : "No blueprints are available yet."}</p>
      ) : (
        <div className="group-cards">
          {shown.map((blueprint) => {
            const group = groupOf(blueprint.blueprint_id);
            return (
              <div
                key={blueprint.blueprint_id}
                className="group-card"
                role="link"
                tabIndex={0}
                onClick={() => navigate(`/blueprints/${blueprint.blueprint_id}`)}
              >
                <strong>
                  {blueprint.icon} {blueprint.name}
                </strong>
                <p className="muted">{blueprint.description}</p>
                <p className="muted">
                  {blueprint.manifest.entity_types?.length ?? 0} entities · {blueprint.manifest.saved_views?.length ?? 0} views
                </p>
                {group && (
                  <p>
                    <span className="chip">Applied</span>{" "}
                    <Link to={`/groups/${group.group_id}`} onClick={(event) => event.stopPropagation()}>
                      View Group
                    </Link>
                  </p>
                )}
                <button
                  type="button"
                  onClick={(event) => {
                    event.stopPropagation();
                    setApplying(blueprint);
                  }}
                >
                  Use This
                </button>
              </div>
            );
          })}
        </div>
      )}
      {applying && (
        <ApplyDialog
          blueprint={applying}
          onClose={() => setApplying(null)}
          onApplied={() => {
            setApplying(null);
            load();
          }}
        />
      )}
    </PageContainer>
  );
}

export function BlueprintDetailPage() {
  const { id = "" } = useParams();
  const [blueprint, setBlueprint] = useState<Blueprint | null>(null);
  const [groups, setGroups] = useState<DataGroup[]>([]);
  const [types, setTypes] = useState<DataEntityType[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);
  const [attaching, setAttaching] = useState(false);
  const [search, setSearch] = useState("");

  const load = useCallback(() => {
    Promise.all([
      api.get<Blueprint>(`/orchestration/blueprints/${encodeURIComponent(id)}`),
      api.get<{ data: DataGroup[] }>("/orchestration/groups"),
      api.get<{ data: DataEntityType[] }>("/orchestration/entity-types"),
    ])
      .then(([loaded, groupAnswer, typeAnswer]) => {
        setBlueprint(loaded);
        setGroups(groupAnswer.data ?? []);
        setTypes(typeAnswer.data ?? []);
      })
      .catch((failure) => setError(errorMessage(failure, "load blueprint")));
  }, [id]);
  useEffect(load, [load]);
  useEffect(() => {
    document.title = blueprint ? `${blueprint.name} - Blueprints - Morvex` : "Blueprint - Morvex";
  }, [blueprint]);

  if (!blueprint) return <PageContainer>{error ? <ErrorNotice message={error} /> : <p className="muted">Loading...</p>}</PageContainer>;
  const manifest = blueprint.manifest;
  const group = groups.find((candidate) => candidate.source_blueprint_id === blueprint.blueprint_id);
  const attached = group ? types.filter((type) => type.group_id === group.group_id) : [];
  const unattached = types.filter((type) => !type.group_id && type.name.toLowerCase().includes(search.trim().toLowerCase()));
  const setGroupOf = (type: DataEntityType, groupId: string | null) =>
    api
      .patch(`/orchestration/entity-types/${type.entity_type_id}`, { group_id: groupId })
      .then(() => {
        addToast(`"${type.name}" ${groupId ? "attached to group" : "detached from group"}`, "success");
        load();
      })
      .catch((failure) => addToast(errorMessage(failure, groupId ? "attach entity type" : "detach entity type"), "error"));

  return (
    <PageContainer>
      <nav className="muted">
        <Link to="/blueprints">Blueprints</Link> › {blueprint.name}
      </nav>
      <h1>
        {blueprint.icon} {blueprint.name}
      </h1>
      <p className="muted">
        v{blueprint.version} {blueprint.is_system && <span className="chip">System</span>} {blueprint.category}
      </p>
      <p>{blueprint.description}</p>
      <button type="button" onClick={() => setApplying(true)}>
        Use This Blueprint
      </button>
      <div className="figures">
        {(
          [
            ["Entity Types", manifest.entity_types?.length ?? 0],
            ["Relationships", manifest.relationships?.length ?? 0],
            ["Saved Views", manifest.saved_views?.length ?? 0],
            ["Templates", manifest.templates?.length ?? 0],
          ] as const
        ).map(([label, count]) => (
          <div key={label} className="figure">
            <span className="muted">{label}</span>
            <strong>{count}</strong>
          </div>
        ))}
      </div>
      <h2>Entity Types</h2>
      {(manifest.entity_types ?? []).map((type) => (
        <section key={type.ref} aria-label={type.name}>
          <h3>
            {type.name} <code className="muted">{type.ref}</code>
          </h3>
          {type.description && <p className="muted">{type.description}</p>}
          <table className="blueprint-fields">
            <thead>
              <tr>
                <th>Field</th>
                <th>Type</th>
                <th>Required</th>
                <th>Details</th>
              </tr>
            </thead>
            <tbody>
              {(type.field_definitions ?? []).map((field) => (
                <tr key={field.name}>
                  <td>{field.name}</td>
                  <td>{field.field_type}</td>
                  <td>{field.required ? "Yes" : ""}</td>
                  <td>{fieldDetails(field)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      ))}
      {(manifest.relationships?.length ?? 0) > 0 && (
        <>
          <h2>Explicit Relationships</h2>
          <ul>
            {manifest.relationships!.map((relation) => (
              <li key={relation.name}>
                {relation.name}: {relation.source_ref} → {relation.target_ref} ({relation.relationship_type})
              </li>
            ))}
          </ul>
        </>
      )}
      {(manifest.saved_views?.length ?? 0) > 0 && (
        <>
          <h2>Saved Views</h2>
          <ul>
            {manifest.saved_views!.map((view) => (
              <li key={`${view.entity_type_ref}-${view.name}`}>
                {view.name} <span className="muted">{view.entity_type_ref}</span> · {view.config?.viewMode ?? "table"}
                {view.config?.groupBy && view.config.groupBy !== "none" && ` · grouped by ${view.config.groupBy}`}
                {view.is_default && <span className="chip">default</span>}
              </li>
            ))}
          </ul>
        </>
      )}
      {(manifest.templates?.length ?? 0) > 0 && (
        <>
          <h2>Templates</h2>
          <ul>
            {manifest.templates!.map((template) => (
              <li key={template.name}>
                <strong>{template.name}</strong> {template.description}
                {template.input_entity_type_refs?.length ? ` Input: ${template.input_entity_type_refs.join(", ")}` : ""}
                {template.output_entity_type_ref ? ` Output: ${template.output_entity_type_ref}` : ""}
              </li>
            ))}
          </ul>
        </>
      )}
      {!blueprint.is_system && (
        <section aria-label="Attached Entity Types">
          <h2>
            Attached Entity Types{" "}
            <DocLink topic="blueprints/your-blueprints" anchor="attaching-and-detaching-entity-types" label="About attaching entity types" />
          </h2>
          <ul className="type-list">
            {attached.map((type) => (
              <li key={type.entity_type_id} className="type-line">
                <Link to={`/library/entity-types/${type.entity_type_id}`}>{type.name}</Link>
                <span className="muted">{type.field_definitions.length} fields</span>
                <button type="button" onClick={() => void setGroupOf(type, null)}>
                  Detach
                </button>
              </li>
            ))}
          </ul>
          <button type="button" onClick={() => setAttaching(!attaching)}>
            {attaching ? "Close" : "+ Attach Entity Type"}
          </button>
          {attaching && (
            <div>
              <p>Select an unattached entity type to add to this blueprint:</p>
              <input placeholder="Search entity types..." value={search} onChange={(event) => setSearch(event.target.value)} />
              {unattached.length === 0 ? (
                <p className="muted">
                  {search.trim()
                    ? "No matching unattached entity types found."
                    : "No unattached entity types available. All entity types are already assigned to a blueprint."}
                </p>
              ) : (
                <ul className="type-list">
                  {unattached.map((type) => (
                    <li key={type.entity_type_id}>
                      <button
                        type="button"
                        onClick={() => {
                          if (!group) {
                            addToast("No group exists for this blueprint. Apply the blueprint first to create a group.", "error");
                            return;
                          }
                          void setGroupOf(type, group.group_id);
                        }}
                      >
                        {type.name}
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </div>
          )}
        </section>
      )}
      {applying && (
        <ApplyDialog
          blueprint={blueprint}
          onClose={() => setApplying(false)}
          onApplied={() => {
            setApplying(false);
            load();
          }}
        />
      )}
    </PageContainer>
  );
}
