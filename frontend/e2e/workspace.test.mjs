// The data workspace in Debian's Chromium against the real backend: saved
// views on the data page, the documentation, folder grants feeding the file
// tree, and the full-text search.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { startMorvex, callApi } from "./morvex_process.mjs";

const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

let morvex;
let browser;
let folder;

const call = (method, path, body) => callApi(morvex.origin, method, path, body);

async function newEntityType(name) {
  const created = await call("POST", "/orchestration/entity-types", {
    name,
    field_definitions: [{ name: "title", field_type: "text", required: false }],
  });
  return created.entity_type_id;
}

async function openPage(path) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`${morvex.origin}${path}`);
  return { page, errors };
}

before(async () => {
  morvex = await startMorvex();
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: process.getuid?.() === 0 ? ["--no-sandbox"] : [],
  });
  folder = mkdtempSync(join(tmpdir(), "morvex-grant-"));
  chmodSync(folder, 0o755);
  mkdirSync(join(folder, "notes"));
  writeFileSync(join(folder, "notes", "plan.md"), "# Plan\n");
  writeFileSync(join(folder, "readme.md"), "hello\n");
});

after(async () => {
  await browser?.close();
  await morvex?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

describe("the data page", () => {
  it("saves a view of an entity type and lists it again after a reload", async () => {
    const typeId = await newEntityType("Invoices");
    const { page, errors } = await openPage("/data");
    assert.equal(await page.title(), "Data — Morvex");
    const row = page.locator(`[data-entity-type-id="${typeId}"]`);
    await row.getByRole("button", { name: "Views" }).click();
    await row.getByText("No saved views.").waitFor();
    await row.getByRole("button", { name: "Save view" }).click();
    const dialog = page.getByRole("dialog", { name: "Save a view of Invoices" });
    await dialog.getByRole("textbox").fill("Unpaid this month");
    await dialog.getByRole("button", { name: "Save" }).click();
    await row.getByRole("link", { name: "Unpaid this month" }).waitFor();

    await page.reload();
    const again = page.locator(`[data-entity-type-id="${typeId}"]`);
    await again.getByRole("button", { name: "Views" }).click();
    const link = again.getByRole("link", { name: "Unpaid this month" });
    await link.waitFor();
    assert.match(await link.getAttribute("href"), new RegExp(`^/entities/${typeId}/view/[0-9a-f-]{36}$`));

    // The sidebar lists the same view beside the type's own pages.
    await page.goto(`${morvex.origin}/entities/${typeId}`);
    await page.getByRole("region", { name: "Views" }).getByRole("link", { name: "Unpaid this month" }).waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the schema and groups tabs", () => {
  it("draws every type, creates a relationship from two clicked boxes and groups a type", async () => {
    const clients = await newEntityType("Clients");
    const orders = await newEntityType("Orders");
    const { page, errors } = await openPage("/data");
    await page.getByRole("tab", { name: "Schema" }).click();
    const diagram = page.getByRole("img", { name: "Schema diagram" });
    await diagram.locator(`[data-entity-type-id="${clients}"]`).click();
    await page.getByText("Connecting from Clients").waitFor();
    await diagram.locator(`[data-entity-type-id="${orders}"]`).click();
    const dialog = page.getByRole("dialog", { name: "Create Relationship" });
    assert.equal(await dialog.getByRole("textbox").getAttribute("placeholder"), "Clients → Orders");
    await dialog.getByLabel("Relationship Type").selectOption("one_to_many");
    await dialog.getByRole("button", { name: "Create" }).click();
    const row = page.getByRole("row", { name: /Clients → Orders/ });
    await row.waitFor();
    assert.match(await row.textContent(), /Clients → OrdersClients1:NOrders0/);
    const stored = (await call("GET", "/orchestration/relationships")).data;
    assert.ok(stored.some((relation) => relation.source_entity_type_id === clients && relation.relationship_type === "one_to_many"));

    await page.getByRole("tab", { name: /^Groups/ }).click();
    await page.getByRole("button", { name: "+ New Group" }).click();
    const form = page.getByRole("group", { name: "New group" });
    await form.getByLabel("Group name").fill("Commerce");
    await form.getByRole("checkbox").first().waitFor();
    await form.getByText("Orders", { exact: false }).first().click();
    await form.getByRole("button", { name: "Create Group" }).click();
    const card = page.locator(".group-card", { hasText: "Commerce" });
    await card.getByRole("link", { name: "Orders" }).waitFor();
    const ordersType = (await call("GET", "/orchestration/entity-types")).data.find((type) => type.entity_type_id === orders);
    assert.ok(ordersType.group_id);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("groups and blueprints", () => {
  it("refuses a group name another group has in different case and keeps a valid rename", async () => {
    const sales = await call("POST", "/orchestration/groups", { name: "Sales" });
    const ops = await call("POST", "/orchestration/groups", { name: "Ops" });
    const { page, errors } = await openPage(`/groups/${ops.group_id}`);
    await page.getByRole("heading", { name: "Ops" }).click();
    await page.getByLabel("Group name").fill("sALES");
    await page.getByLabel("Group name").press("Enter");
    await page.getByText('A group named "sALES" already exists').waitFor();
    await page.getByLabel("Group name").fill("Operations");
    await page.getByLabel("Group name").press("Enter");
    await page.getByRole("heading", { name: "Operations" }).waitFor();
    assert.equal((await call("GET", `/orchestration/groups/${ops.group_id}`)).name, "Operations");
    assert.equal((await call("GET", `/orchestration/groups/${sales.group_id}`)).name, "Sales");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("applies a catalogue blueprint with a name prefix and then marks it applied", async () => {
    const { page, errors } = await openPage("/blueprints");
    assert.equal(await page.title(), "Catalog - Morvex");
    const card = page.locator(".group-card").first();
    await card.waitFor();
    await card.getByRole("button", { name: "Use This" }).click();
    const dialog = page.getByRole("dialog", { name: "Apply Blueprint" });
    await dialog.getByRole("textbox").fill("Zq");
    await dialog.getByText(/Entity types will be named like "Zq /).waitFor();
    await dialog.getByRole("button", { name: "Apply Blueprint" }).click();
    await page.getByRole("alert").getByText(/Blueprint applied — \d+ types? created/).waitFor();
    await card.getByText("Applied").waitFor();
    const types = (await call("GET", "/orchestration/entity-types")).data;
    assert.ok(types.some((type) => type.name.startsWith("Zq ")));
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the documentation page", () => {
  it("renders the introduction, searches every page and opens a result", async () => {
    const { page, errors } = await openPage("/docs");
    assert.equal(await page.title(), "Documentation — Morvex");
    await page.locator("article.docs-prose h1", { hasText: "Welcome to Morvex" }).waitFor();

    await page.getByTestId("docs-search").fill("  BOARD ");
    const results = page.getByRole("navigation", { name: "Search results" });
    const hit = results.getByRole("button", { name: /Table & Board/ });
    await hit.waitFor();
    await hit.click();
    await page.locator("article.docs-prose h1", { hasText: "Table & Board" }).waitFor();
    assert.equal(new URL(page.url()).searchParams.get("page"), "views/table-and-board");

    await page.getByRole("button", { name: "Clear search" }).click();
    const current = page.getByRole("region", { name: "Views" }).getByRole("button", { name: "Table & Board" });
    assert.equal(await current.getAttribute("aria-current"), "page");

    // The server answers an unknown file with the start page; the viewer
    // still says the page is missing.
    await page.goto(`${morvex.origin}/docs?page=views/no-such-page`);
    await page.getByText("Document not found.").waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the documentation panel", () => {
  it("opens at a help button's topic and follows a page link inside the panel", async () => {
    const { page, errors } = await openPage("/settings");
    await page.getByRole("button", { name: "About Settings tabs" }).click();
    const panel = page.getByRole("complementary", { name: "Documentation" });
    await panel.getByRole("button", { name: "Show table of contents" }).getByText("Settings › Overview").waitFor();
    await panel.locator("article.docs-prose h2#tabs").waitFor();
    await panel.getByRole("link", { name: "the introduction" }).click();
    await panel.locator("article.docs-prose h1", { hasText: "Welcome to Morvex" }).waitFor();
    assert.equal(new URL(page.url()).pathname, "/settings");
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("granting a folder", () => {
  it("refuses a relative path with the server's message, then lists a granted folder in the file tree", async () => {
    const { page, errors } = await openPage("/settings?tab=agent");
    assert.equal(await page.title(), "Settings - Morvex");
    const read = page.getByRole("group", { name: "Read folders" });

    await read.getByRole("textbox").fill("relative/folder");
    await read.getByRole("button", { name: "Add folder" }).click();
    const refusal = page.locator("#file-access [role=alert]");
    await refusal.waitFor();
    assert.match(await refusal.textContent(), /^Folder must be an absolute path: relative\/folder/);
    assert.equal(await read.getByText("No folders yet.").count(), 1);

    await read.getByRole("textbox").fill(folder);
    await read.getByRole("button", { name: "Add folder" }).click();
    await read.getByText(folder, { exact: true }).waitFor();
    const stored = await call("GET", "/settings/agent-defaults");
    assert.deepEqual(stored.default_fs_roots, [folder]);

    await page.getByRole("tab", { name: "Files" }).click();
    const tree = page.getByRole("tree", { name: "Allowed folders" });
    const root = tree.locator(`[data-fs-path="${folder}"]`);
    await root.waitFor();
    await root.getByRole("button", { name: "Expand" }).click();
    await tree.locator(`[data-fs-path="${join(folder, "readme.md")}"]`).waitFor();
    await tree.locator(`[data-fs-path="${join(folder, "notes")}"]`).click();
    await tree.locator(`[data-fs-path="${join(folder, "notes", "plan.md")}"]`).waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the search page", () => {
  it("finds a row by a word of its text and links to it", async () => {
    const typeId = await newEntityType("Reports");
    const row = await call("POST", `/orchestration/entity-types/${typeId}/rows`, {
      data: { title: "Zanzibar quarterly figures" },
    });
    const { page, errors } = await openPage("/search");
    assert.equal(await page.title(), "Search — Morvex");
    await page.getByPlaceholder("Search across all your data...").fill("zanzibar");
    await page.getByPlaceholder("Search across all your data...").press("Enter");
    const result = page.locator(`[data-result-key="e:${row.row_id}"]`);
    await result.waitFor();
    assert.equal(await result.locator("mark").first().textContent(), "Zanzibar");
    assert.equal(
      await result.getByRole("link", { name: "Open detail" }).getAttribute("href"),
      `/entities/${typeId}/${row.row_id}`,
    );
    assert.equal(new URL(page.url()).searchParams.get("q"), "zanzibar");

    // The address alone runs the same search.
    await page.goto(`${morvex.origin}/search?q=quarterly`);
    await page.locator(`[data-result-key="e:${row.row_id}"]`).waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });
});
