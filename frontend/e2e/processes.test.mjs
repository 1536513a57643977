// The process manager in Debian's Chromium against the real backend, with
// workloads written straight into the program's own database.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { startMorvex } from "./morvex_process.mjs";

const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const LOCAL_USER = "a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1";

let morvex;
let browser;

// One statement on the program's database; the first column of its rows.
function sql(statement) {
  const password = readFileSync(join(morvex.home, "pgpass"), "utf8");
  return execFileSync(
    "psql",
    ["-h", "localhost", "-p", String(morvex.pgPort), "-U", "postgres", "-d", "orvel", "-Atq", "-v", "ON_ERROR_STOP=1", "-c", statement],
    { env: { ...process.env, PGPASSWORD: password }, encoding: "utf8" },
  ).trim();
}

function insertProcess(kind, status, label) {
  return sql(
    `INSERT INTO processes (user_id, kind, status, label, started_at) VALUES ('${LOCAL_USER}', '${kind}', '${status}', ` +
      `'${label}', ${status === "queued" ? "NULL" : "now()"}) RETURNING process_id`,
  );
}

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

describe("the process manager", () => {
  it("lists a queued and a running process and stops them", async () => {
    const running = insertProcess("conversation", "running", "Chat turn");
    const queued = insertProcess("workflow_run", "queued", "Nightly batch");
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));

    await page.goto(`${morvex.origin}/processes`);
    assert.equal(await page.locator("main h1").first().textContent(), "Processes");
    assert.equal(await page.title(), "Processes - Morvex");
    const active = page.getByRole("region", { name: "Active" });
    const runningRow = active.locator(`[data-process-id="${running}"]`);
    const queuedRow = active.locator(`[data-process-id="${queued}"]`);
    await runningRow.waitFor();
    await queuedRow.waitFor();
    assert.match(await runningRow.textContent(), /⟳.*Chat turn.*Conversation/);
    assert.match(await queuedRow.textContent(), /⏳.*Nightly batch.*not started.*Workflow Run/);

    await queuedRow.getByRole("button", { name: "Remove" }).click();
    const completed = page.getByRole("region", { name: "Recently completed" });
    await completed.locator(`[data-process-id="${queued}"]`).getByText("Removed from queue by user").waitFor();
    assert.equal(sql(`SELECT status FROM processes WHERE process_id = '${queued}'`), "failed");

    await runningRow.getByRole("button", { name: "Stop", exact: true }).click();
    await active.locator(`[data-process-id="${running}"] [aria-label="stopping"]`).waitFor();
    assert.equal(sql(`SELECT status FROM processes WHERE process_id = '${running}'`), "stopping");

    assert.deepEqual(errors, []);
    await page.close();
  });
});
