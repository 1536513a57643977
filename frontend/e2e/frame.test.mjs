// The built interface in Debian's Chromium against the real backend.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { startMorvex } from "./morvex_process.mjs";

const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

// The header, left to right, in a build without a sign-in service.
const NAVIGATION = [
  ["Data", "/data"], ["Smart Ingest", "/smart-ingest"], ["Search", "/search"], ["Library", "/library"],
  ["Planning", "/planning"], ["Orchestration", "/orchestration"], ["Review", "/review"], ["Agent", "/agent"],
  ["Processes", "/processes"], ["Monitor", "/monitor"], ["Calendar", "/calendar"], ["Spatial", "/spatial"],
  ["Catalog", "/blueprints"], ["Sync", "/sync"], ["Coding", "/coding"], ["Documentation", "/docs"],
  ["Settings", "/settings"],
];

let morvex;
let browser;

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
  if (!morvex) return;
  const outcome = await morvex.stop();
  assert.deepEqual(outcome, { code: 0, signal: null }, `morvex stops cleanly on SIGTERM:\n${morvex.log()}`);
});

// A page with its console errors and uncaught exceptions collected. A failed
// backend request is the page's business (it shows it), so the browser's own
// "Failed to load resource" line for an /api address is not one of them.
async function openPage() {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(`uncaught: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    if (message.text().startsWith("Failed to load resource") && message.location().url.includes("/api/")) return;
    errors.push(`console: ${message.text()} @ ${message.location().url}`);
  });
  return { page, errors };
}

describe("the frame", () => {
  it("starts on the data page with the navigation in order", async () => {
    const { page, errors } = await openPage();
    await page.goto(`${morvex.origin}/`);
    await page.waitForURL(`${morvex.origin}/data`);
    await page.locator('nav[aria-label="Main"] a').first().waitFor();
    const entries = await page.locator('nav[aria-label="Main"] a').evaluateAll((links) =>
      links.map((link) => [link.childNodes[0].textContent, new URL(link.href).pathname]),
    );
    assert.deepEqual(entries, NAVIGATION);
    assert.equal(await page.locator('nav a[aria-current="page"]').textContent(), "Data");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("loads every top-level page without a console error", async () => {
    const { page, errors } = await openPage();
    for (const [label, path] of [...NAVIGATION, ["Sign in", "/login"]]) {
      await page.goto(`${morvex.origin}${path}`);
      const heading = page.locator("main h1");
      await heading.waitFor();
      // Wait until the page's own request, if any, has settled.
      await page.waitForFunction(() => !document.querySelector("main").textContent.includes("Loading…"));
      assert.ok((await heading.textContent()).length > 0, `${label} has a heading`);
      // Pages title themselves "… - Morvex" or "… — Morvex", as each one's
      // own description says.
      assert.match(await page.title(), / [-—] Morvex$/, `${label} sets the document title`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("moves between pages through the header without reloading", async () => {
    const { page, errors } = await openPage();
    await page.goto(`${morvex.origin}/data`);
    await page.evaluate(() => (window.__sameDocument = true));
    await page.getByRole("link", { name: "Orchestration", exact: true }).click();
    await page.waitForURL(`${morvex.origin}/orchestration/active-runs`);
    assert.equal(await page.locator("main h1").textContent(), "Active Runs");
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("shows the backend's answer when a page's request fails", async (t) => {
    // The pages whose own request the frame makes, with that request. The
    // backend grows; the first one it cannot answer with data is used.
    const candidates = [
      ["/data", "/orchestration/entity-types"], ["/blueprints", "/orchestration/blueprints"],
      ["/agent", "/agent/conversations"], ["/bookmarks", "/nav-pins"], ["/processes", "/processes"],
      ["/orchestration/active-runs", "/automation/active-runs"], ["/sync", "/sync/status"],
      ["/review", "/orchestration/pending-changes/count"],
    ];
    let chosen = null;
    for (const [page, request] of candidates) {
      const answer = await fetch(`${morvex.origin}/api${request}`);
      const text = await answer.text();
      let body = null;
      try {
        body = JSON.parse(text);
      } catch {
        // A backend without the route answers with the start page.
        chosen = { page, expected: new RegExp(`^The backend has no answer for ${request}$`) };
        break;
      }
      if (!answer.ok && typeof body?.error?.message === "string") {
        const message = body.error.message.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
        chosen = { page, expected: new RegExp(`^${message}( \\(request_id [^)]+\\))?$`) };
        break;
      }
    }
    if (!chosen) return t.skip("every page request succeeds");
    const { page } = await openPage();
    await page.goto(`${morvex.origin}${chosen.page}`);
    const notice = page.locator("main [role=alert]");
    await notice.waitFor();
    assert.match(await notice.textContent(), chosen.expected);
    await page.close();
  });

  it("shows a page whose request succeeds without an error", async () => {
    const { page, errors } = await openPage();
    await page.goto(`${morvex.origin}/settings`);
    await page.locator('main input[readonly]').first().waitFor();
    await page.waitForFunction(() => document.querySelector("main input[readonly]")?.value !== "");
    assert.equal(await page.locator("main [role=alert]").count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
