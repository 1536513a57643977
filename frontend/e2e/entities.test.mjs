// The entity table, row and field pages in Debian's Chromium against the real
// backend: rows made in the form, filtered, sorted, paged and edited in the
// table, a stale edit refused with the backend's conflict text, and a field
// renamed in the field editor keeping its values.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { startMorvex } from "./morvex_process.mjs";

const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const CONFLICT_TEXT = "Row was modified by another user. Reload and try again.";

let morvex;
let browser;

async function call(method, path, body) {
  const response = await fetch(`${morvex.origin}/api${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  assert.ok(response.ok, `${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : undefined;
}

const rowsOf = async (typeId) => (await call("GET", `/orchestration/entity-types/${typeId}/rows`)).data;
const byTitle = async (typeId, title) => (await rowsOf(typeId)).find((row) => row.data.title === title);

before(async () => {
  morvex = await startMorvex();
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: process.getuid?.() === 0 ? ["--no-sandbox"] : [],
  });
});

after(async () => {
  await browser?.close();
  await morvex?.stop();
});

describe("the entity pages", () => {
  it("build a type, fill it, and find, edit and rename in its table", async () => {
    const type = await call("POST", "/orchestration/entity-types", {
      name: "Gadget",
      field_definitions: [
        { name: "title", field_type: "text", required: false },
        { name: "price", field_type: "number", required: false },
      ],
    });
    const typeId = type.entity_type_id;
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    const table = page.getByRole("region", { name: "Rows" });
    const row = (title) =>
      table.locator("tbody tr").filter({ has: page.locator("td.name-cell", { hasText: new RegExp(`^${title}$`) }) });
    const cell = (title, field) => row(title).locator(`td[data-field="${field}"]`);

    // More field kinds through the field editor.
    await page.goto(`${morvex.origin}/entities/${typeId}`);
    await page.getByRole("heading", { name: "Gadget" }).waitFor();
    assert.equal(await page.title(), "Entity - Morvex");
    await page.getByRole("button", { name: "Edit fields" }).click();
    const fieldsPanel = page.getByRole("region", { name: "Fields" });
    for (const [name, kind] of [
      ["status", "select"],
      ["done", "boolean"],
      ["website", "url"],
    ]) {
      await fieldsPanel.getByRole("button", { name: "+ Add Field" }).click();
      const card = fieldsPanel.locator("fieldset").last();
      await card.getByLabel("Field name").fill(name);
      await card.getByLabel("Field type").selectOption(kind);
    }
    const options = fieldsPanel.locator("fieldset").nth(2).getByLabel("Options (comma-separated)");
    await options.fill("open, closed");
    await options.blur();
    await fieldsPanel.getByRole("button", { name: "Save fields" }).click();
    await fieldsPanel.waitFor({ state: "detached" });
    const stored = await call("GET", `/orchestration/entity-types/${typeId}`);
    assert.deepEqual(
      stored.field_definitions.map((field) => [field.name, field.field_type]),
      [["title", "text"], ["price", "number"], ["status", "select"], ["done", "boolean"], ["website", "url"]],
    );
    assert.deepEqual(stored.field_definitions[2].options, ["open", "closed"]);

    // Three rows through the new-row form.
    for (const [title, price, status, done] of [
      ["Lamp", "12", "open", true],
      ["Desk", "80", "closed", false],
      ["Chair", "45", "open", false],
    ]) {
      await page.getByRole("link", { name: "+ New Row" }).click();
      await page.getByRole("heading", { name: "Add New Row" }).waitFor();
      await page.getByLabel("Title").fill(title);
      await page.getByLabel("Price").fill(price);
      await page.getByLabel("Status").selectOption(status);
      if (done) await page.getByLabel("Done").check();
      await page.getByLabel("Website").fill(`https://example.com/${title.toLowerCase()}`);
      await page.getByRole("button", { name: "Create Row" }).click();
      await cell(title, "price").waitFor();
    }
    assert.deepEqual((await byTitle(typeId, "Desk")).data, {
      title: "Desk",
      price: 80,
      status: "closed",
      website: "https://example.com/desk",
    });
    const link = cell("Lamp", "website").getByRole("link");
    assert.equal(await link.getAttribute("href"), "https://example.com/lamp");
    assert.equal(await link.getAttribute("rel"), "noopener noreferrer");

    // Filter on the select field, then clear.
    await table.getByLabel("Add filter", { exact: true }).selectOption("status");
    await table.getByRole("group", { name: "Filter on Status" }).getByLabel("Filter value").selectOption("open");
    await table.getByText("Showing 2 of 3 gadgets").waitFor();
    assert.equal(await cell("Desk", "price").count(), 0);
    await table.getByRole("button", { name: "Clear all" }).click();
    await table.getByText("Showing 3 of 3 gadgets").waitFor();

    // Sort by price: first descending, then ascending.
    const titles = () => table.locator("tbody td.name-cell").allTextContents();
    await table.getByRole("button", { name: /^Price/ }).click();
    assert.deepEqual(await titles(), ["Desk", "Chair", "Lamp"]);
    await table.getByRole("button", { name: /^Price/ }).click();
    assert.deepEqual(await titles(), ["Lamp", "Chair", "Desk"]);

    // Page through twelve rows, ten at a time.
    for (let index = 1; index <= 9; index += 1)
      await call("POST", `/orchestration/entity-types/${typeId}/rows`, { data: { title: `Extra ${index}`, price: 100 + index } });
    await page.reload();
    await table.getByText("Showing 12 of 12 gadgets").waitFor();
    await table.getByLabel("Rows per page:").selectOption("10");
    assert.equal(await table.locator("tbody tr").count(), 10);
    await table.getByText("1–10 of 12").waitFor();
    await table.getByRole("button", { name: "Next" }).click();
    await table.getByText("11–12 of 12").waitFor();
    assert.equal(await table.locator("tbody tr").count(), 2);
    await table.getByLabel("Rows per page:").selectOption("25");

    // Two rows selected and deleted together, after the question.
    await row("Extra 1").getByLabel("Select row").check();
    await row("Extra 2").getByLabel("Select row").check();
    await table.getByText("2 selected").waitFor();
    await table.getByRole("button", { name: "Delete", exact: true }).click();
    const bulkDialog = page.getByRole("dialog", { name: "Delete 2 Rows" });
    await bulkDialog.getByText("Delete 2 rows? This cannot be undone.").waitFor();
    await bulkDialog.getByRole("button", { name: "Delete" }).click();
    await table.getByText("Showing 10 of 10 gadgets").waitFor();
    assert.equal((await rowsOf(typeId)).length, 10);

    // Edit a cell in place.
    await cell("Chair", "price").getByRole("button", { name: "Edit Price" }).click();
    await cell("Chair", "price").getByLabel("Price").fill("47.5");
    await cell("Chair", "price").getByLabel("Price").press("Enter");
    await cell("Chair", "price").getByText("47.5").waitFor();
    assert.equal((await byTitle(typeId, "Chair")).data.price, 47.5);

    // A second writer saves the row first: the page's edit is refused.
    const desk = await byTitle(typeId, "Desk");
    await new Promise((wake) => setTimeout(wake, 1500));
    await call("PATCH", `/orchestration/rows/${desk.row_id}`, { data: { price: 81 } });
    await cell("Desk", "price").getByRole("button", { name: "Edit Price" }).click();
    await cell("Desk", "price").getByLabel("Price").fill("99");
    await cell("Desk", "price").getByLabel("Price").press("Enter");
    const banner = page.getByRole("alert").filter({ hasText: CONFLICT_TEXT });
    await banner.waitFor();
    assert.equal((await byTitle(typeId, "Desk")).data.price, 81);
    await banner.getByRole("button", { name: "Reload" }).click();
    await cell("Desk", "price").getByText("81").waitFor();

    // Removing a field that holds values asks first; cancelling keeps it.
    await page.getByRole("button", { name: "Edit fields" }).click();
    await fieldsPanel.locator("fieldset").nth(4).getByRole("button", { name: "Remove field" }).click();
    await fieldsPanel.getByRole("button", { name: "Save fields" }).click();
    const dropDialog = page.getByRole("dialog", { name: "Delete Column" });
    await dropDialog.getByText(/Removing website deletes the values/).waitFor();
    await dropDialog.getByRole("button", { name: "Cancel" }).click();
    assert.equal((await call("GET", `/orchestration/entity-types/${typeId}`)).field_definitions.length, 5);
    await page.getByRole("button", { name: "Close fields" }).click();

    // Renaming keeps the values under the new name.
    await page.getByRole("button", { name: "Edit fields" }).click();
    await fieldsPanel.locator("fieldset").nth(1).getByLabel("Field name").fill("cost");
    await fieldsPanel.getByRole("button", { name: "Save fields" }).click();
    await fieldsPanel.waitFor({ state: "detached" });
    await cell("Chair", "cost").getByText("47.5").waitFor();
    await table.getByRole("button", { name: /^Cost/ }).waitFor();
    const chair = await byTitle(typeId, "Chair");
    assert.equal(chair.data.cost, 47.5);
    assert.equal("price" in chair.data, false);
    assert.equal((await byTitle(typeId, "Extra 3")).data.cost, 103);

    // The row page shows and edits the same row.
    await table.locator(`tr[data-row-id="${chair.row_id}"]`).getByRole("link", { name: "Open detail page" }).click();
    await page.getByRole("heading", { name: "Chair" }).waitFor();
    assert.equal(await page.title(), "Row Detail - Morvex");
    const status = page.locator('[data-field="status"]').getByLabel("Status");
    await status.selectOption("closed");
    await page.waitForFunction(
      async ([origin, id]) => (await (await fetch(`${origin}/api/orchestration/rows/${id}`)).json()).data.status === "closed",
      [morvex.origin, chair.row_id],
    );

    assert.deepEqual(errors, []);
    await page.close();
  });
});
