// The hero's scan: the progress panel's readings while a scan runs, its
// cancellation, and the hand-over of the result to the review.

import { useRef, useState } from "react";
import { invoke } from "../lib/bridge";
import { tr } from "../lib/i18n";
import type { ScanMode, ScanResponse } from "../lib/types";
import { INITIAL_PANEL, pollProgress, withCancelRequested, withReading, type PanelState } from "./scan-progress";
import type { LoadedWorkspace } from "./workspace-state";
import type { Page } from "./use-page";

/** `show` puts a finished scan on screen; it runs in the update that clears busy. */
export function useScan(page: Page, show: (mode: ScanMode, result: ScanResponse) => void) {
  // While a scan call is under way: its progress readings (null otherwise).
  const [progress, setProgress] = useState<PanelState | null>(null);
  const cancelAsked = useRef(false);

  const scan = (mode: ScanMode) =>
    page.exclusive(async (finish) => {
      page.setStatus(page.tx.t(mode === "demo" ? "status.scanDemo" : "status.scanFocused"));
      cancelAsked.current = false;
      setProgress(INITIAL_PANEL);
      const stopPolling = pollProgress(
        () => invoke("scan_progress", {}),
        (reading) => setProgress((state) => (state ? withReading(state, reading) : state)),
      );
      try {
        let result;
        try {
          result = await invoke("run_scan", { mode });
        } finally {
          stopPolling();
        }
        const showScan = () => {
          setProgress(null);
          show(mode, result);
        };
        let loaded: LoadedWorkspace;
        try {
          loaded = await page.load();
        } catch (err) {
          finish(() => {
            showScan();
            page.setStatus(page.failed("status.scanFailed", err));
          });
          return;
        }
        finish(() => {
          showScan();
          page.apply(loaded);
          page.setStatus(tr(loaded.lang, "status.scanDone", { count: result.report.findings.length }));
        });
      } catch (err) {
        finish(() => {
          setProgress(null);
          page.setStatus(cancelAsked.current ? page.tx.t("status.scanCancelled") : page.failed("status.scanFailed", err));
        }, true);
      }
    });

  const cancel = () => {
    cancelAsked.current = true;
    setProgress((state) => (state ? withCancelRequested(state) : state));
    invoke("cancel_scan", {}).catch(() => {
      // The scan's own answer tells how it ended.
    });
  };

  return { progress, scan, cancel };
}
