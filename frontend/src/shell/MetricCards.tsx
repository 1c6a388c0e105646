import { timeAgo } from "../lib/format";
import type { Texts } from "../lib/i18n";
import type { BootstrapPayload, Plan, ScanReport } from "../lib/types";
import { Bytes, MetricCard } from "./parts";
import { frameMetrics } from "./metrics";

export function MetricCards(props: {
  tx: Texts;
  report: ScanReport | null;
  plan: Plan | null;
  workspace: BootstrapPayload | null;
}) {
  const { tx } = props;
  const m = frameMetrics(props.report, props.plan, props.workspace);
  const completed = props.report?.completedAt;
  const ago = completed ? timeAgo(completed, tx.lang) : null;
  const age = completed ? (ago ? tx.t("metrics.scannedAgo", { age: ago }) : tx.t("metrics.scannedJustNow")) : "";
  return (
    <div className="metric-grid" data-testid="metrics">
      <MetricCard
        tone="gold"
        label={tx.t("metrics.lastScan")}
        value={<Bytes value={m.reclaimableBytes} />}
        hint={
          m.findingCount === null
            ? tx.t("metrics.noScan")
            : `${age} · ${tx.t("status.scanDone", { count: m.findingCount })}`
        }
      />
      <MetricCard
        tone="mint"
        label={tx.t("metrics.quarantine")}
        value={<Bytes value={m.quarantineBytes} />}
        hint={m.safeItemCount === null ? tx.t("metrics.buildPlan") : String(m.safeItemCount)}
      />
      <MetricCard
        tone="blue"
        label={tx.t("metrics.recovery")}
        value={<Bytes value={m.recoveryBytes} />}
        hint={String(m.recoveryCount)}
      />
      <MetricCard
        tone="slate"
        label={tx.t("metrics.runs")}
        value={String(m.runCount)}
        hint={tx.t("metrics.runsHint")}
      />
    </div>
  );
}
