// Recovery's actions: restore one item or many, delete for good; each
// reloads the workspace and says in the status line how it went.

import { formatBytes } from "../../lib/format";
import { invoke } from "../../lib/bridge";
import { tr, translateBackend } from "../../lib/i18n";
import type { Language } from "../../lib/texts";
import type { RecoveryCursor, RecoveryItem, RecoverySort } from "../../lib/types";
import type { Page } from "../../shell/use-page";
import { type PurgeRequest, purgeArgs, purgeOutcome } from "./purge-logic";

// Stable across renders, so the Recovery screen reloads only with a new workspace.
export const loadRecoveryPage = (sort: RecoverySort, after: RecoveryCursor | null) =>
  invoke("recovery_page", { sort, after, limit: 100 });

export function useRecovery(page: Page) {
  /** Shows `progress`, runs `call`, reloads, then shows `done` (or `failKey` with the error). */
  const act = <R>(progress: string, call: () => Promise<R>, done: (result: R, lang: Language) => string, failKey: string) =>
    page.exclusive(async (finish) => {
      page.setStatus(progress);
      try {
        const result = await call();
        const loaded = await page.load();
        finish(() => {
          page.apply(loaded);
          page.setStatus(done(result, loaded.lang));
        });
      } catch (err) {
        finish(() => page.setStatus(page.failed(failKey, err)), true);
      }
    });

  const restore = (item: RecoveryItem) => {
    const name = item.displayName;
    return act(
      page.tx.t("status.restore", { name }),
      () => invoke("restore_recovery_item", { id: item.id }),
      (_, lang) => tr(lang, "status.restoreDone", { name }),
      "status.restoreFailed",
    );
  };

  const restoreMany = (items: RecoveryItem[]) =>
    act(
      page.tx.t("status.restoreMany"),
      () => invoke("restore_recovery_items", { ids: items.map((i) => i.id) }),
      (result, lang) => {
        const first = result.failed[0];
        return first && result.restoredCount === 0
          ? page.failed("status.restoreFailed", first.message)
          : tr(lang, "status.restoreManyDone", { count: result.restoredCount });
      },
      "status.restoreFailed",
    );

  const purge = (request: PurgeRequest) =>
    act(
      page.tx.t("status.purge"),
      () => invoke("purge_recovery_items", purgeArgs(request)),
      (result, lang) => {
        const outcome = purgeOutcome(result);
        let text = tr(lang, "status.purgeDone", {
          count: outcome.done,
          size: formatBytes(result.freedBytes),
          before: formatBytes(result.freeBytesBefore),
          after: formatBytes(result.freeBytesAfter),
        });
        if (outcome.kept > 0)
          text += " " + tr(lang, "status.purgeKept", { count: outcome.kept, reason: translateBackend(lang, outcome.reason) });
        return text;
      },
      "status.purgeFailed",
    );

  return { restore, restoreMany, purge };
}
