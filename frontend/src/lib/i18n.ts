// Language choice, text lookup and showing the core's sentences in the interface language.

import type { AppSettings } from "./types";
import { formatCount } from "./format";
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

const FSI = "\u2068";
const PDI = "\u2069";

/**
 * The values as a sentence shows them: whole numbers grouped the language's
 * way (Latin digits), and in a right-to-left language each value isolated
 * (U+2068 … U+2069) so that a size, a path or a name keeps its own order
 * without turning the sentence around it.
 */
function shownValues(lang: Language, vars?: Vars): Vars | undefined {
  if (!vars) return vars;
  const rtl = isRtl(lang);
  const out: Vars = {};
  for (const [name, value] of Object.entries(vars)) {
    if (value === null || value === undefined) continue;
    let text = typeof value === "number" && Number.isSafeInteger(value) ? formatCount(value, lang) : String(value);
    if (rtl) text = FSI + text + PDI;
    out[name] = text;
  }
  return out;
}

/** Text of a key in a language, its values shown as `shownValues` says. */
export function tr(lang: Language, key: string, vars?: Vars): string {
  const source = [lang, "en"].find((l) => Object.hasOwn(TEXTS[l as Language], key));
  if (source === undefined) return fillPlaceholders(key, shownValues(lang, vars));
  return fillPlaceholders(entryText(source, TEXTS[source as Language][key]!, vars), shownValues(lang, vars));
}

/** The same lookup; screens use it for labels (modes, risk levels). */
export const label = tr;

type Template = { lang: Language; key: string; re: RegExp; names: string[]; count?: number };

// A form that says its number in words still tells the count.
const FORM_COUNT: Partial<Record<string, number>> = { "=0": 0, zero: 0, one: 1, two: 2 };

let exact: Map<string, { lang: Language; key: string; count?: number }> | undefined;
let templates: Template[] | undefined;
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// English sentences of earlier versions that stay in stored records (a
// run's summary in the history), with the key that says them today.
const RETIRED: [string, string][] = [["Moved {count} item(s) to quarantine for safe review.", "execution.moved"]];

/** Every catalogue text, in every language, as an exact sentence or a pattern of its placeholders. */
function catalogueIndex() {
  if (exact && templates) return { exact, templates };
  exact = new Map();
  templates = [];
  for (const lang of Object.keys(TEXTS) as Language[]) {
    for (const [key, entry] of Object.entries(TEXTS[lang])) {
      const texts: [string, string][] = typeof entry === "string" ? [["", entry]] : Object.entries(entry);
      if (lang === "en") texts.push(...RETIRED.filter(([, k]) => k === key).map(([t]): [string, string] => ["", t]));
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

// System and network errors the user can be told about in their language:
// a part of the raw (English) message and the key of its translated lead
// (the core does the same for its own sentences: core/localize.cpp).
const ERROR_LEADS: [string, string][] = [
  ["Couldn't connect", "errors.lead.connect"], ["Connection refused", "errors.lead.connect"],
  ["Failed to connect", "errors.lead.connect"], ["Failed to fetch", "errors.lead.connect"],
  ["resolve host", "errors.lead.resolve"], ["Timeout was reached", "errors.lead.timeout"],
  ["timed out", "errors.lead.timeout"], ["SSL", "errors.lead.tls"], ["certificate", "errors.lead.tls"],
  ["Permission denied", "errors.lead.permission"], ["No such file or directory", "errors.lead.notFound"],
  ["No space left on device", "errors.lead.diskFull"], ["Read-only file system", "errors.lead.readOnly"],
  ["readonly database", "errors.lead.readOnly"], ["database is locked", "errors.lead.locked"],
];

/** A raw error with a lead in the language before it; English and unknown texts as they are. */
export function withErrorLead(lang: Language, raw: string): string {
  if (lang === "en") return raw;
  const found = ERROR_LEADS.find(([part]) => raw.includes(part));
  if (!found) return raw;
  const lead = tr(lang, found[1]);
  return raw.startsWith(lead) ? raw : `${lead} (${raw})`;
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
  let result = withErrorLead(lang, trimmed);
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
