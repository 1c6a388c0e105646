// Sizes, instants and days as the page shows them.

import type { Language } from "./texts";

const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/** 0 → "0 B", 5 → "5.0 B", 1536 → "1.5 KB", 15728640 → "15 MB". */
export function formatBytes(value: number | null | undefined): string {
  if (!value) return "0 B";
  let size = value;
  let unit = 0;
  while (size >= 1024 && unit < UNITS.length - 1) {
    size /= 1024;
    unit += 1;
  }
  return `${size > 10 ? size.toFixed(0) : size.toFixed(1)} ${UNITS[unit]}`;
}

/** A date-time in the interface language and the machine's time zone; unreadable text as is. */
export function formatDateTime(text: string, lang: Language): string {
  const instant = new Date(text);
  if (Number.isNaN(instant.getTime())) return text;
  return new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" }).format(instant);
}

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A "YYYY-MM-DD" day as abbreviated month and day number; unreadable text as is. */
export function formatDay(text: string, lang: Language): string {
  const match = DAY.exec(text);
  if (!match) return text;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const midnight = new Date(year, month - 1, day);
  if (
    midnight.getFullYear() !== year ||
    midnight.getMonth() !== month - 1 ||
    midnight.getDate() !== day
  ) {
    return text;
  }
  return new Intl.DateTimeFormat(lang, { month: "short", day: "numeric" }).format(midnight);
}

/**
 * Splits a path before its last part: "/a/b/name" → ["/a/b/", "name"]. A
 * trailing separator stays with the last part ("/a/b/" → ["/a/", "b/"]);
 * Windows separators count too.
 */
export function splitPath(path: string): [string, string] {
  const end = /[\\/]+$/.exec(path)?.index ?? path.length;
  const cut = Math.max(path.lastIndexOf("/", end - 1), path.lastIndexOf("\\", end - 1)) + 1;
  if (end === 0) return ["", path];
  return [path.slice(0, cut), path.slice(cut)];
}

/**
 * How long ago an instant was, in the interface language: "2 hours ago",
 * "yesterday", "3 days ago". Null under a minute (and for a time ahead of the
 * clock), so the caller can say "just now"; unreadable text gives null too.
 */
export function timeAgo(text: string, lang: Language, now: number = Date.now()): string | null {
  const then = new Date(text).getTime();
  if (Number.isNaN(then)) return null;
  const minutes = Math.floor((now - then) / 60000);
  if (minutes < 1) return null;
  const rtf = new Intl.RelativeTimeFormat(lang, { numeric: "auto" });
  if (minutes < 60) return rtf.format(-minutes, "minute");
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return rtf.format(-hours, "hour");
  return rtf.format(-Math.floor(hours / 24), "day");
}
