import { formatBytes } from "../../lib/format";
import type { Texts } from "../../lib/i18n";
import type { BootstrapPayload, ScanReport } from "../../lib/types";
import { Bytes, EmptyState, Panel, PathText } from "../../shell/parts";

export function Overview(props: {
  tx: Texts;
  report: ScanReport | null;
  workspace: BootstrapPayload | null;
}) {
  const { tx, report } = props;
  const hotspots = report?.hotspots ?? [];
  const targets = props.workspace?.targets ?? [];
  const storage = props.workspace?.storage;
  return (
    <div className="screen two-columns" data-testid="screen-overview">
      <Panel title={tx.t("overview.hotspots")} aside={hotspots.length} testId="hotspots">
        <div className="panel-scroll" role="region" tabIndex={0} aria-label={tx.t("overview.hotspots")}>
          <ul className="rows">
            {hotspots.map((h, i) => (
              <li className="row" key={`${h.path}-${i}`}>
                <div className="row-main">
                  <strong className="bidi" dir="auto">{h.label}</strong>
                  <PathText path={h.path} />
                </div>
                <span className="row-meta">
                  <Bytes value={h.sizeBytes} />
                </span>
              </li>
            ))}
          </ul>
          {!report && <EmptyState body={tx.t("overview.runScanHint")} />}
        </div>
      </Panel>
      <div className="overview-side">
      <Panel title={tx.t("overview.disk")} testId="disk">
        <div className="disk-figures">
          <div className="row">
            <span className="row-main">{tx.t("overview.homeDisk")}</span>
            <span className="row-meta" data-testid="disk-free">
              {/* The sentence follows the language; its sizes are isolated inside it. */}
              {storage ? tx.t("overview.freeOf", { free: formatBytes(storage.homeFreeBytes), total: formatBytes(storage.homeTotalBytes) }) : "—"}
            </span>
          </div>
          <div className="row">
            <span className="row-main">{tx.t("overview.inQuarantine")}</span>
            <span className="row-meta" data-testid="disk-quarantine">
              <Bytes value={storage?.quarantineBytes ?? 0} />
            </span>
          </div>
          <p className="muted">{tx.t("overview.quarantineNote")}</p>
        </div>
      </Panel>
      <Panel title={tx.t("overview.targets")} aside={targets.length} testId="targets">
        <ul className="rows" tabIndex={0} aria-label={tx.t("overview.targets")}>
          {targets.map((target) => (
            <li className="row" key={target.id}>
              <div className="row-main">
                <strong className="bidi" dir="auto">{target.label}</strong>
                <PathText path={target.path} />
              </div>
              <span className={`row-meta ${target.exists ? "is-ok" : "is-muted"}`}>
                {tx.t(target.exists ? "permissions.available" : "permissions.unavailable")}
              </span>
            </li>
          ))}
        </ul>
      </Panel>
      </div>
    </div>
  );
}
