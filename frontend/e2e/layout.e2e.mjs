// Every screen from a small window (800 x 600) to the app's own size
// (1180 x 756), in English and Arabic, against a program of its own with a
// scan and an execution behind it: the frame's parts do not overlap or leave
// the window, the compact layout has no accessibility violations, the first
// finding is in view at once, the Stats table keeps
// one line per day, each screen opens at its top. Then the scan survives a
// reload, and settings changed on the command line show in the running page.

import AxeBuilder from "@axe-core/playwright";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";
import { ORVANE_BIN, SCREENS, expect, goTo, idle, test } from "./fixtures.mjs";

const run = promisify(execFile);

const SIZES = [
  { width: 800, height: 600 },
  { width: 1180, height: 756 },
];


const inside = (box, size) =>
  box.x >= -0.5 && box.y >= -0.5 && box.x + box.width <= size.width + 0.5 && box.width > 0 && box.height > 0;
const overlap = (a, b) =>
  Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) *
  Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));

/** Boxes of the frame's main parts and buttons, as the page lays them out. */
async function frameBoxes(page) {
  return page.evaluate(() => {
    const box = (el) => {
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const q = (s) => document.querySelector(s);
    return {
      sidebar: box(q(".sidebar")),
      main: box(q("main.main")),
      hero: box(q(".hero")),
      metrics: box(q('[data-testid="metrics"]')),
      screen: box(q('[data-testid^="screen-"]')),
      buttons: [...document.querySelectorAll('.hero-actions .button, [data-testid^="nav-"]')].map((el) => ({
        name: el.getAttribute("data-testid"),
        ...box(el),
        // Text cut off inside its own button.
        clipped: el.scrollWidth > el.clientWidth + 1,
      })),
    };
  });
}

function checkFrame(boxes, size, where) {
  const problems = [];
  for (const part of ["sidebar", "main", "hero", "metrics", "screen"]) {
    if (!boxes[part] || !inside(boxes[part], size)) problems.push(`${where}: ${part} not inside the window ${JSON.stringify(boxes[part])}`);
  }
  if (boxes.sidebar && boxes.main && overlap(boxes.sidebar, boxes.main) > 0) problems.push(`${where}: sidebar overlaps the main area`);
  for (const [a, b] of [["hero", "metrics"], ["metrics", "screen"], ["hero", "screen"]]) {
    if (boxes[a] && boxes[b] && overlap(boxes[a], boxes[b]) > 0) problems.push(`${where}: ${a} overlaps ${b}`);
  }
  const buttons = boxes.buttons;
  for (const b of buttons) {
    if (!inside(b, size)) problems.push(`${where}: ${b.name} outside the window`);
    if (b.clipped) problems.push(`${where}: ${b.name} cuts its text`);
  }
  for (let i = 0; i < buttons.length; i += 1)
    for (let j = i + 1; j < buttons.length; j += 1)
      if (overlap(buttons[i], buttons[j]) > 1) problems.push(`${where}: ${buttons[i].name} overlaps ${buttons[j].name}`);
  return problems;
}

test("every screen at 800x600 and 1180x756 in English and Arabic; a reload keeps the scan; the command line's settings show", async ({
  own,
  shot,
}) => {
  test.setTimeout(420_000);
  const { program } = own;
  const page = await own.open("en-US", { viewport: SIZES[0] });
  await idle(page);

  // Findings, a plan, a run and recovery items, so every screen is full.
  await page.getByTestId("scan-demo").click();
  const findings = page.locator('[data-testid="screen-smart-clean"] [data-testid="finding"]');
  await expect(findings.first()).toBeVisible();
  await idle(page);
  const findingCount = await findings.count();
  await page.getByTestId("execute").click();
  await page.getByTestId("confirm-ok").click();
  await expect(page.getByTestId("screen-recovery")).toBeVisible();
  await idle(page);

  const problems = [];
  for (const lang of ["en", "ar"]) {
    await goTo(page, "settings");
    await page.getByTestId("setting-language").selectOption(lang); // switches the page at once
    await expect(page.locator("html")).toHaveAttribute("dir", lang === "ar" ? "rtl" : "ltr");
    for (const size of SIZES) {
      await page.setViewportSize(size);
      for (const screen of SCREENS) {
        await goTo(page, screen);
        const where = `${lang} ${size.width}x${size.height} ${screen}`;
        problems.push(...checkFrame(await frameBoxes(page), size, where));
        if (screen === "smart-clean") {
          // The first finding is in view without scrolling.
          const first = await findings.first().boundingBox();
          if (!first || first.y + Math.min(first.height, 40) > size.height) problems.push(`${where}: first finding below the fold`);
        }
        if (screen === "stats") {
          // One line per row: every cell of the header shares its top.
          const tops = await page
            .locator('[data-testid="usage-table"] .usage-head [role="columnheader"]')
            .evaluateAll((cells) => cells.map((c) => Math.round(c.getBoundingClientRect().top)));
          if (new Set(tops).size !== 1) problems.push(`${where}: the Stats table wraps (${tops})`);
          const cellTops = await page
            .locator('[data-testid="usage-table"] .usage-body .usage-row')
            .first()
            .evaluate((row) => [...row.children].map((c) => Math.round(c.getBoundingClientRect().top)));
          if (new Set(cellTops).size !== 1) problems.push(`${where}: a Stats row wraps (${cellTops})`);
        }
        if (size.width < 900) {
          // The compact layout has its own accessibility sweep (the full one runs at the app's size).
          for (const v of (await new AxeBuilder({ page }).analyze()).violations)
            problems.push(`${where}: ${v.id} (${v.impact}) ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
        }
        await shot(page, `layout-${lang}-${size.width}x${size.height}-${screen}`);
      }
    }
  }
  expect(problems).toEqual([]);

  // A screen opens at its top, whatever the last one was scrolled to.
  await page.setViewportSize(SIZES[0]);
  await goTo(page, "smart-clean");
  await page.locator("main.main").evaluate((el) => el.scrollTo(0, el.scrollHeight));
  expect(await page.locator("main.main").evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
  await goTo(page, "recovery");
  expect(await page.locator("main.main").evaluate((el) => el.scrollTop)).toBe(0);

  // A reload (or a restart) shows the last scan again, with its age; the
  // plan no longer offers what the execution moved.
  await page.setViewportSize(SIZES[1]);
  await page.reload();
  await idle(page);
  await goTo(page, "smart-clean");
  await expect(findings.first()).toBeVisible();
  const remembered = await findings.count();
  expect(remembered).toBeGreaterThan(0);
  expect(remembered).toBeLessThan(findingCount);
  await expect(page.getByTestId("metrics")).toContainText(/Scanned (just now|\d+ minutes? ago)/);

  // `orvane settings` in a process of its own while the server runs: the
  // page shows the change when it is next looked at.
  const env = {
    ...Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("ORVANE_"))),
    HOME: program.home,
    ORVANE_DATA_DIR: program.dataDir,
    XDG_DATA_HOME: join(program.temp, "xdg"),
    XDG_CONFIG_HOME: join(program.temp, "config"),
  };
  await run(ORVANE_BIN, ["settings", "language=ko", "followSystemLanguage=false"], { env });
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await expect(page.locator("html")).toHaveAttribute("lang", "ko");
  await expect(page.getByTestId("nav-settings")).toHaveText("설정");
  // The stored language is Korean now; English is asked for to read the figures.
  const cli = await run(ORVANE_BIN, ["scan", "--last", "--lang", "en"], { env });
  expect(cli.stdout).toMatch(/^Scanned (just now|\d+ minutes? ago) \(/);
  expect(cli.stdout).toContain(`Findings: ${remembered},`);
});
