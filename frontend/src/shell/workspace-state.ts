// What the page last read of the back end (the workspace and the usage
// figures) and the settings form's editable copy of the stored settings.
// Every screen reads it; only a load, a return to the window, an edit of the
// form and a save change it.

import { resolvedLanguage } from "../lib/i18n";
import type { Language } from "../lib/texts";
import type { AppSettings, BootstrapPayload, ScanMode, UsageStats } from "../lib/types";

/** One answer of the workspace load, with the language its settings resolve to. */
export interface LoadedWorkspace {
  workspace: BootstrapPayload;
  usage: UsageStats;
  lang: Language;
}

export interface WorkspaceState {
  workspace: BootstrapPayload | null;
  usage: UsageStats | null;
  /** The settings form's copy; differs from the stored settings while edited and not saved. */
  pending: AppSettings | null;
  /** The mode Smart Clean names before any scan: the one the last loaded settings prefer. */
  defaultMode: ScanMode;
}

export type WorkspaceAction =
  /** After start-up or an action: replaces unsaved settings edits. */
  | { type: "loaded"; loaded: LoadedWorkspace }
  /** Back in the window: what changed meanwhile is shown, unsaved edits stay. */
  | { type: "refreshed"; loaded: LoadedWorkspace; system: Language }
  | { type: "edited"; pending: AppSettings }
  /** The record the back end stored becomes both the form and the workspace's settings. */
  | { type: "saved"; settings: AppSettings };

export const INITIAL_WORKSPACE: WorkspaceState = { workspace: null, usage: null, pending: null, defaultMode: "demo" };

/** The form as these stored settings fill it. */
function formOf(settings: AppSettings, lang: Language): AppSettings {
  return { ...settings, language: lang };
}

export function workspaceReducer(state: WorkspaceState, action: WorkspaceAction): WorkspaceState {
  switch (action.type) {
    case "loaded": {
      const { workspace, usage, lang } = action.loaded;
      return {
        workspace,
        usage,
        pending: formOf(workspace.settings, lang),
        defaultMode: workspace.settings.preferDemoData ? "demo" : "focused",
      };
    }
    case "refreshed": {
      const { workspace, usage, lang } = action.loaded;
      // Anything but the form as the stored settings would fill it is an unsaved edit.
      const stored = state.workspace
        ? formOf(state.workspace.settings, resolvedLanguage(state.workspace.settings, action.system))
        : null;
      const unsaved = state.pending !== null && JSON.stringify(state.pending) !== JSON.stringify(stored);
      return { ...state, workspace, usage, pending: unsaved ? state.pending : formOf(workspace.settings, lang) };
    }
    case "edited":
      return { ...state, pending: action.pending };
    case "saved":
      return {
        ...state,
        pending: action.settings,
        workspace: state.workspace ? { ...state.workspace, settings: action.settings } : null,
      };
  }
}
