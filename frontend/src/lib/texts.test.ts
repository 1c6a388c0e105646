import { describe, expect, it } from "vitest";
import { BACKEND_SENTENCES, LABELS, LANGUAGES, UI_TEXTS } from "./texts";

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
    ["status.scanDone", ["已分类 {count} 个候选项。", "{count} 件を分類しました。", "{count}개 항목을 분류했습니다.", "تم تصنيف {count} عنصرًا.", "{count} उम्मीदवार वर्गीकृत हुए।"]],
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
