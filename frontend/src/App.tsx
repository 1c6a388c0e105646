// The root view: owns every piece of page state, runs the user actions and
// draws the frame (sidebar, hero, metric cards) around the current screen.

import { startTransition, useEffect, useMemo, useRef, useState } from "react";
import { errorText, invoke } from "./lib/bridge";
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
import { UI_TEXTS, type Language } from "./lib/texts";
import type {
  AppSettings,
  BootstrapPayload,
  Plan,
  RecoveryItem,
  ScanMode,
  ScanReport,
  ScreenId,
  UpdateStatus,
  UsageStats,
} from "./lib/types";
import { History } from "./screens/history/History";
import { Overview } from "./screens/overview/Overview";
import { Permissions } from "./screens/permissions/Permissions";
import { Recovery } from "./screens/recovery/Recovery";
import { Settings } from "./screens/settings/Settings";
import { SmartClean } from "./screens/smart-clean/SmartClean";
import {
  type AgeFilter,
  initialSelection,
  selectedItemIds,
  skipReasonsByPath,
  toggle,
  type Selection,
} from "./screens/smart-clean/selection";
import { Stats } from "./screens/stats/Stats";

// Stable across renders, so the Recovery screen reloads only with a new workspace.
const loadRecoveryPage = (offset: number) => invoke("recovery_page", { offset });
import { Hero } from "./shell/Hero";
import { MetricCards } from "./shell/MetricCards";
import { Sidebar } from "./shell/Sidebar";

interface LoadedWorkspace {
  workspace: BootstrapPayload;
  usage: UsageStats;
  lang: Language;
}

export function App() {
  const system = systemLanguage();
  const [screen, setScreen] = useState<ScreenId>("overview");
  const [workspace, setWorkspace] = useState<BootstrapPayload | null>(null);
  const [usage, setUsage] = useState<UsageStats | null>(null);
  const [update, setUpdate] = useState<UpdateStatus | null>(null);
  const [report, setReport] = useState<ScanReport | null>(null);
  const [plan, setPlan] = useState<Plan | null>(null);
  const [selection, setSelection] = useState<Selection>({});
  const [modeLabel, setModeLabel] = useState<ScanMode>("demo");
  const [pending, setPending] = useState<AppSettings | null>(null);
  const [filterText, setFilterText] = useState("");
  const [ageFilter, setAgeFilter] = useState<AgeFilter>(0);
  const [skipReasons, setSkipReasons] = useState<Map<string, string>>(() => new Map());
  const [status, setStatus] = useState<string>(UI_TEXTS.en["status.loading"]);
  const [busy, setBusy] = useState(false);

  // Guards against a second action starting before the busy flag has re-rendered.
  const busyRef = useRef(false);
  // Mode of the last scan; once there is one, the mode label shows it.
  const scannedMode = useRef<ScanMode | null>(null);
  const started = useRef(false);

  const lang = interfaceLanguage(pending, workspace?.settings, system);
  const tx = useMemo(() => makeTexts(lang), [lang]);
  const dir = isRtl(lang) ? "rtl" : "ltr";

  useEffect(() => {
    document.documentElement.lang = lang;
    document.documentElement.dir = dir;
  }, [lang, dir]);

  async function loadWorkspace(): Promise<LoadedWorkspace> {
    const [ws, us] = await Promise.all([
      invoke("bootstrap_payload", {}),
      invoke("usage_stats", {}),
    ]);
    return { workspace: ws, usage: us, lang: resolvedLanguage(ws.settings, system) };
  }

  // Call inside a transition. Replaces unsaved settings edits.
  function applyWorkspace(loaded: LoadedWorkspace) {
    setWorkspace(loaded.workspace);
    setUsage(loaded.usage);
    setPending({ ...loaded.workspace.settings, language: loaded.lang });
    setModeLabel(scannedMode.current ?? (loaded.workspace.settings.preferDemoData ? "demo" : "focused"));
  }

  /** Runs one user action with the busy flag set; does nothing while another one runs. */
  async function exclusive(action: () => Promise<void>) {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await action();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }

  const failed = (key: string, err: unknown) => tx.t(key, { error: tx.msg(errorText(err)) });

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      let loaded: LoadedWorkspace;
      try {
        loaded = await loadWorkspace();
      } catch (err) {
        setStatus(
          label(system, "status.bootstrapFailed", { error: translateBackend(system, errorText(err)) }),
        );
        return;
      }
      startTransition(() => {
        applyWorkspace(loaded);
        setStatus(tr(loaded.lang, "status.ready"));
      });
      try {
        const result = await invoke("check_for_updates", {});
        startTransition(() => setUpdate(result));
      } catch {
        // The status line keeps the ready text and no update state is shown.
      }
    })();
    // Start-up runs once per page.
  }, []);

  const scan = (mode: ScanMode) =>
    exclusive(async () => {
      setStatus(tx.t(mode === "demo" ? "status.scanDemo" : "status.scanFocused"));
      try {
        const result = await invoke("run_scan", { mode });
        scannedMode.current = mode;
        const showScan = () => {
          setReport(result.report);
          setPlan(result.plan);
          setSelection(initialSelection(result.plan));
          setSkipReasons(new Map());
          setModeLabel(mode);
          setScreen("smart-clean");
        };
        let loaded: LoadedWorkspace;
        try {
          loaded = await loadWorkspace();
        } catch (err) {
          startTransition(() => {
            showScan();
            setStatus(failed("status.scanFailed", err));
          });
          return;
        }
        startTransition(() => {
          showScan();
          applyWorkspace(loaded);
          setStatus(tr(loaded.lang, "status.scanDone", { count: result.report.findings.length }));
        });
      } catch (err) {
        setStatus(failed("status.scanFailed", err));
      }
    });

  const execute = () =>
    exclusive(async () => {
      if (!plan) return;
      setStatus(tx.t("status.execute"));
      try {
        const result = await invoke("execute_plan", {
          plan,
          selectedItemIds: selectedItemIds(plan, selection),
        });
        const loaded = await loadWorkspace();
        startTransition(() => {
          applyWorkspace(loaded);
          setSkipReasons(skipReasonsByPath(result.skippedItems));
          // When nothing moved, stay beside the plan, where each item says why.
          setScreen(result.run.itemCount > 0 ? "recovery" : "smart-clean");
          setStatus(translateBackend(loaded.lang, result.run.summary));
        });
      } catch (err) {
        setStatus(failed("status.executeFailed", err));
      }
    });

  const restore = (item: RecoveryItem) =>
    exclusive(async () => {
      const name = item.displayName;
      setStatus(tx.t("status.restore", { name }));
      try {
        await invoke("restore_recovery_item", { id: item.id });
        const loaded = await loadWorkspace();
        startTransition(() => {
          applyWorkspace(loaded);
          setStatus(tr(loaded.lang, "status.restoreDone", { name }));
        });
      } catch (err) {
        setStatus(failed("status.restoreFailed", err));
      }
    });

  const saveSettings = () => {
    if (!pending) return;
    const settings = pending;
    return exclusive(async () => {
      try {
        const saved = await invoke("update_settings", { settings });
        startTransition(() => {
          setPending(saved);
          setWorkspace((ws) => (ws ? { ...ws, settings: saved } : ws));
          setStatus(tr(resolvedLanguage(saved, system), "status.settingsSaved"));
        });
      } catch (err) {
        setStatus(failed("status.settingsFailed", err));
      }
    });
  };

  const checkUpdates = () =>
    exclusive(async () => {
      try {
        const result = await invoke("check_for_updates", {});
        startTransition(() => setUpdate(result));
      } catch {
        // A failed check leaves the status line and the previous result as they were.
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
          skipReasons={skipReasons}
          onAgeFilterChange={setAgeFilter}
          busy={busy}
          onFilterChange={setFilterText}
          onToggle={(id) => setSelection((s) => toggle(s, id))}
          onExecute={execute}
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
      current = <Recovery tx={tx} workspace={workspace} busy={busy} onRestore={restore} loadPage={loadRecoveryPage} />;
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
      <Sidebar tx={tx} status={status} screen={screen} onNavigate={setScreen} />
      <main className="main">
        <Hero tx={tx} busy={busy} onScan={scan} />
        <MetricCards tx={tx} report={report} plan={plan} workspace={workspace} />
        <div className="screen-area">{current}</div>
      </main>
    </div>
  );
}
