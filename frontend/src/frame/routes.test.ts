import { describe, expect, it } from "vitest";
import { matchPath } from "react-router";
import { PAGE_ROUTES, hidesAgentDock, redirectTarget } from "./routes";

describe("redirectTarget", () => {
  it.each([
    // [path, query, local mode, target]
    ["/", "", true, "/data"],
    ["/", "", false, "/home"],
    ["/home", "", true, "/data"],
    ["/download", "", true, "/data"],
    ["/enterprise", "?a=1", true, "/data"],
    ["/home", "", false, null],
    ["/conversations", "", false, "/agent"],
    ["/conversations/abc", "?x=1", false, "/agent/abc?x=1"],
    ["/conversations/a/b/", "?x=1", true, "/agent/a/b?x=1"],
    ["/conversationsX", "", true, null],
    ["/agent/skills", "?q=1", true, "/library/skills"],
    ["/agent/skills/s1", "", true, "/library/skills/s1"],
    ["/orchestration", "?x=1", true, "/orchestration/active-runs"],
    ["/orchestration/templates", "?x=1", true, "/library/templates?x=1"],
    ["/orchestration/templates/t1", "", true, "/library/templates/t1"],
    ["/orchestration/runs/r1", "", true, null],
    ["/orchestration/active-runs", "", true, null],
    ["/orchestration/outbox", "", true, null],
    ["/planning/active-runs", "", true, "/orchestration/active-runs"],
    ["/planning/integrations", "?x=1", true, "/settings?tab=integrations"],
    ["/automation", "?t=2", true, "/planning?t=2"],
    ["/automation/schedules/9", "", true, "/planning/schedules/9"],
    ["/search/semantic", "?q=a", true, "/search?tab=semantic"],
    ["/data", "", true, null],
  ])("%s%s (local %s) -> %s", (path, query, local, target) => {
    expect(redirectTarget(path, query, local)).toBe(target);
  });

  it("never redirects to an address that redirects again, and lands on a page", () => {
    const samples = ["/", "/home", "/conversations/x", "/agent/skills/y", "/orchestration", "/orchestration/chains/c",
      "/planning/active-runs", "/planning/integrations", "/automation/schedules/1", "/search/semantic"];
    for (const local of [true, false]) {
      for (const path of samples) {
        const target = redirectTarget(path, "", local);
        if (target === null) continue;
        const [targetPath, targetQuery = ""] = target.split("?");
        expect(redirectTarget(targetPath, targetQuery ? `?${targetQuery}` : "", local), `${path} -> ${target}`).toBeNull();
        const isPage = ["/home", "/data"].includes(targetPath) || PAGE_ROUTES.some((route) => matchPath(route.path, targetPath));
        expect(isPage, `${path} -> ${target}`).toBe(true);
      }
    }
  });
});

describe("the page table", () => {
  it.each([
    ["/agent/new", true],
    ["/agent/abc", true],
    ["/agent/launchers", false],
    ["/agent/workflows/w", false],
    ["/agent", false],
    ["/data", false],
  ])("the agent dock is hidden on %s: %s", (path, hidden) => {
    expect(hidesAgentDock(path)).toBe(hidden);
  });
});
