// The full-text tab's pure parts: the address form of a search, result
// keys, highlighting and the conversation address of a selection.

export interface FulltextQuery {
  q: string;
  entityTypeIds: string[];
  groupIds: string[];
}

const ids = (text: string | null): string[] => (text ? text.split(",").filter(Boolean) : []);

export function readQuery(params: URLSearchParams): FulltextQuery {
  return { q: params.get("q") ?? "", entityTypeIds: ids(params.get("et")), groupIds: ids(params.get("g")) };
}

// The address parameters of a search, keeping other parameters (the tab).
export function writeQuery(params: URLSearchParams, query: FulltextQuery): URLSearchParams {
  const next = new URLSearchParams(params);
  const put = (key: string, value: string) => (value ? next.set(key, value) : next.delete(key));
  put("q", query.q.trim());
  put("et", query.entityTypeIds.join(","));
  put("g", query.groupIds.join(","));
  return next;
}

export interface EntityResult {
  kind: "entity";
  row_id: string;
  entity_type_id: string;
  entity_type_label: string;
  group_name?: string | null;
  title: string;
  matched_field?: string | null;
  matched_field_role?: "display" | "body" | null;
  snippet?: string | null;
  also_matches_in?: string[];
}

export interface FileResult {
  kind: "file";
  absolute_path: string;
  path: string;
  match_count?: number;
  content_scanned?: boolean;
  snippet?: string | null;
}

export type SearchResult = EntityResult | FileResult;

export interface SearchAnswer {
  results: SearchResult[];
  total_count: number;
  has_more: boolean;
  files_examined?: number;
  files_truncated?: boolean;
}

export function resultKey(result: SearchResult): string {
  return result.kind === "entity" ? `e:${result.row_id}` : `f:${result.absolute_path}`;
}

// Appends a further page, dropping results already shown.
export function appendPage(shown: SearchResult[], page: SearchResult[]): SearchResult[] {
  const keys = new Set(shown.map(resultKey));
  return [...shown, ...page.filter((result) => !keys.has(resultKey(result)))];
}

export interface TextPart {
  text: string;
  mark: boolean;
}

// Every case-insensitive occurrence of the whole query, marked. Backend
// marks (<mark>) are dropped first: the text is shown as text.
export function highlightParts(text: string, query: string): TextPart[] {
  const plain = text.replace(/<\/?mark>/g, "");
  const needle = query.trim().toLowerCase();
  if (!needle) return [{ text: plain, mark: false }];
  const lower = plain.toLowerCase();
  const parts: TextPart[] = [];
  let from = 0;
  for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + needle.length)) {
    if (at > from) parts.push({ text: plain.slice(from, at), mark: false });
    parts.push({ text: plain.slice(at, at + needle.length), mark: true });
    from = at + needle.length;
  }
  if (from < plain.length) parts.push({ text: plain.slice(from), mark: false });
  return parts;
}

export function conversationAddress(selected: EntityResult[]): string {
  const typeIds = [...new Set(selected.map((result) => result.entity_type_id))];
  const rowIds = selected.map((result) => result.row_id);
  return `/agent/new?input_entity_type_ids=${typeIds.join(",")}&input_row_ids=${rowIds.join(",")}`;
}

// Choosing groups keeps only the chosen types that belong to them.
export function typesWithinGroups(
  typeIds: string[],
  groupIds: string[],
  groupOf: (typeId: string) => string | null | undefined,
): string[] {
  if (groupIds.length === 0) return typeIds;
  return typeIds.filter((id) => {
    const group = groupOf(id);
    return !!group && groupIds.includes(group);
  });
}

// Turning a scope chip off is refused when it is the last one on.
export function toggleScope(scope: ("entities" | "files")[], chip: "entities" | "files"): ("entities" | "files")[] {
  if (scope.includes(chip)) return scope.length > 1 ? scope.filter((item) => item !== chip) : scope;
  return [...scope, chip];
}
