import { describe, expect, it } from "vitest";
import type { Finding, FindingCategory, Plan, PlanItem } from "../../lib/types";
import { type Kind, groupFindings, inFolder, kindOf, moveChoice, selectableItems, setTicked, tickState } from "./review";
import { initialSelection, planItemsByFinding, toggle } from "./selection";
import { buildSpaceMap, largestFolders, layoutSpaceMap } from "./space-map";

function finding(id: string, over: Partial<Finding> = {}): Finding {
  return {
    id,
    name: id,
    path: `/h/${id}`,
    category: "cache",
    risk: "safe",
    action: "quarantine",
    reason: "",
    impact: "",
    expectedBytes: 10,
    confidence: 0.9,
    tags: [],
    modifiedAt: null,
    accessHint: null,
    ...over,
  };
}

function planFor(findings: Finding[], preselected: Record<string, boolean> = {}): Plan {
  const items: PlanItem[] = findings.map((f) => ({
    id: `item-${f.id}`,
    findingId: f.id,
    name: f.name,
    path: f.path,
    expectedBytes: f.expectedBytes,
    action: f.action,
    risk: f.risk,
    requiresElevation: false,
    recoverable: f.action === "quarantine",
    explanation: "",
    preselected: preselected[f.id] ?? f.action === "quarantine",
  }));
  return {
    id: "plan",
    reportId: "scan",
    generatedAt: "2026-12-15T00:00:00Z",
    items,
    totalRecoverableBytes: 0,
    safeItemCount: 0,
    guidedItemCount: 0,
  };
}

describe("kind of a finding", () => {
  const cases: [string, FindingCategory, string[], Kind][] = [
    ["node_modules", "build_artifact", ["node", "dependencies"], "deps"],
    ["crash dump, a build_artifact by category", "build_artifact", ["crash", "core"], "other"],
    ["large log", "build_artifact", ["log"], "other"],
    ["package cache", "cache", ["cache", "tool"], "caches"],
    ["Trash, a cache by category", "cache", ["trash"], "trash"],
    ["installer", "download_installer", ["downloads", "installer"], "downloads"],
    ["duplicate download", "duplicate", ["duplicate"], "downloads"],
    ["AI backup", "ai_backup", ["ai", "backup"], "ai"],
    ["Docker data", "docker_data", ["docker"], "containers"],
    ["VM disk", "virtual_machine", ["vm"], "containers"],
    ["unknown", "unknown", [], "other"],
  ];
  it.each(cases)("%s", (_, category, tags, kind) => {
    expect(kindOf(finding("x", { category, tags }))).toBe(kind);
  });
});

describe("grouped review", () => {
  const vm = finding("vm", { category: "virtual_machine", action: "analyze_only", expectedBytes: 1000 });
  const docker = finding("docker", { category: "docker_data", action: "guided_cleanup", expectedBytes: 500 });
  const appDeps = finding("app-nm", { category: "build_artifact", project: "/h/app", expectedBytes: 30 });
  const appDist = finding("app-dist", { category: "build_artifact", project: "/h/app", expectedBytes: 5 });
  const libDeps = finding("lib-nm", { category: "build_artifact", project: "/h/lib", expectedBytes: 50 });
  const derived = finding("derived", { category: "build_artifact", expectedBytes: 20 });
  const cache = finding("cache", { expectedBytes: 40 });
  const trash = finding("trash", { tags: ["trash"], expectedBytes: 7 });

  it("puts what only its own tool cleans apart, the rest by kind and project, sizes summed", () => {
    const review = groupFindings([vm, docker, libDeps, cache, appDeps, derived, trash, appDist]);
    expect(review.ownTools.map((f) => f.id)).toEqual(["vm", "docker"]);
    expect(review.groups.map((g) => [g.kind, g.findings.length, g.bytes])).toEqual([
      ["deps", 4, 105],
      ["caches", 1, 40],
      ["trash", 1, 7],
    ]);
    const deps = review.groups[0]!;
    expect(deps.projects.map((p) => [p.project, p.findings.map((f) => f.id), p.bytes])).toEqual([
      ["/h/lib", ["lib-nm"], 50],
      ["/h/app", ["app-nm", "app-dist"], 35],
    ]);
    expect(deps.loose.map((f) => f.id)).toEqual(["derived"]);
  });

  it("a group's tick is all, some or none of its tickable items, and ticks or unticks them together", () => {
    const findings = [appDeps, appDist, vm];
    const plan = planFor(findings, { "app-dist": false });
    const items = selectableItems(findings, planItemsByFinding(plan));
    expect(items.map((i) => i.id)).toEqual(["item-app-nm", "item-app-dist"]);
    let selection = initialSelection(plan);
    expect(tickState(items, selection)).toBe("some");
    selection = setTicked(selection, items, true);
    expect(tickState(items, selection)).toBe("all");
    selection = setTicked(selection, items, false);
    expect(tickState(items, selection)).toBe("none");
    expect(tickState([], selection)).toBe("none");
  });
});

describe("what a move takes", () => {
  const deps = [1, 2, 3].map((n) => finding(`nm${n}`, { category: "build_artifact", expectedBytes: 100 * n }));
  const caches = [1, 2].map((n) => finding(`c${n}`, { expectedBytes: 10 * n }));
  const dl = finding("dl", { category: "download_installer", expectedBytes: 1 });
  const inUse = finding("busy", { category: "build_artifact", status: "in_use", expectedBytes: 1000 });
  const vm = finding("vm", { category: "virtual_machine", action: "analyze_only", expectedBytes: 5000 });
  const all = [...deps, ...caches, dl, inUse, vm];
  const plan = planFor(all, { busy: false });
  const ticked = initialSelection(plan);

  const cases: { name: string; shown: Finding[]; selection: typeof ticked; ids: string[]; bytes: number; byKind: [Kind, number][]; hidden: number }[] = [
    {
      name: "everything shown: the ticked quarantine items, most common kind first",
      shown: all,
      selection: ticked,
      ids: ["item-nm1", "item-nm2", "item-nm3", "item-c1", "item-c2", "item-dl"],
      bytes: 631,
      byKind: [["deps", 3], ["caches", 2], ["downloads", 1]],
      hidden: 0,
    },
    {
      name: "a filter hides some ticked items: they are counted, never taken",
      shown: [deps[1]!, caches[0]!, vm],
      selection: ticked,
      ids: ["item-nm2", "item-c1"],
      bytes: 210,
      byKind: [["deps", 1], ["caches", 1]],
      hidden: 4,
    },
    {
      name: "an unticked item shown is not taken; an item held back is taken once ticked",
      shown: all,
      selection: toggle(toggle(ticked, "item-nm1"), "item-busy"),
      ids: ["item-nm2", "item-nm3", "item-c1", "item-c2", "item-dl", "item-busy"],
      bytes: 1531,
      byKind: [["deps", 3], ["caches", 2], ["downloads", 1]],
      hidden: 0,
    },
    {
      name: "nothing shown: nothing taken, every ticked item hidden",
      shown: [],
      selection: ticked,
      ids: [],
      bytes: 0,
      byKind: [],
      hidden: 6,
    },
  ];
  it.each(cases)("$name", (c) => {
    const choice = moveChoice(plan, c.shown, c.selection);
    expect(choice.ids).toEqual(c.ids);
    expect(choice.bytes).toBe(c.bytes);
    expect(choice.byKind.map((k) => [k.kind, k.count])).toEqual(c.byKind);
    expect(choice.hiddenTicked).toBe(c.hidden);
  });
});

describe("folder chosen on the map", () => {
  it.each([
    ["/h/code", "/h/code/app/node_modules", true],
    ["/h/code", "/h/code", true],
    ["/h/code/app/node_modules/lodash", "/h/code/app/node_modules", true],
    ["/h/code", "/h/codebase/x", false],
    ["/h/", "/h/x", true],
    ["/h/a", "/h/b", false],
  ] as const)("%s holds or is held by %s: %s", (folder, path, expected) => {
    expect(inFolder(path, folder)).toBe(expected);
  });
});

describe("map of the space", () => {
  const sizes = [
    {
      name: "/h/code",
      bytes: 1000,
      children: [
        { name: "app", bytes: 700, children: [{ name: "node_modules", bytes: 600, children: [{ name: "lodash", bytes: 100 }] }] },
        { name: "lib", bytes: 200, children: [] },
      ],
    },
    // A place inside another is already counted there.
    { name: "/h/code/lib", bytes: 200, children: [] },
    { name: "/h/Downloads", bytes: 300, children: [] },
    { name: "/h/empty", bytes: 0, children: [] },
  ];
  const nm = finding("nm", { category: "build_artifact", path: "/h/code/app/node_modules", expectedBytes: 600 });
  const dist = finding("dist", { category: "build_artifact", path: "/h/code/lib/x/y/z/dist", expectedBytes: 150 });
  const dmg = finding("dmg", { category: "download_installer", path: "/h/Downloads/a.dmg", expectedBytes: 250 });
  const tooBig = finding("big", { category: "download_installer", path: "/h/Downloads/b.dmg", expectedBytes: 900 });

  it("colours findings where they lie, fits deeper ones in the folder that holds them, and sums the rest as other", () => {
    const roots = buildSpaceMap(sizes, [nm, dist, dmg, tooBig]);
    expect(roots.map((r) => r.path)).toEqual(["/h/code", "/h/Downloads"]);
    const [code, downloads] = roots;
    const app = code!.children.find((c) => c.name === "app")!;
    const nmNode = app.children.find((c) => c.name === "node_modules")!;
    expect([nmNode.kind, nmNode.children.find((c) => c.name === "lodash")?.kind]).toEqual(["deps", "deps"]);
    const lib = code!.children.find((c) => c.name === "lib")!;
    expect(lib.children.map((c) => [c.path, c.bytes, c.kind, c.other])).toEqual([
      ["/h/code/lib/x/y/z/dist", 150, "deps", false],
      ["", 50, null, true],
    ]);
    // The larger download takes what room there is; the next one finds none.
    expect(downloads!.children.map((c) => [c.name, c.bytes, c.kind, c.other])).toEqual([["b.dmg", 300, "downloads", false]]);
    // Every folder's blocks add up to it.
    const check = (n: (typeof roots)[number]) => {
      if (n.children.length > 0) expect(n.children.reduce((s, c) => s + c.bytes, 0)).toBe(n.bytes);
      n.children.forEach(check);
    };
    roots.forEach(check);
    expect(largestFolders(roots, 3).map((n) => n.path)).toEqual(["/h/code", "/h/code/app", "/h/code/app/node_modules"]);
  });

  it("lays the blocks out inside the box, leaving out the ones too small to see", () => {
    const blocks = layoutSpaceMap(buildSpaceMap(sizes, []), 1000, 260);
    expect(blocks.length).toBeGreaterThan(0);
    for (const b of blocks) {
      expect(b.x).toBeGreaterThanOrEqual(0);
      expect(b.y).toBeGreaterThanOrEqual(0);
      expect(b.x + b.w).toBeLessThanOrEqual(100.0001);
      expect(b.y + b.h).toBeLessThanOrEqual(100.0001);
    }
    expect(layoutSpaceMap(buildSpaceMap(sizes, []), 1000, 260, 10_000)).toEqual([]);
    expect(layoutSpaceMap([], 1000, 260)).toEqual([]);
  });
});
