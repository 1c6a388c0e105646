import { useCallback, useEffect, useState } from "react";
import type { Texts } from "../../lib/i18n";
import { formatBytes } from "../../lib/format";
import type { BootstrapPayload, RecoveryItem, RecoveryPage } from "../../lib/types";
import { ConfirmDialog } from "../../shell/ConfirmDialog";
import { Bytes, EmptyState, NoteBox, Panel, PathText } from "../../shell/parts";
import { canPurge, itemState, type PurgeRequest, purgeExpired, purgeItems } from "./purge-logic";

/** What the screen knows of the stored list beyond the workspace's newest items. */
interface Loaded {
  items: RecoveryItem[];
  total: number | null;
  // Stored rows already consumed (readable or not), where the next page starts.
  consumed: number;
  unreadable: number;
}

export function Recovery(props: {
  tx: Texts;
  workspace: BootstrapPayload | null;
  busy: boolean;
  onRestore: (item: RecoveryItem) => void;
  onPurge: (request: PurgeRequest) => void;
  loadPage: (offset: number) => Promise<RecoveryPage>;
}) {
  const { tx, workspace, loadPage } = props;
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loading, setLoading] = useState(false);
  // The deletion waiting for the user's confirmation.
  const [asking, setAsking] = useState<PurgeRequest | null>(null);
  const closeDialog = useCallback(() => setAsking(null), []);

  // A new workspace (after an execution or a restore) starts from the first page.
  useEffect(() => {
    let live = true;
    setLoaded(null);
    if (!workspace) return;
    loadPage(0)
      .then((page) => {
        if (live) setLoaded({ items: page.items, total: page.total, consumed: page.items.length + page.unreadable, unreadable: page.unreadable });
      })
      .catch(() => {
        // The workspace's own list stays on screen.
      });
    return () => {
      live = false;
    };
  }, [workspace, loadPage]);

  const showMore = () => {
    if (!loaded || loading) return;
    setLoading(true);
    loadPage(loaded.consumed)
      .then((page) =>
        setLoaded((prev) =>
          prev
            ? {
                items: [...prev.items, ...page.items.filter((i) => !prev.items.some((p) => p.id === i.id))],
                total: page.total,
                consumed: prev.consumed + page.items.length + page.unreadable,
                unreadable: prev.unreadable + page.unreadable,
              }
            : prev,
        ),
      )
      .catch(() => undefined)
      .finally(() => setLoading(false));
  };

  const items = loaded?.items ?? workspace?.recovery ?? [];
  const total = loaded?.total ?? items.length;
  const more = loaded !== null && loaded.total !== null && loaded.consumed < loaded.total;
  const expired = purgeExpired(workspace);
  return (
    <div className="screen" data-testid="screen-recovery">
      <Panel title={tx.t("recovery.title")} aside={<span data-testid="recovery-total">{total}</span>}>
        <div className="recovery-actions">
          <button
            type="button"
            className="button button--ghost button--danger-ghost"
            data-testid="purge-expired"
            disabled={props.busy || expired.count === 0}
            onClick={() => setAsking(expired)}
          >
            {tx.t("recovery.emptyExpired", { count: expired.count, size: formatBytes(expired.bytes) })}
          </button>
        </div>
        {loaded && loaded.unreadable > 0 && (
          <NoteBox testId="recovery-unreadable">{tx.t("recovery.unreadable", { count: loaded.unreadable })}</NoteBox>
        )}
        {items.length === 0 && <EmptyState testId="recovery-empty" body={tx.t("recovery.empty")} />}
        <ul className="rows" tabIndex={0} aria-label={tx.t("recovery.title")}>
          {items.map((item) => (
            <li className="row" key={item.id} data-testid="recovery-item">
              <div className="row-main">
                <strong className="bidi" dir="auto">{item.displayName}</strong>
                <PathText path={item.originalPath} />
              </div>
              <div className="row-meta row-actions">
                <RowState tx={tx} item={item} />
                <button
                  type="button"
                  className="button button--ghost"
                  data-testid={`restore-${item.id}`}
                  disabled={props.busy || Boolean(item.restoredAt) || Boolean(item.purgedAt) || !item.restorable}
                  onClick={() => props.onRestore(item)}
                >
                  {tx.t("recovery.restore")}
                </button>
                {canPurge(item) && (
                  <button
                    type="button"
                    className="button button--ghost button--danger-ghost"
                    data-testid={`purge-${item.id}`}
                    disabled={props.busy}
                    onClick={() => setAsking(purgeItems([item]))}
                  >
                    {tx.t("recovery.purge")}
                  </button>
                )}
              </div>
            </li>
          ))}
        </ul>
        {more && (
          <button
            type="button"
            className="button button--ghost"
            data-testid="recovery-more"
            disabled={loading}
            onClick={showMore}
          >
            {tx.t("recovery.showMore")}
          </button>
        )}
      </Panel>
      {asking && (
        <ConfirmDialog
          title={tx.t("purge.title")}
          body={tx.t("purge.body", { count: asking.count, size: formatBytes(asking.bytes) })}
          confirm={tx.t("recovery.purge")}
          cancel={tx.t("purge.cancel")}
          danger
          onCancel={closeDialog}
          onConfirm={() => {
            const request = asking;
            setAsking(null);
            props.onPurge(request);
          }}
          testId="purge-dialog"
        />
      )}
    </div>
  );
}

function RowState(props: { tx: Texts; item: RecoveryItem }) {
  const { tx, item } = props;
  switch (itemState(item)) {
    case "restored":
      return <span className="is-ok">{tx.t("recovery.restored")}</span>;
    case "purged":
      return <span className="is-muted" data-testid="row-purged">{tx.t("recovery.purged")}</span>;
    case "missing":
      return <span className="is-danger" data-testid="row-missing">{tx.t("recovery.missing")}</span>;
    default:
      return (
        <span>
          <Bytes value={item.allocatedBytes ?? item.sizeBytes} />
        </span>
      );
  }
}
