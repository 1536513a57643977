// The per-cell metadata a row keeps beside its values: who set a value,
// how confident they were, and the formula of a computed one.
import { api } from "../api/client";
import type { EntityRow } from "./entity_model";

export interface CellMetadata {
  source?: string;
  confidence?: number | null;
  updated_at?: string;
  updated_by?: string;
  _formula?: string;
}

export function metadataOf(row: EntityRow, field: string): CellMetadata | null {
  const stored = row.field_metadata?.[field];
  return typeof stored === "object" && stored !== null && !Array.isArray(stored) ? (stored as CellMetadata) : null;
}

function confidencePercent(metadata: CellMetadata): number | null {
  return typeof metadata.confidence === "number" && Number.isFinite(metadata.confidence) ? Math.round(metadata.confidence * 100) : null;
}

// The badge's text: "fx" for a computed value, a marker for an agent's, and
// the confidence except on computed values.
export function badgeText(metadata: CellMetadata): string {
  if (metadata.source === "computed") return "fx";
  const percent = confidencePercent(metadata);
  const parts = [metadata.source === "agent" ? "🤖" : "", percent === null ? "" : `${percent}%`];
  return parts.filter(Boolean).join(" ");
}

export function badgeTitle(metadata: CellMetadata): string {
  const computed = metadata.source === "computed";
  const parts = [computed ? "Set by Formula" : metadata.source === "agent" ? "Set by Agent" : "Set by Human"];
  if (computed && metadata._formula) parts.push(`= ${metadata._formula}`);
  const percent = confidencePercent(metadata);
  if (percent !== null && !computed) parts.push(`Confidence: ${percent}%`);
  if (metadata.updated_at && !computed) {
    const date = new Date(metadata.updated_at);
    parts.push(`on ${Number.isNaN(date.getTime()) ? metadata.updated_at : date.toLocaleDateString()}`);
  }
  return parts.join(" · ");
}

// The dialog's starting value in percent: the stored one, else 50.
export function startingConfidence(metadata: CellMetadata | null): number {
  const percent = metadata ? confidencePercent(metadata) : null;
  return percent ?? 50;
}

// What the dialog sends: a percent clamped to 0..100 as a fraction, or null to clear.
export function confidenceToSend(percent: number | null): number | null {
  if (percent === null || !Number.isFinite(percent)) return null;
  return Math.min(100, Math.max(0, percent)) / 100;
}

export const confidenceApi = {
  set: (rowId: string, field: string, confidence: number | null, connectionId?: string) =>
    api.patch<EntityRow>(`/orchestration/rows/${encodeURIComponent(rowId)}/field-confidence`, { field, confidence }, { connectionId }),
};
