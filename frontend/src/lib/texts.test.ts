import { describe, expect, it } from "vitest";
import { label, pluralCategory, tr, translateBackend } from "./i18n";
import { BACKEND_SENTENCES, LABELS, LANGUAGES, PLURALS, UI_TEXTS, type Language } from "./texts";

const placeholders = (text: string) => [...text.matchAll(/\{[a-z]+\}/g)].map((m) => m[0]).sort();
const LATIN_NAMES = ["Orvane", "LLM", "GitHub", "Docker", "SQLite"];

describe.each([
  ["interface texts", UI_TEXTS],
  ["labels", LABELS],
] as const)("%s", (_name, table) => {
  const english = table.en as Record<string, string>;
  const keys = Object.keys(english);

  it.each(LANGUAGES.map((l) => l.code))("%s has every key, no extra, same placeholders and names", (code) => {
    const texts = table[code] as Record<string, string>;
    expect(Object.keys(texts).sort()).toEqual([...keys].sort());
    for (const key of keys) {
      expect(texts[key].trim(), `${code} ${key}`).not.toBe("");
      expect(placeholders(texts[key]), `${code} ${key}`).toEqual(placeholders(english[key]));
      for (const name of LATIN_NAMES) {
        if (english[key].includes(name)) expect(texts[key], `${code} ${key}`).toContain(name);
      }
      // Names stay in Latin letters, ordinary words do not: no half-English "GitHub Release".
      if (code !== "en") expect(texts[key], `${code} ${key}`).not.toMatch(/\bReleases?\b/);
    }
  });
});

describe("fixed translations", () => {
  it.each([
    // Arabic and Hindi name findings with the glossary's word (the count picks the form).
    ["status.scanDone", ["已分类 {count} 个候选项。", "{count} 件を分類しました。", "{count}개 항목을 분류했습니다.", "تم تصنيف {count} نتيجةً.", "{count} परिणाम वर्गीकृत किए गए।"]],
    ["brand.chip", ["LLM + 规则", "LLM + ルール", "LLM + 규칙", "LLM + القواعد", "LLM + नियम"]],
  ] as const)("interface text %s", (key, expected) => {
    expect(["zh-CN", "ja", "ko", "ar", "hi"].map((l) => UI_TEXTS[l as "ja"][key])).toEqual(expected);
  });

  it.each([
    ["legacy.execution.moved", ["已移动 {count} 个项目到隔离区，等待安全复核。", "安全確認のため {count} 件を隔離へ移動しました。", "안전 검토를 위해 {count}개 항목을 격리로 이동했습니다.", "تم نقل {count} عنصرًا إلى العزل للمراجعة الآمنة.", "सुरक्षित समीक्षा के लिए {count} आइटम क्वारंटीन में भेजे गए।"]],
    ["status.bootstrapFailed", ["初始化失败：{error}", "初期化失敗: {error}", "초기화 실패: {error}", "فشل التهيئة: {error}", "प्रारंभ विफल: {error}"]],
    ["risk.blocked", ["默认拦截", "既定でブロック", "기본 차단", "محظور افتراضيًا", "डिफ़ॉल्ट ब्लॉक"]],
  ] as const)("label %s", (key, expected) => {
    expect(["zh-CN", "ja", "ko", "ar", "hi"].map((l) => LABELS[l as "ja"][key])).toEqual(expected);
  });

  it("maps fourteen sentences, each to the label whose English text it is", () => {
    const entries = Object.entries(BACKEND_SENTENCES);
    expect(entries).toHaveLength(14);
    for (const [sentence, key] of entries) expect(LABELS.en[key]).toBe(sentence);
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
    [3, "تم تصنيف 3 نتائج.", "تم نقل 3 عناصر إلى العزل للمراجعة الآمنة."],
    [11, "تم تصنيف 11 نتيجةً.", "تم نقل 11 عنصرًا إلى العزل للمراجعة الآمنة."],
    [100, "تم تصنيف 100 نتيجة.", "تم نقل 100 عنصر إلى العزل للمراجعة الآمنة."],
  ])("Arabic %i: the noun takes the form of its number", (n, scanDone, moved) => {
    expect(tr("ar", "status.scanDone", { count: n })).toBe(scanDone);
    // The core's English sentence is shown in Arabic with the same form.
    expect(translateBackend("ar", `Moved ${n} item(s) to quarantine for safe review.`)).toBe(moved);
  });

  it.each([0, 1, 2])("English %i keeps the fixed candidate(s) and item(s) sentences", (n) => {
    expect(tr("en", "status.scanDone", { count: n })).toBe(`${n} candidate(s) classified.`);
    expect(label("en", "legacy.execution.moved", { count: n })).toBe(`Moved ${n} item(s) to quarantine for safe review.`);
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

  it("a count that is not a whole number, or none at all, gives the plain text", () => {
    expect(tr("ar", "status.scanDone", { count: "three" })).toBe("تم تصنيف three نتيجةً.");
    expect(tr("ar", "status.scanDone", { count: 1.5 })).toBe("تم تصنيف 1.5 نتيجةً.");
    expect(tr("ar", "status.scanDone")).toBe("تم تصنيف {count} نتيجةً.");
  });

  it("every form belongs to its language, keeps the placeholders, and Arabic has all six", () => {
    for (const [lang, forms] of Object.entries(PLURALS)) {
      const categories = new Set(Array.from({ length: 201 }, (_, n) => pluralCategory(lang, n)));
      for (const [key, byForm] of Object.entries(forms!)) {
        const plain = ((UI_TEXTS[lang as Language] as Record<string, string>)[key] ??
          (LABELS[lang as Language] as Record<string, string>)[key])!;
        expect(plain, `${lang} ${key}`).toBeDefined();
        const counted = plain.includes("{count}") ? "{count}" : "{days}";
        expect(plain, `${lang} ${key}`).toContain(counted);
        for (const [form, text] of Object.entries(byForm!)) {
          expect(form === "=0" || categories.has(form as Intl.LDMLPluralRule), `${lang} ${key} ${form}`).toBe(true);
          const wanted = placeholders(plain).filter((p) => p !== counted || !["=0", "zero", "one", "two"].includes(form));
          expect(placeholders(text!).filter((p) => p !== counted || !["=0", "zero", "one", "two"].includes(form)), `${lang} ${key} ${form}`).toEqual(wanted);
        }
        if (lang === "ar") expect(Object.keys(byForm!).sort(), key).toEqual(["few", "many", "one", "other", "two", "zero"]);
      }
    }
  });
});

// One word per concept in each language: wherever the English text uses a
// concept, the translation uses the glossary's word (fixtures/glossary).
type Glossary = { language: string; terms: Record<string, string[]>; avoid: string[]; except: string[] };
const glossaryFiles = import.meta.glob<unknown>("../../../fixtures/glossary/*.json", { eager: true, import: "default" });
const readJson = <T,>(name: string): T => {
  const file = glossaryFiles[`../../../fixtures/glossary/${name}`];
  if (!file) throw new Error(`no glossary file ${name}`);
  return file as T;
};
const uses = readJson<{ page: Record<string, string[]> }>("uses.json").page;
// Arabic vowel marks and the tatweel do not change a word.
const plainLetters = (text: string) => text.replace(/[\u064B-\u0652\u0640]/g, "");

/** A key's texts in one language: the plain one and its counted forms. */
function textsOf(lang: Language, key: string): string[] {
  const plain = (UI_TEXTS[lang] as Record<string, string>)[key] ?? (LABELS[lang] as Record<string, string>)[key];
  const forms = (PLURALS[lang] as Record<string, Record<string, string>> | undefined)?.[key] ?? {};
  return [plain!, ...Object.values(forms)].map(plainLetters);
}

describe.each(["zh-CN", "ja", "ko", "ar", "hi"] as const)("glossary %s", (lang) => {
  const glossary = readJson<Glossary>(`${lang}.json`);

  it("is the glossary of its language", () => expect(glossary.language).toBe(lang));

  it.each(Object.entries(uses))("%s uses the glossary's words", (key, concepts) => {
    expect(Object.hasOwn(UI_TEXTS.en, key) || Object.hasOwn(LABELS.en, key), `${key} has no text`).toBe(true);
    for (const text of textsOf(lang, key)) {
      for (const concept of concepts) {
        const forms = glossary.terms[concept]!;
        expect(forms.some((f) => text.includes(plainLetters(f))), `${concept} should be ${forms[0]} in "${text}"`).toBe(true);
      }
    }
  });

  it("no text uses a word the glossary replaced", () => {
    for (const key of [...Object.keys(UI_TEXTS.en), ...Object.keys(LABELS.en)]) {
      for (let text of textsOf(lang, key)) {
        for (const e of glossary.except) text = text.split(e).join("");
        for (const word of glossary.avoid) expect(text, `${key}`).not.toContain(plainLetters(word));
      }
    }
  });
});

describe("review fixes", () => {
  it("Korean attaches no particle to an inserted status or name", () => {
    expect(translateBackend("ko", "GitHub release check returned 403 Forbidden.")).toBe("GitHub 릴리스 확인 결과: 403 Forbidden");
    for (const table of [UI_TEXTS.ko, LABELS.ko] as Record<string, string>[]) {
      for (const [key, text] of Object.entries(table)) expect(text, key).not.toMatch(/\{(status|name|path|error)\}(이|가|을|를|은|는|였|이었|으로|로|와|과)/);
    }
  });

  it("Hindi restore texts do not force a gender on the name", () => {
    for (const key of ["status.restore", "status.restoreDone"]) {
      expect(UI_TEXTS.hi[key as "status.restore"], key).toContain("{name} को");
    }
  });

  it("Arabic: the day column is a date, the hero's last word is restoring", () => {
    expect(UI_TEXTS.ar["stats.day"]).toBe("التاريخ");
    expect(UI_TEXTS.ar["hero.title"]).toMatch(/استعادة\.$/);
  });
});

// The core's sentences that the page shows translated read the same in both
// tables, counted forms included, so a user meets one wording for each.
describe("the core's sentences", () => {
  const source = Object.values(
    import.meta.glob<string>("../../../core/localize.cpp", { eager: true, query: "?raw", import: "default" }),
  )[0]!;
  const table = (name: string): Record<string, string> => {
    const start = source.indexOf(`constexpr Entry ${name}[]`);
    const body = source.slice(start, source.indexOf("\n};", start));
    return Object.fromEntries([...body.matchAll(/\{"([^"]+)", "((?:[^"\\]|\\.)*)"\}/g)].map((m) => [m[1], m[2]!.replace(/\\"/g, '"')]));
  };
  const CORE_KEYS: Record<string, string> = {
    "legacy.execution.noneMoved": "execution.noneMoved",
    "legacy.execution.moved": "execution.moved",
    "legacy.update.noPublicRelease": "update.noPublicRelease",
    "legacy.update.checkReturned": "update.checkReturned",
    "legacy.scan.llmUnavailable": "scan.warning.llmUnavailable",
    "legacy.scan.noCandidates": "scan.warning.noCandidates",
    "legacy.permissions.standard": "permissions.note.standard",
    "legacy.permissions.guided": "permissions.note.guided",
    "legacy.permissions.admin": "permissions.note.admin",
    "legacy.llm.endpoint": "llm.note.endpoint",
    "legacy.llm.primary": "llm.note.primary",
    "legacy.llm.fallback": "llm.note.fallback",
    "legacy.recovery.notFound": "recovery.error.notFound",
    "legacy.recovery.alreadyRestored": "recovery.error.alreadyRestored",
    "legacy.recovery.sourceMissing": "recovery.error.sourceMissing",
    "legacy.recovery.destinationExists": "recovery.error.destinationExists",
  };
  const TABLES = { en: "kEnglish", "zh-CN": "kChinese", ja: "kJapanese", ko: "kKorean", ar: "kArabic", hi: "kHindi" } as const;

  it.each(Object.entries(TABLES))("%s", (lang, name) => {
    const core = table(name);
    expect(Object.keys(core).length).toBeGreaterThan(100);
    for (const [label, key] of Object.entries(CORE_KEYS)) {
      expect(LABELS[lang as Language][label as "legacy.execution.moved"], label).toBe(core[key]);
      const forms = (PLURALS[lang as Language] as Record<string, Record<string, string>> | undefined)?.[label] ?? {};
      const coreForms = Object.fromEntries(
        Object.entries(core).filter(([k]) => k.startsWith(`${key}#`)).map(([k, v]) => [k.slice(key.length + 1), v]),
      );
      expect(forms, `${label} forms`).toEqual(coreForms);
    }
  });
});
