import { describe, expect, it } from "vitest";
import { label, pluralCategory, tr, translateBackend } from "./i18n";
import { LANGUAGES, TEXTS, type Entry, type Language } from "./texts";

const placeholders = (text: string) => [...text.matchAll(/\{[a-z]+\}/gi)].map((m) => m[0]).sort();
const LATIN_NAMES = ["Orvane", "LLM", "GitHub", "Docker", "SQLite"];
const FORMS = ["=0", "zero", "one", "two", "few", "many", "other"];
const other = (entry: Entry) => (typeof entry === "string" ? entry : entry.other);
const english = TEXTS.en;
const keys = Object.keys(english);

describe("the catalogue", () => {
  it.each(LANGUAGES.map((l) => l.code))("%s has every key, no extra, same placeholders and names", (code) => {
    const texts = TEXTS[code];
    expect(Object.keys(texts).sort()).toEqual([...keys].sort());
    for (const key of keys) {
      const text = other(texts[key]!);
      expect(text.trim(), `${code} ${key}`).not.toBe("");
      expect(placeholders(text), `${code} ${key}`).toEqual(placeholders(other(english[key]!)));
      for (const name of LATIN_NAMES) {
        if (other(english[key]!).includes(name)) expect(text, `${code} ${key}`).toContain(name);
      }
      // Names stay in Latin letters, ordinary words do not: no half-English "GitHub Release".
      if (code !== "en") expect(text, `${code} ${key}`).not.toMatch(/\bReleases?\b/);
    }
  });

  // A key copied from English instead of translated has the right placeholders
  // and passes the check above; only names (of folders on disk, of tools) and
  // marks stay the same in a language.
  it.each(LANGUAGES.map((l) => l.code).filter((code) => code !== "en"))("%s leaves no text in English but names", (code) => {
    const SAME: Record<string, Language[]> = {
      "target.projects": ["zh-CN", "ja", "ko", "ar", "hi"],
      "target.code": ["zh-CN", "ja", "ko", "ar", "hi"],
      "target.derivedData": ["zh-CN", "ja", "ko", "ar", "hi"],
      "target.workFolder": ["zh-CN", "ja", "ko", "ar", "hi"],
      "target.ccache": ["zh-CN", "ja", "ko", "ar", "hi"],
      "finding.rust.name": ["zh-CN", "ja", "ko", "ar", "hi"],
      "target.localAppData": ["ja", "ko", "ar", "hi"],
      "review.listSeparator": ["ko", "hi"],
    };
    const untranslated = keys.filter((key) => JSON.stringify(TEXTS[code][key]) === JSON.stringify(english[key]));
    expect(untranslated.filter((key) => !SAME[key]?.includes(code))).toEqual([]);
  });

  it("every counted form belongs to its language, keeps the placeholders, and a counted entry has every form its language has", () => {
    for (const lang of LANGUAGES.map((l) => l.code)) {
      const categories = new Set(Array.from({ length: 201 }, (_, n) => pluralCategory(lang, n)));
      // CLDR's categories for the language, as the browser knows them.
      const cldr = new Intl.PluralRules(lang).resolvedOptions().pluralCategories;
      expect([...categories].sort(), `${lang}: the numbers 0 to 200 meet every category`).toEqual([...cldr].sort());
      for (const [key, entry] of Object.entries(TEXTS[lang])) {
        if (typeof entry === "string") continue;
        const counted = entry.other.includes("{count}") ? "{count}" : "{days}";
        expect(entry.other, `${lang} ${key}`).toContain(counted);
        for (const [form, text] of Object.entries(entry)) {
          expect(FORMS.includes(form) && (form === "=0" || categories.has(form as Intl.LDMLPluralRule)), `${lang} ${key} ${form}`).toBe(true);
          // Zero, one and two may say their number in words.
          const spelled = ["=0", "zero", "one", "two"].includes(form);
          const wanted = placeholders(entry.other).filter((p) => p !== counted || !spelled);
          expect(placeholders(text!).filter((p) => p !== counted || !spelled), `${lang} ${key} ${form}`).toEqual(wanted);
        }
        // A language's sentence either stays the same for every number (a plain text) or has a form for each category.
        expect(cldr.filter((form) => !Object.hasOwn(entry, form)), `${lang} ${key}: missing forms`).toEqual([]);
        if (lang === "ar") expect(Object.keys(entry).filter((f) => f !== "=0").sort(), key).toEqual(["few", "many", "one", "other", "two", "zero"]);
      }
    }
  });
});

describe("fixed translations", () => {
  it.each([
    ["brand.chip", ["LLM + 规则", "LLM + ルール", "LLM + 규칙", "LLM + القواعد", "LLM + नियम"]],
    ["execution.moved", ["已移动 {count} 个项目到隔离区，等待安全复核。", "安全確認のため {count} 件を隔離へ移動しました。", "안전 검토를 위해 {count}개 항목을 격리로 이동했습니다.", "تم نقل {count} عنصر إلى العزل للمراجعة الآمنة.", "सुरक्षित समीक्षा के लिए {count} आइटम क्वारंटीन में भेजे गए।"]],
    ["status.bootstrapFailed", ["初始化失败：{error}", "初期化に失敗しました: {error}", "초기화 실패: {error}", "فشل التهيئة: {error}", "प्रारंभ विफल: {error}"]],
    ["risk.blocked", ["默认拦截", "既定でブロック", "기본 차단", "محظور افتراضيًا", "डिफ़ॉल्ट रूप से रोका गया"]],
  ] as const)("%s", (key, expected) => {
    expect(["zh-CN", "ja", "ko", "ar", "hi"].map((l) => other(TEXTS[l as Language][key]!))).toEqual(expected);
  });
});

describe("the core's sentences", () => {
  it.each([
    // A text of the core in any language is shown in the interface language, its values kept.
    ["ja", "No files were moved. Either the items require guided cleanup or the targets are no longer present.", tr("ja", "execution.noneMoved")],
    ["ko", "GitHub release check returned 403 Forbidden.", "GitHub 릴리스 확인 결과: 403 Forbidden"],
    ["en", tr("ar", "recovery.error.notFound"), "Recovery item not found."],
    ["hi", "  Recovery item not found.\n", tr("hi", "recovery.error.notFound")],
    ["ar", tr("ja", "execution.error.moveFailed", { path: "/a/b", error: "E", count: 2 }), tr("ar", "execution.error.moveFailed", { path: "/a/b", error: "E", count: 2 })],
    // One that says its number in words still gives the count.
    ["en", tr("ar", "execution.moved", { count: 1 }), tr("en", "execution.moved", { count: 1 })],
    // Anything else is shown as it came.
    ["ja", "Recovery item not found!", "Recovery item not found!"],
    ["ja", "no catalogue text", "no catalogue text"],
  ])("%s: %s", (lang, text, shown) => {
    expect(translateBackend(lang as Language, text)).toBe(shown);
  });
});

describe("counted texts", () => {
  it.each([
    ["ar", 0, "zero"], ["ar", 1, "one"], ["ar", 2, "two"], ["ar", 3, "few"], ["ar", 11, "many"], ["ar", 100, "other"],
    ["en", 0, "other"], ["en", 1, "one"], ["en", 2, "other"], ["hi", 0, "one"], ["hi", 2, "other"], ["ja", 1, "other"],
  ] as const)("%s %i is %s", (lang, n, category) => {
    expect(pluralCategory(lang, n)).toBe(category);
  });

  it.each([
    [0, "لم تُصنَّف أي نتيجة.", "لم يُنقل أي عنصر إلى العزل."],
    [1, "تم تصنيف نتيجة واحدة.", "تم نقل عنصر واحد إلى العزل للمراجعة الآمنة."],
    [2, "تم تصنيف نتيجتين.", "تم نقل عنصرين إلى العزل للمراجعة الآمنة."],
    [3, "تم تصنيف \u20683\u2069 نتائج.", "تم نقل \u20683\u2069 عناصر إلى العزل للمراجعة الآمنة."],
    [11, "تم تصنيف \u206811\u2069 نتيجةً.", "تم نقل \u206811\u2069 عنصرًا إلى العزل للمراجعة الآمنة."],
    [100, "تم تصنيف \u2068100\u2069 نتيجة.", "تم نقل \u2068100\u2069 عنصر إلى العزل للمراجعة الآمنة."],
  ])("Arabic %i: the noun takes the form of its number, the number isolated", (n, scanDone, moved) => {
    expect(tr("ar", "status.scanDone", { count: n })).toBe(scanDone);
    // The core's English sentence is shown in Arabic with the same form.
    expect(translateBackend("ar", tr("en", "execution.moved", { count: n }))).toBe(moved);
  });

  it("English texts of our own read right for one and for several", () => {
    expect(tr("en", "recovery.unreadable", { count: 1 })).toBe("1 stored record could not be read and was skipped.");
    expect(tr("en", "recovery.unreadable", { count: 2 })).toBe("2 stored records could not be read and were skipped.");
    expect(tr("en", "findings.changedDaysAgo", { days: 1 })).toBe("changed 1 day ago");
    expect(tr("en", "findings.changedDaysAgo", { days: 5 })).toBe("changed 5 days ago");
  });

  it("Hindi: the verb agrees with one finding or several, and zero says none", () => {
    expect(tr("hi", "status.scanDone", { count: 0 })).toBe("कोई परिणाम वर्गीकृत नहीं हुआ।");
    expect(tr("hi", "status.scanDone", { count: 1 })).toBe("1 परिणाम वर्गीकृत किया गया।");
    expect(tr("hi", "status.scanDone", { count: 2 })).toBe("2 परिणाम वर्गीकृत किए गए।");
  });

  it("a count that is not a whole number, or none at all, gives the other form", () => {
    expect(tr("ar", "status.scanDone", { count: "three" })).toBe("تم تصنيف \u2068three\u2069 نتيجة.");
    expect(tr("ar", "status.scanDone", { count: 1.5 })).toBe("تم تصنيف \u20681.5\u2069 نتيجة.");
    expect(label("ar", "status.scanDone")).toBe("تم تصنيف {count} نتيجة.");
  });
});

// The glossary (fixtures/glossary: one word per concept and language) is
// checked against the catalogue files by the core's tests
// (Glossary.EachLanguageUsesOneWordPerConcept in tests/localize_test.cpp).

describe("review fixes", () => {
  it("Korean attaches no particle to an inserted status or name", () => {
    for (const [key, entry] of Object.entries(TEXTS.ko)) {
      for (const text of typeof entry === "string" ? [entry] : Object.values(entry)) {
        expect(text, key).not.toMatch(/\{(status|name|path|error)\}(이|가|을|를|은|는|였|이었|으로|로|와|과)/);
      }
    }
  });

  it("Hindi restore texts do not force a gender on the name", () => {
    for (const key of ["status.restore", "status.restoreDone"]) {
      expect(TEXTS.hi[key], key).toContain("{name} को");
    }
  });

  it("Arabic: the day column is a date, the hero's last word is restoring", () => {
    expect(TEXTS.ar["stats.day"]).toBe("التاريخ");
    expect(TEXTS.ar["hero.title"]).toMatch(/استعادة\.$/);
  });
});

describe("values in a sentence", () => {
  it("Arabic isolates each value, not the sentence; counts are grouped in Latin digits", () => {
    const text = tr("ar", "status.purgeDone", { count: 1234, size: "1.5\u00a0GiB", before: "10\u00a0GiB", after: "12\u00a0GiB" });
    expect(text).toContain("\u20681,234\u2069");
    expect(text).toContain("\u20681.5\u00a0GiB\u2069");
    expect(text).toContain("\u206810\u00a0GiB\u2069 ← \u206812\u00a0GiB\u2069");
    expect(text.startsWith("\u2068")).toBe(false);
    expect(tr("en", "status.purgeDone", { count: 1234, size: "1 B", before: "a", after: "b" })).toContain("Deleted 1,234 items");
  });
});

// Every counted sentence in every language for the numbers whose forms differ
// somewhere: each gives a text of its language with the number, or says it in words.
describe("counted sentences for 0, 1, 2, 3, 11, 100, 101", () => {
  // A value for every placeholder the English texts use besides the count: its
  // name in capitals (no digit, so the count is the only number in the
  // sentence). A translation's placeholder that English lacks stays unfilled and shows.
  const names = new Set(
    Object.values(english).flatMap((entry) => (typeof entry === "string" ? [entry] : Object.values(entry)).flatMap((text) => placeholders(text!))),
  );
  const values = (counted: string, n: number) => ({
    ...Object.fromEntries([...names].map((p) => [p.slice(1, -1), p.slice(1, -1).toUpperCase()])),
    [counted]: n,
  });
  const NUMBERS = [0, 1, 2, 3, 11, 100, 101];
  const EXPECTED_FORM: Record<Language, string[]> = {
    en: ["other", "one", "other", "other", "other", "other", "other"],
    "zh-CN": ["other", "other", "other", "other", "other", "other", "other"],
    ja: ["other", "other", "other", "other", "other", "other", "other"],
    ko: ["other", "other", "other", "other", "other", "other", "other"],
    ar: ["zero", "one", "two", "few", "many", "other", "other"],
    hi: ["one", "one", "other", "other", "other", "other", "other"],
  };
  it.each(LANGUAGES.map((l) => l.code))("%s", (lang) => {
    NUMBERS.forEach((n, i) => expect(pluralCategory(lang, n), `${lang} ${n}`).toBe(EXPECTED_FORM[lang][i]));
    for (const [key, entry] of Object.entries(TEXTS.en)) {
      if (typeof entry === "string") continue;
      const own = TEXTS[lang][key]!;
      const counted = entry.other.includes("{count}") ? "count" : "days";
      for (const n of NUMBERS) {
        const text = tr(lang, key, values(counted, n));
        const form = typeof own === "string" ? undefined : (n === 0 && own["=0"]) ? "=0" : own[EXPECTED_FORM[lang][NUMBERS.indexOf(n)] as "other"] ? EXPECTED_FORM[lang][NUMBERS.indexOf(n)] : "other";
        expect(text, `${lang} ${key} ${n}`).not.toMatch(/\{[a-z]+\}/i);
        // The number is there unless its own form says it in words.
        if (!["=0", "zero", "one", "two"].includes(form ?? "other")) expect(text, `${lang} ${key} ${n}`).toContain(String(n));
        if (lang === "en") {
          expect(text, `${key} ${n}`).not.toContain("(s)");
          // One item, several items: the one form is used for exactly 1.
          expect(text === tr("en", key, values(counted, 2)).replace("2", String(n)), `${key} ${n}`).toBe(n !== 1);
        }
      }
    }
  });

  it("no English text says (s)", () => {
    for (const [key, entry] of Object.entries(TEXTS.en)) {
      for (const text of typeof entry === "string" ? [entry] : Object.values(entry)) expect(text, key).not.toMatch(/\(s\)|\(es\)/);
    }
  });
});
