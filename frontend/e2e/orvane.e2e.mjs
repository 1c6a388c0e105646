// The scenarios, in order, against one running program: start-up, update
// check, a demo scan, the filter, execution, restore, the statistics, a
// failed restore, deleting for good, other languages and the settings. They
// build on each other, so they run as one serial group. (Accessibility, a
// cancelled scan and a server that has gone away stand alone, each with a
// program of its own: own-program.e2e.mjs.)

import { existsSync } from "node:fs";
import { mkdir, readdir, rm, truncate, utimes, writeFile } from "node:fs/promises";
import { basename, join } from "node:path";
import { DEFAULT_FEED, expect, goTo, idle, status, test } from "./fixtures.mjs";
import { TEXT } from "./texts.mjs";



const sel = {
  finding: '[data-testid="screen-smart-clean"] [data-testid="finding"]',
  recoveryItem: '[data-testid="screen-recovery"] [data-testid="recovery-item"]',
};

test.describe.configure({ mode: "serial" });

// ---------------------------------------------------------------- page helpers


async function activeScreen(page) {
  return page.$eval(".nav-button.is-active", (b) => b.dataset.testid.replace(/^nav-/, ""));
}


function readFindings(page) {
  return page.$$eval(sel.finding, (rows) =>
    rows.map((row) => {
      const box = row.querySelector('input[type="checkbox"]');
      return {
        name: row.querySelector(".finding-title strong").textContent,
        path: row.dataset.findingPath,
        box: box ? { checked: box.checked, disabled: box.disabled, testid: box.dataset.testid } : null,
      };
    }),
  );
}

function readRecovery(page) {
  return page.$$eval(sel.recoveryItem, (rows) =>
    rows.map((row) => {
      // A row offers only what can still be done: no restore button once restored or deleted.
      const button = row.querySelector('button[data-testid^="restore-"]');
      const sizes = row.querySelector('[data-testid="row-sizes"]');
      return {
        name: row.querySelector("strong").textContent,
        path: row.querySelector(".path").textContent,
        // The size on disk for a held item, else its state.
        meta: sizes ? sizes.lastElementChild.textContent.replace(/ on disk$/, "") : row.querySelector(".row-actions span").textContent,
        button: `restore-${row.dataset.id}`,
        disabled: !button || button.disabled,
      };
    }),
  );
}

const panelCount = (page, screen) => page.locator(`[data-testid="screen-${screen}"] .panel-aside`).first();

function readMetricCards(page, scope) {
  return page.$$eval(`${scope} .metric-card`, (cards) =>
    cards.map((c) => ({
      label: c.querySelector(".metric-label").textContent,
      value: c.querySelector(".metric-value").textContent,
      hint: c.querySelector(".metric-hint").textContent,
    })),
  );
}

function documentDirection(page) {
  return page.evaluate(() => ({
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    shell: document.querySelector('[data-testid="shell"]').getAttribute("dir"),
  }));
}

/** Clicks and returns the parsed request body and JSON answer of one /invoke call. */
async function clickAndCapture(page, testId, command) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith(`/invoke/${command}`) && r.request().method() === "POST"),
    page.getByTestId(testId).click(),
  ]);
  const body = await response.text();
  return {
    status: response.status(),
    request: JSON.parse(response.request().postData() ?? "{}"),
    result: body ? JSON.parse(body) : null,
  };
}

/**
 * Records, at every change of the page, whether the scan buttons are usable
 * while the status line still shows a progress text. Read with busyGlitches().
 */
async function watchBusyGlitches(page, progressTexts) {
  await page.evaluate((texts) => {
    window.__glitches = [];
    const check = () => {
      const text = document.querySelector('[data-testid="status"]')?.textContent ?? "";
      const usable = [...document.querySelectorAll('[data-testid^="scan-"]')].some((b) => !b.disabled);
      if (usable && texts.includes(text)) window.__glitches.push(text);
    };
    window.__glitchObserver?.disconnect();
    window.__glitchObserver = new MutationObserver(check);
    window.__glitchObserver.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  }, progressTexts);
}
const busyGlitches = (page) => page.evaluate(() => window.__glitches);

// ---------------------------------------------------------------- the scenarios

// Shared between scenarios: what the real program answered.
let scan; // run_scan answer
let executed; // { request, result } of execute_plan

test("start-up: ready status, English, empty workspace with its own empty texts", async ({ app: page, orvane, shot }) => {
  await expect(status(page)).toHaveText(TEXT.en.ready);
  expect(await documentDirection(page)).toEqual({ lang: "en", dir: "ltr", shell: "ltr" });
  expect(await activeScreen(page)).toBe("overview");
  const cards = await readMetricCards(page, '[data-testid="metrics"]');
  expect(cards.map((c) => c.value), "metric cards before any scan").toEqual(["0\u00a0B", "0\u00a0B", "0\u00a0B", "0"]);
  await expect(panelCount(page, "overview"), "no hotspots before a scan").toHaveText("0");
  const targets = await page.$$eval('[data-testid="targets"] .row', (rows) =>
    rows.map((r) => [r.querySelector("strong").textContent, r.querySelector(".path").textContent]),
  );
  expect(targets).toEqual([["Demo Workspace", join(orvane.dataDir, "demo-workspace")]]);
  await shot(page, "overview-start");

  // No runs and nothing in quarantine: each screen says so instead of a blank panel.
  await goTo(page, "history");
  await expect(page.getByTestId("history-empty")).toHaveText(TEXT.en.historyEmpty);
  await shot(page, "history-empty");
  await goTo(page, "recovery");
  await expect(page.getByTestId("recovery-empty")).toHaveText(TEXT.en.recoveryEmpty);
  await shot(page, "recovery-empty");
  await goTo(page, "overview");
});

test("update check at start-up, with the check button, and when it fails", async ({ app: page, release, shot }) => {
  await goTo(page, "settings");
  await expect(page.getByTestId("latest-version")).toHaveText("1.2.0 ↑");
  await expect(page.getByTestId("current-version")).toHaveText("1.0.1");
  await expect(page.locator('[data-testid="update-notes"] p.bidi')).toHaveText(["Faster scans"]);
  const link = page.getByTestId("release-link");
  await expect(link).toHaveAttribute("href", "https://example.invalid/r");
  await expect(link).toHaveText("https://example.invalid/r");
  await expect(link).toHaveAttribute("target", "_blank");
  await expect(link).toHaveAttribute("rel", /(^|\s)noreferrer(\s|$)/);
  expect(release.state.requests.filter((u) => u === "/releases/latest.json"), "one start-up check").toHaveLength(1);
  await shot(page, "settings-update-available");

  // The feed breaks; the program falls back to the GitHub API.
  release.state.feed = { status: 500, body: "boom" };
  release.state.github = {
    status: 200,
    body: { tag_name: "v1.3.0", html_url: `${release.base}/web/orvane/orvane/releases/tag/v1.3.0`, body: "\n  Bug fixes\nMore" },
  };
  await page.getByTestId("check-updates").click();
  await expect(page.getByTestId("latest-version")).toHaveText("1.3.0 ↑");
  await expect(page.locator('[data-testid="update-notes"] p.bidi')).toHaveText(["Bug fixes"]);

  // No release at all: the card says so and the program's English note is shown.
  release.state.github = { status: 404, body: { message: "Not Found" } };
  await page.getByTestId("check-updates").click();
  await expect(page.getByTestId("latest-version")).toHaveText(TEXT.en.noRelease);
  await expect(page.locator('[data-testid="update-notes"] p.bidi')).toHaveText([TEXT.en.noPublicRelease]);
  await expect(status(page), "a check does not touch the status line").toHaveText(TEXT.en.ready);

  // Neither source can be reached: the card says the check failed, not that there is no release.
  release.state.feed = { unreachable: true };
  release.state.github = { unreachable: true };
  await page.getByTestId("check-updates").click();
  await expect(page.getByTestId("latest-version")).toHaveText(TEXT.en.checkFailed);
  await expect(page.getByTestId("update-error")).toContainText("Checking for updates failed: ");
  await expect(page.getByTestId("update-notes")).toHaveCount(0);
  await expect(status(page)).toHaveText(TEXT.en.ready);
  await shot(page, "settings-update-check-failed");

  release.state.feed = { status: 200, body: DEFAULT_FEED };
  release.state.github = { status: 404, body: { message: "Not Found" } };
  await page.getByTestId("check-updates").click();
  await expect(page.getByTestId("latest-version")).toHaveText("1.2.0 ↑");
  await expect(page.getByTestId("update-error")).toHaveCount(0);
});

test("focused scan of an empty home: Smart Clean says there is nothing to clean", async ({ app: page, shot }) => {
  await page.getByTestId("scan-focused").click();
  await expect(status(page)).toHaveText(TEXT.en.scanDone(0));
  expect(await activeScreen(page)).toBe("smart-clean");
  await expect(page.getByTestId("findings-empty")).toHaveAttribute("data-kind", "clean");
  await expect(page.getByTestId("findings-empty")).toContainText(TEXT.en.cleanTitle);
  await shot(page, "smart-clean-nothing-found");
});

test("demo scan opens Smart Clean: quarantine items ticked, others disabled or boxless", async ({ app: page, shot }) => {
  // Without safe mode the plan also carries guided and analyze-only items.
  await goTo(page, "settings");
  await page.getByTestId("setting-safe-mode").uncheck();
  await page.getByTestId("save-settings").click();
  await expect(status(page)).toHaveText(TEXT.en.settingsSaved);

  await goTo(page, "overview");
  await watchBusyGlitches(page, [TEXT.en.scanDemo]);
  const answer = await clickAndCapture(page, "scan-demo", "run_scan");
  expect(answer.status, "run_scan answered").toBe(200);
  scan = answer.result;
  const { findings } = scan.report;
  await expect(status(page)).toHaveText(TEXT.en.scanDone(findings.length));
  await idle(page);
  expect(await busyGlitches(page), "scan buttons usable while the status still says scanning").toEqual([]);
  expect(await activeScreen(page)).toBe("smart-clean");

  // Grouped by kind, so in another order than the report's, but every finding once.
  const shown = await readFindings(page);
  expect(shown.map((f) => f.path).sort(), "every finding listed once").toEqual(findings.map((f) => f.path).sort());
  const kinds = new Set();
  findings.forEach((finding) => {
    const item = scan.plan.items.find((p) => p.findingId === finding.id);
    const box = shown.find((f) => f.path === finding.path).box;
    if (!item) {
      kinds.add("none");
      expect(box, `${finding.name}: no plan item, so no check box`).toBeNull();
    } else if (item.action === "quarantine") {
      kinds.add("quarantine");
      // Held back (a copy without its original) is listed unchecked but can be chosen.
      const checked = item.preselected ?? true;
      expect(box, finding.name).toEqual({ checked, disabled: false, testid: `select-${item.id}` });
    } else {
      kinds.add("other");
      expect(box, finding.name).toEqual({ checked: false, disabled: true, testid: `select-${item.id}` });
    }
  });
  expect(kinds.has("quarantine") && kinds.has("other"), `demo plan covers too little: ${[...kinds]}`).toBe(true);

  await expect(page.getByTestId("mode-label")).toHaveText("Mode: Demo");
  await expect(page.locator('[data-testid="plan"] .panel-aside')).toHaveText(String(scan.plan.items.length));
  await expect(page.getByTestId("plan-item")).toHaveCount(scan.plan.items.length);
  await expect(page.locator('[data-testid="warnings"] p')).toHaveText([TEXT.en.rulesOnly]);

  // Long paths give way in the middle: the last part stays in view, the whole path is the tooltip.
  const full = findings[0].path;
  const path = page.locator(`${sel.finding}[data-finding-path="${full}"] .path`);
  await expect(path).toHaveAttribute("title", full);
  await expect(path.locator(".path-tail")).toHaveText(basename(full) + (full.endsWith("/") ? "/" : ""));
  const [outer, tail] = await Promise.all([path.boundingBox(), path.locator(".path-tail").boundingBox()]);
  expect(tail.x + tail.width, "file name inside the path's box").toBeLessThanOrEqual(outer.x + outer.width + 0.5);
  expect(tail.width).toBeGreaterThan(0);

  // The plan's scroll area can be reached by keyboard.
  await expect(page.getByTestId("plan-scroll")).toHaveAttribute("tabindex", "0");
  await shot(page, "smart-clean-after-scan");
  await goTo(page, "overview");
  await expect(panelCount(page, "overview"), "hotspot count").toHaveText(String(scan.report.hotspots.length));
  await shot(page, "overview-after-scan");
  await goTo(page, "smart-clean");
});

test("findings filter", async ({ app: page, shot }) => {
  const all = scan.report.findings.map((f) => f.name).sort();
  const listed = async () => (await readFindings(page)).map((f) => f.name).sort();

  await page.getByTestId("filter").fill("CACHE");
  await expect
    .poll(listed)
    .toEqual(expect.arrayContaining(["Caches"]));
  expect((await listed()).length, `"CACHE" should hide something`).toBeLessThan(all.length);
  await shot(page, "smart-clean-filter-cache");

  await page.getByTestId("filter").fill("   ");
  await expect.poll(listed, "only spaces lists everything").toEqual(all);

  await page.getByTestId("filter").fill("zz-no-such-finding");
  const empty = page.getByTestId("findings-empty");
  await expect(empty).toHaveAttribute("data-kind", "no-match");
  await expect(empty).toContainText(TEXT.en.noMatchTitle);
  await expect(empty).toContainText(`all ${all.length} findings`);
  await expect(page.locator(sel.finding)).toHaveCount(0);
  await expect(page.getByTestId("warnings"), "warnings stay below an empty list").toBeVisible();
  await shot(page, "smart-clean-filter-no-match");

  await page.getByTestId("filter").fill("");
  await expect.poll(listed).toEqual(all);
});

test("execute the plan: Recovery lists the moved items", async ({ app: page, shot }) => {
  const quarantine = scan.plan.items.filter((p) => p.action === "quarantine");
  const kept = quarantine[quarantine.length - 1]; // unticked: must stay where it is
  await page.getByTestId(`select-${kept.id}`).uncheck();
  await page.getByTestId("execute").click();
  await expect(page.getByTestId("move-confirm")).toContainText(`Move ${quarantine.filter((p) => p !== kept).length} items`);
  executed = await clickAndCapture(page, "confirm-ok", "execute_plan");
  expect(executed.status, "execute_plan answered").toBe(200);
  const moved = quarantine.filter((p) => p !== kept);
  expect(executed.request.selectedItemIds, "selected ids in plan order").toEqual(moved.map((p) => p.id));
  await expect(status(page)).toHaveText(TEXT.en.moved(moved.length));
  expect(await activeScreen(page)).toBe("recovery");
  await expect(page.locator(sel.recoveryItem)).toHaveCount(moved.length);
  const rows = await readRecovery(page);
  expect(rows.map((r) => r.name).sort()).toEqual(moved.map((p) => p.name).sort());
  await expect(panelCount(page, "recovery")).toHaveText(String(moved.length));
  await expect(page.getByTestId("recovery-empty")).toHaveCount(0);
  for (const r of rows) {
    expect(r.disabled, `${r.name}: restore button enabled`).toBe(false);
    expect(existsSync(r.path), `${r.path} should have been moved away`).toBe(false);
  }
  expect(existsSync(kept.path), `unticked ${kept.path} must stay`).toBe(true);
  await shot(page, "recovery-after-execute");
});

test("restore: Restored, no restore button left, file back in the demo workspace", async ({ app: page, orvane, shot }) => {
  const before = await readRecovery(page);
  const restoredItem = before[0];
  await page.getByTestId(restoredItem.button).click();
  await expect(status(page)).toHaveText(TEXT.en.restoreDone(restoredItem.name));
  const row = page.locator(`${sel.recoveryItem}[data-id="${restoredItem.button.replace(/^restore-/, "")}"]`);
  await expect(row.locator(".row-actions span")).toHaveText(TEXT.en.restored);
  await expect(page.getByTestId(restoredItem.button), "a restored item offers no restore").toHaveCount(0);
  await expect(page.locator(sel.recoveryItem), "restored items stay listed").toHaveCount(before.length);
  expect(await activeScreen(page), "a restore leaves the screen unchanged").toBe("recovery");
  expect(restoredItem.path.startsWith(join(orvane.dataDir, "demo-workspace")), restoredItem.path).toBe(true);
  expect(existsSync(restoredItem.path), `${restoredItem.path} is back on disk`).toBe(true);
  await shot(page, "recovery-after-restore");
});

test("Stats and History show the scan, the run and the restore", async ({ app: page, shot }) => {
  const movedCount = executed.request.selectedItemIds.length;
  await goTo(page, "history");
  await expect(panelCount(page, "history")).toHaveText("1");
  await expect(page.getByTestId("history-empty")).toHaveCount(0);
  const runs = await page.$$eval('[data-testid="run"]', (rows) =>
    rows.map((r) => ({ summary: r.querySelector("strong").textContent, size: r.querySelector(".row-meta").textContent })),
  );
  expect(runs).toHaveLength(1);
  expect(runs[0].summary).toBe(TEXT.en.moved(movedCount));
  expect(runs[0].size).not.toBe("0\u00a0B");
  await shot(page, "history");

  await goTo(page, "stats");
  const cards = await readMetricCards(page, '[data-testid="screen-stats"]');
  // Two scans: the focused one of the empty home and the demo scan.
  expect(cards.map((c) => c.value), "scans, executions, restores, moved, freed").toEqual(["2", "1", "1", runs[0].size, "0\u00a0B"]);
  const table = await page.$$eval('[data-testid="usage-table"] .usage-body .usage-row', (rows) =>
    rows.map((r) => [...r.querySelectorAll('[role="cell"]')].map((c) => c.textContent)),
  );
  expect(table, "one day with events").toHaveLength(1);
  expect(Number(table[0][1]), `app opened at least once: ${table[0]}`).toBeGreaterThanOrEqual(1);
  expect(table[0].slice(2)).toEqual(["2", "1", "1", runs[0].size, "0\u00a0B"]);
  await shot(page, "stats");

  const frame = await readMetricCards(page, '[data-testid="metrics"]');
  expect(frame[3].value, "runs card").toBe("1");
  expect(frame[2].hint, "recovery card counts unrestored items only").toBe(String(movedCount - 1));

  await goTo(page, "permissions");
  await expect(page.locator('[data-testid="permission-notes"] p')).toHaveCount(3);
  await shot(page, "permissions");
});

test("failed restore shows the translated error and changes nothing", async ({ app: page, orvane, openPage, shot }) => {
  await goTo(page, "recovery");
  const rows = await readRecovery(page);
  const victim = rows.find((r) => !r.disabled);
  expect(victim, "an unrestored item to break").toBeTruthy();
  // Take its quarantined copy away behind the program's back.
  const quarantine = join(orvane.dataDir, "quarantine");
  const copies = [];
  for (const run of await readdir(quarantine)) {
    for (const entry of await readdir(join(quarantine, run))) {
      if (entry.endsWith(`-${basename(victim.path)}`)) copies.push(join(quarantine, run, entry));
    }
  }
  expect(copies, `one quarantined copy of ${victim.name}`).toHaveLength(1);
  await rm(copies[0], { recursive: true, force: true });

  await page.getByTestId(victim.button).click();
  await expect(status(page)).toHaveText(TEXT.en.restoreFailed(TEXT.en.sourceMissing));
  await idle(page);
  expect(await readRecovery(page), "list unchanged").toEqual(rows);
  await shot(page, "recovery-restore-failed");

  // A Japanese browser while the stored language is still English: the
  // program answers in English and the page shows the Japanese sentence.
  const ja = await openPage("ja", "ja-JP");
  try {
    await expect(status(ja)).toHaveText(TEXT.ja.ready);
    await goTo(ja, "recovery");
    await ja.getByTestId(victim.button).click();
    await expect(status(ja)).toHaveText(TEXT.ja.restoreFailed(TEXT.ja.sourceMissing));
    await shot(ja, "ja-recovery-restore-failed");
  } finally {
    await ja.context().close();
  }
});

test("delete permanently: asks first, then frees the space and keeps the record", async ({ app: page, orvane, shot }) => {
  await page.reload();
  await expect(status(page)).toHaveText(TEXT.en.ready);
  await goTo(page, "recovery");
  // Nothing has expired (14 days' retention): the button says so and waits.
  await expect(page.getByTestId("purge-expired")).toHaveText("Delete expired items permanently (0, 0\u00a0B)");
  await expect(page.getByTestId("purge-expired")).toBeDisabled();

  const rows = await readRecovery(page);
  // The demo's files are sparse (nothing on disk): a folder frees its own block.
  const target = rows.find((r) => !r.disabled && r.meta !== "Missing from quarantine" && r.meta !== "0\u00a0B");
  expect(target, "a quarantined item with something on disk").toBeTruthy();
  const id = target.button.replace(/^restore-/, "");
  const quarantine = join(orvane.dataDir, "quarantine");
  const copies = [];
  for (const run of await readdir(quarantine))
    for (const entry of await readdir(join(quarantine, run)))
      if (entry.endsWith(`-${basename(target.path)}`)) copies.push(join(quarantine, run, entry));
  expect(copies, `one quarantined copy of ${target.name}`).toHaveLength(1);

  // Cancel changes nothing.
  await page.getByTestId(`purge-${id}`).click();
  const dialog = page.getByTestId("purge-dialog");
  await expect(dialog).toBeVisible();
  await expect(dialog.locator("h2")).toHaveText("Delete permanently?");
  await expect(dialog.locator("p")).toHaveText(
    `1 item, ${target.meta} on disk, will be deleted permanently. This cannot be undone: it can no longer be restored.`,
  );
  await expect(page.getByTestId("confirm-cancel")).toBeFocused();
  await shot(page, "recovery-purge-confirm");
  await page.getByTestId("confirm-cancel").click();
  await expect(dialog).toHaveCount(0);
  expect(existsSync(copies[0]), "cancel keeps the quarantined copy").toBe(true);

  // Confirmed: the copy is gone, the record stays as deleted, nothing can restore it.
  await page.getByTestId(`purge-${id}`).click();
  const answer = await clickAndCapture(page, "confirm-ok", "purge_recovery_items");
  expect(answer.request).toEqual({ ids: [id] });
  expect(answer.result.items[0].status).toBe("purged");
  await expect(status(page)).toHaveText(/^Deleted 1 item permanently and freed .+\. Free space: .+ → .+\.$/);
  await idle(page);
  expect(existsSync(copies[0]), "the quarantined copy is deleted").toBe(false);
  const row = page.locator(`${sel.recoveryItem}[data-id="${id}"]`);
  await expect(row.getByTestId("row-purged")).toHaveText("Deleted permanently");
  await expect(page.getByTestId(`restore-${id}`)).toHaveCount(0);
  await expect(page.getByTestId(`purge-${id}`)).toHaveCount(0);
  await expect(page.locator(sel.recoveryItem)).toHaveCount(rows.length);
  await shot(page, "recovery-after-purge");

  // The item removed by hand earlier shows as missing, not as quarantined.
  await expect(page.getByTestId("row-missing")).toHaveCount(1);

  await goTo(page, "stats");
  const cards = await readMetricCards(page, '[data-testid="screen-stats"]');
  expect(cards[4].label).toBe("Space Freed");
  expect(cards[4].value, "space freed by the purge").not.toBe("0\u00a0B");

  await goTo(page, "overview");
  await expect(page.getByTestId("disk-free")).toHaveText(/^\d.* free of \d/);
  await shot(page, "overview-disk");
});


test("settings: explanation provider key, connection test and the exact request preview", async ({ app: page, orvane, release, shot }) => {
  const key = "sk-orvE2EkeyNEVERonThePage0123456789abcdefghijklmn";
  await goTo(page, "settings");
  const location = page.getByTestId("llm-key-location");
  await expect(location).toHaveAttribute("data-location", "none");
  expect(release.state.llm, "nothing sent without a key").toHaveLength(0);

  await page.getByTestId("llm-base-url").fill(`${release.base}/llm/v1`);
  await page.getByTestId("llm-api-key").fill(key);
  await page.getByTestId("llm-save").click();
  await expect(status(page)).toHaveText(TEXT.en.llmSaved);
  await expect(location).toHaveAttribute("data-location", "file");
  await expect(location).toContainText(join(orvane.temp, "config", "orvane", "api-key"));
  await expect(page.getByTestId("llm-api-key"), "the key field is emptied").toHaveValue("");

  await page.getByTestId("llm-test").click();
  await expect(page.locator('[data-testid="llm-test-result"] [data-ok="true"]')).toBeAttached();
  await expect(page.getByTestId("llm-test-result")).toHaveText(TEXT.en.llmTestOk);
  expect(release.state.llm).toHaveLength(1);

  await page.getByTestId("scan-demo").click();
  await expect(page.locator(sel.finding).first()).toBeVisible();
  await idle(page);
  await expect.poll(() => release.state.llm.length, { message: "one rewrite request for the scan" }).toBe(2);
  const sent = release.state.llm[1];
  expect(sent.authorization).toBe(`Bearer ${key}`);
  const paths = JSON.parse(JSON.parse(sent.body).messages[1].content).items.map((i) => i.path);
  expect(paths.length).toBeGreaterThan(0);
  for (const p of paths) expect(p.startsWith("~/.local/share/Orvane/demo-workspace/"), p).toBe(true);

  await goTo(page, "settings");
  await page.getByTestId("llm-preview").click();
  await expect(page.getByTestId("llm-preview-body")).toBeAttached();
  await expect(page.getByTestId("llm-preview-message")).toHaveText(TEXT.en.previewSent);
  expect(await page.getByTestId("llm-preview-body").getAttribute("data-body"), "byte for byte").toBe(sent.body);
  await expect(page.getByTestId("llm-preview-payload")).toContainText('"path": "~/.local/share/Orvane/');
  await page.locator('[data-testid="llm-preview-box"] summary').click();
  await shot(page, "settings-explanations");
  expect(await page.content(), "the key is never on the page").not.toContain(key);

  // Removing the key stops every request.
  await page.getByTestId("llm-forget").click();
  await expect(status(page)).toHaveText(TEXT.en.llmForgotten);
  await expect(location).toHaveAttribute("data-location", "none");
  await page.getByTestId("scan-demo").click();
  await expect(page.locator(sel.finding).first()).toBeVisible();
  await idle(page);
  expect(release.state.llm, "no request after the key was removed").toHaveLength(2);
  await goTo(page, "settings");
  await page.getByTestId("llm-preview").click();
  await expect(page.getByTestId("llm-preview-message")).toHaveText(TEXT.en.previewNoKey);
});

test("settings: Arabic turns the page right to left and is saved", async ({ app: page, shot }) => {
  await goTo(page, "settings");
  await page.getByTestId("setting-language").selectOption("ar");
  await expect.poll(() => documentDirection(page), "direction before saving").toEqual({ lang: "ar", dir: "rtl", shell: "rtl" });
  await page.getByTestId("save-settings").click();
  await expect(status(page)).toHaveText(TEXT.ar.settingsSaved);
  await shot(page, "ar-settings");

  // Stored: a fresh load comes up in Arabic.
  await page.reload();
  await expect(status(page)).toHaveText(TEXT.ar.ready);
  expect(await documentDirection(page)).toEqual({ lang: "ar", dir: "rtl", shell: "rtl" });
  await shot(page, "ar-overview");
  for (const screen of ["recovery", "stats", "history", "permissions"]) {
    await goTo(page, screen);
    await shot(page, `ar-${screen}`);
  }
  await page.getByTestId("scan-demo").click();
  await expect(page.locator(sel.finding).first()).toBeVisible();
  await idle(page);
  await shot(page, "ar-smart-clean");
});

test("settings: Korean confirmation after saving", async ({ app: page, shot }) => {
  await goTo(page, "settings");
  await page.getByTestId("setting-language").selectOption("ko");
  await expect.poll(() => documentDirection(page)).toEqual({ lang: "ko", dir: "ltr", shell: "ltr" });
  await page.getByTestId("save-settings").click();
  await expect(status(page)).toHaveText(TEXT.ko.settingsSaved);
  await shot(page, "ko-settings");
  await goTo(page, "smart-clean");
  await shot(page, "ko-smart-clean");

  // Back to English for the scenarios that follow.
  await goTo(page, "settings");
  await page.getByTestId("setting-language").selectOption("en");
  await page.getByTestId("save-settings").click();
  await expect(status(page)).toHaveText(TEXT.en.settingsSaved);
});

test("settings: add a folder of your own and exclude one; the focused scan follows both", async ({ app: page, orvane, shot }) => {
  // Two node projects of 100 MiB (sparse) in a folder outside the usual places.
  const work = join(orvane.temp, "work");
  for (const project of ["site", "keep"]) {
    await mkdir(join(work, project, "node_modules", "pkg"), { recursive: true });
    await writeFile(join(work, project, "package.json"), "{}");
    // The project itself last changed two months ago: its output is not in use.
    const longAgo = new Date(Date.now() - 60 * 86_400_000);
    await utimes(join(work, project, "package.json"), longAgo, longAgo);
    await writeFile(join(work, project, "node_modules", "pkg", "bundle.js"), "");
    await truncate(join(work, project, "node_modules", "pkg", "bundle.js"), 100 * 1024 * 1024);
  }
  await goTo(page, "settings");
  await page.getByTestId("setting-language").selectOption("en");
  await page.getByTestId("setting-demo-mode").uncheck();

  // A relative path is refused on the spot.
  await page.getByTestId("extra-roots-input").fill("work");
  await page.getByTestId("extra-roots-add").click();
  await expect(page.getByTestId("extra-roots-problem")).toHaveText("Enter an absolute path, starting with /.");
  await page.getByTestId("extra-roots-input").fill(work);
  await page.getByTestId("extra-roots-add").click();
  await page.getByTestId("excluded-paths-input").fill(join(work, "keep") + "/");
  await page.getByTestId("excluded-paths-input").press("Enter");
  // A folder that does not exist is refused by the program when saving.
  await page.getByTestId("excluded-paths-input").fill(join(work, "missing"));
  await page.getByTestId("excluded-paths-add").click();
  await page.getByTestId("save-settings").click();
  await expect(status(page)).toHaveText(`Saving settings failed: Folder not found: ${join(work, "missing")}`);
  await page.getByTestId("excluded-paths-remove").nth(1).click();
  await page.getByTestId("save-settings").click();
  await expect(status(page)).toHaveText(TEXT.en.settingsSaved);
  await shot(page, "en-settings-folders");

  // Stored, and listed among the targets.
  await page.reload();
  await expect(status(page)).toHaveText(TEXT.en.ready);
  await goTo(page, "settings");
  await expect(page.locator('[data-testid="extra-roots-entry"] code')).toHaveText([work]);
  await expect(page.locator('[data-testid="excluded-paths-entry"] code')).toHaveText([join(work, "keep")]);
  await goTo(page, "overview");
  const targets = await page.$$eval('[data-testid="targets"] .row .path', (rows) => rows.map((r) => r.textContent));
  expect(targets, `targets list ${work}`).toContain(work);
  expect(targets.some((t) => t.endsWith("/.cache")), "Linux places are listed").toBe(true);

  await page.getByTestId("scan-focused").click();
  await expect(page.locator(sel.finding).first()).toBeVisible();
  await idle(page);
  const paths = await page.$$eval(`${sel.finding} .path`, (rows) => rows.map((r) => r.textContent));
  expect(paths).toEqual([join(work, "site", "node_modules")]);
  await expect(page.locator(`${sel.finding} [data-testid="finding-age"]`)).toHaveText("changed today");
  await page.getByTestId("age-filter").selectOption("30");
  await expect(page.getByTestId("findings-empty")).toHaveAttribute("data-kind", "no-match");
  await page.getByTestId("age-filter").selectOption("0");
  await expect(page.locator(sel.finding).first()).toBeVisible();
  await shot(page, "en-smart-clean-own-folder");

  // The planned folder disappears before execution: nothing moves, and the
  // plan says why beside the item.
  await rm(join(work, "site", "node_modules"), { recursive: true, force: true });
  await page.getByTestId("execute").click();
  await page.getByTestId("confirm-ok").click();
  await expect(status(page)).toHaveText(
    "No files were moved. Either the items require guided cleanup or the targets are no longer present.",
  );
  expect(await activeScreen(page)).toBe("smart-clean");
  await expect(page.getByTestId("skip-reason")).toHaveText("Not moved: No longer on disk.");
});

test("no script errors and no whole-page overflow on any screen", async ({ problems }) => {
  expect(problems).toEqual([]);
});
