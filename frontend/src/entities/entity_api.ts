// The entity type, row and field calls of the entity pages.
import { api } from "../api/client";
import type { EntityRow, EntityType, FieldDefinition } from "./entity_model";

const TYPES = "/orchestration/entity-types";
const ROWS = "/orchestration/rows";

export const entityApi = {
  getType: (typeId: string, connectionId?: string) =>
    api.get<EntityType>(`${TYPES}/${encodeURIComponent(typeId)}`, { connectionId }),
  listRows: async (typeId: string, connectionId?: string) =>
    (await api.get<{ data: EntityRow[] }>(`${TYPES}/${encodeURIComponent(typeId)}/rows`, { connectionId })).data ?? [],
  getRow: (rowId: string, connectionId?: string) => api.get<EntityRow>(`${ROWS}/${encodeURIComponent(rowId)}`, { connectionId }),
  createRow: (typeId: string, data: Record<string, unknown>, connectionId?: string) =>
    api.post<EntityRow>(`${TYPES}/${encodeURIComponent(typeId)}/rows`, { data }, { connectionId }),
  // The row's updated_at goes along as its version: the backend answers 409
  // when someone else saved the row in between.
  updateRow: (row: EntityRow, data: Record<string, unknown>, connectionId?: string) =>
    api.patch<EntityRow>(
      `${ROWS}/${encodeURIComponent(row.row_id)}`,
      { data, expected_updated_at: row.updated_at },
      { connectionId },
    ),
  updateRowDocument: (row: EntityRow, document: string, data: Record<string, unknown> | null, connectionId?: string) =>
    api.patch<EntityRow>(
      `${ROWS}/${encodeURIComponent(row.row_id)}`,
      { document, ...(data ? { data } : {}), expected_updated_at: row.updated_at },
      { connectionId },
    ),
  deleteRow: (rowId: string, connectionId?: string) => api.delete<void>(`${ROWS}/${encodeURIComponent(rowId)}`, { connectionId }),
  renameField: (typeId: string, oldName: string, newName: string, connectionId?: string) =>
    api.post<EntityType>(
      `${TYPES}/${encodeURIComponent(typeId)}/rename-field`,
      { old_name: oldName, new_name: newName },
      { connectionId },
    ),
  updateFields: (typeId: string, fields: FieldDefinition[], connectionId?: string) =>
    api.patch<EntityType>(`${TYPES}/${encodeURIComponent(typeId)}`, { field_definitions: fields }, { connectionId }),
};
