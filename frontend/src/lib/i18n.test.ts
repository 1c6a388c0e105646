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
    ["surrounding white space", "ko", "  \n Quarantine source no longer exists.\t", tr("ko", "recovery.error.sourceMissing")],
    ["English stays English", "en", "Quarantine source no longer exists.", "Quarantine source no longer exists."],
    ["moved pattern", "ja", "Moved 3 items to quarantine for safe review.", "安全確認のため 3 件を隔離へ移動しました。"],
    // A history summary stored by an earlier version.
    ["stored summary", "ja", "Moved 3 item(s) to quarantine for safe review.", "安全確認のため 3 件を隔離へ移動しました。"],
    ["stored summary in English", "en", "Moved 1 item(s) to quarantine for safe review.", "Moved 1 item to quarantine for safe review."],
    ["moved pattern, Arabic", "ar", "Moved 12 items to quarantine for safe review.", "تم نقل \u206812\u2069 عنصرًا إلى العزل للمراجعة الآمنة."],
    ["release pattern", "zh-CN", "GitHub release check returned 404 Not Found.", "GitHub 发布检查返回了 404 Not Found。"],
    ["one character off", "ja", "Recovery item not found!", "Recovery item not found!"],
    ["different case", "ja", "recovery item not found.", "recovery item not found."],
    ["moved without a number", "ja", "Moved some item(s) to quarantine for safe review.", "Moved some item(s) to quarantine for safe review."],
    ["unknown text is trimmed", "ja", "  no such command  ", "no such command"],
    // A raw system or network error gets a lead in the interface language.
    ["raw error", "ja", "  database is locked  ", "データベースは別のプログラムが使用中です (database is locked)"],
    ["raw network error", "ar", "Couldn't connect to server", "تعذّر الاتصال بالخادم (Couldn't connect to server)"],
    ["raw error in English", "en", "Couldn't connect to server", "Couldn't connect to server"],
    ["blank", "ja", "   ", ""],
    ["inherited property name", "ja", "constructor", "constructor"],
  ] as const)("%s", (_name, lang, input, expected) => {
    expect(translateBackend(lang, input)).toBe(expected);
  });

  it("translates every known sentence in every language", () => {
    const sentences = [
      "execution.noneMoved", "update.noPublicRelease", "scan.warning.llmUnavailable", "scan.warning.noCandidates",
      "permissions.note.standard", "permissions.note.guided", "permissions.note.admin", "llm.note.endpoint",
      "llm.note.primary", "llm.note.fallback", "recovery.error.notFound", "recovery.error.alreadyRestored",
      "recovery.error.sourceMissing", "recovery.error.destinationExists",
    ].map((key) => tr("en", key));
    for (const sentence of sentences) {
      expect(translateBackend("en", sentence)).toBe(sentence);
      for (const lang of ["zh-CN", "ja", "ko", "ar", "hi"] as const) {
        expect(translateBackend(lang, sentence), `${lang}: ${sentence}`).not.toBe(sentence);
      }
    }
  });
});
