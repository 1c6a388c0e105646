import { formatDateTime } from "../../lib/format";
import type { Texts } from "../../lib/i18n";
import type { BootstrapPayload } from "../../lib/types";
import { Bytes, EmptyState, Panel } from "../../shell/parts";

export function History(props: { tx: Texts; workspace: BootstrapPayload | null }) {
  const { tx } = props;
  const runs = props.workspace?.history ?? [];
  return (
    <div className="screen" data-testid="screen-history">
      <Panel title={tx.t("history.title")} aside={runs.length}>
        {runs.length === 0 && <EmptyState testId="history-empty" body={tx.t("history.empty")} />}
        <ul className="rows" tabIndex={0} aria-label={tx.t("history.title")}>
          {runs.map((run) => (
            <li className="row" key={run.id} data-testid="run">
              <div className="row-main">
                <strong className="bidi" dir="auto">{tx.msg(run.summary)}</strong>
                <span className="muted">
                  {formatDateTime(run.executedAt, tx.lang)}
                  {run.automatic && (
                    <span className="tag" data-testid="run-automatic">
                      {" · "}
                      {tx.t("history.automatic")}
                    </span>
                  )}
                </span>
              </div>
              <span className="row-meta">
                <Bytes value={run.reclaimedBytes} />
              </span>
            </li>
          ))}
        </ul>
      </Panel>
    </div>
  );
}
