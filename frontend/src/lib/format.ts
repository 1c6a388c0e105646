// Sizes, instants and days as the page shows them.

import type { Language } from "./texts";

// Sizes are binary multiples with their binary names (1 KiB = 1024 B), as
// `orvane` prints them on the command line: the same bytes read the same on
// the page and in a terminal. One decimal below 10, whole numbers from 10.
const UNITS = ["B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"] as const;
const NBSP = "\u00a0";

/** 0 → "0 B", 1536 → "1.5 KiB", 15728640 → "15 MiB"; number and unit never break apart. */
export function formatBytes(value: number | null | undefined): string {
  if (!value || value < 0) return `0${NBSP}B`;
  if (value < 1024) return `${Math.round(value)}${NBSP}B`;
  let size = value;
  let unit = 0;
  while (size >= 1024 && unit < UNITS.length - 1) {
    size /= 1024;
    unit += 1;
  }
  const tenths = Math.floor(size * 10 + 0.5);
  const text = tenths < 100 ? `${Math.floor(tenths / 10)}.${tenths % 10}` : `${Math.floor(size + 0.5)}`;
  return `${text}${NBSP}${UNITS[unit]}`;
}

/**
 * The locale numbers and dates are written in: every language with Latin
 * digits, chosen explicitly so that Chromium and WebKitGTK (whose ICU may
 * default Arabic to Arabic-Indic digits) agree, and dates, counts and sizes
 * match one another.
 */
export function numberLocale(lang: Language): string {
  return `${lang}-u-nu-latn`;
}

const counts = new Map<string, Intl.NumberFormat>();

/** A count grouped the language's way, in Latin digits: 1234567 → "1,234,567". */
export function formatCount(n: number, lang: Language): string {
  let format = counts.get(lang);
  if (!format) {
    format = new Intl.NumberFormat(numberLocale(lang), { maximumFractionDigits: 0 });
    counts.set(lang, format);
  }
  return format.format(n);
}

/** A date-time in the interface language and the machine's time zone; unreadable text as is. */
export function formatDateTime(text: string, lang: Language): string {
  const instant = new Date(text);
  if (Number.isNaN(instant.getTime())) return text;
  return new Intl.DateTimeFormat(numberLocale(lang), { dateStyle: "medium", timeStyle: "short" }).format(instant);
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
  return new Intl.DateTimeFormat(numberLocale(lang), { month: "short", day: "numeric" }).format(midnight);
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
  const rtf = new Intl.RelativeTimeFormat(numberLocale(lang), { numeric: "auto" });
  if (minutes < 60) return rtf.format(-minutes, "minute");
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return rtf.format(-hours, "hour");
  return rtf.format(-Math.floor(hours / 24), "day");
}
