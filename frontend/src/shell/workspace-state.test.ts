import { describe, expect, it } from "vitest";
import type { AppSettings, BootstrapPayload, UsageStats } from "../lib/types";
import { resolvedLanguage } from "../lib/i18n";
import { INITIAL_WORKSPACE, type LoadedWorkspace, workspaceReducer } from "./workspace-state";

const settings = (patch: Partial<AppSettings> = {}): AppSettings => ({
  safeModeOnly: true,
  includeHiddenRoots: false,
  quarantineRetentionDays: 14,
  preferDemoData: false,
  followSystemLanguage: false,
  language: "en",
  ...patch,
});

const SYSTEM = "ja";

/** A load's answer as the page makes it: the language is the one the settings resolve to. */
const loaded = (s: AppSettings, runs = 0): LoadedWorkspace => ({
  workspace: { settings: s, history: new Array(runs).fill({}) } as unknown as BootstrapPayload,
  usage: { totalScans: runs } as unknown as UsageStats,
  lang: resolvedLanguage(s, SYSTEM),
});

describe("workspace state", () => {
  it("on a return to the window takes the new workspace and keeps the form only when it holds an unsaved edit", () => {
    const cases = [
      { name: "untouched form", stored: settings(), edit: null, keep: false },
      // The form shows the system language where the stored record follows it: still untouched.
      { name: "untouched, following the system", stored: settings({ followSystemLanguage: true, language: "" }), edit: null, keep: false },
      { name: "edited retention", stored: settings(), edit: { quarantineRetentionDays: 30 }, keep: true },
    ];
    for (const c of cases) {
      let state = workspaceReducer(INITIAL_WORKSPACE, { type: "loaded", loaded: loaded(c.stored) });
      if (c.edit) state = workspaceReducer(state, { type: "edited", pending: { ...state.pending!, ...c.edit } });
      const before = state.pending;
      const fresh = loaded(settings({ quarantineRetentionDays: 7 }), 3);
      const after = workspaceReducer(state, { type: "refreshed", loaded: fresh, system: SYSTEM });
      expect(after.workspace, c.name).toBe(fresh.workspace);
      expect(after.usage, c.name).toBe(fresh.usage);
      expect(after.pending, c.name).toEqual(c.keep ? before : { ...fresh.workspace.settings, language: "en" });
    }
  });

  it("a load replaces unsaved edits and sets the mode named before a scan; a save does not change that mode", () => {
    let state = workspaceReducer(INITIAL_WORKSPACE, { type: "loaded", loaded: loaded(settings({ preferDemoData: true })) });
    expect(state.defaultMode).toBe("demo");
    state = workspaceReducer(state, { type: "edited", pending: settings({ quarantineRetentionDays: 30 }) });
    state = workspaceReducer(state, { type: "loaded", loaded: loaded(settings({ language: "ko" })) });
    expect(state.pending).toEqual(settings({ language: "ko" }));
    expect(state.defaultMode).toBe("focused");

    const saved = settings({ preferDemoData: true, quarantineRetentionDays: 120 });
    state = workspaceReducer(state, { type: "saved", settings: saved });
    expect(state.pending).toBe(saved);
    expect(state.workspace?.settings).toBe(saved);
    expect(state.defaultMode).toBe("focused");
  });
});
