// Reference fields: the labels their values show as, the options of the
// picker, and the row links that follow a saved value.
import { api } from "../api/client";
import type { EntityRow, FieldDefinition } from "./entity_model";

export interface Relationship {
  relationship_id: string;
  name: string;
  source_entity_type_id: string;
  target_entity_type_id: string;
  relationship_type: string;
  foreign_key_field?: string | null;
}

export interface LinkPair {
  row_id: string;
  relationship_id: string;
  linked_row_id: string;
}

export function holdsList(field: FieldDefinition): boolean {
  return field.reference_cardinality === "one_to_many" || field.reference_cardinality === "many_to_many";
}

// The referenced values of a stored value, as texts.
export function referenceValues(value: unknown): string[] {
  const items = Array.isArray(value) ? value : value === null || value === undefined || value === "" ? [] : [value];
  return items.filter((item) => typeof item === "string" || typeof item === "number").map(String);
}

// A referenced row's label: its display field, else its first non-empty
// text, else a shortened id.
export function referencedRowLabel(row: EntityRow, displayField?: string): string {
  const shown = displayField ? row.data[displayField] : undefined;
  if ((typeof shown === "string" && shown !== "") || typeof shown === "number") return String(shown);
  for (const value of Object.values(row.data)) if (typeof value === "string" && value.trim() !== "") return value;
  return `${row.row_id.slice(0, 8)}...`;
}

// The value a picked row gives the field: its target field when one is named.
export function pickedValue(row: EntityRow, field: FieldDefinition): string {
  const target = field.reference_target_field;
  const value = target ? row.data[target] : undefined;
  return target && (typeof value === "string" || typeof value === "number") ? String(value) : row.row_id;
}

// Labels by row id and, where the field names a target field, by that value.
export function labelMap(rows: EntityRow[], field: FieldDefinition): Map<string, string> {
  const labels = new Map<string, string>();
  for (const row of rows) {
    const label = referencedRowLabel(row, field.reference_display_field);
    labels.set(row.row_id, label);
    if (field.reference_target_field) labels.set(pickedValue(row, field), label);
  }
  return labels;
}

// The rows a value names, for the links: by id or by target-field value.
export function referencedRowIds(value: unknown, rows: EntityRow[], field: FieldDefinition): string[] {
  const ids: string[] = [];
  for (const each of referenceValues(value)) {
    const row = rows.find((candidate) => candidate.row_id === each || pickedValue(candidate, field) === each);
    if (row && !ids.includes(row.row_id)) ids.push(row.row_id);
  }
  return ids;
}

// A single reference is replaced; a list toggles membership.
export function toggledValue(current: unknown, picked: string, isList: boolean): unknown {
  if (!isList) return picked;
  const values = referenceValues(current);
  return values.includes(picked) ? values.filter((value) => value !== picked) : [...values, picked];
}

export interface FieldRelationship {
  relationship: Relationship;
  // This row is the target side of the relationship.
  isTarget: boolean;
}

// The relationship a reference field's links belong to: one from this type
// named like the field, else one from this type to the referenced type,
// else one from the referenced type to this type.
export function relationshipForField(field: FieldDefinition, typeId: string, relationships: Relationship[]): FieldRelationship | null {
  const referenced = field.reference_entity_type_id;
  const named = relationships.find((each) => each.source_entity_type_id === typeId && each.name === field.name);
  if (named) return { relationship: named, isTarget: false };
  const outgoing = relationships.find((each) => each.source_entity_type_id === typeId && each.target_entity_type_id === referenced);
  if (outgoing) return { relationship: outgoing, isTarget: false };
  const incoming = relationships.find((each) => each.source_entity_type_id === referenced && each.target_entity_type_id === typeId);
  return incoming ? { relationship: incoming, isTarget: true } : null;
}

export function linkChanges(linked: string[], wanted: string[]): { add: string[]; remove: string[] } {
  return { add: wanted.filter((id) => !linked.includes(id)), remove: linked.filter((id) => !wanted.includes(id)) };
}

// row id → relationship id → linked row ids
export type LinkPairsMap = Map<string, Map<string, string[]>>;

export function linkPairsMap(pairs: LinkPair[]): LinkPairsMap {
  const map: LinkPairsMap = new Map();
  for (const pair of pairs) {
    const byRelationship = map.get(pair.row_id) ?? new Map<string, string[]>();
    byRelationship.set(pair.relationship_id, [...(byRelationship.get(pair.relationship_id) ?? []), pair.linked_row_id]);
    map.set(pair.row_id, byRelationship);
  }
  return map;
}

const RELATIONSHIPS = "/orchestration/relationships";
const TYPES = "/orchestration/entity-types";

export const relationshipApi = {
  forType: async (typeId: string) =>
    (await api.get<{ data: Relationship[] }>(`${TYPES}/${encodeURIComponent(typeId)}/relationships`)).data ?? [],
  linkPairs: async (typeId: string) =>
    (await api.get<{ data: LinkPair[] }>(`${TYPES}/${encodeURIComponent(typeId)}/row-link-pairs`)).data ?? [],
  linkedRows: async (relationshipId: string, rowId: string) =>
    (await api.get<{ data: EntityRow[] }>(`${RELATIONSHIPS}/${encodeURIComponent(relationshipId)}/links/${encodeURIComponent(rowId)}`)).data ?? [],
  link: (relationshipId: string, sourceRowId: string, targetRowId: string) =>
    api.post<unknown>(`${RELATIONSHIPS}/${encodeURIComponent(relationshipId)}/links`, { source_row_id: sourceRowId, target_row_id: targetRowId }),
  unlink: (relationshipId: string, sourceRowId: string, targetRowId: string) =>
    api.delete<void>(
      `${RELATIONSHIPS}/${encodeURIComponent(relationshipId)}/links/${encodeURIComponent(sourceRowId)}/${encodeURIComponent(targetRowId)}`,
    ),
};

// Brings the links of one row's reference field in line with its new value;
// answers the linked ids now stored.
export async function syncReferenceLinks(
  rowId: string,
  found: FieldRelationship,
  linked: string[],
  wanted: string[],
): Promise<string[]> {
  const { add, remove } = linkChanges(linked, wanted);
  const id = found.relationship.relationship_id;
  const ends = (other: string): [string, string] => (found.isTarget ? [other, rowId] : [rowId, other]);
  await Promise.all([
    ...add.map((other) => relationshipApi.link(id, ...ends(other))),
    ...remove.map((other) => relationshipApi.unlink(id, ...ends(other))),
  ]);
  return wanted;
}
