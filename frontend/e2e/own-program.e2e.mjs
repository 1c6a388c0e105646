// Scenarios that stand alone, each against a program of its own (so they run
// in any worker, beside the others): accessibility in every language, a
// cancelled scan, and a server that has gone away.

import AxeBuilder from "@axe-core/playwright";
import { closeSync, mkdirSync, openSync } from "node:fs";
import { rm } from "node:fs/promises";
import { join } from "node:path";
import { LANGUAGES, SCREENS, expect, goTo, idle, status, stopProcess, test } from "./fixtures.mjs";
import { TEXT } from "./texts.mjs";

const FINDING = '[data-testid="screen-smart-clean"] [data-testid="finding"]';

test("no accessibility violations on any screen in any language", async ({ own }) => {
  test.setTimeout(240_000);
  const page = await own.open("en-US", { watch: true, name: "axe" });
  try {
    await expect(status(page)).toHaveText(TEXT.en.ready);
    // With findings, a plan and recovery items, so every screen has its full content.
    await page.getByTestId("scan-demo").click();
    await expect(page.locator(FINDING).first()).toBeVisible();
    await idle(page);
    // A program of its own has run nothing yet: move the ticked items, so
    // History and Recovery have rows too.
    await page.getByTestId("execute").click();
    await page.getByTestId("confirm-ok").click();
    await expect(page.getByTestId("screen-recovery")).toBeVisible();
    await idle(page);
    const found = [];
    let checked = 0;
    for (const lang of LANGUAGES) {
      await goTo(page, "settings");
      await page.getByTestId("setting-language").selectOption(lang); // switches the page at once, unsaved
      await expect(page.locator("html")).toHaveAttribute("lang", lang);
      for (const screen of SCREENS) {
        await goTo(page, screen);
        // The first run injects axe-core; the page is never reloaded, so later runs reuse it.
        const violations =
          checked === 0
            ? (await new AxeBuilder({ page }).analyze()).violations
            : await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ["violations"] })).violations);
        checked += 1;
        for (const v of violations) {
          found.push(`${lang} ${screen}: ${v.id} (${v.impact}) ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
        }
      }
    }
    expect(checked).toBe(LANGUAGES.length * SCREENS.length);
    expect(found).toEqual([]);
  } finally {
    await page.context().close();
  }
});

// A focused scan of a home big enough to take a few seconds: the progress
// panel counts, names the target and fills its bar; Cancel stops the walk
// quickly, the page says "Scan cancelled." and nothing is recorded. The tree
// is removed again afterwards.
// 4,000 folders of 100 empty files in ~/Downloads: created with plain
// open/close calls, which takes a few seconds at most.
function generateTree(root, folders = 4000, files = 100) {
  for (let d = 0; d < folders; d++) {
    const dir = join(root, `batch-${d}`);
    mkdirSync(dir, { recursive: true });
    for (let f = 0; f < files; f++) closeSync(openSync(join(dir, `file-${f}.txt`), "w"));
  }
  return folders * (files + 1);
}

async function invokeFromPage(page, command) {
  return page.evaluate(async (name) => {
    const token = new URLSearchParams(location.hash.slice(1)).get("token");
    const res = await fetch(`/invoke/${name}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Orvane-Token": token },
      body: "{}",
    });
    return res.json();
  }, command);
}

test("a long focused scan shows its progress and stops at Cancel, recording nothing", async ({ own }) => {
  // Making 400,000 entries alone takes minutes on a busy machine: the bound
  // is for a scenario that hangs, not a measure.
  test.setTimeout(360_000);
  const downloads = join(own.program.home, "Downloads");
  const generating = Date.now();
  const entries = generateTree(downloads);
  test.info().annotations.push({ type: "tree", description: `${entries} entries made in ${Date.now() - generating} ms` });
  try {
    const page = await own.open("en-US");
    const scansBefore = (await invokeFromPage(page, "usage_stats")).totalScans;

    const scanAnswer = page.waitForResponse((r) => r.url().endsWith("/invoke/run_scan"));
    await page.getByTestId("scan-focused").click();
    const panel = page.getByTestId("progress-panel");
    await expect(panel).toBeVisible();
    // Cancel is offered once the walk is seen running; its first counts
    // follow as soon as a folder has been listed (the first look may come
    // before that).
    const cancel = page.getByTestId("progress-cancel");
    await expect(cancel).toBeEnabled();
    const look = () =>
      panel.evaluate((el) => ({
        phase: el.dataset.phase,
        target: el.querySelector('[data-testid="progress-target"]').textContent,
        entries: Number(el.querySelector('[data-testid="progress-entries"]').textContent.replace(/\D/g, "")),
      }));
    await expect.poll(async () => (await look()).entries, { timeout: 30_000 }).toBeGreaterThan(0);
    const seen = await look();
    expect(seen.phase).toBe("walking");
    expect(seen.target).toMatch(/^Target \d+ of \d+: .+/);
    let askedAt = 0;
    page.on("request", (r) => {
      if (r.url().endsWith("/invoke/cancel_scan")) askedAt = Date.now();
    });
    await cancel.click();
    const answer = await scanAnswer;
    const stoppedAfter = Date.now() - askedAt;
    expect(answer.status()).toBe(400);
    expect(await answer.json()).toBe("Scan cancelled.");
    expect(stoppedAfter, "the scan answered within a fraction of a second of cancel_scan").toBeLessThan(1000);
    test.info().annotations.push({ type: "cancel", description: `run_scan answered ${stoppedAfter} ms after cancel_scan was sent` });

    await expect(page.getByTestId("status")).toHaveText("Scan cancelled.");
    await expect(panel).toBeHidden();
    await expect(page.getByTestId("metrics")).toBeVisible();
    await expect(page.getByTestId("scan-focused")).toBeEnabled();

    // Stopped midway, and nothing is recorded as a completed scan.
    const progress = await invokeFromPage(page, "scan_progress");
    expect(progress.running).toBe(false);
    expect(progress.entries).toBeLessThan(entries);
    expect((await invokeFromPage(page, "usage_stats")).totalScans).toBe(scansBefore);
  } finally {
    await rm(downloads, { recursive: true, force: true });
  }
});

test("a program that has gone away: the page says so and how to start it again", async ({ own, shot }) => {
  const page = await own.open("en-US");
  await stopProcess(own.program.child);
  await page.getByTestId("scan-demo").click();
  await expect(status(page)).toHaveText(`Scan failed: ${TEXT.en.serverGone}`);
  await idle(page);
  await shot(page, "server-gone");
});
