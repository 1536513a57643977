// The entity table, row and field pages in Debian's Chromium against the real
// backend: rows made in the form, filtered, sorted, paged and edited in the
// table, a stale edit refused with the backend's conflict text, and a field
// renamed in the field editor keeping its values.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { startMorvex, callApi } from "./morvex_process.mjs";

const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const CONFLICT_TEXT = "Row was modified by another user. Reload and try again.";

let morvex;
let browser;

const call = (method, path, body) => callApi(morvex.origin, method, path, body);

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

  it("keep a saved view and a bookmarked position across reloads", async () => {
    const type = await call("POST", "/orchestration/entity-types", {
      name: "Book",
      field_definitions: [
        { name: "title", field_type: "text", required: false },
        { name: "pages", field_type: "number", required: false },
        { name: "genre", field_type: "select", required: false, options: ["novel", "essay"] },
      ],
    });
    const typeId = type.entity_type_id;
    for (let index = 1; index <= 40; index += 1)
      await call("POST", `/orchestration/entity-types/${typeId}/rows`, {
        data: { title: `Book ${index}`, pages: index * 10, genre: index % 4 === 0 ? "essay" : "novel" },
      });
    const page = await browser.newPage({ viewport: { width: 1200, height: 700 } });
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    const table = page.getByRole("region", { name: "Rows" });
    const views = table.getByRole("region", { name: "Saved views" });
    const titles = () => table.locator("tbody td.name-cell").allTextContents();

    // Novels only, by page count, without the genre column, all on one page.
    await page.goto(`${morvex.origin}/entities/${typeId}`);
    await table.getByText("Showing 40 of 40 books").waitFor();
    await table.getByLabel("Add filter", { exact: true }).selectOption("genre");
    await table.getByRole("group", { name: "Filter on Genre" }).getByLabel("Filter value").selectOption("novel");
    await table.getByRole("button", { name: /^Pages/ }).click();
    await table.getByRole("button", { name: /^Pages/ }).click();
    await table.getByText("Columns 2/2").click();
    await table.getByRole("checkbox", { name: "Genre" }).uncheck();
    await table.getByLabel("Rows per page:").selectOption("0");
    await table.getByText("Showing 30 of 40 books").waitFor();

    // A wider pages column, frozen with the name before it, and creation dates without a time.
    const handle = table.getByLabel("Resize Pages");
    const edge = await handle.boundingBox();
    await page.mouse.move(edge.x + 3, edge.y + edge.height / 2);
    await page.mouse.down();
    await page.mouse.move(edge.x + 83, edge.y + edge.height / 2, { steps: 4 });
    await page.mouse.up();
    await table.getByLabel("Pages column menu").click();
    await table.getByRole("button", { name: "Freeze columns up to here" }).click();
    const pagesHeader = table.locator('th[data-column="pages"]');
    assert.equal(await pagesHeader.evaluate((th) => getComputedStyle(th).position), "sticky");
    assert.equal(await table.locator('th[data-column="__name__"]').evaluate((th) => th.style.left), "40px");
    await table.getByLabel("Created column menu").click();
    await table.locator('th[data-column="__created__"]').getByLabel("Display format").selectOption("date_only");
    assert.doesNotMatch(await table.locator('tbody td[data-field="__created__"]').first().textContent(), /:/);

    await table.getByText("Views", { exact: true }).click();
    await views.getByText("No saved views yet").waitFor();
    await views.getByRole("button", { name: "Save current view" }).click();
    await views.getByLabel("New view name").fill("Short novels");
    await views.getByLabel("New view name").press("Enter");
    await views.getByRole("button", { name: "Short novels" }).waitFor();
    const [stored] = (await call("GET", `/orchestration/views?context_key=entity-${typeId}`)).data;
    assert.equal(stored.name, "Short novels");
    assert.equal(stored.is_default, true);
    assert.equal(stored.config.filterTree.children[0].value, "novel");
    assert.deepEqual(stored.config.hiddenColumns, ["genre"]);
    assert.deepEqual(stored.config.columnWidths, { pages: 230 });

    // After a reload the first view, being the default, shows again by itself.
    await page.reload();
    await table.getByText("Showing 30 of 40 books").waitFor();
    assert.deepEqual((await titles()).slice(0, 2), ["Book 1", "Book 2"]);
    assert.equal(await table.locator('th', { hasText: "Genre" }).count(), 0);

    // The view's own page, found from the menu.
    await table.getByText("Views", { exact: true }).click();
    await views.getByRole("button", { name: "Short novels" }).click();
    await page.waitForURL(`**/entities/${typeId}/view/${stored.view_id}`);
    await page.getByRole("heading", { name: "Short novels" }).waitFor();
    await table.getByText("Showing 30 of 40 books").waitFor();
    assert.equal(await page.title(), "Short novels - Book - Morvex");

    // Bookmark the row at the top of the scrolled table; a reload brings it back into sight.
    const area = table.locator(".table-scroll");
    const target = table.locator("tbody tr").nth(12);
    const targetId = await target.getAttribute("data-row-id");
    await area.evaluate((element, rowId) => {
      const row = element.querySelector(`tr[data-row-id="${rowId}"]`);
      element.scrollTop += row.getBoundingClientRect().top - element.getBoundingClientRect().top;
    }, targetId);
    await table.getByRole("button", { name: "Bookmark position" }).click();
    await table.getByRole("button", { name: "Jump to bookmark" }).waitFor();
    const query = `context_key=entity-${typeId}&view_id=${stored.view_id}`;
    assert.equal((await call("GET", `/orchestration/bookmarks?${query}`)).row_id, targetId);
    await page.reload();
    await table.locator(`tr[data-row-id="${targetId}"][data-bookmarked="true"]`).waitFor();
    await page.waitForFunction(() => document.querySelector(".table-scroll").scrollTop > 0);

    // Deleting the active view asks first and leaves no active view.
    await table.getByText("Views", { exact: true }).click();
    await views.getByRole("button", { name: "Delete view" }).click();
    await page.getByRole("dialog", { name: "Delete view" }).getByRole("button", { name: "Delete" }).click();
    await page.waitForURL(`**/entities/${typeId}`);
    await page.getByRole("button", { name: "Update view" }).waitFor({ state: "detached" });
    await views.getByText("No saved views yet").waitFor();
    assert.deepEqual((await call("GET", `/orchestration/views?context_key=entity-${typeId}`)).data, []);

    // One field of the selected rows set at once.
    const bookRow = (title) =>
      table.locator("tbody tr").filter({ has: page.locator("td.name-cell", { hasText: new RegExp(`^${title}$`) }) });
    await bookRow("Book 1").getByLabel("Select row").check();
    await bookRow("Book 2").getByLabel("Select row").check();
    await table.getByRole("button", { name: "Update field" }).click();
    const bulk = table.getByRole("group", { name: "Update field" });
    await bulk.getByLabel("Field to update").selectOption("genre");
    await bulk.getByLabel("Bulk value").selectOption("essay");
    await bulk.getByRole("button", { name: "Apply to 2" }).click();
    await bulk.waitFor({ state: "detached" });
    const genres = (await call("GET", `/orchestration/entity-types/${typeId}/rows`)).data
      .filter((row) => ["Book 1", "Book 2"].includes(row.data.title))
      .map((row) => row.data.genre);
    assert.deepEqual(genres, ["essay", "essay"]);

    // On the board grouped by genre, a card dragged into another column takes its value.
    await table.getByRole("button", { name: "Clear all" }).click();
    await table.getByText("Showing 40 of 40 books").waitFor();
    await table.getByRole("group", { name: "View mode" }).getByRole("button", { name: "Board" }).click();
    await table.getByLabel("Group by").selectOption("genre");
    const board = table.getByRole("region", { name: "Board" });
    const book3 = (await call("GET", `/orchestration/entity-types/${typeId}/rows`)).data.find((row) => row.data.title === "Book 3");
    await board
      .locator(`article[data-row-id="${book3.row_id}"]`)
      .dragTo(board.getByRole("region", { name: "essay" }), { targetPosition: { x: 20, y: 20 } });
    await board.getByRole("region", { name: "essay" }).locator(`article[data-row-id="${book3.row_id}"]`).waitFor();
    assert.equal((await call("GET", `/orchestration/rows/${book3.row_id}`)).data.genre, "essay");

    assert.deepEqual(errors, []);
    await page.close();
  });

  it("show references by label, pick them from the target's rows, and keep the row's links in step", async () => {
    const team = await call("POST", "/orchestration/entity-types", {
      name: "Team",
      field_definitions: [{ name: "name", field_type: "text", required: false }],
    });
    const red = await call("POST", `/orchestration/entity-types/${team.entity_type_id}/rows`, { data: { name: "Red" } });
    const blue = await call("POST", `/orchestration/entity-types/${team.entity_type_id}/rows`, { data: { name: "Blue" } });
    const player = await call("POST", "/orchestration/entity-types", {
      name: "Player",
      field_definitions: [
        { name: "title", field_type: "text", required: false },
        { name: "team", field_type: "text", required: false, reference_entity_type_id: team.entity_type_id, reference_cardinality: "one_to_one" },
        { name: "span", field_type: "range", required: false },
      ],
    });
    // The reference field brings its own relationship.
    const [relationship, ...others] = (await call("GET", `/orchestration/entity-types/${player.entity_type_id}/relationships`)).data;
    assert.deepEqual([relationship.name, others.length], ["team", 0]);
    const ann = await call("POST", `/orchestration/entity-types/${player.entity_type_id}/rows`, { data: { title: "Ann", team: red.row_id } });
    const linkedTeams = async () =>
      (await call("GET", `/orchestration/relationships/${relationship.relationship_id}/links/${ann.row_id}`)).data.map((row) => row.data.name).sort();

    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    const teamCell = page.locator(`tr[data-row-id="${ann.row_id}"] td[data-field="team"]`);
    await page.goto(`${morvex.origin}/entities/${player.entity_type_id}`);
    await teamCell.getByText("Red", { exact: true }).waitFor();

    // Picked by typing part of the label; the stored value is the row id and the link follows.
    await teamCell.getByRole("button", { name: "Edit Team" }).click();
    const picker = teamCell.getByRole("group", { name: "Pick team" });
    await picker.getByRole("option", { name: "Red" }).waitFor();
    await picker.getByLabel("Search referenced rows").fill("bl");
    await picker.getByLabel("Search referenced rows").press("Enter");
    await teamCell.getByText("Blue", { exact: true }).waitFor();
    await picker.waitFor({ state: "detached" });
    await page.waitForFunction(
      async ([origin, relationshipId, rowId, wanted]) => {
        const answer = await (await fetch(`${origin}/api/orchestration/relationships/${relationshipId}/links/${rowId}`)).json();
        return answer.data.map((row) => row.row_id).join() === wanted;
      },
      [morvex.origin, relationship.relationship_id, ann.row_id, blue.row_id],
    );
    assert.equal((await call("GET", `/orchestration/rows/${ann.row_id}`)).data.team, blue.row_id);

    // The row's history under it in the table.
    await page.locator(`tr[data-row-id="${ann.row_id}"]`).getByRole("button", { name: "Show history" }).click();
    await page.getByRole("region", { name: "Row history" }).getByText(`${red.row_id} → ${blue.row_id}`).waitFor();
    await page.locator(`tr[data-row-id="${ann.row_id}"]`).getByRole("button", { name: "Hide history" }).click();
    await page.getByRole("region", { name: "Row history" }).waitFor({ state: "detached" });

    // The row page lists the link, links another row and unlinks one.
    await page.goto(`${morvex.origin}/entities/${player.entity_type_id}/${ann.row_id}`);
    const block = page.getByRole("region", { name: "team (Team)" });
    await block.getByRole("link", { name: "Blue" }).waitFor();
    await block.getByRole("button", { name: "+ Link" }).click();
    await block.getByText("Select a Team to link:").waitFor();
    await block.getByRole("button", { name: "Red" }).click();
    await block.getByRole("link", { name: "Red" }).waitFor();
    assert.deepEqual(await linkedTeams(), ["Blue", "Red"]);
    await block.getByRole("button", { name: "Unlink Red" }).click();
    await block.getByRole("link", { name: "Red" }).waitFor({ state: "detached" });
    assert.deepEqual(await linkedTeams(), ["Blue"]);

    // Confidence of a value, kept as the cell's metadata.
    const titleField = page.locator('[data-field="title"]');
    // A value without metadata offers "+ confidence"; one with metadata, its badge.
    await titleField.getByRole("button", { name: /^(\+ confidence|Set by)/ }).click();
    const dialog = page.getByRole("dialog", { name: "Confidence · Title" });
    await dialog.getByLabel("Confidence percent").fill("80");
    await dialog.getByRole("button", { name: "Save" }).click();
    await titleField.getByRole("button", { name: /Confidence: 80%/ }).waitFor();
    assert.equal((await call("GET", `/orchestration/rows/${ann.row_id}`)).field_metadata.title.confidence, 0.8);

    // A range from its two bounds.
    const span = page.locator('[data-field="span"]');
    await span.getByRole("button", { name: "Edit Span" }).click();
    await span.getByLabel("min").fill("2");
    await span.getByLabel("max").fill("5");
    await span.getByRole("button", { name: "Save" }).click();
    await span.getByText("2 — 5").waitFor();
    assert.deepEqual((await call("GET", `/orchestration/rows/${ann.row_id}`)).data.span, { min: 2, max: 5 });

    // The history shows the earlier change of the team.
    await page.getByRole("button", { name: "Show history" }).click();
    const history = page.getByRole("region", { name: "Row history" });
    await history.getByText("Updated", { exact: true }).first().waitFor();
    await history.getByText(`${red.row_id} → ${blue.row_id}`).waitFor();

    assert.deepEqual(errors, []);
    await page.close();
  });
});
