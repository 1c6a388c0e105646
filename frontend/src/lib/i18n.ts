// Language choice, text lookup and translation of the core's English sentences.

import type { AppSettings } from "./types";
import { BACKEND_SENTENCES, LABELS, PLURALS, SERVER_GONE, UI_TEXTS, type Language, type PluralForms } from "./texts";

/** Placeholder values; a missing one (null or undefined) leaves its "{name}" in place. */
export type Vars = Record<string, string | number | null | undefined>;
type Table = Partial<Record<string, Partial<Record<string, string>>>>;

/** Maps any language tag to one of the six interface languages (same rule as the core). */
export function normalizeLanguage(tag: string | null | undefined): Language {
  if (!tag || tag.length < 2) return "en";
  const head = tag.slice(0, 2);
  if (head === "zh") return "zh-CN";
  if (head === "ja" || head === "ko" || head === "ar" || head === "hi") return head;
  return "en";
}

export function isRtl(lang: Language): boolean {
  return lang === "ar";
}

/** The language the web view reports, normalised. */
export function systemLanguage(): Language {
  return normalizeLanguage(typeof navigator !== "undefined" ? navigator.language : "");
}

/** The language a settings record asks for: the system's when it follows the system, else its own. */
function requestedLanguage(settings: AppSettings | null | undefined, system: Language): string {
  if (!settings) return "";
  return settings.followSystemLanguage ? system : settings.language;
}

/** Interface language: pending settings first, then the stored ones, then the system language. */
export function interfaceLanguage(
  pending: AppSettings | null | undefined,
  stored: AppSettings | null | undefined,
  system: Language,
): Language {
  return normalizeLanguage(
    requestedLanguage(pending, system) || requestedLanguage(stored, system) || system,
  );
}

/** The language a stored settings record resolves to (used after a reload or a save). */
export function resolvedLanguage(settings: AppSettings, system: Language): Language {
  if (settings.followSystemLanguage) return system;
  return settings.language ? normalizeLanguage(settings.language) : system;
}

export function fillPlaceholders(text: string, vars?: Vars): string {
  if (!vars) return text;
  let out = text;
  for (const [name, value] of Object.entries(vars)) {
    if (value === null || value === undefined) continue;
    out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

const pluralRules = new Map<string, Intl.PluralRules>();

/** CLDR plural category of a number in a language ("zero", "one", "two", "few", "many", "other"). */
export function pluralCategory(lang: string, n: number): Intl.LDMLPluralRule {
  let rules = pluralRules.get(lang);
  if (!rules) {
    rules = new Intl.PluralRules(lang);
    pluralRules.set(lang, rules);
  }
  return rules.select(n);
}

/** The count a text is chosen by: {count}, else {days}, when it is a whole number. */
function countOf(vars?: Vars): number | undefined {
  for (const name of ["count", "days"]) {
    const value = vars?.[name];
    if (typeof value === "number" && Number.isSafeInteger(value) && value >= 0) return value;
    if (typeof value === "string" && /^\d{1,15}$/.test(value)) return Number(value);
  }
  return undefined;
}

/** The counted form of a language's text, if it has one for this count. */
function countedForm(lang: string, key: string, vars?: Vars): string | undefined {
  const n = countOf(vars);
  const forms = PLURALS[lang as Language] as Partial<Record<string, PluralForms>> | undefined;
  if (n === undefined || !forms || !Object.hasOwn(forms, key)) return undefined;
  const own = forms[key]!;
  return (n === 0 ? own["=0"] : undefined) ?? own[pluralCategory(lang, n)];
}

/**
 * Text of a key: the language's entry, else the English one, else the key
 * itself. With a count, the form for its plural category in that same
 * language replaces the plain entry (see PLURALS).
 */
export function lookupIn(table: Table, lang: string, key: string, vars?: Vars): string {
  const source = [lang, "en"].find((l) => table[l]?.[key] !== undefined && Object.hasOwn(table[l]!, key));
  if (source === undefined) return fillPlaceholders(key, vars);
  return fillPlaceholders(countedForm(source, key, vars) ?? table[source]![key]!, vars);
}

/** Interface text (first table). */
export function tr(lang: Language, key: string, vars?: Vars): string {
  return lookupIn(UI_TEXTS, lang, key, vars);
}

/** Label text (second table). */
export function label(lang: Language, key: string, vars?: Vars): string {
  return lookupIn(LABELS, lang, key, vars);
}

const MOVED = /^Moved (\d+) item\(s\) to quarantine for safe review\.$/;
const CHECK_RETURNED = /^GitHub release check returned ([\s\S]*)\.$/;

/** Shows a text written by the core in the interface language when the page knows it. */
export function translateBackend(lang: Language, text: string | null | undefined): string {
  const trimmed = (text ?? "").trim();
  if (!trimmed) return "";
  if (trimmed === SERVER_GONE) return label(lang, "errors.serverGone");
  if (Object.hasOwn(BACKEND_SENTENCES, trimmed)) {
    return label(lang, BACKEND_SENTENCES[trimmed as keyof typeof BACKEND_SENTENCES]);
  }
  const moved = MOVED.exec(trimmed);
  if (moved) return label(lang, "legacy.execution.moved", { count: moved[1] });
  const returned = CHECK_RETURNED.exec(trimmed);
  if (returned) return label(lang, "legacy.update.checkReturned", { status: returned[1] });
  return trimmed;
}

/** Everything a screen needs to print text in one language. */
export interface Texts {
  lang: Language;
  t(key: string, vars?: Vars): string;
  label(key: string, vars?: Vars): string;
  msg(text: string | null | undefined): string;
}

export function makeTexts(lang: Language): Texts {
  return {
    lang,
    t: (key, vars) => tr(lang, key, vars),
    label: (key, vars) => label(lang, key, vars),
    msg: (text) => translateBackend(lang, text),
  };
}
