// The text catalogue: texts/<language>.json at the top of the repository,
// shared with the core (which compiles the same files in). One entry per key
// and language: a text, or for a counted sentence an object of CLDR plural
// forms ("=0", "zero", "one", "two", "few", "many", "other").

import ar from "../../../texts/ar.json";
import en from "../../../texts/en.json";
import hi from "../../../texts/hi.json";
import ja from "../../../texts/ja.json";
import ko from "../../../texts/ko.json";
import zhCN from "../../../texts/zh-CN.json";

export const LANGUAGES = [
  { code: "en", label: "English" },
  { code: "zh-CN", label: "简体中文" },
  { code: "ja", label: "日本語" },
  { code: "ko", label: "한국어" },
  { code: "ar", label: "العربية" },
  { code: "hi", label: "हिन्दी" },
] as const;

export type Language = (typeof LANGUAGES)[number]["code"];

export type PluralForm = "=0" | Intl.LDMLPluralRule;
export type PluralForms = Partial<Record<PluralForm, string>> & { other: string };
export type Entry = string | PluralForms;
export type Catalogue = Record<string, Entry>;

export type TextKey = keyof typeof en;

/** Every language's catalogue; English is the fallback for a missing key. */
export const TEXTS: Record<Language, Catalogue> = {
  en: en as Catalogue,
  "zh-CN": zhCN as Catalogue,
  ja: ja as Catalogue,
  ko: ko as Catalogue,
  ar: ar as Catalogue,
  hi: hi as Catalogue,
};

/** The page's own English text for a lost connection to `orvane serve` (see lib/bridge.ts). */
export const SERVER_GONE = en["errors.serverGone"];
