import { useCallback, useEffect, useRef, useState, type PointerEvent, type WheelEvent } from "react";
import { Link } from "react-router";
import { api, errorMessage } from "../api/client";
import { DocLink } from "../frame/components/doc_link";
import { ErrorNotice } from "../frame/components/small";
import { clampScale, edgeGeometry, fieldMark, fitView, layoutSchema } from "./schema_layout";

interface SchemaField {
  name: string;
  field_type: string;
  required?: boolean;
  auto_id?: boolean | null;
  reference_entity_type_id?: string | null;
}

interface SchemaType {
  entity_type_id: string;
  name: string;
  field_definitions: SchemaField[];
}

interface Relationship {
  relationship_id: string;
  name: string;
  source_entity_type_id: string;
  target_entity_type_id: string;
  relationship_type: "one_to_many" | "many_to_many" | string;
}

const VIEW_HEIGHT = 600;

function RelationshipDialog(props: {
  types: SchemaType[];
  source: string;
  target: string;
  onClose: () => void;
  onCreated: (relationship: Relationship) => void;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const [source, setSource] = useState(props.source);
  const [target, setTarget] = useState(props.target);
  const [kind, setKind] = useState<"many_to_many" | "one_to_many">("many_to_many");
  const [name, setName] = useState("");
  const [foreignKey, setForeignKey] = useState("");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { onClose } = props;
  useEffect(() => {
    const dialog = ref.current;
    if (dialog && !dialog.open) {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
    }
    const cancel = (event: Event) => {
      event.preventDefault();
      onClose();
    };
    dialog?.addEventListener("cancel", cancel);
    return () => dialog?.removeEventListener("cancel", cancel);
  }, [onClose]);
  const nameOf = (id: string) => props.types.find((type) => type.entity_type_id === id)?.name ?? "";
  const fallbackName = source && target ? `${nameOf(source)} → ${nameOf(target)}` : "";
  const keyFields =
    props.types
      .find((type) => type.entity_type_id === target)
      ?.field_definitions.filter((field) => field.reference_entity_type_id || field.field_type === "text") ?? [];
  const select = (label: string, value: string, change: (id: string) => void) => (
    <label className="form-field">
      {label}
      <select value={value} onChange={(event) => change(event.target.value)}>
        {props.types.map((type) => (
          <option key={type.entity_type_id} value={type.entity_type_id}>
            {type.name}
          </option>
        ))}
      </select>
    </label>
  );
  return (
    <dialog ref={ref} className="dialog" aria-label="Create Relationship">
      <h2>Create Relationship</h2>
      {error && <ErrorNotice message={error} />}
      {select("Source Entity", source, setSource)}
      {select("Target Entity", target, setTarget)}
      <label className="form-field">
        Relationship Type
        <select value={kind} onChange={(event) => setKind(event.target.value as typeof kind)}>
          <option value="many_to_many">Many to Many (N:N)</option>
          <option value="one_to_many">One to Many (1:N)</option>
        </select>
      </label>
      <label className="form-field">
        Name
        <input placeholder={fallbackName || "Relationship name"} value={name} onChange={(event) => setName(event.target.value)} />
      </label>
      {kind === "one_to_many" && (
        <label className="form-field">
          Foreign Key Field <span className="muted">(on target entity)</span>
          <select value={foreignKey} onChange={(event) => setForeignKey(event.target.value)}>
            <option value="">None</option>
            {keyFields.map((field) => (
              <option key={field.name} value={field.name}>
                {field.name}
              </option>
            ))}
          </select>
        </label>
      )}
      <div className="dialog-buttons">
        <button type="button" onClick={props.onClose}>
          Cancel
        </button>
        <button
          type="button"
          disabled={!source || !target || creating}
          onClick={() => {
            setCreating(true);
            api
              .post<Relationship>("/orchestration/relationships", {
                source_entity_type_id: source,
                target_entity_type_id: target,
                relationship_type: kind,
                name: name.trim() || fallbackName,
                ...(kind === "one_to_many" && foreignKey ? { foreign_key_field: foreignKey } : {}),
              })
              .then(props.onCreated)
              .catch((failure) => setError(errorMessage(failure, "create relationship")))
              .finally(() => setCreating(false));
          }}
        >
          {creating ? "Creating..." : "Create"}
        </button>
      </div>
    </dialog>
  );
}

export function SchemaTab() {
  const [types, setTypes] = useState<SchemaType[] | null>(null);
  const [relationships, setRelationships] = useState<Relationship[]>([]);
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [error, setError] = useState<string | null>(null);
  const [view, setView] = useState({ scale: 1, x: 0, y: 0 });
  const [connecting, setConnecting] = useState<string | null>(null);
  const [dialog, setDialog] = useState<{ source: string; target: string } | null>(null);
  const pan = useRef<{ x: number; y: number; startX: number; startY: number } | null>(null);
  const frame = useRef<HTMLDivElement>(null);

  const load = useCallback(() => {
    Promise.all([
      api.get<{ data: SchemaType[] }>("/orchestration/entity-types"),
      api.get<{ data: Relationship[] }>("/orchestration/relationships"),
      api.get<{ data: { relationship_id: string; link_count: number }[] }>("/orchestration/relationships/counts").catch(() => ({ data: [] })),
    ])
      .then(([typeAnswer, relationAnswer, countAnswer]) => {
        setTypes(typeAnswer.data ?? []);
        setRelationships(relationAnswer.data ?? []);
        setCounts(Object.fromEntries((countAnswer.data ?? []).map((entry) => [entry.relationship_id, entry.link_count])));
      })
      .catch((failure) => setError(errorMessage(failure, "load")));
  }, []);
  useEffect(load, [load]);

  if (error && !types) return <ErrorNotice message={error} />;
  if (!types) return <p className="muted">Loading schema...</p>;
  if (types.length === 0) {
    return (
      <div className="empty-state">
        <h3>No entity types yet</h3>
        <p className="muted">Create entity types to see the schema diagram.</p>
        <Link to="/data/entity-types/new">Create Entity Type</Link>
      </div>
    );
  }

  const layout = layoutSchema(
    types.map((type) => ({ entity_type_id: type.entity_type_id, fieldCount: type.field_definitions.length })),
    relationships,
  );
  const nameOf = (id: string) => types.find((type) => type.entity_type_id === id)?.name ?? id.slice(0, 8);
  const zoomBy = (factor: number, around?: { x: number; y: number }) =>
    setView((current) => {
      const scale = clampScale(current.scale * factor);
      if (!around) return { ...current, scale };
      const ratio = scale / current.scale;
      return { scale, x: around.x - (around.x - current.x) * ratio, y: around.y - (around.y - current.y) * ratio };
    });
  const clickBox = (id: string) => {
    if (connecting === null) setConnecting(id);
    else {
      setDialog({ source: connecting, target: id });
      setConnecting(null);
    }
  };

  return (
    <div>
      <p className="muted">
        Interactive entity-relationship diagram for the whole workspace.{" "}
        <DocLink topic="data/schema-diagram" label="About the schema diagram" />
      </p>
      {error && <ErrorNotice message={error} />}
      <div className="data-tools">
        <button type="button" aria-label="Zoom out" onClick={() => zoomBy(0.8)}>
          −
        </button>
        <span>{Math.round(view.scale * 100)}%</span>
        <button type="button" aria-label="Zoom in" onClick={() => zoomBy(1.25)}>
          +
        </button>
        <button
          type="button"
          title="Fit to view"
          onClick={() => setView(fitView(frame.current?.clientWidth ?? 800, frame.current?.clientHeight ?? null, layout.width, layout.height))}
        >
          Fit
        </button>
        <button type="button" title="Reset zoom" onClick={() => setView({ scale: 1, x: 0, y: 0 })}>
          100%
        </button>
        <span className="muted">Scroll to zoom, drag to pan</span>
      </div>
      <p className="muted">
        {connecting ? (
          <>
            Connecting from {nameOf(connecting)} — click another entity to connect{" "}
            <button type="button" onClick={() => setConnecting(null)}>
              Cancel
            </button>
          </>
        ) : (
          "Click an entity to start connecting, or use the button below."
        )}
      </p>
      <div
        ref={frame}
        className="schema-frame"
        style={{ height: VIEW_HEIGHT }}
        onWheel={(event: WheelEvent<HTMLDivElement>) => {
          const box = event.currentTarget.getBoundingClientRect();
          zoomBy(event.deltaY > 0 ? 0.9 : 1.1, { x: event.clientX - box.left, y: event.clientY - box.top });
        }}
        onPointerDown={(event: PointerEvent<HTMLDivElement>) => {
          if (event.button !== 0 || (event.target as Element).closest(".schema-box, .schema-edge-label")) return;
          pan.current = { x: view.x, y: view.y, startX: event.clientX, startY: event.clientY };
          event.currentTarget.setPointerCapture(event.pointerId);
        }}
        onPointerMove={(event) => {
          const start = pan.current;
          if (!start) return;
          setView((current) => ({ ...current, x: start.x + event.clientX - start.startX, y: start.y + event.clientY - start.startY }));
        }}
        onPointerUp={() => (pan.current = null)}
      >
        <svg width="100%" height={VIEW_HEIGHT} role="img" aria-label="Schema diagram">
          <g transform={`translate(${view.x} ${view.y}) scale(${view.scale})`}>
            {relationships.map((relation) => {
              const source = layout.boxes.get(relation.source_entity_type_id);
              const target = layout.boxes.get(relation.target_entity_type_id);
              if (!source || !target) return null;
              const edge = edgeGeometry(source, target, relation.source_entity_type_id === relation.target_entity_type_id);
              const links = counts[relation.relationship_id] ?? 0;
              return (
                <g key={relation.relationship_id}>
                  <path
                    d={edge.path}
                    fill="none"
                    stroke="var(--muted)"
                    strokeDasharray={relation.relationship_type === "many_to_many" ? "6 3" : undefined}
                  />
                  <polygon points={edge.arrow} fill="var(--muted)" />
                  <g className="schema-edge-label" transform={`translate(${edge.mid.x - 60} ${edge.mid.y - 12})`}>
                    <rect width={120} height={24} rx={4} fill="var(--bg)" stroke="var(--border)" />
                    <text x={6} y={16} fontSize={11}>
                      {relation.name.length > 14 ? `${relation.name.slice(0, 13)}…` : relation.name}
                    </text>
                    <circle cx={96} cy={12} r={8} fill={links > 0 ? "#2563eb" : "#9ca3af"} />
                    <text x={96} y={16} fontSize={9} textAnchor="middle" fill="white">
                      {links}
                    </text>
                    <text
                      x={112}
                      y={16}
                      fontSize={12}
                      role="button"
                      aria-label={`Delete relationship ${relation.name}`}
                      style={{ cursor: "pointer" }}
                      onClick={() =>
                        api
                          .delete(`/orchestration/relationships/${relation.relationship_id}`)
                          .then(() => setRelationships((current) => current.filter((item) => item !== relation)))
                          .catch((failure) => setError(errorMessage(failure, "delete")))
                      }
                    >
                      ×
                    </text>
                  </g>
                </g>
              );
            })}
            {types.map((type) => {
              const box = layout.boxes.get(type.entity_type_id)!;
              return (
                <g
                  key={type.entity_type_id}
                  className="schema-box"
                  transform={`translate(${box.x} ${box.y})`}
                  data-entity-type-id={type.entity_type_id}
                  onClick={() => clickBox(type.entity_type_id)}
                  style={{ cursor: "pointer" }}
                >
                  <rect
                    width={box.width}
                    height={box.height}
                    rx={6}
                    fill="var(--bg)"
                    stroke={connecting === type.entity_type_id ? "var(--accent)" : "var(--border)"}
                  />
                  <rect width={box.width} height={32} rx={6} fill="rgb(79 70 229 / 12%)" />
                  <text x={10} y={21} fontWeight={600}>
                    {type.name}
                  </text>
                  <text x={box.width - 10} y={21} fontSize={11} textAnchor="end" fill="var(--muted)">
                    {type.field_definitions.length} fields
                  </text>
                  {type.field_definitions.map((field, index) => (
                    <text key={field.name} x={10} y={50 + 22 * index} fontSize={12}>
                      <tspan fill="var(--muted)">{fieldMark(field.field_type)} </tspan>
                      <tspan fontWeight={field.required ? 700 : 400}>{field.name}</tspan>
                      {field.auto_id && <tspan fill="var(--muted)"> PK</tspan>}
                      {field.reference_entity_type_id && <tspan fill="var(--muted)"> FK</tspan>}
                    </text>
                  ))}
                  <a href={`/entities/${type.entity_type_id}`} onClick={(event) => event.stopPropagation()}>
                    <text x={box.width - 10} y={box.height - 10} fontSize={11} textAnchor="end" fill="var(--accent)">
                      View →
                    </text>
                  </a>
                </g>
              );
            })}
          </g>
        </svg>
      </div>
      <button
        type="button"
        onClick={() => setDialog({ source: types[0].entity_type_id, target: (types[1] ?? types[0]).entity_type_id })}
      >
        + New Relationship
      </button>
      <h3>Relationships ({relationships.length})</h3>
      <table className="blueprint-fields">
        <thead>
          <tr>
            <th>Name</th>
            <th>Source</th>
            <th>Type</th>
            <th>Target</th>
            <th>Links</th>
            <th>Actions</th>
          </tr>
        </thead>
        <tbody>
          {relationships.map((relation) => (
            <tr key={relation.relationship_id}>
              <td>{relation.name}</td>
              <td>{nameOf(relation.source_entity_type_id)}</td>
              <td>{relation.relationship_type === "one_to_many" ? "1:N" : "N:N"}</td>
              <td>{nameOf(relation.target_entity_type_id)}</td>
              <td>{counts[relation.relationship_id] ?? 0}</td>
              <td>
                <button
                  type="button"
                  onClick={() =>
                    api
                      .delete(`/orchestration/relationships/${relation.relationship_id}`)
                      .then(() => setRelationships((current) => current.filter((item) => item !== relation)))
                      .catch((failure) => setError(errorMessage(failure, "delete")))
                  }
                >
                  Delete
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {dialog && (
        <RelationshipDialog
          types={types}
          source={dialog.source}
          target={dialog.target}
          onClose={() => setDialog(null)}
          onCreated={(relation) => {
            setDialog(null);
            setRelationships((current) => [relation, ...current]);
            setCounts((current) => ({ ...current, [relation.relationship_id]: 0 }));
          }}
        />
      )}
    </div>
  );
}
