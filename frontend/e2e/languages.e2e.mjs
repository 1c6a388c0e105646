// Arabic and Hindi after a demo scan and an execution, each against a
// program of its own: the counted sentences take the language's plural
// forms, Arabic runs right to left, and screenshots of Smart Clean,
// Recovery and Stats are saved for a look at layout and direction.

import { expect, goTo, idle, status, test } from "./fixtures.mjs";

// Texts the page must show, copied from texts/*.json (Arabic isolates each filled-in value).
const TEXT = {
  ar: {
    settingsSaved: "تم حفظ الإعدادات.",
    scanDone: {
      zero: () => "لم تُصنَّف أي نتيجة.",
      one: () => "تم تصنيف نتيجة واحدة.",
      two: () => "تم تصنيف نتيجتين.",
      few: (n) => `تم تصنيف \u2068${n}\u2069 نتائج.`,
      many: (n) => `تم تصنيف \u2068${n}\u2069 نتيجةً.`,
      other: (n) => `تم تصنيف \u2068${n}\u2069 نتيجة.`,
    },
    moved: {
      zero: () => "لم يُنقل أي عنصر إلى العزل.",
      one: () => "تم نقل عنصر واحد إلى العزل للمراجعة الآمنة.",
      two: () => "تم نقل عنصرين إلى العزل للمراجعة الآمنة.",
      few: (n) => `تم نقل \u2068${n}\u2069 عناصر إلى العزل للمراجعة الآمنة.`,
      many: (n) => `تم نقل \u2068${n}\u2069 عنصرًا إلى العزل للمراجعة الآمنة.`,
      other: (n) => `تم نقل \u2068${n}\u2069 عنصر إلى العزل للمراجعة الآمنة.`,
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

// Where each size is drawn: the number's first digit must lie left of its
// unit (sizes read left to right inside an Arabic sentence), the size is an
// isolate of its own, and number and unit are joined by a no-break space.
async function sizesInReadingOrder(locator) {
  return locator.evaluate((element) => {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    const found = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const m of node.data.matchAll(/\u2068([\d.,]+)\u00a0(B|KiB|MiB|GiB|TiB)\u2069/g)) {
        const at = (i) => {
          const r = document.createRange();
          r.setStart(node, i);
          r.setEnd(node, i + 1);
          return r.getBoundingClientRect();
        };
        const number = at(m.index + 1);
        const unit = at(m.index + 1 + m[1].length + 1);
        found.push({ size: `${m[1]} ${m[2]}`, ordered: number.left < unit.left, sameLine: Math.abs(number.top - unit.top) < 2 });
      }
    }
    return found;
  });
}

async function expectSizes(locator, what) {
  const sizes = await sizesInReadingOrder(locator);
  expect(sizes.length, `${what}: an isolated size with a no-break space`).toBeGreaterThan(0);
  for (const s of sizes) {
    expect(s.ordered, `${what}: ${s.size} reads left to right`).toBe(true);
    expect(s.sameLine, `${what}: ${s.size} on one line`).toBe(true);
  }
}

async function arabicSizesAndFont(page, shot) {
  // The font that actually draws Arabic text, as Chromium reports it.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
  const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: '[data-testid="status"]' });
  const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
  expect(fonts.map((f) => f.familyName), "Arabic is drawn in Noto Sans Arabic").toContain("Noto Sans Arabic");
  expect(fonts.sort((a, b) => b.glyphCount - a.glyphCount)[0].familyName).toBe("Noto Sans Arabic");

  await expectSizes(page.getByTestId("purge-expired"), "Empty button");
  await page.locator('[data-testid^="purge-"]:not([data-testid="purge-expired"]):not([data-testid="purge-selected"])').first().click();
  const dialog = page.getByTestId("purge-dialog");
  await expect(dialog).toBeVisible();
  await expectSizes(dialog.locator("p"), "purge dialog");
  await shot(page, "ar-purge-dialog");
  await page.getByTestId("confirm-ok").click();
  await expect(dialog).toHaveCount(0);
  await idle(page);
  await expectSizes(status(page), "status after purge");
  await shot(page, "ar-status-after-purge");
  await goTo(page, "overview");
  await expectSizes(page.getByTestId("disk-free"), "disk card");
  await shot(page, "ar-overview-disk");
}

for (const lang of ["ar", "hi"]) {
  test(`${lang}: Smart Clean, Recovery and Stats after a demo scan and an execution`, async ({ own, shot }) => {
    // A program and release service of its own: the shared one counts the other scenarios' requests.
    const page = await own.open("en-US");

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
    if (lang === "ar") await arabicSizesAndFont(page, shot);

    await goTo(page, "smart-clean");
    await shot(page, `${lang}-smart-clean-after-execute`);
    await goTo(page, "stats");
    await expect(page.locator('[data-testid="usage-table"] .usage-body .usage-row')).toHaveCount(1);
    await shot(page, `${lang}-stats-after-execute`);
  });
}
