// What the Recovery screen offers for each item, and what a permanent
// deletion asks and reports.

import type { BootstrapPayload, PurgeResult, RecoveryItem } from "../../lib/types";

export type ItemState = "quarantined" | "missing" | "restored" | "purged";

export function itemState(item: RecoveryItem): ItemState {
  if (item.restoredAt) return "restored";
  if (item.purgedAt) return "purged";
  if (item.missing) return "missing";
  return "quarantined";
}

/**
 * Items still held (or whose entry vanished, to settle the record) can be
 * deleted, and so can a purged one that a purge cut short left partly behind
 * (its entry is reported as not missing).
 */
export function canPurge(item: RecoveryItem): boolean {
  const state = itemState(item);
  if (state === "purged") return item.missing === false;
  return state === "quarantined" || state === "missing";
}

/**
 * Only an item neither restored nor deleted can be moved back; one whose entry
 * was removed by hand keeps the button, and the attempt says what is wrong.
 */
export function canRestore(item: RecoveryItem): boolean {
  const state = itemState(item);
  return (state === "quarantined" || state === "missing") && item.restorable;
}

/** Items of one run, in the order they came, with what the run moved. */
export interface RunGroup {
  key: string;
  when: string;
  items: RecoveryItem[];
  movedBytes: number;
}

/** Groups a list by run, each group where its first item stands, keeping the list's order inside. */
export function groupByRun(items: RecoveryItem[]): RunGroup[] {
  const groups = new Map<string, RunGroup>();
  for (const item of items) {
    const key = item.sourceRunId;
    let group = groups.get(key);
    if (!group) {
      group = { key, when: item.deletedAt, items: [], movedBytes: 0 };
      groups.set(key, group);
    }
    group.items.push(item);
    group.movedBytes += item.sizeBytes;
    if (item.deletedAt < group.when) group.when = item.deletedAt;
  }
  return [...groups.values()];
}

/** Size an item occupies in quarantine: measured on disk when known. */
export function diskBytes(item: RecoveryItem): number {
  if (item.missing || item.purgedAt) return 0;
  return item.allocatedBytes ?? item.sizeBytes;
}

/** What a purge would delete: the ids to send and the count and size to confirm. */
export type PurgeRequest =
  | { kind: "items"; ids: string[]; count: number; bytes: number }
  | { kind: "expired"; count: number; bytes: number };

export function purgeItems(items: RecoveryItem[]): PurgeRequest {
  const chosen = items.filter(canPurge);
  return { kind: "items", ids: chosen.map((i) => i.id), count: chosen.length, bytes: chosen.reduce((s, i) => s + diskBytes(i), 0) };
}

/** The expired items over the whole stored list, as the core counts them. */
export function purgeExpired(workspace: BootstrapPayload | null): PurgeRequest {
  const storage = workspace?.storage;
  return { kind: "expired", count: storage?.expiredItems ?? 0, bytes: storage?.expiredBytes ?? 0 };
}

export function purgeArgs(request: PurgeRequest): { ids: string[] } | { expired: true } {
  return request.kind === "expired" ? { expired: true } : { ids: request.ids };
}

/** Counts of a purge answer: items whose entry is gone now, and those kept with the first reason. */
export function purgeOutcome(result: PurgeResult): { done: number; kept: number; reason: string } {
  let done = 0;
  const kept = [];
  for (const line of result.items) {
    if (line.status === "purged" || line.status === "missing") done += 1;
    else kept.push(line);
  }
  const first = kept[0];
  const reason = first ? first.message || (first.failures[0] ? `${first.failures[0].path}: ${first.failures[0].message}` : first.status) : "";
  return { done, kept: kept.length, reason };
}
