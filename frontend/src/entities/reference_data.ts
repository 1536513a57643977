// What a page with reference fields loads beside its rows: the type's
// relationships, its rows' links, and the referenced types' rows that give
// the references their labels.
import { useCallback, useEffect, useMemo, useState } from "react";
import { api } from "../api/client";
import { entityApi } from "./entity_api";
import { type EntityRow, type EntityType, type FieldDefinition, isReference } from "./entity_model";
import {
  type FieldRelationship,
  type LinkPairsMap,
  type Relationship,
  holdsList,
  labelMap,
  linkPairsMap,
  referencedRowIds,
  relationshipApi,
  relationshipForField,
  syncReferenceLinks,
} from "./references";

// A value no loaded row names shows shortened, as ids do elsewhere.
export function unknownReferenceLabel(value: string): string {
  return value.length > 12 ? `${value.slice(0, 8)}...` : value;
}

// `backfillLinks`: the table asks the backend to derive missing links from
// stored reference values, without waiting for it.
export function useReferenceData(type: EntityType | null, connectionId?: string, backfillLinks = false) {
  const [relationships, setRelationships] = useState<Relationship[]>([]);
  const [pairs, setPairs] = useState<LinkPairsMap>(new Map());
  const [referenced, setReferenced] = useState<Record<string, EntityRow[]>>({});
  const typeId = type?.entity_type_id;
  const referenceFields = useMemo(() => (type?.field_definitions ?? []).filter(isReference), [type]);

  const loadPairs = useCallback(async () => {
    if (!typeId) return;
    setPairs(linkPairsMap(await relationshipApi.linkPairs(typeId).catch(() => [])));
  }, [typeId]);

  const load = useCallback(async () => {
    if (!typeId) return;
    // Each part falls back to nothing: a table without labels still shows.
    const [loadedRelationships] = await Promise.all([relationshipApi.forType(typeId).catch(() => []), loadPairs()]);
    setRelationships(loadedRelationships);
    const typeIds = [...new Set(referenceFields.map((field) => field.reference_entity_type_id ?? ""))].filter(Boolean);
    const loaded = await Promise.all(typeIds.map((id) => entityApi.listRows(id, connectionId).catch(() => [] as EntityRow[])));
    setReferenced(Object.fromEntries(typeIds.map((id, index) => [id, loaded[index]])));
    if (backfillLinks && referenceFields.length > 0)
      void api
        .post<{ links_created?: number }>("/orchestration/relationships/backfill-links", null)
        .then((answer) => {
          if ((answer?.links_created ?? 0) > 0) void loadPairs();
        })
        .catch((failure: unknown) => console.warn("Reference link backfill failed (best-effort):", failure));
  }, [typeId, referenceFields, connectionId, loadPairs, backfillLinks]);

  useEffect(() => {
    void load();
  }, [load]);

  const labels = useMemo(() => {
    const byField = new Map<string, Map<string, string>>();
    for (const field of referenceFields) byField.set(field.name, labelMap(referenced[field.reference_entity_type_id ?? ""] ?? [], field));
    return byField;
  }, [referenceFields, referenced]);

  const labelOf = useCallback(
    (field: FieldDefinition, value: string) => labels.get(field.name)?.get(value) ?? unknownReferenceLabel(value),
    [labels],
  );

  const relationshipOf = useCallback(
    (field: FieldDefinition): FieldRelationship | null => (typeId ? relationshipForField(field, typeId, relationships) : null),
    [typeId, relationships],
  );

  // The value a reference cell shows: the stored one, else the rows linked
  // through the field's relationship.
  const shownValue = useCallback(
    (row: EntityRow, field: FieldDefinition): unknown => {
      const stored = row.data[field.name];
      if (stored !== null && stored !== undefined && stored !== "" && !(Array.isArray(stored) && stored.length === 0)) return stored;
      const found = relationshipOf(field);
      const linked = found ? pairs.get(row.row_id)?.get(found.relationship.relationship_id) ?? [] : [];
      if (linked.length === 0) return stored;
      return holdsList(field) ? linked : linked[0];
    },
    [pairs, relationshipOf],
  );

  // After a reference value is saved, its relationship's links follow it.
  const syncLinks = useCallback(
    async (rowId: string, field: FieldDefinition, value: unknown) => {
      const found = relationshipOf(field);
      if (!found) return;
      const id = found.relationship.relationship_id;
      const wanted = referencedRowIds(value, referenced[field.reference_entity_type_id ?? ""] ?? [], field);
      const linked = pairs.get(rowId)?.get(id) ?? [];
      const now = await syncReferenceLinks(rowId, found, linked, wanted);
      setPairs((current) => {
        const next = new Map(current);
        next.set(rowId, new Map(next.get(rowId) ?? []).set(id, now));
        return next;
      });
    },
    [relationshipOf, referenced, pairs],
  );

  return { relationships, labelOf, shownValue, syncLinks, reload: load };
}
