// Texts the scenarios of orvane.e2e.mjs and own-program.e2e.mjs expect the
// page to show.

// Copied from the catalogue (texts/*.json).
export const TEXT = {
  en: {
    ready: "Ready. Run a focused scan, or try the demo scan of sample files.",
    scanDone: (n) => `${n.toLocaleString("en")} ${n === 1 ? "finding" : "findings"} classified.`,
    scanDemo: "Scanning the demo workspace...",
    moved: (n) => `Moved ${n} ${n === 1 ? "item" : "items"} to quarantine for safe review.`,
    restoreDone: (name) => `Restored ${name}.`,
    restored: "Restored",
    restoreFailed: (error) => `Restore failed: ${error}`,
    sourceMissing: "Quarantine source no longer exists.",
    settingsSaved: "Settings saved.",
    llmSaved: "Provider settings saved.",
    llmForgotten: "The key was removed. Nothing more is sent.",
    llmTestOk: "The provider answered. Explanations can be rewritten.",
    previewSent: "The last scan sent this request.",
    previewNoKey: "No API key is configured, so nothing was sent. With a key, the last scan would send this request.",
    noRelease: "No public release yet.",
    checkFailed: "Check failed",
    noPublicRelease: "No public GitHub release exists yet for this repository.",
    llmUnavailable: "Cloud explanations are unavailable right now, so Orvane shows its rule-based explanations.",
    // No key is set in these scenarios: the explanations are the rules' own.
    rulesOnly:
      "Explanations come from Orvane's built-in rules. To have them rewritten by a language model, add an API key in Settings.",
    historyEmpty: "No cleanup has run yet. Each executed plan is listed here.",
    recoveryEmpty: "Quarantine is empty. Items you move to quarantine can be restored from here.",
    cleanTitle: "Nothing to clean up",
    noMatchTitle: "No findings match the filter",
    serverGone: "Orvane is no longer running. Start it again with “orvane serve” and open the address it prints.",
  },
  ja: {
    ready: "準備完了。重点スキャンを実行するか、サンプルファイルのデモスキャンを試してください。",
    restoreFailed: (error) => `復元に失敗しました: ${error}`,
    sourceMissing: "隔離されたデータがもう存在しません。",
  },
  ar: {
    ready: "جاهز. أجرِ فحصًا مركّزًا، أو جرّب الفحص التجريبي لملفات نموذجية.",
    settingsSaved: "تم حفظ الإعدادات.",
  },
  ko: {
    settingsSaved: "설정을 저장했습니다.",
  },
};
