// The agent chat in Debian's Chromium against the real backend, whose model
// is the fake provider server speaking the OpenAI-compatible protocol.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { startMorvex } from "./morvex_process.mjs";

const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

let morvex;
let browser;
let fake;
let fakeBase;

function fakeServerPath() {
  if (process.env.FAKE_PROVIDER_SERVER) return resolve(process.env.FAKE_PROVIDER_SERVER);
  const executable = resolve(process.env.MORVEX_EXECUTABLE ?? "../build/desktop/morvex");
  return join(dirname(dirname(executable)), "tests", "fake_provider_server");
}

async function startFakeProvider() {
  const child = spawn(fakeServerPath(), ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const base = await new Promise((done, fail) => {
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`fake provider exited with ${code}`)));
    lines.once("line", (line) => {
      const match = /listening on (http:\/\/\S+)/.exec(line);
      if (match) done(match[1]);
      else fail(new Error(`unexpected first line: ${line}`));
    });
  });
  return { child, base };
}

// Replies the model gives, in order, to the next requests.
async function queueReplies(...replies) {
  const response = await fetch(`${fakeBase}/_fake/replies`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(replies),
  });
  assert.ok(response.ok, `queueing replies: ${response.status}`);
}

async function backend(method, path, body) {
  const response = await fetch(`${morvex.origin}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, text };
}

before(async () => {
  ({ child: fake, base: fakeBase } = await startFakeProvider());
  morvex = await startMorvex();
  const settings = await backend("PATCH", "/api/settings/llm", {
    provider: "custom",
    api_key: "k-test",
    base_url: `${fakeBase}/v1`,
    model: "fake-model",
    active_provider: "custom",
  });
  assert.equal(settings.status, 200, settings.text);
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: process.getuid?.() === 0 ? ["--no-sandbox"] : [],
  });
});

after(async () => {
  await browser?.close();
  await morvex?.stop();
  fake?.kill("SIGTERM");
});

async function openNewChat() {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`${morvex.origin}/agent/new`);
  const chat = page.getByRole("region", { name: "Agent chat" });
  await chat.waitFor();
  // The conversation is created as the page opens.
  await page.waitForURL(/\/agent\/[0-9a-f-]{36}$/);
  const conversationId = /\/agent\/([0-9a-f-]{36})$/.exec(page.url())[1];
  return { page, chat, errors, conversationId };
}

async function send(chat, text) {
  const box = chat.getByRole("textbox", { name: "Message" });
  await box.fill(text);
  await box.press("Enter");
}

describe("the agent chat", () => {
  it("streams a reply token by token and renders it as safe Markdown once finished", async () => {
    const { page, chat, errors } = await openNewChat();
    await queueReplies({
      pieces: [
        { text: "Hello **there** " },
        { text: "<img src=x onerror=alert(1)> ", delay_ms: 900 },
        { text: "world", delay_ms: 900 },
      ],
    });
    await send(chat, "Say hello");

    await chat.locator('[data-role="user"]', { hasText: "Say hello" }).waitFor();
    const reply = chat.locator('[data-role="assistant"]').last();
    // The first piece shows while the rest is still on its way.
    await page.waitForFunction(() => {
      const bubbles = document.querySelectorAll('[data-role="assistant"]');
      const last = bubbles[bubbles.length - 1];
      return last && last.dataset.streaming === "true" && last.textContent.includes("Hello") && !last.textContent.includes("world");
    });
    await chat.getByRole("button", { name: "Stop", exact: true }).waitFor();

    await page.waitForFunction(() => {
      const bubbles = document.querySelectorAll('[data-role="assistant"]');
      const last = bubbles[bubbles.length - 1];
      return last && last.dataset.streaming === "false" && last.textContent.includes("world");
    });
    assert.equal(await reply.locator("strong").textContent(), "there");
    assert.equal(await reply.locator("img").count(), 0, "raw HTML from the model never becomes an element");
    await chat.getByText("This turn produced text only — no tools called, no changes proposed.").waitFor();
    await chat.getByRole("button", { name: "Send" }).waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("shows a two-round turn with its tool step", async () => {
    const { page, chat, errors, conversationId } = await openNewChat();
    await queueReplies(
      {
        pieces: [
          { text: "Let me check the types." },
          { tool_call: { id: "call_types", name: "list_entity_types", arguments: {} } },
        ],
      },
      { pieces: [{ text: "There are no entity types yet." }] },
    );
    await send(chat, "Which entity types exist?");

    const card = chat.locator('[data-tool-call-id="call_types"]');
    await card.waitFor();
    assert.match(await card.textContent(), /list_entity_types/);
    await chat.getByText("There are no entity types yet.").waitFor();
    await page.waitForFunction(() => !document.querySelector('[data-streaming="true"]'));
    const turn = chat.locator(".assistant-turn").last();
    assert.match(await turn.textContent(), /Let me check the types\..*list_entity_types.*There are no entity types yet\./s);
    assert.match(await turn.locator(".turn-summary").textContent(), /1 tool call \(0 mut · 1 read\)/);

    // The result is there to read, and the stored conversation reloads the same way.
    await card.getByRole("button", { name: /list_entity_types/ }).click();
    await card.getByRole("button", { name: "Copy result" }).waitFor();
    assert.notEqual((await card.locator("pre").nth(1).textContent()).trim(), "");
    await page.reload();
    await chat.locator('[data-tool-call-id="call_types"]').waitFor();
    await chat.getByText("There are no entity types yet.").waitFor();
    assert.equal(page.url().endsWith(`/agent/${conversationId}`), true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("stops a turn mid-stream from the composer", async () => {
    const { page, chat, errors, conversationId } = await openNewChat();
    await queueReplies({ pieces: [{ text: "partial answer " }, { text: "never shown", delay_ms: 15000 }] });
    await send(chat, "Take your time");
    await chat.locator('[data-role="assistant"]', { hasText: "partial answer" }).waitFor();

    await chat.getByRole("button", { name: "Stop", exact: true }).click();
    await chat.getByRole("button", { name: "Send" }).waitFor({ timeout: 5000 });
    await page.waitForFunction(() => !document.querySelector('[data-streaming="true"]'));
    // The backend's turn ended too, with the reply so far kept.
    let stream;
    for (let attempt = 0; attempt < 20; attempt++) {
      stream = await backend("GET", `/api/agent/conversations/${conversationId}/stream`);
      if (stream.status === 204) break;
      await new Promise((wake) => setTimeout(wake, 250));
    }
    assert.equal(stream.status, 204, "no turn runs after the stop");
    const stored = JSON.parse((await backend("GET", `/api/agent/conversations/${conversationId}`)).text);
    const texts = JSON.stringify(stored.messages);
    assert.match(texts, /partial answer/);
    assert.doesNotMatch(texts, /never shown/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("delivers a message typed while the turn runs at the agent's next step", async () => {
    const { page, chat, errors } = await openNewChat();
    await queueReplies(
      { pieces: [{ text: "Looking around." }, { tool_call: { id: "call_wait", name: "list_entity_types", arguments: {} }, delay_ms: 2000 }] },
      { pieces: [{ text: "Checked the archive too." }] },
    );
    await send(chat, "Look around");
    await chat.locator('[data-role="assistant"]', { hasText: "Looking around." }).waitFor();
    assert.equal(
      await chat.getByRole("textbox", { name: "Message" }).getAttribute("placeholder"),
      "Add a message — sent at the next agent step…",
    );
    await send(chat, "also check the archive");
    const interjection = chat.locator('[data-role="user"]', { hasText: "also check the archive" });
    await interjection.waitFor();
    await chat.getByText("Checked the archive too.").waitFor();
    await page.waitForFunction(() => !document.querySelector('[data-streaming="true"]'));
    assert.equal(await interjection.getAttribute("data-interjection"), "delivered");
    // The reply after the delivery opens a bubble of its own, after the interjection.
    const order = await chat.locator('[data-role]').evaluateAll((nodes) => nodes.map((node) => `${node.dataset.role}:${node.textContent.trim().slice(0, 24)}`));
    const at = order.findIndex((entry) => entry.startsWith("user:also check"));
    assert.ok(at > 0 && order.slice(at + 1).some((entry) => entry.startsWith("assistant:Checked the archive")), order.join(" | "));
    assert.ok(order.slice(0, at).some((entry) => entry.startsWith("assistant:Looking around.")), order.join(" | "));
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("saves the conversation's tool selection from the tools panel", async () => {
    const { page, chat, errors, conversationId } = await openNewChat();
    await chat.getByRole("button", { name: /^Tools \d+\/\d+$/ }).click();
    const panel = chat.getByRole("complementary", { name: "Tools" });
    const toggle = panel.getByRole("checkbox", { name: "list_entity_types" });
    await toggle.waitFor();
    const enabledBefore = await toggle.isChecked();
    await toggle.click();
    let stored;
    for (let attempt = 0; attempt < 20; attempt++) {
      stored = JSON.parse((await backend("GET", `/api/agent/conversations/${conversationId}`)).text).session.enabled_tools;
      if (Array.isArray(stored) && stored.includes("list_entity_types") !== enabledBefore) break;
      await new Promise((wake) => setTimeout(wake, 200));
    }
    assert.ok(Array.isArray(stored), `stored selection: ${JSON.stringify(stored)}`);
    assert.equal(stored.includes("list_entity_types"), !enabledBefore);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("chooses the model before the first message and then fixes it", async () => {
    const created = await backend("POST", "/api/llm/local-providers", {
      name: "Bench box",
      kind: "custom",
      base_url: `${fakeBase}/v1`,
      model: "fake-local",
    });
    assert.ok(created.status < 300, created.text);
    const { page, chat, errors, conversationId } = await openNewChat();
    const chooser = chat.getByRole("combobox", { name: "Model" });
    await chooser.locator("option", { hasText: "Local · Bench box (fake-local)" }).waitFor({ state: "attached" });
    await chooser.selectOption({ label: "Local · Bench box (fake-local)" });
    await chat.locator(".model-chip", { hasText: "Local · fake-local" }).waitFor();
    const session = JSON.parse((await backend("GET", `/api/agent/conversations/${conversationId}`)).text).session;
    assert.equal(session.model, "fake-local");
    assert.equal(session.provider_kind, "local");

    await queueReplies({ pieces: [{ text: "From the local box." }] });
    await send(chat, "hello local");
    await chat.getByText("From the local box.").waitFor();
    assert.equal(await chooser.count(), 0, "the chooser is gone once the conversation has messages");
    assert.match(await chat.locator(".model-chooser").getAttribute("title"), /^Model is fixed for this conversation: Local · fake-local$/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("shows the backend's message when a conversation cannot be loaded", async () => {
    const page = await browser.newPage();
    await page.goto(`${morvex.origin}/agent/00000000-0000-0000-0000-000000000000`);
    const alert = page.getByRole("alert").filter({ hasText: "Failed to load conversation:" });
    await alert.waitFor();
    assert.doesNotMatch(await alert.textContent(), /Failed to load conversation: Failed to/);
    await page.close();
  });
});
