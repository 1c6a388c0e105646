// Smart Clean's review against a program of its own: findings grouped by
// kind with a tick per group, a move that takes exactly what the filters
// show ticked (after a confirmation naming the count and the size), and the
// map of the space filtering the review. With ORVANE_DOC_SHOTS=1 the
// screenshots of the grouped review and the map (English and Arabic) are
// written to docs/screenshots/ as well.

import { existsSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, goTo, idle, test } from "./fixtures.mjs";

const DOCS = fileURLToPath(new URL("../../docs/screenshots/", import.meta.url));
const rows = '[data-testid="screen-smart-clean"] [data-testid="finding"]';
/** Path and box of every finding row shown. */
function shownRows(page) {
  return page.$$eval(rows, (list) =>
    list.map((row) => {
      const box = row.querySelector('input[type="checkbox"]');
      return { path: row.dataset.findingPath, id: box?.dataset.testid?.replace(/^select-/, ""), checked: !!box?.checked, enabled: !!box && !box.disabled };
    }),
  );
}

async function demoScan(page) {
  await page.getByTestId("scan-demo").click();
  await expect(page.getByTestId("screen-smart-clean")).toBeVisible();
  await expect(page.locator(rows).first()).toBeVisible();
  await idle(page);
}

async function docShot(page, shot, name) {
  await shot(page, name);
  if (process.env.ORVANE_DOC_SHOTS !== "1") return;
  await mkdir(DOCS, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(DOCS, `${name}.png`), animations: "disabled" });
}

const within = (path, base) => path === base || path.startsWith(base.endsWith("/") ? base : `${base}/`);

test("review: grouped, a filtered move takes only what is shown after a confirmation, the map filters", async ({ own, shot }) => {
  test.setTimeout(120_000);
  const page = await own.open("en-US");
  // Without safe mode the plan also holds the items only their own tools clean.
  await goTo(page, "settings");
  await page.getByTestId("setting-safe-mode").uncheck();
  await page.getByTestId("save-settings").click();
  await goTo(page, "overview");
  await demoScan(page);

  // ---- groups: by kind, a tick for each, folding away
  const deps = page.getByTestId("group-deps");
  await expect(deps).toBeVisible();
  await expect(page.getByTestId("own-tools")).toContainText("Manage with their own tools");
  await expect(page.getByTestId("group-own-tools").locator('[data-testid="finding"]').first()).toBeVisible();
  const depBoxes = deps.locator('[data-testid="finding"] input[type="checkbox"]:enabled');
  const depCount = await depBoxes.count();
  expect(depCount).toBeGreaterThan(0);
  await page.getByTestId("tick-deps").uncheck();
  await expect(deps.locator('[data-testid="finding"] input:checked')).toHaveCount(0);
  await depBoxes.first().check();
  if (depCount > 1) await expect(page.getByTestId("tick-deps")).toHaveAttribute("data-state", "some");
  await page.getByTestId("tick-deps").check();
  await expect(deps.locator('[data-testid="finding"] input:enabled:checked')).toHaveCount(depCount);
  await page.getByTestId("fold-deps").click();
  await expect(page.getByTestId("fold-deps")).toHaveAttribute("aria-expanded", "false");
  await expect(deps.locator('[data-testid="finding"]').first()).toBeHidden();
  await page.getByTestId("fold-deps").press("Enter");
  await expect(deps.locator('[data-testid="finding"]').first()).toBeVisible();
  await docShot(page, shot, "review-grouped-en");

  // ---- a filter, then Move: only the ticked findings shown are moved
  const before = await shownRows(page);
  const tickedAll = before.filter((r) => r.enabled && r.checked);
  await page.getByTestId("age-filter").selectOption("30");
  await expect.poll(async () => (await shownRows(page)).length).toBeLessThan(before.length);
  const visible = (await shownRows(page)).filter((r) => r.enabled && r.checked);
  expect(visible.length, "the filter leaves something to move").toBeGreaterThan(0);
  const hidden = tickedAll.filter((r) => !visible.some((v) => v.id === r.id));
  expect(hidden.length, "the filter hides ticked items").toBeGreaterThan(0);
  await expect(page.getByTestId("hidden-ticked")).toHaveText(
    hidden.length === 1
      ? "1 selected item is hidden by the filter and will not be moved."
      : `${hidden.length} selected items are hidden by the filter and will not be moved.`,
  );
  const summary = (await page.getByTestId("will-move").textContent()).replace(/[\u2066\u2069]/g, "");
  const size = summary.trim().match(/items?, (.+)\.$/)[1];
  await page.getByTestId("execute").click();
  const dialog = page.getByTestId("move-confirm");
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText(`Move ${visible.length} item${visible.length === 1 ? "" : "s"}, \u2066${size}\u2069, to quarantine:`);
  // Cancel moves nothing; asking again and confirming moves.
  await page.getByTestId("confirm-cancel").click();
  await expect(dialog).toHaveCount(0);
  await page.getByTestId("execute").click();
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith("/invoke/execute_plan")),
    page.getByTestId("confirm-ok").click(),
  ]);
  const request = JSON.parse(response.request().postData());
  const answer = await response.json();
  expect(request.selectedItemIds.sort()).toEqual(visible.map((v) => v.id).sort());
  expect(answer.run.itemCount).toBe(visible.length);
  await expect(page.getByTestId("screen-recovery")).toBeVisible();
  await idle(page);
  for (const v of visible) expect(existsSync(v.path), `${v.path} moved`).toBe(false);
  for (const h of hidden) expect(existsSync(h.path), `${h.path} hidden by the filter stays`).toBe(true);

  // ---- the map: a block filters the review, by click or by keyboard
  await goTo(page, "smart-clean");
  await page.getByTestId("age-filter").selectOption("0");
  await demoScan(page);
  const map = page.getByTestId("space-map");
  await expect(map).toBeVisible();
  const projects = map.locator('[data-testid="space-block"][data-path$="/projects"]');
  await expect(projects).toHaveCount(1);
  const folder = await projects.getAttribute("data-path");
  const all = (await shownRows(page)).length;
  await projects.click({ position: { x: 4, y: 4 } });
  await expect(page.getByTestId("map-filter")).toBeVisible();
  await expect.poll(async () => (await shownRows(page)).length).toBeLessThan(all);
  const inside = await shownRows(page);
  expect(inside.length).toBeGreaterThan(0);
  for (const r of inside) expect(within(r.path, folder), r.path).toBe(true);
  await docShot(page, shot, "treemap-en");
  await page.getByTestId("map-clear").click();
  await expect.poll(async () => (await shownRows(page)).length).toBe(all);
  const downloads = map.locator('[data-testid="space-block"][data-path$="/Downloads"]');
  await downloads.focus();
  await page.keyboard.press("Enter");
  await expect.poll(async () => (await shownRows(page)).every((r) => within(r.path, own.program.home) && r.path.includes("/Downloads/"))).toBe(true);
  await page.getByTestId("map-clear").click();

  // ---- the same in Arabic, right to left
  await goTo(page, "settings");
  await page.getByTestId("setting-language").selectOption("ar");
  await goTo(page, "smart-clean");
  await expect(page.locator("html")).toHaveAttribute("dir", "rtl");
  await expect(page.getByTestId("space-map")).toContainText("أين تذهب المساحة");
  await docShot(page, shot, "review-treemap-ar");
});
