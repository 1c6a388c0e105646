import type { Texts } from "../../lib/i18n";
import type { BootstrapPayload, RecoveryItem } from "../../lib/types";
import { Bytes, EmptyState, Panel, PathText } from "../../shell/parts";

export function Recovery(props: {
  tx: Texts;
  workspace: BootstrapPayload | null;
  busy: boolean;
  onRestore: (item: RecoveryItem) => void;
}) {
  const { tx } = props;
  const items = props.workspace?.recovery ?? [];
  return (
    <div className="screen" data-testid="screen-recovery">
      <Panel title={tx.t("recovery.title")} aside={items.length}>
        {items.length === 0 && <EmptyState testId="recovery-empty" body={tx.t("recovery.empty")} />}
        <ul className="rows" tabIndex={0} aria-label={tx.t("recovery.title")}>
          {items.map((item) => (
            <li className="row" key={item.id} data-testid="recovery-item">
              <div className="row-main">
                <strong className="bidi" dir="auto">{item.displayName}</strong>
                <PathText path={item.originalPath} />
              </div>
              <div className="row-meta row-actions">
                <span className={item.restoredAt ? "is-ok" : undefined}>
                  {item.restoredAt ? tx.t("recovery.restored") : <Bytes value={item.sizeBytes} />}
                </span>
                <button
                  type="button"
                  className="button button--ghost"
                  data-testid={`restore-${item.id}`}
                  disabled={props.busy || Boolean(item.restoredAt) || !item.restorable}
                  onClick={() => props.onRestore(item)}
                >
                  {tx.t("recovery.restore")}
                </button>
              </div>
            </li>
          ))}
        </ul>
      </Panel>
    </div>
  );
}
