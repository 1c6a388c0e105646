import { describe, expect, it } from "vitest";
import type { ActionKind, PlanItem, ScanMode, ScanResponse } from "../../lib/types";
import { INITIAL_REVIEW, type ReviewAction, reviewReducer, type ReviewState } from "./review-state";

const item = (id: string, action: ActionKind): PlanItem =>
  ({ id, findingId: `f-${id}`, name: id, path: `/p/${id}`, action }) as PlanItem;

/** A scan whose plan holds a quarantine item "a" and a guided item "b". */
const scan = (planId: string, mode: ScanMode = "focused"): ScanResponse =>
  ({
    report: { scanId: `scan-${planId}`, mode, findings: [] },
    plan: { id: planId, items: [item("a", "quarantine"), item("b", "guided_cleanup")] },
  }) as unknown as ScanResponse;

const run = (actions: ReviewAction[], from: ReviewState = INITIAL_REVIEW) => actions.reduce(reviewReducer, from);

describe("review state", () => {
  it("shows a new scan preselected, letting go of the map's folder and the last run's reasons but not the filters", () => {
    const before = run([
      { type: "filtered", text: "cache" },
      { type: "aged", days: 90 },
      { type: "folder", folder: "/p" },
      { type: "executed", planId: "none", remembered: null, skipped: [{ path: "/p/a", reason: "changed", message: "changed" }] },
    ]);
    const after = reviewReducer(before, { type: "scanned", mode: "demo", scan: scan("p1") });
    expect(after).toMatchObject({ selection: { a: true }, scannedMode: "demo", filterText: "cache", ageFilter: 90, folderFilter: null });
    expect(after.skipReasons.size).toBe(0);
  });

  it("shows the remembered scan in its own mode only while this page has not scanned", () => {
    const remembered = { type: "remembered", scan: scan("old", "demo") } as const;
    expect(run([remembered])).toMatchObject({ plan: { id: "old" }, scannedMode: "demo", selection: { a: true } });
    const scanned = run([{ type: "scanned", mode: "focused", scan: scan("new") }, { type: "toggled", itemId: "a" }]);
    expect(reviewReducer(scanned, remembered)).toBe(scanned);
  });

  it("after an execution takes the remembered report and plan only when they are the plan shown, keeping the ticks", () => {
    const shown = run([{ type: "scanned", mode: "focused", scan: scan("p1") }, { type: "toggled", itemId: "a" }]);
    const skipped = [{ path: "/p/a", reason: "changed", message: "It changed." }];
    const cases: { name: string; remembered: ScanResponse | null; plan: ScanResponse["plan"] }[] = [
      { name: "same plan", remembered: scan("p1"), plan: scan("p1").plan },
      { name: "another plan", remembered: scan("p2"), plan: shown.plan! },
      { name: "nothing remembered", remembered: null, plan: shown.plan! },
    ];
    for (const c of cases) {
      const after = reviewReducer(shown, { type: "executed", planId: "p1", remembered: c.remembered, skipped });
      expect(after.plan, c.name).toStrictEqual(c.plan);
      expect(after.selection, c.name).toEqual({ a: false });
      expect([...after.skipReasons], c.name).toEqual([["/p/a", "It changed."]]);
    }
  });
});
