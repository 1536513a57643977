// The agent settings, model settings and review pages in Debian's Chromium
// against the real backend: a provider key shows only as its hint after a
// reload, a tool preset is created, edited and deleted (after asking), and
// rows the agent proposed in a scripted turn reach the entity table only
// when approved on the review page.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { dirname, resolve } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { startMorvex, callApi } from "./morvex_process.mjs";

const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const EXECUTABLE = resolve(process.env.MORVEX_EXECUTABLE ?? "../build/desktop/morvex");
const FAKE_PROVIDER = process.env.FAKE_PROVIDER_SERVER ?? resolve(dirname(EXECUTABLE), "../tests/fake_provider_server");

let morvex;
let browser;
let fakeProvider;
let fakeBase;

const call = (method, path, body) => callApi(morvex.origin, method, path, body);

// The fake model server prints its address on its first line.
function startFakeProvider() {
  const child = spawn(FAKE_PROVIDER, ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((done, fail) => {
    child.once("error", fail);
    createInterface({ input: child.stdout }).once("line", (line) => {
      const match = /(http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (match) done({ child, base: match[1] });
      else fail(new Error(`unexpected first line from the fake provider: ${line}`));
    });
  });
}

async function fake(method, path, body) {
  const response = await fetch(`${fakeBase}${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(response.ok, `${method} ${path}: ${response.status}`);
}

before(async () => {
  morvex = await startMorvex();
  ({ child: fakeProvider, base: fakeBase } = await startFakeProvider());
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: process.getuid?.() === 0 ? ["--no-sandbox"] : [],
  });
});

after(async () => {
  await browser?.close();
  fakeProvider?.kill("SIGTERM");
  await morvex?.stop();
});

async function openPage() {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  return { page, errors };
}

describe("the model settings", () => {
  it("show a stored key only as its hint, also after a reload", async () => {
    const secret = "sk-ant-api03-e2e-very-secret-key-0123456789";
    const { page, errors } = await openPage();
    await page.goto(`${morvex.origin}/settings?tab=models`);
    await page.getByRole("tab", { name: "Provider Keys" }).click();
    const keys = page.locator("section#api-keys");
    await keys.getByText("No API keys configured.").waitFor();
    await keys.getByLabel("Key provider").selectOption("claude");
    await keys.getByLabel("API key").fill(secret);
    assert.equal(await keys.getByLabel("API key").getAttribute("type"), "password");
    await keys.getByRole("button", { name: "Add Key" }).click();
    await keys.getByRole("list", { name: "Stored keys" }).getByText("Claude (Anthropic)").waitFor();
    assert.equal(await keys.getByLabel("API key").inputValue(), "", "the field is cleared once the key is stored");

    await page.reload();
    await page.getByRole("tab", { name: "Provider Keys" }).click();
    const stored = page.locator("section#api-keys").getByRole("list", { name: "Stored keys" });
    await stored.waitFor();
    const hint = (await call("GET", "/settings/llm")).keys.find((key) => key.provider === "claude").key_hint;
    assert.ok(hint && !hint.includes(secret), `the backend answers a hint only: ${hint}`);
    assert.ok((await stored.innerText()).includes(hint));
    assert.ok(!(await page.content()).includes(secret), "the whole key appears nowhere on the page");
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the cloud model registry", () => {
  it("fills the editor from pasted JSON, saves the model and activates it with the stored key", async () => {
    const { page, errors } = await openPage();
    await page.goto(`${morvex.origin}/settings?tab=models`);
    await page.getByRole("tab", { name: "Cloud Models" }).click();
    const models = page.locator("section#cloud-models");
    await models.getByRole("button", { name: "+ Add model" }).click();
    const editor = models.getByRole("region", { name: "Model editor" });
    await editor.getByLabel("JSON").fill("{ not json");
    await editor.getByText("Invalid JSON — form not updated").waitFor();
    await editor.getByLabel("JSON").fill(
      JSON.stringify({
        provider: "anthropic",
        model_id: "claude-e2e",
        display_name: "Claude E2E",
        context_window: 200000,
        cost: { input: 3, output: 15 },
      }),
    );
    assert.equal(await editor.getByLabel("Cost Input (µ$/1M)").inputValue(), "3000000");
    assert.equal(await editor.getByRole("combobox").inputValue(), "anthropic");
    await editor.getByRole("button", { name: "Save" }).click();
    const row = models.getByRole("listitem").filter({ hasText: "Claude E2E" });
    await row.getByText("200K ctx · $3.0000/M in · $15.0000/M out").waitFor();

    // The key stored above is Claude's, which an anthropic model needs.
    await row.getByRole("button", { name: "Activate" }).click();
    await row.getByText("Active", { exact: true }).waitFor();
    await page.getByRole("tab", { name: "Active Model" }).click();
    await page.locator("section#active-model").getByText("Cloud · Anthropic · claude-e2e").waitFor();
    const settings = await call("GET", "/settings/llm");
    const saved = (await call("GET", "/settings/models")).find((model) => model.model_id === "claude-e2e");
    assert.equal(settings.active_cloud_model_id, saved.id);
    assert.equal(settings.active_provider, "claude");
    assert.equal(settings.use_local, false);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the agent settings tab", () => {
  it("refuses an out-of-range loop limit, saves a valid one, and edits the tool list in custom mode", async () => {
    const { page, errors } = await openPage();
    await page.goto(`${morvex.origin}/settings?tab=agent`);
    await page.getByRole("tab", { name: "Loop Limits" }).click();
    const limits = page.locator("section#loop-limits");
    const repeatCap = limits.getByLabel("Cloud · Manual Repeat-call cap");
    await repeatCap.fill("0");
    await limits.getByRole("button", { name: "Save loop limits" }).click();
    await limits
      .getByText("Cloud · Manual — Repeat-call cap must be between 2 and 50 (leave blank for default)")
      .waitFor();
    const before = (await call("GET", "/settings/agent-defaults")).loop_limits;
    const manual = (rows) => rows.find((row) => row.model_kind !== "local" && row.conversation_class === "manual");
    assert.equal(manual(before).max_same_tool_same_input, null, "nothing was sent");

    await repeatCap.fill("7");
    await limits.getByRole("button", { name: "Save loop limits" }).click();
    await limits.getByText("Saved").waitFor();
    assert.equal(manual((await call("GET", "/settings/agent-defaults")).loop_limits).max_same_tool_same_input, 7);

    await page.getByRole("tab", { name: "Agent Scope" }).click();
    await page.getByRole("group", { name: "Scope preset" }).getByRole("button", { name: "Custom" }).click();
    await page.getByRole("tab", { name: "Tools" }).click();
    const tools = page.locator("section#tools");
    const total = (await call("GET", "/agent/tools/catalog")).length;
    await tools.getByText(`${total}/${total} enabled`).waitFor();
    const first = tools.getByRole("checkbox").first();
    // The box follows the stored list, so it changes only once the save is back.
    await first.click();
    await tools.getByText(`${total - 1}/${total} enabled`).waitFor();
    assert.equal((await call("GET", "/settings/agent-defaults")).default_enabled_tools.length, total - 1);
    // Turning the last tool back on stores "every tool", not the full list.
    await first.click();
    await tools.getByText(`${total}/${total} enabled`).waitFor();
    assert.equal((await call("GET", "/settings/agent-defaults")).default_enabled_tools, null);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the tool presets page", () => {
  it("creates, edits and, after asking, deletes a preset", async () => {
    const { page, errors } = await openPage();
    await page.goto(`${morvex.origin}/settings/tool-presets`);
    await page.getByRole("heading", { name: "Tool Presets" }).waitFor();
    assert.equal(await page.title(), "Tool Presets — Settings — Morvex");
    await page.getByText('No presets yet. Click "+ New preset" to create one.').waitFor();

    await page.getByRole("button", { name: "+ New preset" }).click();
    let editor = page.getByRole("dialog", { name: "New preset" });
    await editor.getByLabel("Name").fill("  Readers  ");
    const categories = (dialog) => dialog.locator("fieldset", { hasText: "Categories" }).getByRole("checkbox");
    await categories(editor).first().check();
    await editor.getByRole("button", { name: "Save" }).click();
    const list = page.getByRole("list", { name: "Presets" });
    await list.getByText("Readers", { exact: true }).waitFor();
    let stored = (await call("GET", "/agent/tool-presets")).presets;
    assert.equal(stored.length, 1);
    assert.equal(stored[0].name, "Readers", "the name is saved trimmed");
    assert.equal(stored[0].included_categories.length, 1);
    assert.match(await list.innerText(), /1 category · 0 inclusions · 0 exclusions · Resolved: \d+ tools?/);

    await list.getByRole("button", { name: "Edit" }).click();
    editor = page.getByRole("dialog", { name: "Edit preset" });
    assert.equal(await editor.getByLabel("Name").inputValue(), "Readers");
    assert.ok(await categories(editor).first().isChecked(), "the editor opens on the stored preset");
    await editor.getByLabel("Name").fill("Careful readers");
    await editor.getByRole("button", { name: "Save" }).click();
    await list.getByText("Careful readers", { exact: true }).waitFor();
    stored = (await call("GET", "/agent/tool-presets")).presets;
    assert.deepEqual(stored.map((preset) => preset.name), ["Careful readers"]);

    await list.getByRole("button", { name: "Delete" }).click();
    await list.getByRole("button", { name: "Cancel" }).click();
    assert.equal((await call("GET", "/agent/tool-presets")).presets.length, 1, "cancelling keeps the preset");
    await list.getByRole("button", { name: "Delete" }).click();
    assert.equal((await call("GET", "/agent/tool-presets")).presets.length, 1, "one click only asks");
    await list.getByRole("button", { name: "Confirm delete" }).click();
    await page.getByText('No presets yet. Click "+ New preset" to create one.').waitFor();
    assert.deepEqual((await call("GET", "/agent/tool-presets")).presets, []);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the review page", () => {
  // One agent turn in which the model proposes a row of `typeId`.
  async function proposeRow(typeId, title, callId) {
    await fake("DELETE", "/_fake/replies");
    await fake("POST", "/_fake/replies", {
      pieces: [
        { text: "Adding it." },
        { tool_call: { id: callId, name: "create_row", arguments: { entity_type_id: typeId, data: { title } } } },
      ],
    });
    const conversation = await call("POST", "/agent/conversations", { output_entity_type_id: typeId });
    const response = await fetch(`${morvex.origin}/api/agent/conversations/${conversation.session_id}/message`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ message: `Add a task called ${title}.` }),
    });
    const stream = await response.text();
    assert.ok(response.ok, `message: ${response.status} ${stream}`);
  }

  it("applies an approved proposal to the entity table and drops a rejected one", async () => {
    await call("PATCH", "/settings/llm", {
      provider: "custom",
      api_key: "fake-key",
      base_url: `${fakeBase}/v1`,
      model: "fake-model",
      active_provider: "custom",
      // A registry model chosen earlier would take the turn elsewhere.
      active_cloud_model_id: null,
    });
    const type = await call("POST", "/orchestration/entity-types", {
      name: "Chore",
      field_definitions: [{ name: "title", field_type: "text", required: false }],
    });
    const typeId = type.entity_type_id;
    await proposeRow(typeId, "Water the plants", "toolu_keep");
    await proposeRow(typeId, "Feed the dragon", "toolu_drop");
    const queued = (await call("GET", "/orchestration/pending-changes?status=pending")).data;
    assert.deepEqual(queued.map((change) => change.proposed_values.title).sort(), ["Feed the dragon", "Water the plants"]);

    const { page, errors } = await openPage();
    await page.goto(`${morvex.origin}/review`);
    assert.equal(await page.title(), "Review queue · Orchestration — Morvex");
    await page.getByText("2 changes awaiting review").waitFor();
    const card = (title) => page.getByRole("listitem", { name: `Create "${title}"` });
    await card("Water the plants").getByRole("button", { name: "Approve" }).click();
    await card("Water the plants").waitFor({ state: "detached" });
    await card("Feed the dragon").getByRole("button", { name: "Reject" }).click();
    await page.getByText("No pending entity changes to review").waitFor();

    await page.getByRole("group", { name: "Status" }).getByRole("button", { name: "All" }).click();
    await card("Water the plants").getByText("approved").waitFor();
    await card("Feed the dragon").getByText("rejected").waitFor();

    // A tab whose backend fails shows the backend's own message.
    const answer = await fetch(`${morvex.origin}/api/filesystem/pending-changes?status=pending`);
    if (!answer.ok) {
      const { message } = (await answer.json()).error;
      await page.getByRole("tablist", { name: "Review tabs" }).getByRole("tab", { name: "Files" }).click();
      await page.getByRole("region", { name: "Pending filesystem changes" }).getByText(message).waitFor();
    }

    await page.goto(`${morvex.origin}/entities/${typeId}`);
    const table = page.getByRole("region", { name: "Rows" });
    await table.getByText("Water the plants").waitFor();
    assert.equal(await table.getByText("Feed the dragon").count(), 0);
    const rows = (await call("GET", `/orchestration/entity-types/${typeId}/rows`)).data;
    assert.deepEqual(rows.map((row) => row.data.title), ["Water the plants"]);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
