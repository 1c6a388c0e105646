// Which plan items are chosen for execution, and which findings the filter lists.

import type { Finding, Plan, PlanItem, ScanReport } from "../../lib/types";

/** Plan item id → selected. */
export type Selection = Record<string, boolean>;

/** Whether an item is checked after a scan: as the plan says, else every quarantine item. */
export function isPreselected(item: PlanItem): boolean {
  return item.action === "quarantine" && (item.preselected ?? true);
}

/** After a scan the preselected items are selected. */
export function initialSelection(plan: Plan): Selection {
  const selection: Selection = {};
  for (const item of plan.items) {
    if (isPreselected(item)) selection[item.id] = true;
  }
  return selection;
}

/** Only quarantine items can be chosen; the others are shown but locked. */
export function isSelectable(item: PlanItem): boolean {
  return item.action === "quarantine";
}

export function isChecked(selection: Selection, item: PlanItem): boolean {
  return Object.hasOwn(selection, item.id) ? selection[item.id] : isPreselected(item);
}

/** Flips the entry of one item; a missing entry counts as not selected. */
export function toggle(selection: Selection, itemId: string): Selection {
  const current = Object.hasOwn(selection, itemId) ? selection[itemId] : false;
  return { ...selection, [itemId]: !current };
}

/** Ids of the selected items, in plan order. */
export function selectedItemIds(plan: Plan, selection: Selection): string[] {
  return plan.items
    .filter((item) => Object.hasOwn(selection, item.id) && selection[item.id])
    .map((item) => item.id);
}

/** Plan item of each finding, by finding id. */
export function planItemsByFinding(plan: Plan | null): Map<string, PlanItem> {
  const byFinding = new Map<string, PlanItem>();
  for (const item of plan?.items ?? []) {
    if (!byFinding.has(item.findingId)) byFinding.set(item.findingId, item);
  }
  return byFinding;
}

/**
 * Findings whose name, path or reason (as received) contains the filter text,
 * ignoring case. The text is matched as typed; only an all-blank filter lists everything.
 */
export function filterFindings(findings: readonly Finding[], filterText: string): Finding[] {
  if (filterText.trim() === "") return [...findings];
  const needle = filterText.toLowerCase();
  return findings.filter(
    (f) =>
      f.name.toLowerCase().includes(needle) ||
      f.path.toLowerCase().includes(needle) ||
      f.reason.toLowerCase().includes(needle),
  );
}

/**
 * Why the findings list is empty, or null when it shows something: no scan
 * yet, a scan that found nothing, or a filter that matches none of the findings.
 */
export function findingsEmptyState(
  report: ScanReport | null,
  shown: number,
): "no-scan" | "clean" | "no-match" | null {
  if (shown > 0) return null;
  if (!report) return "no-scan";
  return report.findings.length === 0 ? "clean" : "no-match";
}

/** The age filter: any age, or untouched for at least this many days. */
export const AGE_FILTERS = [0, 30, 90, 180] as const;
export type AgeFilter = (typeof AGE_FILTERS)[number];

const DAY_MS = 86_400_000;

/** Whole days since the newest change inside the finding (else its own), or null when unknown. */
export function daysSinceChange(finding: Finding, now: number): number | null {
  const when = finding.newestModifiedAt ?? finding.modifiedAt;
  if (!when) return null;
  const at = Date.parse(when);
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.floor((now - at) / DAY_MS));
}

/** Findings untouched for at least `days` days; 0 keeps all. A finding of unknown age is kept only by 0. */
export function filterByAge(findings: readonly Finding[], days: AgeFilter, now: number): Finding[] {
  if (days === 0) return [...findings];
  return findings.filter((f) => {
    const age = daysSinceChange(f, now);
    return age !== null && age >= days;
  });
}

/** Reasons of the items a run did not move, by path. */
export function skipReasonsByPath(skipped: readonly { path: string; message: string }[] | undefined): Map<string, string> {
  const byPath = new Map<string, string>();
  for (const s of skipped ?? []) if (!byPath.has(s.path)) byPath.set(s.path, s.message);
  return byPath;
}
