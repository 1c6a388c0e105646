// The progress panel's logic: polling scan_progress while a scan call is
// under way, and turning the readings into what the panel shows.

import type { ScanProgress } from "../lib/types";

/** Time between two readings: at most five a second, and never two at once. */
export const POLL_INTERVAL_MS = 200;

export interface PanelState {
  /** The scan this page started has been seen running. */
  seenRunning: boolean;
  cancelRequested: boolean;
  latest: ScanProgress | null;
}

export const INITIAL_PANEL: PanelState = { seenRunning: false, cancelRequested: false, latest: null };

/**
 * Takes one reading. Until the page's own scan has been seen running, a
 * finished reading is the previous scan's and is not shown.
 */
export function withReading(state: PanelState, reading: ScanProgress): PanelState {
  if (!reading.running && !state.seenRunning) return state;
  return { ...state, seenRunning: state.seenRunning || reading.running, latest: reading };
}

export function withCancelRequested(state: PanelState): PanelState {
  return { ...state, cancelRequested: true };
}

export type Phase = "starting" | "walking" | "cancelling" | "finishing";

export interface PanelView {
  phase: Phase;
  entries: number;
  bytes: number;
  findings: number;
  elapsedMs: number;
  /** 1-based position of the current target, 0 when not known yet. */
  targetNumber: number;
  targetsTotal: number;
  targetLabel: string;
  /** Share of the targets done, 0 to 1. */
  fraction: number;
  canCancel: boolean;
}

export function panelView(state: PanelState): PanelView {
  const p = state.latest;
  let phase: Phase = "starting";
  if (state.cancelRequested || p?.cancelling) phase = "cancelling";
  else if (p?.running) phase = "walking";
  else if (state.seenRunning) phase = "finishing";
  const total = p?.targetsTotal ?? 0;
  const done = Math.min(p?.targetsDone ?? 0, total);
  return {
    phase,
    entries: p?.entries ?? 0,
    bytes: p?.bytes ?? 0,
    findings: p?.findings ?? 0,
    elapsedMs: p?.elapsedMs ?? 0,
    targetNumber: total > 0 ? Math.min((p?.targetIndex ?? 0) + 1, total) : 0,
    targetsTotal: total,
    targetLabel: p?.targetLabel ?? "",
    fraction: phase === "finishing" ? 1 : total > 0 ? done / total : 0,
    canCancel: phase === "walking",
  };
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/**
 * Reads progress every `interval` ms until the returned stop is called. The
 * next reading is asked for only after the previous one answered, so a slow
 * core is never flooded; failed readings are skipped.
 */
export function pollProgress(
  read: () => Promise<ScanProgress>,
  onReading: (reading: ScanProgress) => void,
  timers: Timers = globalThis,
  interval: number = POLL_INTERVAL_MS,
): () => void {
  let stopped = false;
  let handle: unknown = null;
  const tick = async () => {
    handle = null;
    try {
      const reading = await read();
      if (!stopped) onReading(reading);
    } catch {
      // The next reading may work; the scan's own answer reports failures.
    }
    if (!stopped) handle = timers.setTimeout(tick, interval);
  };
  handle = timers.setTimeout(tick, interval);
  return () => {
    stopped = true;
    if (handle !== null) timers.clearTimeout(handle);
  };
}
