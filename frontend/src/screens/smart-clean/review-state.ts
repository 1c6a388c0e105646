// The review's state: the scan shown with its plan, what is ticked, the
// filters, and why items of the last execution stayed. It outlives the
// screen (switching away and back keeps it) but not the page.

import type { PlanItem, ScanMode, ScanReport, ScanResponse, Plan, SkippedItem } from "../../lib/types";
import { setTicked } from "./review";
import { type AgeFilter, initialSelection, type Selection, skipReasonsByPath, toggle } from "./selection";

export interface ReviewState {
  report: ScanReport | null;
  plan: Plan | null;
  selection: Selection;
  /** Mode of the scan shown; null until this page has shown one. */
  scannedMode: ScanMode | null;
  filterText: string;
  ageFilter: AgeFilter;
  /** A folder chosen on the map: only findings at, in or around it are shown. */
  folderFilter: string | null;
  /** Why items of the last execution were not moved, by path. */
  skipReasons: Map<string, string>;
}

export type ReviewAction =
  /** A scan of this page: its plan preselected, the map's folder and the last run's reasons let go. */
  | { type: "scanned"; mode: ScanMode; scan: ScanResponse }
  /** The scan the app remembers, shown as if just run unless this page has scanned already. */
  | { type: "remembered"; scan: ScanResponse }
  /** After an execution: the remembered plan (less what moved) replaces the same plan shown. */
  | { type: "executed"; planId: string; remembered: ScanResponse | null; skipped: SkippedItem[] | undefined }
  | { type: "toggled"; itemId: string }
  | { type: "ticked"; items: PlanItem[]; value: boolean }
  | { type: "filtered"; text: string }
  | { type: "aged"; days: AgeFilter }
  | { type: "folder"; folder: string | null };

export const INITIAL_REVIEW: ReviewState = {
  report: null,
  plan: null,
  selection: {},
  scannedMode: null,
  filterText: "",
  ageFilter: 0,
  folderFilter: null,
  skipReasons: new Map(),
};

function shown(state: ReviewState, scan: ScanResponse, mode: ScanMode): ReviewState {
  return { ...state, report: scan.report, plan: scan.plan, selection: initialSelection(scan.plan), scannedMode: mode };
}

export function reviewReducer(state: ReviewState, action: ReviewAction): ReviewState {
  switch (action.type) {
    case "scanned":
      return { ...shown(state, action.scan, action.mode), folderFilter: null, skipReasons: new Map() };
    case "remembered":
      return state.scannedMode === null ? shown(state, action.scan, action.scan.report.mode) : state;
    case "executed": {
      const same = action.remembered !== null && action.remembered.plan.id === action.planId;
      return {
        ...state,
        ...(same ? { report: action.remembered!.report, plan: action.remembered!.plan } : {}),
        skipReasons: skipReasonsByPath(action.skipped),
      };
    }
    case "toggled":
      return { ...state, selection: toggle(state.selection, action.itemId) };
    case "ticked":
      return { ...state, selection: setTicked(state.selection, action.items, action.value) };
    case "filtered":
      return { ...state, filterText: action.text };
    case "aged":
      return { ...state, ageFilter: action.days };
    case "folder":
      return { ...state, folderFilter: action.folder };
  }
}
