import { formatDay } from "../../lib/format";
import type { Texts } from "../../lib/i18n";
import type { UsageStats } from "../../lib/types";
import { Bytes, MetricCard, Panel } from "../../shell/parts";

const COLUMNS = [
  "stats.day",
  "stats.appOpen",
  "stats.scan",
  "stats.execute",
  "stats.restore",
  "stats.reclaimed",
  "stats.freed",
];

export function Stats(props: { tx: Texts; usage: UsageStats | null }) {
  const { tx, usage } = props;
  return (
    <div className="screen" data-testid="screen-stats">
      <Panel title={tx.t("stats.title")} aside={tx.t("stats.subtitle")}>
        <div className="metric-grid stats-cards">
          <MetricCard tone="gold" label={tx.t("stats.totalScans")} value={usage?.totalScans ?? 0} hint={tx.t("stats.scan")} />
          <MetricCard
            tone="mint"
            label={tx.t("stats.totalExecutions")}
            value={usage?.totalExecutions ?? 0}
            hint={tx.t("stats.execute")}
          />
          <MetricCard
            tone="blue"
            label={tx.t("stats.totalRestores")}
            value={usage?.totalRestores ?? 0}
            hint={tx.t("stats.restore")}
          />
          <MetricCard
            tone="slate"
            label={tx.t("stats.totalReclaimed")}
            value={<Bytes value={usage?.totalReclaimedBytes ?? 0} />}
            hint={tx.t("stats.reclaimed")}
          />
          <MetricCard
            tone="mint"
            label={tx.t("stats.totalFreed")}
            value={<Bytes value={usage?.totalFreedBytes ?? 0} />}
            hint={tx.t("stats.freed")}
          />
        </div>
        <div className="usage-table" role="table" data-testid="usage-table">
          <div className="usage-row usage-head" role="row">
            {COLUMNS.map((key) => (
              <span role="columnheader" key={key}>
                {tx.t(key)}
              </span>
            ))}
          </div>
          <div className="usage-body" role="rowgroup" tabIndex={0} aria-label={tx.t("stats.title")}>
            {(usage?.last14Days ?? []).map((d) => (
              <div className="usage-row" role="row" key={d.day}>
                <span role="cell">{formatDay(d.day, tx.lang)}</span>
                <span role="cell">{d.appOpen}</span>
                <span role="cell">{d.scanCompleted}</span>
                <span role="cell">{d.planExecuted}</span>
                <span role="cell">{d.recoveryRestored}</span>
                <span role="cell">
                  <Bytes value={d.reclaimedBytes} />
                </span>
                <span role="cell">
                  <Bytes value={d.freedBytes ?? 0} />
                </span>
              </div>
            ))}
          </div>
        </div>
      </Panel>
    </div>
  );
}
