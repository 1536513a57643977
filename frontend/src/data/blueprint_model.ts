// Blueprints as the backend sends them, and the texts the pages derive.

export interface ManifestField {
  name: string;
  field_type: string;
  required?: boolean;
  options?: string[];
  reference_entity_type_ref?: string | null;
  validation?: { min?: number; max?: number } | null;
}

export interface Manifest {
  name?: string;
  version?: string;
  entity_types?: { ref: string; name: string; description?: string | null; field_definitions?: ManifestField[] }[];
  relationships?: { name: string; source_ref: string; target_ref: string; relationship_type: string }[];
  saved_views?: { name: string; entity_type_ref: string; is_default?: boolean; config?: { viewMode?: string; groupBy?: string } }[];
  templates?: { name: string; description?: string | null; input_entity_type_refs?: string[]; output_entity_type_ref?: string | null }[];
}

export interface Blueprint {
  blueprint_id: string;
  name: string;
  description?: string | null;
  icon?: string | null;
  category?: string | null;
  version: string;
  is_system: boolean;
  manifest: Manifest;
}

export function categoryLabel(category: string): string {
  return category
    .split("-")
    .map((word) => (word ? word[0].toUpperCase() + word.slice(1) : word))
    .join(" ");
}

export function categoriesOf(blueprints: Blueprint[]): string[] {
  return [...new Set(blueprints.map((blueprint) => blueprint.category).filter((c): c is string => !!c))].sort();
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

// The "Will create:" lines of the apply dialog.
export function applySummary(manifest: Manifest): string[] {
  const types = manifest.entity_types ?? [];
  const lines = [`${plural(types.length, "entity type")}: ${types.map((type) => type.name).join(", ")}`];
  const views = manifest.saved_views?.length ?? 0;
  const templates = manifest.templates?.length ?? 0;
  if (views > 0) lines.push(plural(views, "saved view"));
  if (templates > 0) lines.push(plural(templates, "template"));
  return lines;
}

export function prefixPreview(prefix: string, manifest: Manifest): string | null {
  if (!prefix) return null;
  return `"${prefix} ${manifest.entity_types?.[0]?.name ?? "Task"}"`;
}

export function fieldDetails(field: ManifestField): string {
  if (field.options?.length) return field.options.join(", ");
  if (field.reference_entity_type_ref) return `→ ${field.reference_entity_type_ref}`;
  const limits: string[] = [];
  if (field.validation?.min !== undefined && field.validation?.min !== null) limits.push(`min: ${field.validation.min}`);
  if (field.validation?.max !== undefined && field.validation?.max !== null) limits.push(`max: ${field.validation.max}`);
  return limits.join(" ");
}
