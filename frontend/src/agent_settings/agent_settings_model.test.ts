import { describe, expect, it } from "vitest";
import {
  applyModelJson,
  currentPreset,
  dormantReferences,
  formatContext,
  formatCost,
  keyProviderFor,
  localProviderKind,
  modelFormJson,
  loopLimitUpdate,
  loopDraftOf,
  parseNextTurn,
  presetSummary,
  presetTools,
  resolvedToolCount,
  storedToolList,
  toggledTools,
  withoutDormant,
  type CatalogTool,
  type LoopLimitRow,
} from "./agent_settings_model";

const tool = (name: string, tier: string, category = "other"): CatalogTool => ({ name, tier, category, description: "" });

// One tool per tier, plus one of a tier the page does not know.
const CATALOG = [
  tool("read_row", "read", "entity_read"),
  tool("query_rows", "bounded_read", "query"),
  tool("create_row", "reversible_mutation", "entity_write"),
  tool("send_email", "irreversible_side_effect", "integrations"),
  tool("run_shell", "disallowed_by_default", "other"),
  tool("mystery", "something_new", "other"),
];

describe("agent scope presets", () => {
  it.each([
    ["read_only", ["read_row", "query_rows"]],
    ["local_mutations", ["read_row", "query_rows", "create_row"]],
    ["full", ["read_row", "query_rows", "create_row", "send_email"]],
    ["custom", []],
  ] as const)("%s includes the tools up to its highest tier", (preset, names) => {
    expect(presetTools(CATALOG, preset)).toEqual(names);
  });

  it.each([
    ["an exact preset list", ["query_rows", "read_row"], false, "read_only"],
    ["everything (null), which no preset covers here", null, false, "custom"],
    ["a list off every preset", ["read_row", "send_email"], false, "custom"],
    ["a preset list while in custom mode", ["read_row", "query_rows"], true, "custom"],
  ] as const)("names the current preset for %s", (_, enabled, customMode, expected) => {
    expect(currentPreset(CATALOG, enabled as string[] | null, customMode)).toBe(expected);
  });

  it("with only read tools every preset selects all, saves null and shows Read-only", () => {
    const reads = [tool("a", "read"), tool("b", "read")];
    for (const preset of ["read_only", "local_mutations", "full"] as const)
      expect(storedToolList(reads, presetTools(reads, preset))).toBeNull();
    expect(currentPreset(reads, null, false)).toBe("read_only");
    expect(currentPreset([], null, false)).toBe("custom");
  });

  it("toggling saves null once every tool is on, and starts from all tools when null", () => {
    const others = CATALOG.filter((entry) => entry.name !== "mystery").map((entry) => entry.name);
    expect(toggledTools(CATALOG, others, "mystery")).toBeNull();
    expect(toggledTools(CATALOG, null, "mystery")).toEqual(others);
    expect(toggledTools(CATALOG, [], "read_row")).toEqual(["read_row"]);
  });
});

describe("loop limits", () => {
  const rows: LoopLimitRow[] = [
    { model_kind: "cloud", conversation_class: "manual", max_iterations: 40, max_same_tool_same_input: null, stuck_cap: null, max_consecutive_tool_errors: 5 },
    { model_kind: "local", conversation_class: "workflow", max_iterations: null, max_same_tool_same_input: 3, stuck_cap: null, max_consecutive_tool_errors: null },
  ];

  it("sends only changed cells, a cleared cell as null, and nothing for untouched rows", () => {
    const draft = loopDraftOf(rows);
    draft[0].max_iterations = "";
    draft[0].stuck_cap = " 7 ";
    expect(loopLimitUpdate(rows, draft)).toEqual({
      entries: [{ model_kind: "cloud", conversation_class: "manual", max_iterations: null, stuck_cap: 7 }],
    });
    expect(loopLimitUpdate(rows, loopDraftOf(rows))).toEqual({ entries: [] });
  });

  it.each([
    ["0", "max_same_tool_same_input", "Cloud · Manual — Repeat-call cap must be between 2 and 50 (leave blank for default)"],
    ["101", "max_iterations", "Cloud · Manual — Max iterations must be between 1 and 100 (leave blank for default)"],
    ["2.5", "stuck_cap", "Cloud · Manual — Stuck cap must be between 1 and 50 (leave blank for default)"],
  ] as const)("refuses %s in %s and sends nothing", (text, key, error) => {
    const draft = loopDraftOf(rows);
    draft[1].max_iterations = "10"; // a valid change elsewhere must not slip through either
    draft[0][key] = text;
    expect(loopLimitUpdate(rows, draft)).toEqual({ error });
  });

  it.each([
    ["5", 5],
    ["0", 0],
    ["1000", 1000],
    ["1001", null],
    ["-1", null],
    ["abc", null],
    ["", null],
  ])("reads the next-turn count %j as %j", (text, value) => {
    expect(parseNextTurn(text)).toBe(value);
  });
});

describe("tool presets", () => {
  const draft = {
    name: "Outreach",
    included_categories: ["entity_read", "gone_category"],
    also_include: ["send_email", "vanished_tool"],
    also_exclude: ["read_row"],
    mcp_servers: [],
  };

  it("resolves categories, plus forced-on tools that exist, minus forced-off tools", () => {
    expect(resolvedToolCount(CATALOG, draft)).toBe(1); // send_email; read_row is forced off
  });

  it("lists references the catalogue lost, and cleans up only those", () => {
    expect(dormantReferences(CATALOG, draft)).toEqual(["category:gone_category", "also_include:vanished_tool"]);
    const cleaned = withoutDormant(CATALOG, draft);
    expect(cleaned).toMatchObject({ included_categories: ["entity_read"], also_include: ["send_email"], also_exclude: ["read_row"] });
    expect(dormantReferences(CATALOG, cleaned)).toEqual([]);
  });

  it("summarises with singular and plural forms", () => {
    expect(presetSummary({ included_categories: ["a"], also_include_count: 1, also_exclude_count: 0, resolved_tool_count: 1 })).toBe(
      "1 category · 1 inclusion · 0 exclusions · Resolved: 1 tool",
    );
    expect(presetSummary({ included_categories: ["a", "b"], also_include_count: 2, also_exclude_count: 3, resolved_tool_count: 9 })).toBe(
      "2 categories · 2 inclusions · 3 exclusions · Resolved: 9 tools",
    );
  });
});

describe("model settings", () => {
  it.each([
    [1_000_000, "1.0M"],
    [128_000, "128K"],
    [999, "999"],
    [null, "—"],
  ])("shows a context of %j as %s", (tokens, text) => {
    expect(formatContext(tokens)).toBe(text);
  });

  it.each([
    [0, "Free"],
    [1_740_000, "$1.7400/M"],
    [null, "—"],
  ])("shows a cost of %j as %s", (micros, text) => {
    expect(formatCost(micros)).toBe(text);
  });

  it.each([
    ["google", "gemini"],
    ["anthropic", "claude"],
    ["mistral", "mistral"],
  ])("needs a %s model's key under %s", (provider, key) => {
    expect(keyProviderFor(provider)).toBe(key);
  });

  it.each([
    ["http://localhost:11434/v1", "ollama"],
    ["http://127.0.0.1:1234/v1", "lmstudio"],
    ["http://localhost:8080/v1", "custom"],
    ["http://example.com:11434/v1", "custom"],
    ["not a url", "custom"],
  ])("derives the kind of %s as %s", (url, kind) => {
    expect(localProviderKind(url)).toBe(kind);
  });
});

describe("coding project reports", () => {
  it("lists only the roots that got new files, naming each file made", async () => {
    const { createdLines } = await import("./local_sections");
    expect(
      createdLines([
        { root: "/code/a", config_created: true, template_created: true },
        { root: "/code/b", config_created: false, template_created: false },
        { root: "/code/c", config_created: false, template_created: true },
      ]),
    ).toEqual(["Created: project.json, working_doc.json in /code/a/.morvex/", "Created: working_doc.json in /code/c/.morvex/"]);
  });
});

describe("the model editor's JSON", () => {
  const form = {
    provider: "deepseek",
    model_id: "deepseek-v4",
    display_name: "DeepSeek V4",
    context_window: "1000000",
    max_tokens: "not a number",
    thinking_format: "",
    cost_input_per_m: "1740000",
    cost_output_per_m: "",
    cost_cache_read_per_m: "",
    cost_cache_write_per_m: "",
    reasoning: false,
    requires_reasoning_content_on_assistant_messages: false,
  };

  it("writes only the members that parse, costs in dollars", () => {
    expect(JSON.parse(modelFormJson(form))).toEqual({
      provider: "deepseek",
      model_id: "deepseek-v4",
      display_name: "DeepSeek V4",
      context_window: 1000000,
      cost: { input: 1.74 },
    });
  });

  it("reads costs back in millionths, the camel-case thinking format, and a missing reasoning flag as off", () => {
    const next = applyModelJson(
      { ...form, reasoning: true },
      '{"cost": {"input": 1.74, "cache_read": 0.145}, "compat": {"thinkingFormat": "deepseek"}, "max_tokens": null}',
    );
    expect(next).toMatchObject({
      cost_input_per_m: "1740000",
      cost_cache_read_per_m: "145000",
      thinking_format: "deepseek",
      max_tokens: "not a number",
      reasoning: false,
    });
  });

  it.each(["{not json", "[1, 2]", "null"])("leaves the form alone for %s", (text) => {
    expect(applyModelJson(form, text)).toBeNull();
  });

  it("round-trips a form through its JSON", () => {
    const full = { ...form, max_tokens: "384000", cost_output_per_m: "3480000", reasoning: true, thinking_format: "deepseek" };
    expect(applyModelJson(formOfDefaults(), modelFormJson(full))).toEqual({ ...full });
  });
});

function formOfDefaults() {
  return {
    provider: "custom",
    model_id: "",
    display_name: "",
    context_window: "",
    max_tokens: "",
    thinking_format: "",
    cost_input_per_m: "",
    cost_output_per_m: "",
    cost_cache_read_per_m: "",
    cost_cache_write_per_m: "",
    reasoning: false,
    requires_reasoning_content_on_assistant_messages: false,
  };
}

describe("the registry import", () => {
  it.each([
    ["{oops", "Invalid JSON"],
    ['{"models": []}', 'JSON must have a "providers" object.'],
    ['{"providers": {}}', 'JSON must have a "providers" object.'],
    ['{"providers": []}', 'JSON must have a "providers" object.'],
    ["null", 'JSON must have a "providers" object.'],
  ])("refuses %s", async (text, error) => {
    const { parseRegistryImport } = await import("./agent_settings_model");
    expect(parseRegistryImport(text)).toEqual({ error });
  });

  it("passes an object with providers on whole", async () => {
    const { parseRegistryImport } = await import("./agent_settings_model");
    expect(parseRegistryImport('{"providers": {"x": {"models": []}}}')).toEqual({ value: { providers: { x: { models: [] } } } });
  });
});
