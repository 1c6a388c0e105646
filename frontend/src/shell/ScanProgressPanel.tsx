// Shown in place of the metric cards while a scan runs: what the walk has
// seen so far, where it is, and a way to stop it.

import type { Texts } from "../lib/i18n";
import { Bytes } from "./parts";
import type { PanelView } from "./scan-progress";

export function ScanProgressPanel(props: { tx: Texts; lang: string; view: PanelView; onCancel: () => void }) {
  const { tx, view } = props;
  const number = new Intl.NumberFormat(props.lang);
  const seconds = new Intl.NumberFormat(props.lang, {
    style: "unit",
    unit: "second",
    unitDisplay: "short",
    minimumFractionDigits: 1,
    maximumFractionDigits: 1,
  });
  let where = "";
  if (view.phase === "cancelling") where = tx.t("progress.cancelling");
  else if (view.phase === "finishing") where = tx.t("progress.finishing");
  else if (view.targetNumber > 0)
    where = tx.t("progress.target", { index: view.targetNumber, total: view.targetsTotal, label: view.targetLabel });
  const percent = Math.round(view.fraction * 100);
  return (
    <section className="scan-progress" data-testid="progress-panel" data-phase={view.phase} aria-live="polite">
      <div className="scan-progress-head">
        <h2>{tx.t("progress.title")}</h2>
        <span className="scan-progress-where bidi" dir="auto" data-testid="progress-target">
          {where}
        </span>
        <button
          type="button"
          className="button button--secondary"
          data-testid="progress-cancel"
          disabled={!view.canCancel}
          onClick={props.onCancel}
        >
          {view.phase === "cancelling" ? tx.t("progress.cancelling") : tx.t("progress.cancel")}
        </button>
      </div>
      <div
        className="scan-progress-bar"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={view.targetsTotal}
        aria-valuenow={Math.round(view.fraction * view.targetsTotal)}
        aria-label={tx.t("progress.title")}
      >
        <span style={{ inlineSize: `${percent}%` }} />
      </div>
      <dl className="scan-progress-counts">
        <div>
          <dt>{tx.t("progress.entries")}</dt>
          <dd data-testid="progress-entries">{number.format(view.entries)}</dd>
        </div>
        <div>
          <dt>{tx.t("progress.bytes")}</dt>
          <dd>
            <Bytes value={view.bytes} />
          </dd>
        </div>
        <div>
          <dt>{tx.t("progress.findings")}</dt>
          <dd>{number.format(view.findings)}</dd>
        </div>
        <div>
          <dt>{tx.t("progress.elapsed")}</dt>
          <dd>{seconds.format(view.elapsedMs / 1000)}</dd>
        </div>
      </dl>
    </section>
  );
}
