import { describe, expect, it } from "vitest";
import type { BootstrapPayload, PurgeResult, RecoveryItem } from "../../lib/types";
import { canPurge, canRestore, groupByRun, itemState, purgeArgs, purgeExpired, purgeItems, purgeOutcome } from "./purge-logic";

const item = (over: Partial<RecoveryItem>): RecoveryItem => ({
  id: "id",
  sourceRunId: "run",
  displayName: "a",
  originalPath: "/h/a",
  quarantinePath: "/q/run/id-a",
  sizeBytes: 100,
  deletedAt: "2026-12-01T00:00:00Z",
  expiresAt: null,
  restoredAt: null,
  restorable: true,
  ...over,
});

describe("recovery item states", () => {
  it.each([
    ["held", {}, "quarantined", true],
    ["entry removed by hand", { missing: true }, "missing", true],
    ["restored", { restoredAt: "2026-12-02T00:00:00Z" }, "restored", false],
    ["purged", { purgedAt: "2026-12-02T00:00:00Z" }, "purged", false],
    ["purged and gone", { purgedAt: "2026-12-02T00:00:00Z", missing: true }, "purged", false],
    ["purged but left partly behind", { purgedAt: "2026-12-02T00:00:00Z", missing: false }, "purged", true],
    ["from an older core without the new keys", { purgedAt: undefined, missing: undefined }, "quarantined", true],
  ] as const)("%s", (_name, over, state, purgeable) => {
    expect(itemState(item(over))).toBe(state);
    expect(canPurge(item(over))).toBe(purgeable);
  });
});

describe("what a purge asks to confirm", () => {
  it("counts only purgeable items, by their size on disk", () => {
    const request = purgeItems([
      item({ id: "a", allocatedBytes: 4096 }),
      item({ id: "b", restoredAt: "2026-12-02T00:00:00Z" }),
      item({ id: "c", sizeBytes: 7 }),
      item({ id: "d", missing: true, sizeBytes: 999 }),
    ]);
    expect(request).toEqual({ kind: "items", ids: ["a", "c", "d"], count: 3, bytes: 4096 + 7 });
    expect(purgeArgs(request)).toEqual({ ids: ["a", "c", "d"] });
  });

  it("takes the expired figures from the core's storage summary", () => {
    const workspace = { storage: { expiredItems: 3, expiredBytes: 5000 } } as BootstrapPayload;
    expect(purgeExpired(workspace)).toEqual({ kind: "expired", count: 3, bytes: 5000 });
    expect(purgeExpired(null)).toEqual({ kind: "expired", count: 0, bytes: 0 });
    expect(purgeArgs(purgeExpired(workspace))).toEqual({ expired: true });
  });
});

describe("purge outcome", () => {
  const line = (status: string, message = "", failures: { path: string; message: string }[] = []) =>
    ({ id: status, displayName: status, quarantinePath: "", status, message, sizeBytes: 0, freedBytes: 0, failures }) as PurgeResult["items"][number];
  const result = (items: PurgeResult["items"]): PurgeResult => ({
    items,
    preview: false,
    itemCount: 0,
    totalBytes: 0,
    freedBytes: 0,
    freeBytesBefore: 1,
    freeBytesAfter: 2,
  });

  it("reports every item deleted", () => {
    expect(purgeOutcome(result([line("purged"), line("missing")]))).toEqual({ done: 2, kept: 0, reason: "" });
  });

  it("names the first kept item's reason, else its first failing path", () => {
    expect(purgeOutcome(result([line("purged"), line("outside", "not in quarantine")]))).toEqual({
      done: 1,
      kept: 1,
      reason: "not in quarantine",
    });
    expect(
      purgeOutcome(result([line("failed", "", [{ path: "/q/r/x/mnt", message: "Invalid cross-device link" }])])).reason,
    ).toBe("/q/r/x/mnt: Invalid cross-device link");
  });
});

describe("what a row offers and how runs group", () => {
  it.each([
    ["held", {}, true],
    ["not restorable", { restorable: false }, false],
    ["restored", { restoredAt: "2026-12-02T00:00:00Z" }, false],
    ["purged", { purgedAt: "2026-12-02T00:00:00Z" }, false],
    ["missing from quarantine: the attempt says why", { missing: true }, true],
  ] as const)("%s can be restored: %s", (_name, over, restorable) => {
    expect(canRestore(item(over))).toBe(restorable);
  });

  it("groups by run where each run first appears, keeping the order inside and adding the moved sizes", () => {
    const list = [
      item({ id: "1", sourceRunId: "b", sizeBytes: 5, deletedAt: "2026-12-03T00:00:00Z" }),
      item({ id: "2", sourceRunId: "a", sizeBytes: 7 }),
      item({ id: "3", sourceRunId: "b", sizeBytes: 1, deletedAt: "2026-12-02T00:00:00Z" }),
    ];
    const groups = groupByRun(list);
    expect(groups.map((g) => [g.key, g.items.map((i) => i.id), g.movedBytes, g.when])).toEqual([
      ["b", ["1", "3"], 6, "2026-12-02T00:00:00Z"],
      ["a", ["2"], 7, "2026-12-01T00:00:00Z"],
    ]);
  });
});
