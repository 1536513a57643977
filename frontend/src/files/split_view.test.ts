import { beforeEach, describe, expect, it } from "vitest";
import { StorageKeys } from "../api/storage_keys";
import { SplitView, addressToTarget, fractionAt, parseSplitState, targetToAddress, type NavTarget } from "./split_view";

describe("navigation targets and addresses", () => {
  it.each<[string, NavTarget | null]>([
    ["/files?path=%2Fhome%2Fu%2Fa.md", { kind: "file", path: "/home/u/a.md" }],
    ["/entities/t1", { kind: "entity-table", typeId: "t1" }],
    ['/entities/t1?conn=c2&filter={"a":1}', { kind: "entity-table", typeId: "t1", connectionId: "c2", filter: { a: 1 } }],
    ["/entities/t1?filter={broken", { kind: "entity-table", typeId: "t1" }],
    ["/entities/t1/r1?conn=c2", { kind: "entity-row", typeId: "t1", rowId: "r1", connectionId: "c2" }],
    ["/entities/t1/new", null],
    ["/entities/t1/view", null],
    ["/entities/t1/views", null],
    ["/files", null],
    ["/data", null],
  ])("%s → %j", (address, target) => {
    expect(addressToTarget(address)).toEqual(target);
  });

  it("round-trips targets through their addresses", () => {
    const targets: NavTarget[] = [
      { kind: "file", path: "/a b/c#d.md" },
      { kind: "entity-table", typeId: "t", connectionId: "c", filter: { op: "and" } },
      { kind: "entity-row", typeId: "t", rowId: "r" },
    ];
    for (const target of targets) expect(addressToTarget(targetToAddress(target))).toEqual(target);
  });
});

describe("the split view state", () => {
  beforeEach(() => window.localStorage.clear());

  it.each<[string | null, number, string]>([
    [JSON.stringify({ enabled: true, fraction: 0.95 }), 0.85, "vertical"],
    [JSON.stringify({ fraction: "x", orientation: "horizontal" }), 0.5, "horizontal"],
    [JSON.stringify([1, 2]), 0.5, "vertical"],
    ["not json", 0.5, "vertical"],
    [null, 0.5, "vertical"],
  ])("stored %s reads with fraction %s", (stored, fraction, orientation) => {
    const state = parseSplitState(stored);
    expect(state.fraction).toBe(fraction);
    expect(state.orientation).toBe(orientation);
  });

  it("keeps a dragged pane at least 280 pixels wide", () => {
    expect(fractionAt(10, 1000)).toBe(0.28);
    expect(fractionAt(990, 1000)).toBe(0.72);
    expect(fractionAt(500, 1000)).toBe(0.5);
  });

  it("opens in the target pane, or in the other pane with Ctrl or Cmd, and persists every change", () => {
    const split = new SplitView();
    const visited: string[] = [];
    const go = (address: string) => visited.push(address);
    const file: NavTarget = { kind: "file", path: "/a.md" };

    split.open(file, go);
    expect(visited).toEqual(["/files?path=%2Fa.md"]);

    split.open(file, go, true);
    expect(split.get()).toMatchObject({ enabled: true, secondary: file, target: "primary" });

    split.setTarget("secondary");
    const row: NavTarget = { kind: "entity-row", typeId: "t", rowId: "r" };
    split.open(row, go);
    expect(split.get().secondary).toEqual(row);
    split.open(file, go, true);
    expect(visited).toEqual(["/files?path=%2Fa.md", "/files?path=%2Fa.md"]);

    expect(parseSplitState(window.localStorage.getItem(StorageKeys.splitViewState))).toEqual(split.get());
    split.disable();
    expect(split.get()).toMatchObject({ enabled: false, secondary: null, target: "primary" });
  });
});
