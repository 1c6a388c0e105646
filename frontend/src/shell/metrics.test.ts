import { describe, expect, it } from "vitest";
import type { BootstrapPayload, Plan, RecoveryItem, ScanReport } from "../lib/types";
import { frameMetrics, guidedCount } from "./metrics";

const recovery = (id: string, sizeBytes: number, restoredAt: string | null): RecoveryItem => ({
  id,
  sourceRunId: "run",
  displayName: id,
  originalPath: `/p/${id}`,
  quarantinePath: `/q/${id}`,
  sizeBytes,
  deletedAt: "2025-03-01T00:00:00Z",
  expiresAt: null,
  restoredAt,
  restorable: true,
});

describe("frameMetrics", () => {
  it("reads zeros and placeholders before anything is loaded", () => {
    expect(frameMetrics(null, null, null)).toEqual({
      reclaimableBytes: 0,
      findingCount: null,
      quarantineBytes: 0,
      safeItemCount: null,
      recoveryBytes: 0,
      recoveryCount: 0,
      runCount: 0,
    });
  });

  it("sums only unrestored recovery items and counts runs", () => {
    const workspace = {
      history: [{}, {}, {}],
      recovery: [recovery("a", 100, null), recovery("b", 50, "2025-03-02T00:00:00Z"), recovery("c", 7, null)],
    } as unknown as BootstrapPayload;
    const report = { reclaimableBytes: 900, findings: [{}, {}] } as unknown as ScanReport;
    const plan = { totalRecoverableBytes: 400, safeItemCount: 0 } as unknown as Plan;
    expect(frameMetrics(report, plan, workspace)).toEqual({
      reclaimableBytes: 900,
      findingCount: 2,
      quarantineBytes: 400,
      safeItemCount: 0,
      recoveryBytes: 107,
      recoveryCount: 2,
      runCount: 3,
    });
  });
});

describe("guidedCount", () => {
  it("counts guided findings the plan left out under safe mode (Docker, Podman)", () => {
    const report = {
      findings: [{ action: "guided_cleanup" }, { action: "guided_cleanup" }, { action: "quarantine" }, { action: "analyze_only" }],
    } as unknown as ScanReport;
    expect(guidedCount(report)).toBe(2);
    expect(guidedCount(null)).toBe(0);
  });
});
