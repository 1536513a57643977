import { useCallback, useEffect, useState } from "react";
import { Link } from "react-router";
import { api, errorMessage } from "../api/client";
import { entityApi } from "./entity_api";
import { type EntityRow, type EntityType, rowName } from "./entity_model";
import { type Relationship, relationshipApi } from "./references";

// This row takes the source side when its type is the relationship's source.
export function linkEnds(relationship: Relationship, typeId: string, rowId: string, otherRowId: string): [string, string] {
  return relationship.source_entity_type_id === typeId ? [rowId, otherRowId] : [otherRowId, rowId];
}

export function otherTypeId(relationship: Relationship, typeId: string): string {
  return relationship.source_entity_type_id === typeId ? relationship.target_entity_type_id : relationship.source_entity_type_id;
}

function nameOf(row: EntityRow, type: EntityType | undefined): string {
  if (type) return rowName(row, type.field_definitions);
  const text = Object.values(row.data).find((value) => typeof value === "string" && value !== "");
  return typeof text === "string" ? text : row.row_id.slice(0, 8);
}

// The rows linked to this one, one block per relationship of its type.
export function RowRelationships(props: {
  type: EntityType;
  row: EntityRow;
  relationships: Relationship[];
  connectionId?: string;
  onChanged: () => void;
}) {
  const { type, row, relationships } = props;
  const [types, setTypes] = useState<Map<string, EntityType>>(new Map());
  const [linked, setLinked] = useState<Record<string, EntityRow[]>>({});
  const [linking, setLinking] = useState<{ relationshipId: string; candidates: EntityRow[] | null } | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    api
      .get<{ data: EntityType[] }>("/orchestration/entity-types", { connectionId: props.connectionId })
      .then((answer) => setTypes(new Map((answer.data ?? []).map((each) => [each.entity_type_id, each]))))
      .catch(() => undefined);
  }, [props.connectionId]);

  const loadLinked = useCallback(async () => {
    const lists = await Promise.all(
      relationships.map((each) => relationshipApi.linkedRows(each.relationship_id, row.row_id).catch(() => [] as EntityRow[])),
    );
    setLinked(Object.fromEntries(relationships.map((each, index) => [each.relationship_id, lists[index]])));
  }, [relationships, row.row_id]);

  useEffect(() => {
    void loadLinked();
  }, [loadLinked]);

  const startLinking = async (relationship: Relationship) => {
    setLinking({ relationshipId: relationship.relationship_id, candidates: null });
    const rows = await entityApi.listRows(otherTypeId(relationship, type.entity_type_id), props.connectionId).catch(() => []);
    const taken = new Set((linked[relationship.relationship_id] ?? []).map((each) => each.row_id));
    setLinking({
      relationshipId: relationship.relationship_id,
      candidates: rows.filter((each) => each.row_id !== row.row_id && !taken.has(each.row_id)),
    });
  };

  const link = async (relationship: Relationship, other: EntityRow) => {
    try {
      await relationshipApi.link(relationship.relationship_id, ...linkEnds(relationship, type.entity_type_id, row.row_id, other.row_id));
      setLinking(null);
      setFailure(null);
      await loadLinked();
      props.onChanged();
    } catch (error) {
      setFailure(errorMessage(error, "link"));
    }
  };

  const unlink = async (relationship: Relationship, other: EntityRow) => {
    try {
      await relationshipApi.unlink(relationship.relationship_id, ...linkEnds(relationship, type.entity_type_id, row.row_id, other.row_id));
      setLinked((current) => ({
        ...current,
        [relationship.relationship_id]: (current[relationship.relationship_id] ?? []).filter((each) => each.row_id !== other.row_id),
      }));
      setFailure(null);
      props.onChanged();
    } catch (error) {
      setFailure(errorMessage(error, "unlink"));
    }
  };

  if (relationships.length === 0) return null;
  return (
    <section aria-label="Relationships" className="row-relationships">
      <h2>Relationships</h2>
      <p className="muted">Linked rows on related entity types.</p>
      {failure && (
        <p role="alert" className="error-notice">
          {failure}
        </p>
      )}
      {relationships.map((relationship) => {
        const otherId = otherTypeId(relationship, type.entity_type_id);
        const other = types.get(otherId);
        const otherName = other?.name ?? "entity";
        const rows = linked[relationship.relationship_id] ?? [];
        const isLinking = linking?.relationshipId === relationship.relationship_id;
        return (
          <section key={relationship.relationship_id} aria-label={`${relationship.name} (${otherName})`} className="relationship-block">
            <h3>
              {relationship.name} ({otherName}) <span className="chip">{rows.length}</span>
            </h3>
            <button type="button" onClick={() => (isLinking ? setLinking(null) : void startLinking(relationship))}>
              {isLinking ? "Cancel" : "+ Link"}
            </button>
            {isLinking &&
              (linking.candidates === null ? (
                <p className="muted">Loading...</p>
              ) : linking.candidates.length === 0 ? (
                <p className="muted">No available items to link.</p>
              ) : (
                <div>
                  <p>Select a {otherName} to link:</p>
                  <ul className="plain-list">
                    {linking.candidates.map((candidate) => (
                      <li key={candidate.row_id}>
                        <button type="button" className="link-button" onClick={() => void link(relationship, candidate)}>
                          {nameOf(candidate, other)}
                        </button>
                      </li>
                    ))}
                  </ul>
                </div>
              ))}
            {rows.length === 0 ? (
              <p className="muted">No linked {otherName.toLowerCase()}s yet.</p>
            ) : (
              <ul className="plain-list">
                {rows.map((each) => (
                  <li key={each.row_id}>
                    <Link
                      to={`/entities/${encodeURIComponent(otherId)}/${encodeURIComponent(each.row_id)}${props.connectionId ? `?conn=${encodeURIComponent(props.connectionId)}` : ""}`}
                    >
                      {nameOf(each, other)}
                    </Link>{" "}
                    <button type="button" title="Unlink" aria-label={`Unlink ${nameOf(each, other)}`} onClick={() => void unlink(relationship, each)}>
                      ×
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>
        );
      })}
    </section>
  );
}
