// Smart Clean's store: the review state with its two actions, showing the
// remembered scan at start-up and executing the ticked items.

import { startTransition, useReducer } from "react";
import { invoke } from "../../lib/bridge";
import { translateBackend } from "../../lib/i18n";
import type { ScanMode, ScreenId } from "../../lib/types";
import type { Page } from "../../shell/use-page";
import { INITIAL_REVIEW, reviewReducer } from "./review-state";

export function useReview(page: Page, navigate: (screen: ScreenId) => void) {
  const [state, dispatch] = useReducer(reviewReducer, INITIAL_REVIEW);
  const { plan } = state;
  // Once a scan is shown, the mode label names it.
  const modeLabel: ScanMode = state.scannedMode ?? page.defaultMode;

  /** Shows the scan the app remembers (a scan started meanwhile wins over it). */
  async function recall() {
    try {
      const remembered = await invoke("last_scan", {});
      startTransition(() => {
        if (remembered.scan) dispatch({ type: "remembered", scan: remembered.scan });
        if (remembered.dropped) page.setStatus(remembered.dropped);
      });
    } catch {
      // Nothing remembered can be shown; the page works as before a first scan.
    }
  }

  // Moves exactly the items the review shows ticked (never those a filter hides).
  const execute = (ids: string[]) =>
    page.exclusive(async (finish) => {
      if (!plan) return;
      page.setStatus(page.tx.t("status.execute"));
      try {
        const result = await invoke("execute_plan", { plan, selectedItemIds: ids });
        const loaded = await page.load();
        const remembered = await invoke("last_scan", {}).catch(() => null);
        finish(() => {
          page.apply(loaded);
          dispatch({ type: "executed", planId: plan.id, remembered: remembered?.scan ?? null, skipped: result.skippedItems });
          // When nothing moved, stay beside the plan, where each item says why.
          navigate(result.run.itemCount > 0 ? "recovery" : "smart-clean");
          page.setStatus(translateBackend(loaded.lang, result.run.summary));
        });
      } catch (err) {
        finish(() => page.setStatus(page.failed("status.executeFailed", err)), true);
      }
    });

  return { state, dispatch, modeLabel, recall, execute };
}
