// Arabic and Hindi after a demo scan and an execution, each against a
// program of its own: the counted sentences take the language's plural
// forms, Arabic runs right to left, and screenshots of Smart Clean,
// Recovery and Stats are saved for a look at layout and direction.

import { expect, launchOrvane, startReleaseServer, test } from "./fixtures.mjs";

// Texts the page must show, copied from src/lib/texts.ts and core/localize.cpp.
const TEXT = {
  ar: {
    settingsSaved: "تم حفظ الإعدادات.",
    scanDone: {
      zero: () => "لم تُصنَّف أي نتيجة.",
      one: () => "تم تصنيف نتيجة واحدة.",
      two: () => "تم تصنيف نتيجتين.",
      few: (n) => `تم تصنيف ${n} نتائج.`,
      many: (n) => `تم تصنيف ${n} نتيجةً.`,
      other: (n) => `تم تصنيف ${n} نتيجة.`,
    },
    moved: {
      zero: () => "لم يُنقل أي عنصر إلى العزل.",
      one: () => "تم نقل عنصر واحد إلى العزل للمراجعة الآمنة.",
      two: () => "تم نقل عنصرين إلى العزل للمراجعة الآمنة.",
      few: (n) => `تم نقل ${n} عناصر إلى العزل للمراجعة الآمنة.`,
      many: (n) => `تم نقل ${n} عنصرًا إلى العزل للمراجعة الآمنة.`,
      other: (n) => `تم نقل ${n} عنصر إلى العزل للمراجعة الآمنة.`,
    },
    dir: "rtl",
  },
  hi: {
    settingsSaved: "सेटिंग्स सहेजी गईं।",
    scanDone: {
      one: (n) => `${n} परिणाम वर्गीकृत किया गया।`,
      other: (n) => `${n} परिणाम वर्गीकृत किए गए।`,
    },
    moved: {
      one: (n) => `सुरक्षित समीक्षा के लिए ${n} आइटम क्वारंटीन में भेजा गया।`,
      other: (n) => `सुरक्षित समीक्षा के लिए ${n} आइटम क्वारंटीन में भेजे गए।`,
    },
    dir: "ltr",
  },
};

const counted = (lang, forms, n) => forms[new Intl.PluralRules(lang).select(n)](n);
const status = (page) => page.getByTestId("status");
const idle = (page) => expect(page.getByTestId("shell")).not.toHaveAttribute("data-busy");

async function goTo(page, screen) {
  await page.getByTestId(`nav-${screen}`).click();
  await expect(page.getByTestId(`screen-${screen}`)).toBeVisible();
}

for (const lang of ["ar", "hi"]) {
  test(`${lang}: Smart Clean, Recovery and Stats after a demo scan and an execution`, async ({ browser, shot }) => {
    // A release service of its own: the shared one counts the other scenarios' requests.
    const release = await startReleaseServer();
    const program = await launchOrvane(release);
    const context = await browser.newContext({ viewport: { width: 1180, height: 756 }, locale: "en-US" });
    try {
      const page = await context.newPage();
      await page.goto(program.url);
      await expect(status(page)).toBeVisible();

      await goTo(page, "settings");
      await page.getByTestId("setting-language").selectOption(lang);
      await page.getByTestId("save-settings").click();
      await expect(status(page)).toHaveText(TEXT[lang].settingsSaved);
      expect(await page.evaluate(() => document.documentElement.dir)).toBe(TEXT[lang].dir);

      await goTo(page, "overview");
      await page.getByTestId("scan-demo").click();
      const findings = page.locator('[data-testid="screen-smart-clean"] [data-testid="finding"]');
      await expect(findings.first()).toBeVisible();
      await idle(page);
      await expect(status(page)).toHaveText(counted(lang, TEXT[lang].scanDone, await findings.count()));

      const selected = await page.locator('[data-testid^="select-"]:checked').count();
      expect(selected, "quarantine items ticked").toBeGreaterThan(0);
      await page.getByTestId("execute").click();
      await page.getByTestId("confirm-ok").click();
      await expect(page.getByTestId("screen-recovery")).toBeVisible();
      await idle(page);
      await expect(status(page)).toHaveText(counted(lang, TEXT[lang].moved, selected));
      await shot(page, `${lang}-recovery-after-execute`);

      await goTo(page, "smart-clean");
      await shot(page, `${lang}-smart-clean-after-execute`);
      await goTo(page, "stats");
      await expect(page.locator('[data-testid="usage-table"] .usage-body .usage-row')).toHaveCount(1);
      await shot(page, `${lang}-stats-after-execute`);
    } finally {
      await context.close();
      await program.stop();
      release.server.closeAllConnections?.();
      await new Promise((ok) => release.server.close(ok));
    }
  });
}
