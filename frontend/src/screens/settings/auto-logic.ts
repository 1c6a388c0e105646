// Settings → Automatic care: how the page reads the timer's state and the
// cap field (GiB on the page, bytes in the settings).
import type { AutoCareStatus } from "../../lib/types";

export const GIB = 1024 * 1024 * 1024;

/** The cap in GiB for the field ("0" for no cap), with at most two decimals. */
export function capToField(bytes: number | undefined): string {
  if (!bytes) return "0";
  return String(Math.round((bytes / GIB) * 100) / 100);
}

/** The cap in bytes from the field: empty or not a number is no cap; negative is sent as typed (the core refuses it). */
export function capFromField(text: string): number {
  const value = Number(text.trim());
  if (text.trim() === "" || !Number.isFinite(value)) return 0;
  return Math.round(value * GIB);
}

/** A whole number typed into a field, or `fallback` when the field is empty. */
export function wholeFromField(text: string, fallback: number): number {
  return text.trim() === "" ? fallback : Number(text);
}

export type NextLine =
  | { key: "auto.nextRun" | "auto.nextRunAbout"; when: string }
  | { key: "auto.nextRunNone" };

/** What the "next run" line says. */
export function nextLine(status: AutoCareStatus): NextLine {
  if (!status.enabled || !status.installed || !status.nextRun) return { key: "auto.nextRunNone" };
  return { key: status.nextRunEstimated ? "auto.nextRunAbout" : "auto.nextRun", when: status.nextRun };
}

/** Whether to tell the user how to enable the installed timer by hand. */
export function needsManualEnable(status: AutoCareStatus): boolean {
  return status.enabled && status.installed && !status.manager;
}

export const ENABLE_COMMAND = "systemctl --user daemon-reload && systemctl --user enable --now orvane-auto.timer";
