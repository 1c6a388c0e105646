import { describe, expect, it } from "vitest";
import type { ActionKind, Finding, Plan, PlanItem, ScanReport } from "../../lib/types";
import {
  daysSinceChange,
  filterByAge,
  filterFindings,
  findingsEmptyState,
  initialSelection,
  isChecked,
  isSelectable,
  planItemsByFinding,
  selectedItemIds,
  skipReasonsByPath,
  toggle,
} from "./selection";

const finding = (id: string, name: string, path: string, reason: string): Finding => ({
  id,
  name,
  path,
  category: "cache",
  risk: "safe",
  action: "quarantine",
  reason,
  impact: "",
  expectedBytes: 1,
  confidence: 0.9,
  tags: [],
  modifiedAt: null,
  accessHint: null,
});

const item = (id: string, findingId: string, action: ActionKind): PlanItem => ({
  id,
  findingId,
  name: id,
  path: `/p/${id}`,
  expectedBytes: 1,
  action,
  risk: "safe",
  requiresElevation: action === "guided_cleanup",
  recoverable: action === "quarantine",
  explanation: "",
});

const plan: Plan = {
  id: "plan",
  reportId: "scan",
  generatedAt: "2025-03-14T10:00:00Z",
  items: [item("a", "f1", "quarantine"), item("b", "f2", "guided_cleanup"), item("c", "f3", "analyze_only"), item("d", "f4", "quarantine")],
  totalRecoverableBytes: 2,
  safeItemCount: 2,
  guidedItemCount: 1,
};

describe("selection", () => {
  it("starts with exactly the quarantine items selected", () => {
    const selection = initialSelection(plan);
    expect(selection).toEqual({ a: true, d: true });
    expect(plan.items.map((i) => [isChecked(selection, i), isSelectable(i)])).toEqual([
      [true, true],
      [false, false],
      [false, false],
      [true, true],
    ]);
    expect(selectedItemIds(plan, selection)).toEqual(["a", "d"]);
  });

  it("leaves held-back items unchecked but choosable; older plans check every quarantine item", () => {
    const held: Plan = {
      ...plan,
      items: [
        { ...item("a", "f1", "quarantine"), preselected: false },
        { ...item("d", "f4", "quarantine"), preselected: true },
        { ...item("e", "f5", "quarantine"), preselected: null },
        { ...item("b", "f2", "guided_cleanup"), preselected: true },
      ],
    };
    const selection = initialSelection(held);
    expect(selection).toEqual({ d: true, e: true });
    expect(held.items.map((i) => [isChecked(selection, i), isSelectable(i)])).toEqual([
      [false, true],
      [true, true],
      [true, true],
      [false, false],
    ]);
    expect(selectedItemIds(held, toggle(selection, "a"))).toEqual(["a", "d", "e"]);
  });

  it("flips entries, treats a missing entry as unselected and keeps plan order", () => {
    let selection = toggle(initialSelection(plan), "a");
    expect(selectedItemIds(plan, selection)).toEqual(["d"]);
    selection = toggle(selection, "d");
    expect(selectedItemIds(plan, selection)).toEqual([]);
    expect(toggle({}, "a")).toEqual({ a: true });
    expect(selectedItemIds(plan, { d: true, a: true })).toEqual(["a", "d"]);
  });

  it("shows an item without an entry ticked only when it is a quarantine item", () => {
    expect(isChecked({}, plan.items[0])).toBe(true);
    expect(isChecked({}, plan.items[1])).toBe(false);
    expect(isChecked({ a: false }, plan.items[0])).toBe(false);
  });

  it("ties each finding to its plan item; findings the plan left out have none", () => {
    const byFinding = planItemsByFinding(plan);
    expect(byFinding.get("f2")?.id).toBe("b");
    expect(byFinding.has("f9")).toBe(false);
    expect(planItemsByFinding(null).size).toBe(0);
  });
});

describe("filterFindings", () => {
  const findings = [
    finding("1", "Caches", "/Users/dana/Library/Caches/tool", "Cache directory matches platform or tool cache patterns."),
    finding("2", "DerivedData", "/Users/dana/Library/Developer/Xcode/DerivedData", "Build output directory."),
    finding("3", "design-export (1).zip", "/Users/dana/Downloads/design export.zip", "Filename pattern suggests a duplicate copy."),
  ];
  const ids = (text: string) => filterFindings(findings, text).map((f) => f.id);

  it.each([
    ["empty lists everything", "", ["1", "2", "3"]],
    ["only spaces lists everything", "   ", ["1", "2", "3"]],
    ["upper case matches the name", "CACHE", ["1"]],
    ["matches the path", "xcode", ["2"]],
    ["matches the reason as received", "duplicate copy", ["3"]],
    ["a leading space is part of the text", " export", ["3"]],
    ["a trailing space is part of the text", "caches ", []],
    ["no match", "zzz", []],
  ])("%s", (_name, text, expected) => {
    expect(ids(text)).toEqual(expected);
  });
});

describe("empty findings list", () => {
  const report = (findings: Finding[]) => ({ findings }) as unknown as ScanReport;
  const one = [finding("f1", "Cache", "/c", "")];
  it.each([
    ["before any scan", null, 0, "no-scan"],
    ["a scan that found nothing", report([]), 0, "clean"],
    ["a filter matching none of the findings", report(one), 0, "no-match"],
    ["findings shown", report(one), 1, null],
  ] as const)("%s", (_name, r, shown, expected) => {
    expect(findingsEmptyState(r, shown)).toBe(expected);
  });
});

describe("age", () => {
  const now = Date.parse("2026-12-15T12:00:00Z");
  const aged = (id: string, newest: string | null, own: string | null = null): Finding => ({
    ...finding(id, id, `/p/${id}`, ""),
    modifiedAt: own,
    newestModifiedAt: newest,
  });
  const findings = [
    aged("fresh", "2026-12-14T12:00:00Z", "2026-01-01T00:00:00Z"), // newest change inside wins
    aged("month", "2026-11-10T12:00:00Z"),
    aged("old", "2026-05-01T00:00:00Z"),
    aged("unknown", null),
    { ...aged("older-report", null, "2026-06-01T00:00:00Z"), newestModifiedAt: undefined },
  ];

  it("counts whole days since the newest change, else the finding's own", () => {
    expect(findings.map((f) => daysSinceChange(f, now))).toEqual([1, 35, 228, null, 197]);
  });

  it.each([
    [0, ["fresh", "month", "old", "unknown", "older-report"]],
    [30, ["month", "old", "older-report"]],
    [90, ["old", "older-report"]],
    [180, ["old", "older-report"]],
  ] as const)("older than %i days", (days, ids) => {
    expect(filterByAge(findings, days, now).map((f) => f.id)).toEqual(ids);
  });

  it("maps skip reasons by path, first one wins", () => {
    const m = skipReasonsByPath([
      { path: "/a", message: "Inside an excluded folder." },
      { path: "/a", message: "later" },
    ]);
    expect(m.get("/a")).toBe("Inside an excluded folder.");
    expect(skipReasonsByPath(undefined).size).toBe(0);
  });
});
