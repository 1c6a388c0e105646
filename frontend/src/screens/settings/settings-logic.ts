import type { UpdateStatus } from "../../lib/types";

/** The retention field: an empty field means the default of 14 days; anything else is sent as typed. */
export function retentionFromField(text: string): number {
  return text === "" ? 14 : Number(text);
}

const MIB = 1024 * 1024;

/** A size field in MiB: empty means the default; anything else is sent as typed, in bytes. */
export function bytesFromMibField(text: string, defaultBytes: number): number {
  return text === "" ? defaultBytes : Math.round(Number(text) * MIB);
}

/** The MiB a byte setting shows. */
export function mibOf(bytes: number): string {
  return String(Math.round(bytes / MIB));
}

/** "1.2.0 ↑" when a newer release is available, "1.2.0" when not, null without a release. */
export function updateLine(update: UpdateStatus | null): string | null {
  if (!update?.latestVersion) return null;
  return update.available ? `${update.latestVersion} ↑` : update.latestVersion;
}

/**
 * What the "latest release" card says: the last check's failure when it
 * failed (never "no release", which would be a claim the check could not make),
 * else the release line, else that there is no release.
 */
export function latestCard(
  update: UpdateStatus | null,
  checkError: string | null,
): { line: string } | { key: "settings.checkFailed" | "settings.noRelease" } {
  if (checkError !== null) return { key: "settings.checkFailed" };
  const line = updateLine(update);
  return line ? { line } : { key: "settings.noRelease" };
}

/** Only web addresses become clickable links; anything else is shown as plain text. */
export function isWebLink(url: string): boolean {
  return /^https?:\/\//i.test(url.trim());
}

/** A folder typed into one of the folder lists, tidied: no trailing "/" (except "/" itself). */
export function tidyFolder(text: string): string {
  const trimmed = text.trim();
  return trimmed.length > 1 ? trimmed.replace(/\/+$/, "") || "/" : trimmed;
}

/**
 * Why a typed folder cannot join a list ("settings.folderNotAbsolute" or
 * "settings.folderDuplicate"), or null. Whether it exists and can be read is
 * checked by the core when the settings are saved.
 */
export function folderProblem(text: string, list: readonly string[]): string | null {
  const folder = tidyFolder(text);
  if (!folder.startsWith("/")) return "settings.folderNotAbsolute";
  if (list.includes(folder)) return "settings.folderDuplicate";
  return null;
}
