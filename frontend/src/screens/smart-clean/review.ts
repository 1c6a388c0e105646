// How Smart Clean groups the findings, what a group's tick means, and what a
// move will take: exactly the findings shown whose box is ticked.

import type { Finding, Plan, PlanItem } from "../../lib/types";
import { isChecked, isSelectable, type Selection } from "./selection";

/** The kinds findings are grouped by, in the order the groups are shown. */
export const KINDS = ["deps", "caches", "downloads", "trash", "ai", "containers", "other"] as const;
export type Kind = (typeof KINDS)[number];

/**
 * Kind of a finding: the first row whose tag or category matches. Tags come
 * first where one category holds findings of different kinds.
 */
const KIND_TABLE: readonly { tag?: string; category?: Finding["category"]; kind: Kind }[] = [
  { tag: "trash", kind: "trash" },
  { tag: "crash", kind: "other" },
  { tag: "log", kind: "other" },
  { category: "ai_backup", kind: "ai" },
  { category: "build_artifact", kind: "deps" },
  { category: "cache", kind: "caches" },
  { category: "download_installer", kind: "downloads" },
  { category: "duplicate", kind: "downloads" },
  { category: "docker_data", kind: "containers" },
  { category: "virtual_machine", kind: "containers" },
];

export function kindOf(finding: Finding): Kind {
  for (const row of KIND_TABLE) {
    if (row.tag !== undefined && finding.tags.includes(row.tag)) return row.kind;
    if (row.category !== undefined && finding.category === row.category) return row.kind;
  }
  return "other";
}

/** Findings only their own tool should clean: never moved, listed apart with their command. */
export function managedElsewhere(finding: Finding): boolean {
  return finding.action !== "quarantine";
}

export interface ProjectGroup {
  project: string;
  findings: Finding[];
  bytes: number;
}

export interface ReviewGroup {
  kind: Kind;
  findings: Finding[];
  bytes: number;
  /** Findings that belong to a project, by project (largest first); the rest stay in `loose`. */
  projects: ProjectGroup[];
  loose: Finding[];
}

export interface Review {
  groups: ReviewGroup[];
  ownTools: Finding[];
}

const sum = (findings: readonly Finding[]) => findings.reduce((n, f) => n + f.expectedBytes, 0);

/**
 * Groups the findings shown: those only their own tool cleans apart, the others
 * by kind in the order of KINDS, and inside each kind by project where a
 * finding names one. Findings keep their order (largest first) everywhere.
 */
export function groupFindings(findings: readonly Finding[]): Review {
  const ownTools: Finding[] = [];
  const byKind = new Map<Kind, Finding[]>();
  for (const f of findings) {
    if (managedElsewhere(f)) {
      ownTools.push(f);
      continue;
    }
    const kind = kindOf(f);
    const list = byKind.get(kind) ?? [];
    list.push(f);
    byKind.set(kind, list);
  }
  const groups: ReviewGroup[] = [];
  for (const kind of KINDS) {
    const list = byKind.get(kind);
    if (!list) continue;
    const projects = new Map<string, Finding[]>();
    const loose: Finding[] = [];
    for (const f of list) {
      if (!f.project) {
        loose.push(f);
        continue;
      }
      const mine = projects.get(f.project) ?? [];
      mine.push(f);
      projects.set(f.project, mine);
    }
    const projectGroups = [...projects].map(([project, fs]) => ({ project, findings: fs, bytes: sum(fs) }));
    projectGroups.sort((a, b) => b.bytes - a.bytes);
    groups.push({ kind, findings: list, bytes: sum(list), projects: projectGroups, loose });
  }
  return { groups, ownTools };
}

/** The plan items of these findings that can be ticked, in the findings' order. */
export function selectableItems(findings: readonly Finding[], itemsByFinding: Map<string, PlanItem>): PlanItem[] {
  const items: PlanItem[] = [];
  for (const f of findings) {
    const item = itemsByFinding.get(f.id);
    if (item && isSelectable(item)) items.push(item);
  }
  return items;
}

export type TickState = "all" | "some" | "none";

/** A group's tick: all, some or none of its tickable items; "none" when it has none. */
export function tickState(items: readonly PlanItem[], selection: Selection): TickState {
  const ticked = items.filter((item) => isChecked(selection, item)).length;
  if (ticked === 0) return "none";
  return ticked === items.length ? "all" : "some";
}

/** Ticks or unticks every item at once. */
export function setTicked(selection: Selection, items: readonly PlanItem[], value: boolean): Selection {
  const next = { ...selection };
  for (const item of items) next[item.id] = value;
  return next;
}

export interface MoveChoice {
  /** Ids to send, in plan order: shown, tickable and ticked. */
  ids: string[];
  bytes: number;
  /** Items moved per kind, the largest count first (ties in the order of KINDS). */
  byKind: { kind: Kind; count: number }[];
  /** Ticked items the current filters hide: they are not moved. */
  hiddenTicked: number;
}

/**
 * What "Move" takes: the ticked quarantine items among the findings shown,
 * and how many ticked ones the filters leave out.
 */
export function moveChoice(plan: Plan | null, shown: readonly Finding[], selection: Selection): MoveChoice {
  const shownById = new Map(shown.map((f) => [f.id, f]));
  const ids: string[] = [];
  let bytes = 0;
  let hiddenTicked = 0;
  const counts = new Map<Kind, number>();
  for (const item of plan?.items ?? []) {
    if (!isSelectable(item) || !isChecked(selection, item)) continue;
    const finding = shownById.get(item.findingId);
    if (!finding) {
      hiddenTicked += 1;
      continue;
    }
    ids.push(item.id);
    bytes += item.expectedBytes;
    const kind = kindOf(finding);
    counts.set(kind, (counts.get(kind) ?? 0) + 1);
  }
  const byKind = KINDS.filter((k) => counts.has(k)).map((kind) => ({ kind, count: counts.get(kind)! }));
  byKind.sort((a, b) => b.count - a.count);
  return { ids, bytes, byKind, hiddenTicked };
}

/** Whether a finding lies at, inside or around a folder chosen on the map. */
export function inFolder(findingPath: string, folder: string): boolean {
  const within = (path: string, base: string) =>
    path === base || path.startsWith(base.endsWith("/") ? base : `${base}/`);
  return within(findingPath, folder) || within(folder, findingPath);
}
