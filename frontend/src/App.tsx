// The root view: draws the frame (sidebar, hero, metric cards) around the
// current screen and wires each screen to its store. The shared state lives in
// shell/use-page.ts, each screen's own beside the screen.

import { useEffect, useRef, useState } from "react";
import { startScreen } from "./lib/bridge";
import type { ScreenId } from "./lib/types";
import { History } from "./screens/history/History";
import { Overview } from "./screens/overview/Overview";
import { Permissions } from "./screens/permissions/Permissions";
import { Recovery } from "./screens/recovery/Recovery";
import { loadRecoveryPage, useRecovery } from "./screens/recovery/use-recovery";
import { Settings } from "./screens/settings/Settings";
import { useSettings } from "./screens/settings/use-settings";
import { Containers } from "./screens/smart-clean/Containers";
import { SmartClean } from "./screens/smart-clean/SmartClean";
import { useReview } from "./screens/smart-clean/use-review";
import { Stats } from "./screens/stats/Stats";
import { Hero } from "./shell/Hero";
import { MetricCards } from "./shell/MetricCards";
import { panelView } from "./shell/scan-progress";
import { ScanProgressPanel } from "./shell/ScanProgressPanel";
import { Sidebar } from "./shell/Sidebar";
import { usePage, type WorkspaceAnswers } from "./shell/use-page";
import { useScan } from "./shell/use-scan";

export function App(props: { firstLoad?: Promise<WorkspaceAnswers> }) {
  const [screen, setScreen] = useState<ScreenId>(() =>
    startScreen(
      typeof location !== "undefined" ? location.hash : "",
      typeof window !== "undefined" ? (window as { __ORVANE_START_SCREEN__?: unknown }).__ORVANE_START_SCREEN__ : undefined,
    ),
  );
  const page = usePage();
  const { tx, busy, workspace } = page;
  const review = useReview(page, setScreen);
  const recovery = useRecovery(page);
  const settings = useSettings(page);
  const scan = useScan(page, (mode, result) => {
    review.dispatch({ type: "scanned", mode, scan: result });
    setScreen("smart-clean");
  });
  const { report, plan } = review.state;
  const mainRef = useRef<HTMLElement | null>(null);

  // Each screen opens at its top: a position kept from a longer screen
  // would show a short one scrolled past its content.
  useEffect(() => {
    mainRef.current?.scrollTo?.(0, 0);
    document.scrollingElement?.scrollTo?.(0, 0);
    // A key saved or removed on the Settings screen shows in the chip.
    if (page.started()) void page.refreshLlm();
  }, [screen]);

  // Start-up, once per page: the workspace, then the remembered scan, then the update check.
  useEffect(() => {
    void (async () => {
      if (!(await page.start(props.firstLoad))) return;
      await review.recall();
      await settings.checkAtStart();
    })();
  }, []);

  let current;
  switch (screen) {
    case "overview":
      current = <Overview tx={tx} report={report} workspace={workspace} />;
      break;
    case "smart-clean":
      current = (
        <SmartClean
          tx={tx}
          review={review.state}
          onChange={review.dispatch}
          modeLabel={review.modeLabel}
          busy={busy}
          onExecute={review.execute}
          containers={
            <Containers
              tx={tx}
              busy={busy}
              exclusive={page.exclusive}
              setStatus={page.setStatus}
              refreshKey={report?.scanId ?? ""}
              onRemoved={() => void page.load().then(page.apply, () => undefined)}
            />
          }
        />
      );
      break;
    case "stats":
      current = <Stats tx={tx} usage={page.usage} />;
      break;
    case "history":
      current = <History tx={tx} workspace={workspace} />;
      break;
    case "recovery":
      current = (
        <Recovery tx={tx} workspace={workspace} busy={busy} onRestore={recovery.restore} onRestoreMany={recovery.restoreMany} onPurge={recovery.purge} loadPage={loadRecoveryPage} />
      );
      break;
    case "permissions":
      current = <Permissions tx={tx} permissions={workspace?.permissions ?? null} />;
      break;
    case "settings":
      current = (
        <Settings
          tx={tx}
          pending={page.pending}
          update={settings.update}
          updateError={settings.error}
          busy={busy}
          onChange={(pending) => page.dispatch({ type: "edited", pending })}
          onSave={settings.save}
          onCheckUpdates={settings.checkUpdates}
          exclusive={page.exclusive}
          setStatus={page.setStatus}
        />
      );
      break;
  }

  return (
    <div className="shell" dir={page.dir} data-testid="shell" data-busy={busy || undefined}>
      <Sidebar tx={tx} status={page.status} llmConfigured={page.llmConfigured} screen={screen} onNavigate={setScreen} />
      <main className="main" ref={mainRef}>
        <Hero tx={tx} busy={busy} onScan={scan.scan} />
        {scan.progress ? (
          <ScanProgressPanel tx={tx} lang={page.lang} view={panelView(scan.progress)} onCancel={scan.cancel} />
        ) : (
          <MetricCards tx={tx} report={report} plan={plan} workspace={workspace} />
        )}
        <div className="screen-area">{current}</div>
      </main>
    </div>
  );
}
