// Values of the four metric cards above every screen.

import type { BootstrapPayload, Plan, ScanReport } from "../lib/types";

export interface FrameMetrics {
  reclaimableBytes: number;
  findingCount: number | null;
  quarantineBytes: number;
  safeItemCount: number | null;
  recoveryBytes: number;
  recoveryCount: number;
  runCount: number;
}

/** Recovery counts only items still in quarantine; runs count the workspace history. */
export function frameMetrics(
  report: ScanReport | null,
  plan: Plan | null,
  workspace: BootstrapPayload | null,
): FrameMetrics {
  // Still held: neither restored nor deleted for good.
  const waiting = (workspace?.recovery ?? []).filter((item) => !item.restoredAt && !item.purgedAt);
  const storage = workspace?.storage;
  return {
    reclaimableBytes: report?.reclaimableBytes ?? 0,
    findingCount: report ? report.findings.length : null,
    quarantineBytes: plan?.totalRecoverableBytes ?? 0,
    safeItemCount: plan ? plan.safeItemCount : null,
    // Over every stored item when the core sums them, else over the listed ones.
    recoveryBytes: storage ? storage.quarantineBytes : waiting.reduce((sum, item) => sum + item.sizeBytes, 0),
    recoveryCount: storage ? storage.quarantineItems : waiting.length,
    runCount: workspace?.history.length ?? 0,
  };
}

/**
 * Findings left to their own tools (Docker, Podman, ...): counted in the
 * report, since safe mode keeps cautious ones out of the plan.
 */
export function guidedCount(report: ScanReport | null): number {
  return (report?.findings ?? []).filter((f) => f.action === "guided_cleanup").length;
}
