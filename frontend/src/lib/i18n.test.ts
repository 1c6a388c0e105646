import { describe, expect, it } from "vitest";
import {
  fillPlaceholders,
  interfaceLanguage,
  isRtl,
  label,
  lookupIn,
  normalizeLanguage,
  resolvedLanguage,
  tr,
  translateBackend,
} from "./i18n";
import type { AppSettings } from "./types";

const settings = (patch: Partial<AppSettings> = {}): AppSettings => ({
  safeModeOnly: true,
  includeHiddenRoots: true,
  quarantineRetentionDays: 14,
  preferDemoData: true,
  followSystemLanguage: true,
  language: "en",
  ...patch,
});

describe("normalizeLanguage", () => {
  it.each([
    ["", "en"],
    [undefined, "en"],
    ["z", "en"],
    ["fr-FR", "en"],
    ["zh", "zh-CN"],
    ["zh-TW", "zh-CN"],
    ["zh-Hant-HK", "zh-CN"],
    ["ja-JP", "ja"],
    ["ko", "ko"],
    ["ar-EG", "ar"],
    ["hi-IN", "hi"],
    ["ZH-CN", "en"],
    ["chinese", "en"],
  ])("%s -> %s", (tag, expected) => {
    expect(normalizeLanguage(tag)).toBe(expected);
  });

  it("lays out only Arabic right to left", () => {
    expect(isRtl("ar")).toBe(true);
    for (const lang of ["en", "zh-CN", "ja", "ko", "hi"] as const) expect(isRtl(lang)).toBe(false);
  });
});

describe("interface language", () => {
  it("follows the system language when the settings say so", () => {
    const follow = settings({ followSystemLanguage: true, language: "ko" });
    expect(interfaceLanguage(follow, null, normalizeLanguage("fr-FR"))).toBe("en");
    expect(interfaceLanguage(follow, null, normalizeLanguage("zh-TW"))).toBe("zh-CN");
    const arabic = interfaceLanguage(follow, null, normalizeLanguage("ar-EG"));
    expect(arabic).toBe("ar");
    expect(isRtl(arabic)).toBe(true);
  });

  it("prefers pending settings, then stored ones, then the system", () => {
    const pending = settings({ followSystemLanguage: false, language: "ja" });
    const stored = settings({ followSystemLanguage: false, language: "hi" });
    expect(interfaceLanguage(pending, stored, "en")).toBe("ja");
    expect(interfaceLanguage(null, stored, "en")).toBe("hi");
    expect(interfaceLanguage(settings({ followSystemLanguage: false, language: "" }), stored, "en")).toBe("hi");
    expect(interfaceLanguage(null, null, "ko")).toBe("ko");
    expect(interfaceLanguage(settings({ followSystemLanguage: false, language: "de" }), null, "ko")).toBe("en");
  });

  it("resolves a stored record: system when following it or when empty", () => {
    expect(resolvedLanguage(settings({ followSystemLanguage: true, language: "ko" }), "ja")).toBe("ja");
    expect(resolvedLanguage(settings({ followSystemLanguage: false, language: "ko-KR" }), "ja")).toBe("ko");
    expect(resolvedLanguage(settings({ followSystemLanguage: false, language: "" }), "ja")).toBe("ja");
  });
});

describe("text lookup", () => {
  const table = {
    en: { greeting: "Hello {name}", only: "English only" },
    ja: { greeting: "こんにちは {name}" },
  };

  it("falls back from the language to English to the key itself", () => {
    expect(lookupIn(table, "ja", "greeting", { name: "Dana" })).toBe("こんにちは Dana");
    expect(lookupIn(table, "ja", "only")).toBe("English only");
    expect(lookupIn(table, "ko", "only")).toBe("English only");
    expect(lookupIn(table, "ja", "missing.key")).toBe("missing.key");
    expect(lookupIn(table, "en", "toString")).toBe("toString");
  });

  it("replaces every occurrence of a placeholder and keeps unsupplied ones", () => {
    expect(fillPlaceholders("{n} and {n}", { n: 3 })).toBe("3 and 3");
    expect(tr("en", "status.restoreDone")).toBe("Restored {name}.");
    expect(tr("en", "status.restoreDone", { name: "DerivedData" })).toBe("Restored DerivedData.");
    expect(tr("ko", "status.scanDone", { count: 4 })).toBe("4개 항목을 분류했습니다.");
  });

  it("leaves a placeholder whose value is missing", () => {
    // A recovery item without a display name must not read "Restored undefined."
    expect(tr("en", "status.restoreDone", { name: undefined })).toBe("Restored {name}.");
    expect(tr("en", "status.restore", { name: null })).toBe("Restoring {name}...");
    expect(fillPlaceholders("{a} {b}", { a: undefined, b: 0 })).toBe("{a} 0");
    expect(fillPlaceholders("{a}", { a: "" })).toBe("");
  });

  it("looks up action and risk keys built from record values", () => {
    expect(tr("en", "findings.action.guided_cleanup")).toBe("Guided cleanup");
    expect(label("ja", "risk.blocked")).toBe("既定でブロック");
    expect(label("en", "modes.focused")).toBe("Focused");
  });
});

describe("translateBackend", () => {
  it.each([
    ["exact sentence", "ja", "Recovery item not found.", "復元項目が見つかりません。"],
    ["surrounding white space", "ko", "  \n Original destination already exists.\t", "원래 위치에 이미 항목이 있습니다."],
    ["English stays English", "en", "Quarantine source no longer exists.", "Quarantine source no longer exists."],
    ["moved pattern", "ja", "Moved 3 item(s) to quarantine for safe review.", "安全確認のため 3 件を隔離へ移動しました。"],
    ["moved pattern, Arabic", "ar", "Moved 12 item(s) to quarantine for safe review.", "تم نقل 12 عنصرًا إلى العزل للمراجعة الآمنة."],
    ["release pattern", "zh-CN", "GitHub release check returned 404 Not Found.", "GitHub 发布检查返回了 404 Not Found。"],
    ["one character off", "ja", "Recovery item not found!", "Recovery item not found!"],
    ["different case", "ja", "recovery item not found.", "recovery item not found."],
    ["moved without a number", "ja", "Moved some item(s) to quarantine for safe review.", "Moved some item(s) to quarantine for safe review."],
    ["unknown text is trimmed", "ja", "  database is locked  ", "database is locked"],
    ["blank", "ja", "   ", ""],
    ["inherited property name", "ja", "constructor", "constructor"],
  ] as const)("%s", (_name, lang, input, expected) => {
    expect(translateBackend(lang, input)).toBe(expected);
  });

  it("translates every known sentence in every language", () => {
    const sentences = [
      "No files were moved. Either the items require guided cleanup or the targets are no longer present.",
      "No public GitHub release exists yet for this repository.",
      "Built-in cloud explanation is currently unavailable. Orvane kept deterministic rule-based explanations.",
      "No high-yield cleanup candidates were found in the selected targets.",
      "Standard user-space scanning and quarantine delete are available.",
      "Guided cleanup items like Docker and VM storage remain constrained by design.",
      "Administrator-only cleanup should stay behind explicit confirmation and platform helpers.",
      "The LLM endpoint is built into the application.",
      "The primary model is locked to the built-in provider configuration.",
      "If the request fails, Orvane keeps deterministic rule-based explanations.",
      "Recovery item not found.",
      "This recovery item has already been restored.",
      "Quarantine source no longer exists.",
      "Original destination already exists.",
    ];
    for (const sentence of sentences) {
      expect(translateBackend("en", sentence)).toBe(sentence);
      for (const lang of ["zh-CN", "ja", "ko", "ar", "hi"] as const) {
        expect(translateBackend(lang, sentence), `${lang}: ${sentence}`).not.toBe(sentence);
      }
    }
  });
});
