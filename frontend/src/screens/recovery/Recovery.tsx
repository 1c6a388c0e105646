import { useCallback, useEffect, useMemo, useState } from "react";
import type { Texts } from "../../lib/i18n";
import { formatBytes, formatDateTime } from "../../lib/format";
import type { BootstrapPayload, RecoveryCursor, RecoveryItem, RecoveryPage, RecoverySort } from "../../lib/types";
import { ConfirmDialog } from "../../shell/ConfirmDialog";
import { EmptyState, NoteBox, Panel, PathText } from "../../shell/parts";
import { canPurge, canRestore, groupByRun, itemState, type PurgeRequest, purgeExpired, purgeItems } from "./purge-logic";

/** What the screen has read of the stored list, in one order, page by page. */
interface Loaded {
  sort: RecoverySort;
  items: RecoveryItem[];
  total: number | null;
  next: RecoveryCursor | null;
  unreadable: number;
}

const SORTS: { value: RecoverySort; key: "recovery.sortNewest" | "recovery.sortLargest" | "recovery.sortName" | "recovery.sortExpiry" }[] = [
  { value: "newest", key: "recovery.sortNewest" },
  { value: "largest", key: "recovery.sortLargest" },
  { value: "name", key: "recovery.sortName" },
  { value: "expiry", key: "recovery.sortExpiry" },
];

export function Recovery(props: {
  tx: Texts;
  workspace: BootstrapPayload | null;
  busy: boolean;
  onRestore: (item: RecoveryItem) => void;
  onRestoreMany: (items: RecoveryItem[]) => void;
  onPurge: (request: PurgeRequest) => void;
  loadPage: (sort: RecoverySort, after: RecoveryCursor | null) => Promise<RecoveryPage>;
}) {
  const { tx, workspace, loadPage } = props;
  const [sort, setSort] = useState<RecoverySort>("newest");
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  // The deletion waiting for the user's confirmation.
  const [asking, setAsking] = useState<PurgeRequest | null>(null);
  const closeDialog = useCallback(() => setAsking(null), []);

  // A new workspace (after an execution, a restore or a purge) or another
  // order starts from the first page, with nothing selected.
  useEffect(() => {
    let live = true;
    setLoaded(null);
    setSelected(new Set());
    if (!workspace) return;
    loadPage(sort, null)
      .then((page) => {
        if (live)
          setLoaded({ sort, items: page.items, total: page.total ?? null, next: page.next ?? null, unreadable: page.unreadable });
      })
      .catch(() => {
        // The workspace's own list stays on screen.
      });
    return () => {
      live = false;
    };
  }, [workspace, loadPage, sort]);

  const showMore = () => {
    if (!loaded || loading || !loaded.next) return;
    setLoading(true);
    loadPage(loaded.sort, loaded.next)
      .then((page) =>
        setLoaded((prev) => {
          if (!prev || prev.sort !== loaded.sort) return prev;
          const known = new Set(prev.items.map((i) => i.id));
          return {
            ...prev,
            items: [...prev.items, ...page.items.filter((i) => !known.has(i.id))],
            next: page.next ?? null,
            unreadable: prev.unreadable + page.unreadable,
          };
        }),
      )
      .catch(() => undefined)
      .finally(() => setLoading(false));
  };

  const items = useMemo(() => loaded?.items ?? (sort === "newest" ? workspace?.recovery ?? [] : []), [loaded, sort, workspace]);
  const groups = useMemo(() => groupByRun(items), [items]);
  const total = loaded?.total ?? items.length;
  const more = loaded !== null && loaded.next !== null;
  const expired = purgeExpired(workspace);
  const selectable = items.filter((i) => canRestore(i) || canPurge(i));
  const chosen = selectable.filter((i) => selected.has(i.id));
  const toRestore = chosen.filter(canRestore);
  const toPurge = purgeItems(chosen);
  const allShown = selectable.length > 0 && chosen.length === selectable.length;

  const toggle = (ids: string[], on: boolean) =>
    setSelected((prev) => {
      const next = new Set(prev);
      for (const id of ids) {
        if (on) next.add(id);
        else next.delete(id);
      }
      return next;
    });

  return (
    <div className="screen" data-testid="screen-recovery">
      <Panel title={tx.t("recovery.title")} aside={<span data-testid="recovery-total">{total}</span>}>
        <div className="recovery-actions">
          <label className="recovery-sort">
            <span>{tx.t("recovery.sortBy")}</span>
            <select data-testid="recovery-sort" value={sort} onChange={(e) => setSort(e.target.value as RecoverySort)}>
              {SORTS.map((s) => (
                <option key={s.value} value={s.value}>
                  {tx.t(s.key)}
                </option>
              ))}
            </select>
          </label>
          <label className="recovery-select-all">
            <input
              type="checkbox"
              data-testid="recovery-select-shown"
              checked={allShown}
              disabled={selectable.length === 0}
              onChange={(e) => toggle(selectable.map((i) => i.id), e.target.checked)}
            />
            <span>{tx.t("recovery.selectShown")}</span>
          </label>
          <ActionButton
            testId="restore-selected"
            disabled={props.busy || toRestore.length === 0}
            onClick={() => props.onRestoreMany(toRestore)}
            text={tx.t("recovery.restoreSelected", { count: toRestore.length })}
          />
          <ActionButton
            testId="purge-selected"
            danger
            disabled={props.busy || toPurge.count === 0}
            onClick={() => setAsking(toPurge)}
            text={tx.t("recovery.purgeSelected", { count: toPurge.count })}
          />
          <ActionButton
            testId="purge-expired"
            danger
            disabled={props.busy || expired.count === 0}
            onClick={() => setAsking(expired)}
            text={tx.t("recovery.emptyExpired", { count: expired.count, size: formatBytes(expired.bytes) })}
          />
        </div>
        {loaded && loaded.unreadable > 0 && (
          <NoteBox testId="recovery-unreadable">{tx.t("recovery.unreadable", { count: loaded.unreadable })}</NoteBox>
        )}
        {items.length === 0 && <EmptyState testId="recovery-empty" body={tx.t("recovery.empty")} />}
        {groups.map((group) => {
          const groupSelectable = group.items.filter((i) => canRestore(i) || canPurge(i));
          const groupOn = groupSelectable.length > 0 && groupSelectable.every((i) => selected.has(i.id));
          return (
            <section className="recovery-run" key={group.key} data-testid="recovery-run">
              <header className="recovery-run-head">
                <input
                  type="checkbox"
                  aria-label={tx.t("recovery.selectRun")}
                  data-testid="recovery-select-run"
                  checked={groupOn}
                  disabled={groupSelectable.length === 0}
                  onChange={(e) => toggle(groupSelectable.map((i) => i.id), e.target.checked)}
                />
                <strong>{tx.t("recovery.runOf", { date: formatDateTime(group.when, tx.lang) })}</strong>
                <span className="is-muted">
                  {group.items.length} · {tx.t("recovery.movedSize", { size: formatBytes(group.movedBytes) })}
                </span>
              </header>
              <ul className="rows" tabIndex={0} aria-label={tx.t("recovery.title")}>
                {group.items.map((item) => (
                  <RecoveryRow
                    key={item.id}
                    tx={tx}
                    item={item}
                    busy={props.busy}
                    checked={selected.has(item.id)}
                    onCheck={(on) => toggle([item.id], on)}
                    onRestore={() => props.onRestore(item)}
                    onPurge={() => setAsking(purgeItems([item]))}
                  />
                ))}
              </ul>
            </section>
          );
        })}
        {more && (
          <ActionButton testId="recovery-more" disabled={loading} onClick={showMore} text={tx.t("recovery.showMore")} />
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

/** One item: its sizes (moved and on disk), its state, and only the actions still possible. */
function RecoveryRow(props: {
  tx: Texts;
  item: RecoveryItem;
  busy: boolean;
  checked: boolean;
  onCheck: (on: boolean) => void;
  onRestore: () => void;
  onPurge: () => void;
}) {
  const { tx, item } = props;
  const restorable = canRestore(item);
  const purgeable = canPurge(item);
  return (
    <li className="row" data-testid="recovery-item" data-id={item.id}>
      {restorable || purgeable ? (
        <input
          type="checkbox"
          className="row-check"
          aria-label={tx.t("recovery.selectItem", { name: item.displayName })}
          data-testid={`select-${item.id}`}
          checked={props.checked}
          onChange={(e) => props.onCheck(e.target.checked)}
        />
      ) : (
        <span className="row-check" />
      )}
      <div className="row-main">
        <strong className="bidi" dir="auto">{item.displayName}</strong>
        <PathText path={item.originalPath} />
      </div>
      <div className="row-meta row-actions">
        <RowState tx={tx} item={item} />
        {restorable && (
          <ActionButton
            testId={`restore-${item.id}`}
            disabled={props.busy}
            onClick={props.onRestore}
            text={tx.t("recovery.restore")}
          />
        )}
        {purgeable && (
          <ActionButton
            testId={`purge-${item.id}`}
            danger
            disabled={props.busy}
            onClick={props.onPurge}
            text={tx.t("recovery.purge")}
          />
        )}
      </div>
    </li>
  );
}

/** The screen's buttons, one look: `danger` for those that delete for good. */
function ActionButton(props: { testId: string; danger?: boolean; disabled: boolean; onClick: () => void; text: string }) {
  return (
    <button
      type="button"
      className={props.danger ? "button button--ghost button--danger-ghost" : "button button--ghost"}
      data-testid={props.testId}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.text}
    </button>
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
      // A sparse file can move many gigabytes and hold little on disk: both are shown.
      return (
        <span className="recovery-sizes" data-testid="row-sizes">
          <span>{tx.t("recovery.movedSize", { size: formatBytes(item.sizeBytes) })}</span>
          <span className="is-muted">{tx.t("recovery.diskSize", { size: formatBytes(item.allocatedBytes ?? item.sizeBytes) })}</span>
        </span>
      );
  }
}
