// Language choice, text lookup and showing the core's sentences in the interface language.

import type { AppSettings } from "./types";
import { TEXTS, type Catalogue, type Entry, type Language } from "./texts";

/** Placeholder values; a missing one (null or undefined) leaves its "{name}" in place. */
export type Vars = Record<string, string | number | null | undefined>;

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

/** The text of an entry: a counted entry's form for the count, else its "other" form. */
export function entryText(lang: string, entry: Entry, vars?: Vars): string {
  if (typeof entry === "string") return entry;
  const n = countOf(vars);
  if (n === undefined) return entry.other;
  return (n === 0 ? entry["=0"] : undefined) ?? entry[pluralCategory(lang, n)] ?? entry.other;
}

/**
 * Text of a key: the language's entry, else the English one, else the key
 * itself. A counted entry gives the form for its count's plural category in
 * that same language.
 */
export function lookupIn(table: Partial<Record<string, Catalogue>>, lang: string, key: string, vars?: Vars): string {
  const source = [lang, "en"].find((l) => table[l] !== undefined && Object.hasOwn(table[l]!, key));
  if (source === undefined) return fillPlaceholders(key, vars);
  return fillPlaceholders(entryText(source, table[source]![key]!, vars), vars);
}

/** Text of a key in a language. */
export function tr(lang: Language, key: string, vars?: Vars): string {
  return lookupIn(TEXTS, lang, key, vars);
}

/** The same lookup; screens use it for labels (modes, risk levels). */
export const label = tr;

type Template = { lang: Language; key: string; re: RegExp; names: string[]; count?: number };

// A form that says its number in words still tells the count.
const FORM_COUNT: Partial<Record<string, number>> = { "=0": 0, zero: 0, one: 1, two: 2 };

let exact: Map<string, { lang: Language; key: string; count?: number }> | undefined;
let templates: Template[] | undefined;
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Every catalogue text, in every language, as an exact sentence or a pattern of its placeholders. */
function catalogueIndex() {
  if (exact && templates) return { exact, templates };
  exact = new Map();
  templates = [];
  for (const lang of Object.keys(TEXTS) as Language[]) {
    for (const [key, entry] of Object.entries(TEXTS[lang])) {
      const texts: [string, string][] = typeof entry === "string" ? [["", entry]] : Object.entries(entry);
      for (const [form, text] of texts) {
        const parts = text.split(/\{([a-zA-Z]+)\}/);
        if (parts.length === 1) {
          if (!exact.has(text)) exact.set(text, { lang, key, count: FORM_COUNT[form] });
          continue;
        }
        const names: string[] = [];
        let source = "^";
        parts.forEach((part, i) => {
          if (i % 2 === 0) source += escape(part);
          else {
            names.push(part);
            source += part === "count" || part === "days" ? "(\\d+)" : "([\\s\\S]*?)";
          }
        });
        // A text that is nearly all placeholders would match any sentence.
        if (parts.filter((_, i) => i % 2 === 0).join("").trim().length < 4) continue;
        templates.push({ lang, key, re: new RegExp(source + "$"), names, count: FORM_COUNT[form] });
      }
    }
  }
  return { exact, templates };
}

const shown = new Map<string, string>();

/**
 * Shows a text the core wrote, in whatever language, in the interface
 * language: a catalogue text is shown in `lang` with the same filled-in
 * values; anything else is shown as it came (trimmed).
 */
export function translateBackend(lang: Language, text: string | null | undefined): string {
  const trimmed = (text ?? "").trim();
  if (!trimmed) return "";
  const memo = `${lang}\u0000${trimmed}`;
  const known = shown.get(memo);
  if (known !== undefined) return known;
  const { exact: sentences, templates: patterns } = catalogueIndex();
  let result = trimmed;
  const hit = sentences.get(trimmed);
  if (hit) {
    result = hit.lang === lang ? trimmed : tr(lang, hit.key, { count: hit.count });
  } else {
    for (const t of patterns) {
      const m = t.re.exec(trimmed);
      if (!m) continue;
      // Rendered again even in its own language, so that its values are shown alike.
      const vars: Vars = { count: t.count };
      t.names.forEach((name, i) => (vars[name] = name === "count" || name === "days" ? Number(m[i + 1]) : m[i + 1]));
      result = tr(lang, t.key, vars);
      break;
    }
  }
  if (shown.size > 2000) shown.clear();
  shown.set(memo, result);
  return result;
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
