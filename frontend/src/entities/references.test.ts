import { afterEach, describe, expect, it, vi } from "vitest";
import type { EntityRow, FieldDefinition } from "./entity_model";
import {
  type Relationship,
  labelMap,
  linkChanges,
  linkPairsMap,
  referencedRowIds,
  relationshipForField,
  syncReferenceLinks,
  toggledValue,
} from "./references";

const row = (id: string, data: Record<string, unknown>): EntityRow => ({ row_id: id, entity_type_id: "people", data, created_at: "", updated_at: "" });
const people = [
  row("11111111-aaaa", { code: "P-1", nick: "", name: "Ada" }),
  row("22222222-bbbb", { code: "P-2", nick: "Bo", name: "Bob" }),
  row("33333333-cccc", { age: 4 }),
];
const owner: FieldDefinition = { name: "owner", field_type: "text", reference_entity_type_id: "people", reference_display_field: "nick" };

describe("reference labels", () => {
  it("shows the display field, else the first non-empty text, else a shortened id", () => {
    const labels = labelMap(people, owner);
    expect(labels.get("22222222-bbbb")).toBe("Bo");
    expect(labels.get("11111111-aaaa")).toBe("P-1");
    expect(labels.get("33333333-cccc")).toBe("33333333...");
  });

  it("also labels a row under its target field's value, and maps such values back to rows", () => {
    const byCode = { ...owner, reference_target_field: "code" };
    expect(labelMap(people, byCode).get("P-2")).toBe("Bo");
    expect(referencedRowIds(["P-2", "11111111-aaaa", "P-9", "P-2"], people, byCode)).toEqual(["22222222-bbbb", "11111111-aaaa"]);
  });
});

describe("picking references", () => {
  it("replaces a single reference and toggles list members", () => {
    expect(toggledValue("a", "b", false)).toBe("b");
    expect(toggledValue(["a"], "b", true)).toEqual(["a", "b"]);
    expect(toggledValue(["a", "b"], "a", true)).toEqual(["b"]);
    expect(toggledValue(null, "a", true)).toEqual(["a"]);
  });
});

describe("the relationship of a reference field", () => {
  const rel = (id: string, name: string, source: string, target: string): Relationship => ({
    relationship_id: id,
    name,
    source_entity_type_id: source,
    target_entity_type_id: target,
    relationship_type: "many_to_many",
  });

  it("prefers one named like the field, then one to the referenced type, then one from it (this row as target)", () => {
    const named = rel("n", "owner", "tasks", "teams");
    const outgoing = rel("o", "assignee", "tasks", "people");
    const incoming = rel("i", "works_on", "people", "tasks");
    expect(relationshipForField(owner, "tasks", [incoming, outgoing, named])).toEqual({ relationship: named, isTarget: false });
    expect(relationshipForField(owner, "tasks", [incoming, outgoing])).toEqual({ relationship: outgoing, isTarget: false });
    expect(relationshipForField(owner, "tasks", [incoming])).toEqual({ relationship: incoming, isTarget: true });
    expect(relationshipForField(owner, "tasks", [rel("x", "other", "teams", "tasks")])).toBeNull();
  });

  it("groups link pairs by row and relationship", () => {
    const map = linkPairsMap([
      { row_id: "r", relationship_id: "a", linked_row_id: "1" },
      { row_id: "r", relationship_id: "a", linked_row_id: "2" },
      { row_id: "r", relationship_id: "b", linked_row_id: "3" },
    ]);
    expect(map.get("r")?.get("a")).toEqual(["1", "2"]);
    expect(map.get("r")?.get("b")).toEqual(["3"]);
  });
});

describe("links following a saved reference", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("adds the missing links and removes the surplus ones, oriented by this row's side", async () => {
    expect(linkChanges(["1", "2"], ["2", "3"])).toEqual({ add: ["3"], remove: ["1"] });
    const calls: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        calls.push(`${init.method} ${url.replace(/^.*\/api/, "")} ${init.body ?? ""}`);
        return new Response(init.method === "DELETE" ? null : "{}", { status: init.method === "DELETE" ? 204 : 200 });
      }),
    );
    const incoming = { relationship_id: "rel", name: "works_on", source_entity_type_id: "people", target_entity_type_id: "tasks", relationship_type: "many_to_many" };
    await syncReferenceLinks("me", { relationship: incoming, isTarget: true }, ["1", "2"], ["2", "3"]);
    expect(calls.sort()).toEqual([
      "DELETE /orchestration/relationships/rel/links/1/me ",
      'POST /orchestration/relationships/rel/links {"source_row_id":"3","target_row_id":"me"}',
    ]);
  });
});
