import { describe, expect, it } from "vitest";
import type { EntityRow, EntityType } from "./entity_model";
import { entityRowPrompt, entityTypePrompt } from "./mcp_prompts";
import { ordinal, parseRecurrence, recurrenceSummary, serialiseRecurrence } from "./recurrence";

const type = (overrides: Partial<EntityType> = {}): EntityType => ({
  entity_type_id: "T1",
  name: "Task",
  field_definitions: [
    { name: "title", field_type: "text" },
    { name: "uid", field_type: "uid", default_column: "uid" },
    { name: "code", field_type: "text", auto_id: true },
  ],
  ...overrides,
});
const row: EntityRow = { row_id: "R1", entity_type_id: "T1", data: { title: "Ship", code: "X-1", uid: "u" }, created_at: "", updated_at: "" };

describe("MCP prompts", () => {
  it("lists the user fields of a type, or keeps the empty line without any", () => {
    expect(entityTypePrompt(type()).split("\n").slice(1, 4)).toEqual(["Entity type ID: T1", "Fields: title, code", ""]);
    const bare = entityTypePrompt(type({ field_definitions: [{ name: "uid", field_type: "uid", default_column: "uid" }] }));
    expect(bare.split("\n")).toEqual([
      'Use the Morvex MCP server to access the "Task" entity type.',
      "Entity type ID: T1",
      "",
      "Call `list_entity_rows` with this entity_type_id to retrieve all rows.",
      "To search, call `search_rows` with the entity_type_id, a field name, and a query string.",
    ]);
  });

  it("writes a row's non-automatic values and fills a type's own template", () => {
    expect(entityRowPrompt(type(), row)).toContain("Current field values:\n  - title: Ship\n\n");
    const templated = type({ mcp_prompt_row_template: "{{entity_name}}/{{row_id}}/{{unknown}}\n{{field_values}}" });
    expect(entityRowPrompt(templated, row)).toBe("Task/R1/\n  - title: Ship");
  });
});

describe("recurrence rules", () => {
  it.each([
    ["FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "Weekdays (Mon–Fri)"],
    ["FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH", "Every 2 weeks on Mon, Thu"],
    ["FREQ=MONTHLY;BYMONTHDAY=1,12,23", "Monthly on the 1st, 12th, 23rd"],
    ["FREQ=DAILY;INTERVAL=2", "Every 2 days"],
    ["FREQ=YEARLY", "Every year"],
    ["nonsense", "Every day"],
  ])("%s reads as %s", (rule, summary) => {
    expect(recurrenceSummary(rule)).toBe(summary);
  });

  it("writes INTERVAL only above 1 and keeps count and end", () => {
    expect(serialiseRecurrence(parseRecurrence("FREQ=WEEKLY;INTERVAL=1;COUNT=3;BYDAY=MO"))).toBe("FREQ=WEEKLY;BYDAY=MO;COUNT=3");
    expect([11, 12, 13, 21, 22, 101].map(ordinal)).toEqual(["11th", "12th", "13th", "21st", "22nd", "101st"]);
  });
});
