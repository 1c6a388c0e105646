// The root view: owns every piece of page state, runs the user actions and
// draws the frame (sidebar, hero, metric cards) around the current screen.

import { startTransition, useEffect, useMemo, useRef, useState } from "react";
import { errorText, invoke, signalDrawn, startScreen } from "./lib/bridge";
import { makeExclusive } from "./lib/busy";
import {
  interfaceLanguage,
  isRtl,
  label,
  makeTexts,
  resolvedLanguage,
  systemLanguage,
  tr,
  translateBackend,
} from "./lib/i18n";
import { TEXTS, type Language } from "./lib/texts";
import type {
  AppSettings,
  BootstrapPayload,
  Plan,
  RecoveryCursor,
  RecoveryItem,
  RecoverySort,
  ScanMode,
  ScanReport,
  ScanResponse,
  ScreenId,
  UpdateStatus,
  UsageStats,
} from "./lib/types";
import { History } from "./screens/history/History";
import { Overview } from "./screens/overview/Overview";
import { Permissions } from "./screens/permissions/Permissions";
import { type PurgeRequest, purgeArgs, purgeOutcome } from "./screens/recovery/purge-logic";
import { Recovery } from "./screens/recovery/Recovery";
import { formatBytes } from "./lib/format";
import { Settings } from "./screens/settings/Settings";
import { Containers } from "./screens/smart-clean/Containers";
import { SmartClean } from "./screens/smart-clean/SmartClean";
import {
  type AgeFilter,
  initialSelection,
  skipReasonsByPath,
  toggle,
  type Selection,
} from "./screens/smart-clean/selection";
import { Stats } from "./screens/stats/Stats";

// Stable across renders, so the Recovery screen reloads only with a new workspace.
const loadRecoveryPage = (sort: RecoverySort, after: RecoveryCursor | null) => invoke("recovery_page", { sort, after, limit: 100 });
import { Hero } from "./shell/Hero";
import { MetricCards } from "./shell/MetricCards";
import { Sidebar } from "./shell/Sidebar";
import { ScanProgressPanel } from "./shell/ScanProgressPanel";
import {
  INITIAL_PANEL,
  panelView,
  pollProgress,
  withCancelRequested,
  withReading,
  type PanelState,
} from "./shell/scan-progress";

type WorkspaceAnswers = [BootstrapPayload, UsageStats];

/**
 * The start-up reload's two commands, sent as soon as the script runs rather
 * than after the first render: the answers are usually back by the time the
 * page has drawn itself.
 */
export function startWorkspaceLoad(): Promise<WorkspaceAnswers> {
  return Promise.all([invoke("bootstrap_payload", {}), invoke("usage_stats", {})]);
}

interface LoadedWorkspace {
  workspace: BootstrapPayload;
  usage: UsageStats;
  lang: Language;
}

export function App(props: { firstLoad?: Promise<WorkspaceAnswers> }) {
  const system = systemLanguage();
  const [screen, setScreen] = useState<ScreenId>(() =>
    startScreen(
      typeof location !== "undefined" ? location.hash : "",
      typeof window !== "undefined" ? (window as { __ORVANE_START_SCREEN__?: unknown }).__ORVANE_START_SCREEN__ : undefined,
    ),
  );
  const [workspace, setWorkspace] = useState<BootstrapPayload | null>(null);
  const [usage, setUsage] = useState<UsageStats | null>(null);
  const [update, setUpdate] = useState<UpdateStatus | null>(null);
  const [updateError, setUpdateError] = useState<string | null>(null);
  const [report, setReport] = useState<ScanReport | null>(null);
  const [plan, setPlan] = useState<Plan | null>(null);
  const [selection, setSelection] = useState<Selection>({});
  const [modeLabel, setModeLabel] = useState<ScanMode>("demo");
  const [pending, setPending] = useState<AppSettings | null>(null);
  const [filterText, setFilterText] = useState("");
  const [ageFilter, setAgeFilter] = useState<AgeFilter>(0);
  const [folderFilter, setFolderFilter] = useState<string | null>(null);
  const [skipReasons, setSkipReasons] = useState<Map<string, string>>(() => new Map());
  const [status, setStatus] = useState<string>(TEXTS.en["status.loading"] as string);
  const [busy, setBusy] = useState(false);
  // While a scan call is under way: its progress readings (null otherwise).
  const [progress, setProgress] = useState<PanelState | null>(null);
  const cancelAsked = useRef(false);
  // Whether a language-model key is set (the sidebar's chip says so).
  const [llmConfigured, setLlmConfigured] = useState(false);
  const mainRef = useRef<HTMLElement | null>(null);
  const busyRef = useRef(false);
  busyRef.current = busy;
  const pendingRef = useRef<AppSettings | null>(null);
  pendingRef.current = pending;
  const workspaceRef = useRef<BootstrapPayload | null>(null);
  workspaceRef.current = workspace;

  // One user action at a time; busy is cleared in the update that shows the result.
  const [exclusive] = useState(() => makeExclusive(setBusy, startTransition));
  // Mode of the last scan; once there is one, the mode label shows it.
  const scannedMode = useRef<ScanMode | null>(null);
  const started = useRef(false);
  // The start-up load has been answered (with data or with its failure).
  const [settled, setSettled] = useState(false);

  const lang = interfaceLanguage(pending, workspace?.settings, system);
  const tx = useMemo(() => makeTexts(lang), [lang]);
  const dir = isRtl(lang) ? "rtl" : "ltr";

  useEffect(() => {
    document.documentElement.lang = lang;
    document.documentElement.dir = dir;
  }, [lang, dir]);

  // Each screen opens at its top: a position kept from a longer screen
  // would show a short one scrolled past its content.
  useEffect(() => {
    mainRef.current?.scrollTo?.(0, 0);
    document.scrollingElement?.scrollTo?.(0, 0);
    // A key saved or removed on the Settings screen shows in the chip.
    if (started.current) void refreshLlm();
  }, [screen]);

  async function loadWorkspace(early?: Promise<WorkspaceAnswers>): Promise<LoadedWorkspace> {
    const [ws, us] = await (early ?? startWorkspaceLoad());
    return { workspace: ws, usage: us, lang: resolvedLanguage(ws.settings, system) };
  }

  /** A remembered scan, shown as if it had just been run (no report yet in this page). */
  function showRemembered(scan: ScanResponse) {
    scannedMode.current = scan.report.mode;
    setReport(scan.report);
    setPlan(scan.plan);
    setSelection(initialSelection(scan.plan));
    setModeLabel(scan.report.mode);
  }

  const refreshLlm = () =>
    invoke("llm_status", {}).then(
      (s) => setLlmConfigured(s.configured),
      () => undefined,
    );

  // Call inside a transition. Replaces unsaved settings edits.
  function applyWorkspace(loaded: LoadedWorkspace) {
    setWorkspace(loaded.workspace);
    setUsage(loaded.usage);
    setPending({ ...loaded.workspace.settings, language: loaded.lang });
    setModeLabel(scannedMode.current ?? (loaded.workspace.settings.preferDemoData ? "demo" : "focused"));
  }

  const failed = (key: string, err: unknown) => tx.t(key, { error: tx.msg(errorText(err)) });

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      let loaded: LoadedWorkspace;
      try {
        loaded = await loadWorkspace(props.firstLoad);
      } catch (err) {
        setStatus(
          label(system, "status.bootstrapFailed", { error: translateBackend(system, errorText(err)) }),
        );
        setSettled(true);
        return;
      }
      startTransition(() => {
        applyWorkspace(loaded);
        setStatus(tr(loaded.lang, "status.ready"));
        setSettled(true);
      });
      void refreshLlm();
      try {
        const remembered = await invoke("last_scan", {});
        startTransition(() => {
          // A scan started meanwhile wins over the remembered one.
          if (remembered.scan && scannedMode.current === null) showRemembered(remembered.scan);
          if (remembered.dropped) setStatus(remembered.dropped);
        });
      } catch {
        // Nothing remembered can be shown; the page works as before a first scan.
      }
      try {
        const result = await invoke("check_for_updates", {});
        startTransition(() => {
          setUpdate(result);
          setUpdateError(null);
        });
      } catch (err) {
        // The status line keeps the ready text; Settings says the check failed.
        setUpdateError(errorText(err));
      }
    })();
    // Start-up runs once per page.
  }, []);

  // Back in the window (or tab): what the command line changed meanwhile
  // (settings, folders, runs) is shown. Unsaved edits of the settings stay.
  useEffect(() => {
    let last = 0;
    const refresh = () => {
      if (document.visibilityState === "hidden" || busyRef.current || !started.current) return;
      const now = Date.now();
      if (now - last < 1000) return;
      last = now;
      void refreshLlm();
      const before = { pending: pendingRef.current, workspace: workspaceRef.current };
      loadWorkspace().then(
        (loaded) =>
          startTransition(() => {
            // The form as the stored settings would fill it: anything else is an unsaved edit.
            const stored = before.workspace
              ? { ...before.workspace.settings, language: resolvedLanguage(before.workspace.settings, system) }
              : null;
            const unsaved = before.pending !== null && JSON.stringify(before.pending) !== JSON.stringify(stored);
            setWorkspace(loaded.workspace);
            setUsage(loaded.usage);
            if (!unsaved) setPending({ ...loaded.workspace.settings, language: loaded.lang });
          }),
        () => undefined,
      );
    };
    window.addEventListener("focus", refresh);
    document.addEventListener("visibilitychange", refresh);
    return () => {
      window.removeEventListener("focus", refresh);
      document.removeEventListener("visibilitychange", refresh);
    };
  }, []);
  useEffect(() => {
    if (settled) signalDrawn();
  }, [settled]);

  const scan = (mode: ScanMode) =>
    exclusive(async (finish) => {
      setStatus(tx.t(mode === "demo" ? "status.scanDemo" : "status.scanFocused"));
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
        scannedMode.current = mode;
        const showScan = () => {
          setProgress(null);
          setReport(result.report);
          setPlan(result.plan);
          setSelection(initialSelection(result.plan));
          setFolderFilter(null);
          setSkipReasons(new Map());
          setModeLabel(mode);
          setScreen("smart-clean");
        };
        let loaded: LoadedWorkspace;
        try {
          loaded = await loadWorkspace();
        } catch (err) {
          finish(() => {
            showScan();
            setStatus(failed("status.scanFailed", err));
          });
          return;
        }
        finish(() => {
          showScan();
          applyWorkspace(loaded);
          setStatus(tr(loaded.lang, "status.scanDone", { count: result.report.findings.length }));
        });
      } catch (err) {
        finish(() => {
          setProgress(null);
          setStatus(cancelAsked.current ? tx.t("status.scanCancelled") : failed("status.scanFailed", err));
        }, true);
      }
    });

  const cancelScan = () => {
    cancelAsked.current = true;
    setProgress((state) => (state ? withCancelRequested(state) : state));
    invoke("cancel_scan", {}).catch(() => {
      // The scan's own answer tells how it ended.
    });
  };

  // Moves exactly the items the review shows ticked (never those a filter hides).
  const execute = (ids: string[]) =>
    exclusive(async (finish) => {
      if (!plan) return;
      setStatus(tx.t("status.execute"));
      try {
        const result = await invoke("execute_plan", { plan, selectedItemIds: ids });
        const loaded = await loadWorkspace();
        const remembered = await invoke("last_scan", {}).catch(() => null);
        finish(() => {
          applyWorkspace(loaded);
          // The same plan as remembered, less what has just moved.
          if (remembered?.scan && remembered.scan.plan.id === plan.id) {
            setReport(remembered.scan.report);
            setPlan(remembered.scan.plan);
          }
          setSkipReasons(skipReasonsByPath(result.skippedItems));
          // When nothing moved, stay beside the plan, where each item says why.
          setScreen(result.run.itemCount > 0 ? "recovery" : "smart-clean");
          setStatus(translateBackend(loaded.lang, result.run.summary));
        });
      } catch (err) {
        finish(() => setStatus(failed("status.executeFailed", err)), true);
      }
    });

  const restore = (item: RecoveryItem) =>
    exclusive(async (finish) => {
      const name = item.displayName;
      setStatus(tx.t("status.restore", { name }));
      try {
        await invoke("restore_recovery_item", { id: item.id });
        const loaded = await loadWorkspace();
        finish(() => {
          applyWorkspace(loaded);
          setStatus(tr(loaded.lang, "status.restoreDone", { name }));
        });
      } catch (err) {
        finish(() => setStatus(failed("status.restoreFailed", err)), true);
      }
    });

  const restoreMany = (items: RecoveryItem[]) =>
    exclusive(async (finish) => {
      setStatus(tx.t("status.restoreMany"));
      try {
        const result = await invoke("restore_recovery_items", { ids: items.map((i) => i.id) });
        const loaded = await loadWorkspace();
        finish(() => {
          applyWorkspace(loaded);
          const first = result.failed[0];
          setStatus(
            first && result.restoredCount === 0
              ? failed("status.restoreFailed", first.message)
              : tr(loaded.lang, "status.restoreManyDone", { count: result.restoredCount }),
          );
        });
      } catch (err) {
        finish(() => setStatus(failed("status.restoreFailed", err)), true);
      }
    });

  const purge = (request: PurgeRequest) =>
    exclusive(async (finish) => {
      setStatus(tx.t("status.purge"));
      try {
        const result = await invoke("purge_recovery_items", purgeArgs(request));
        const loaded = await loadWorkspace();
        const outcome = purgeOutcome(result);
        finish(() => {
          applyWorkspace(loaded);
          let text = tr(loaded.lang, "status.purgeDone", {
            count: outcome.done,
            size: formatBytes(result.freedBytes),
            before: formatBytes(result.freeBytesBefore),
            after: formatBytes(result.freeBytesAfter),
          });
          if (outcome.kept > 0)
            text += " " + tr(loaded.lang, "status.purgeKept", { count: outcome.kept, reason: translateBackend(loaded.lang, outcome.reason) });
          setStatus(text);
        });
      } catch (err) {
        finish(() => setStatus(failed("status.purgeFailed", err)), true);
      }
    });

  const saveSettings = () => {
    if (!pending) return;
    const settings = pending;
    return exclusive(async (finish) => {
      try {
        const saved = await invoke("update_settings", { settings });
        finish(() => {
          setPending(saved);
          setWorkspace((ws) => (ws ? { ...ws, settings: saved } : ws));
          setStatus(tr(resolvedLanguage(saved, system), "status.settingsSaved"));
        });
      } catch (err) {
        finish(() => setStatus(failed("status.settingsFailed", err)), true);
      }
    });
  };

  const checkUpdates = () =>
    exclusive(async (finish) => {
      try {
        const result = await invoke("check_for_updates", {});
        finish(() => {
          setUpdate(result);
          setUpdateError(null);
        });
      } catch (err) {
        // The status line and the previous result stay; Settings says the check failed.
        finish(() => setUpdateError(errorText(err)), true);
      }
    });

  let current;
  switch (screen) {
    case "overview":
      current = <Overview tx={tx} report={report} workspace={workspace} />;
      break;
    case "smart-clean":
      current = (
        <SmartClean
          tx={tx}
          report={report}
          plan={plan}
          selection={selection}
          modeLabel={modeLabel}
          filterText={filterText}
          ageFilter={ageFilter}
          folderFilter={folderFilter}
          onFolderFilterChange={setFolderFilter}
          onSelectionChange={setSelection}
          skipReasons={skipReasons}
          onAgeFilterChange={setAgeFilter}
          busy={busy}
          onFilterChange={setFilterText}
          onToggle={(id) => setSelection((s) => toggle(s, id))}
          onExecute={execute}
          containers={
            <Containers
              tx={tx}
              busy={busy}
              exclusive={exclusive}
              setStatus={setStatus}
              refreshKey={report?.scanId ?? ""}
              onRemoved={() => void loadWorkspace().then(applyWorkspace, () => undefined)}
            />
          }
        />
      );
      break;
    case "stats":
      current = <Stats tx={tx} usage={usage} />;
      break;
    case "history":
      current = <History tx={tx} workspace={workspace} />;
      break;
    case "recovery":
      current = (
        <Recovery tx={tx} workspace={workspace} busy={busy} onRestore={restore} onRestoreMany={restoreMany} onPurge={purge} loadPage={loadRecoveryPage} />
      );
      break;
    case "permissions":
      current = <Permissions tx={tx} permissions={workspace?.permissions ?? null} />;
      break;
    case "settings":
      current = (
        <Settings
          tx={tx}
          pending={pending}
          update={update}
          updateError={updateError}
          busy={busy}
          onChange={setPending}
          onSave={saveSettings}
          onCheckUpdates={checkUpdates}
          exclusive={exclusive}
          setStatus={setStatus}
        />
      );
      break;
  }

  return (
    <div className="shell" dir={dir} data-testid="shell" data-busy={busy || undefined}>
      <Sidebar tx={tx} status={status} llmConfigured={llmConfigured} screen={screen} onNavigate={setScreen} />
      <main className="main" ref={mainRef}>
        <Hero tx={tx} busy={busy} onScan={scan} />
        {progress ? (
          <ScanProgressPanel tx={tx} lang={lang} view={panelView(progress)} onCancel={cancelScan} />
        ) : (
          <MetricCards tx={tx} report={report} plan={plan} workspace={workspace} />
        )}
        <div className="screen-area">{current}</div>
      </main>
    </div>
  );
}
