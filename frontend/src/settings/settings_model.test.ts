import { beforeEach, describe, expect, it } from "vitest";
import { StorageKeys } from "../api/storage_keys";
import { editorPreferences, presentSections, tabFromQuery } from "./settings_catalog";
import { readOverrides, writeOverride } from "./theme_colors";
import { RecordedVimLayer, VimrcInterpreter, type VimLayer } from "./vimrc";

describe("the settings frame", () => {
  it.each([
    ["notifications", "notifications"],
    ["unknown", null],
    [null, null],
  ])("?tab=%s selects %s", (value, tab) => {
    expect(tabFromQuery(value)).toBe(tab);
  });

  it("collects only the active tab's catalogued sections, once each, in document order", () => {
    expect(presentSections("connections", ["add-connection", "x", "backend-connections", "add-connection"])).toEqual([
      "add-connection",
      "backend-connections",
    ]);
    expect(presentSections("profile", ["theme"])).toEqual([]);
  });
});

describe("browser-local preferences", () => {
  beforeEach(() => window.localStorage.clear());

  it("reads malformed colour overrides as none and removes the key with the last override", () => {
    window.localStorage.setItem(StorageKeys.markdownColors("dark"), "[1,2]");
    expect(readOverrides("markdown", "dark")).toEqual({});
    window.localStorage.setItem(StorageKeys.markdownColors("dark"), JSON.stringify({ h1: "#111111", bogus: "#222222", h2: "" }));
    expect(readOverrides("markdown", "dark")).toEqual({ h1: "#111111" });
    writeOverride("markdown", "dark", "h1", null);
    expect(window.localStorage.getItem(StorageKeys.markdownColors("dark"))).toBeNull();
  });

  it("reads editor preferences with their defaults when unset or of the wrong kind", () => {
    expect([editorPreferences.engine(), editorPreferences.vimMode(), editorPreferences.vimrc()]).toEqual(["classic", true, ""]);
    window.localStorage.setItem(StorageKeys.editorEngine, JSON.stringify("vscode"));
    window.localStorage.setItem(StorageKeys.vimMode, "not json");
    expect([editorPreferences.engine(), editorPreferences.vimMode()]).toEqual(["classic", true]);
  });
});

describe("the vimrc interpreter", () => {
  it.each<[string, number, string[]]>([
    ["omap x y", 0, ['line 1: "omap" map mode isn\'t supported']],
    ["nmap j gj\nnoremap k gk", 3, []],
    ['" comment\n\nnmap j', 0, ['line 3: "nmap" needs a {lhs} and {rhs}']],
    ["exmap back obcommand app:go-back", 0, ['line 1: Obsidian app commands aren\'t supported — "exmap back obcommand app:go-back"']],
    ["unmap j\niunmap", 2, ['line 2: "iunmap" needs a {lhs}']],
    ["set\nse nonumber tabstop=4", 2, ['line 1: "set" needs an option']],
    ["frobnicate x", 0, ['line 1: unrecognized command "frobnicate"']],
  ])("%j applies %d with %j", (text, applied, warnings) => {
    expect(new VimrcInterpreter(new RecordedVimLayer()).apply(text)).toEqual({ applied, warnings });
  });

  it("sets no-prefixed options to false and undoes its own earlier mappings on the next run", () => {
    const layer = new RecordedVimLayer();
    const interpreter = new VimrcInterpreter(layer);
    interpreter.apply("set nonumber\nnmap j gj");
    expect(layer.options.get("number")).toBe(false);
    expect(layer.mappings.has("normal:j")).toBe(true);
    interpreter.apply("imap jk <Esc>");
    expect([...layer.mappings.keys()]).toEqual(["insert:jk"]);
  });

  it("reports the editor's refusal, or a fixed text when it gives none", () => {
    const refusing: VimLayer = {
      map: () => {
        throw new Error("");
      },
      unmap: () => {},
      mapclear: () => {
        throw new Error("busy");
      },
      setOption: () => {
        throw new Error("");
      },
    };
    expect(new VimrcInterpreter(refusing).apply("nmap a b\nmapclear\nset wrap")).toEqual({
      applied: 0,
      warnings: ["line 1: failed to map", "line 2: busy", 'line 3: can\'t set "wrap" — unknown option'],
    });
  });
});
