// Recovery beyond the newest hundred: an execution of 130 files, the screen
// lists the newest 100, "Show more" reaches the rest in newest-first order,
// and the oldest item restores to its place. A program of its own, so the
// other scenarios' counts stay as they are.

import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "./fixtures.mjs";

const COUNT = 130;

async function invoke(page, command, args) {
  return page.evaluate(
    async ({ name, body }) => {
      const token = new URLSearchParams(location.hash.slice(1)).get("token");
      const res = await fetch(`/invoke/${name}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Orvane-Token": token },
        body: JSON.stringify(body),
      });
      return { status: res.status, body: await res.json() };
    },
    { name: command, body: args },
  );
}

function planFor(paths, prefix = "item") {
  const items = paths.map((path, i) => ({
    id: `${prefix}-${i}`,
    findingId: `finding-${i}`,
    name: path.split("/").pop(),
    path,
    expectedBytes: 3,
    action: "quarantine",
    risk: "safe",
    requiresElevation: false,
    recoverable: true,
    explanation: "",
  }));
  return {
    id: "paging-plan",
    reportId: "paging-report",
    generatedAt: new Date().toISOString(),
    items,
    totalRecoverableBytes: 3 * items.length,
    safeItemCount: items.length,
    guidedItemCount: 0,
  };
}

test("Recovery pages beyond the newest 100 items and restores the oldest", async ({ own }) => {
  const { program } = own;
  const downloads = join(program.home, "Downloads");
  mkdirSync(downloads, { recursive: true });
  // One file per execution, oldest first, so every item has its own time.
  const paths = [];
  for (let i = 0; i < COUNT; i++) {
    const path = join(downloads, `old-${String(i).padStart(3, "0")}.zip`);
    writeFileSync(path, "zip");
    paths.push(path);
  }

  const page = await own.open("en-US");
  // The first execution holds the oldest item; the rest follow in one run.
  const first = await invoke(page, "execute_plan", { plan: planFor(paths.slice(0, 1)) });
  expect(first.status).toBe(200);
  const rest = await invoke(page, "execute_plan", { plan: planFor(paths.slice(1)) });
  expect(rest.status).toBe(200);
  expect(rest.body.run.itemCount).toBe(COUNT - 1);
  const oldestId = first.body.recovery[0].id;

  await page.reload();
  await page.getByTestId("nav-recovery").click();
  const screen = page.getByTestId("screen-recovery");
  await expect(screen).toBeVisible();
  await expect(page.getByTestId("recovery-total")).toHaveText(String(COUNT));
  const rows = screen.getByTestId("recovery-item");
  await expect(rows).toHaveCount(100);
  await expect(page.getByTestId(`restore-${oldestId}`)).toHaveCount(0);

  await page.getByTestId("recovery-more").click();
  await expect(rows).toHaveCount(COUNT);
  await expect(page.getByTestId("recovery-more")).toHaveCount(0);
  // Newest first: the oldest item closes the list.
  await expect(rows.last().getByTestId(`restore-${oldestId}`)).toBeVisible();

  await page.getByTestId(`restore-${oldestId}`).click();
  await expect(page.getByTestId("status")).not.toHaveText("");
  await expect.poll(() => existsSync(paths[0])).toBe(true);
});

test("Recovery sorts, selects many and restores them in one call", async ({ own }) => {
  const { program } = own;
  const downloads = join(program.home, "Downloads", "many");
  mkdirSync(downloads, { recursive: true });
  // Two runs of three files each, of different sizes.
  const sizes = [10, 4000, 200, 90000, 7, 1500];
  const paths = sizes.map((size, i) => {
    const path = join(downloads, `file-${i}.zip`);
    writeFileSync(path, "x".repeat(size));
    return path;
  });
  const page = await own.open("en-US");
  const plan = (slice, prefix) => {
    const p = planFor(slice, prefix);
    p.items.forEach((item, k) => (item.expectedBytes = sizes[paths.indexOf(slice[k])]));
    return p;
  };
  expect((await invoke(page, "execute_plan", { plan: plan(paths.slice(0, 3), "a") })).status).toBe(200);
  expect((await invoke(page, "execute_plan", { plan: plan(paths.slice(3), "b") })).status).toBe(200);

  await page.reload();
  await page.getByTestId("nav-recovery").click();
  const screen = page.getByTestId("screen-recovery");
  await expect(screen.getByTestId("recovery-run")).toHaveCount(2);
  await expect(screen.getByTestId("recovery-item")).toHaveCount(6);

  // Largest first: one run per group where it first appears, biggest item on top.
  await page.getByTestId("recovery-sort").selectOption("largest");
  await expect(screen.getByTestId("recovery-item").first()).toContainText("file-3.zip");
  await expect(screen.getByTestId("recovery-item").first().getByTestId("row-sizes")).toContainText("moved");

  // Select the first run's group and one more item, then restore the four at once.
  await screen.getByTestId("recovery-select-run").first().check();
  const extra = screen.getByTestId("recovery-item").filter({ hasText: "file-0.zip" });
  await extra.locator('input[type="checkbox"]').check();
  await expect(page.getByTestId("restore-selected")).toHaveText("Restore selected (4)");
  await page.getByTestId("restore-selected").click();
  await expect(page.getByTestId("status")).toHaveText("Restored 4 items.");
  for (const i of [0, 3, 4, 5]) await expect.poll(() => existsSync(paths[i])).toBe(true);
  for (const i of [1, 2]) expect(existsSync(paths[i])).toBe(false);
  // Restored rows offer nothing more; the others still can be restored.
  await expect(screen.locator(".row-actions .is-ok")).toHaveCount(4);
  await expect(screen.locator(".row-actions .is-ok").first()).toHaveText("Restored");
  await expect(screen.locator('.rows button[data-testid^="restore-"]')).toHaveCount(2);
});
