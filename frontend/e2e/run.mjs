// End-to-end suite: the page embedded in the real program, served by
// `orvane serve`, driven in headless Chromium.
//
//   npm run test:e2e                 (uses ../build/orvane)
//   ORVANE_BIN=/path/to/orvane npm run test:e2e
//
// Everything runs against a temporary home and data folder and a fake release
// server on 127.0.0.1; nothing leaves the machine. Screenshots of every screen
// land in e2e/artifacts/. Prints one line per scenario and a closing
// "N passed, M failed"; exits 1 on any failure.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readdir, rm, truncate, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
const ORVANE_BIN = process.env.ORVANE_BIN
  ? resolve(process.env.ORVANE_BIN)
  : resolve(here, "..", "..", "build", "orvane");
const ARTIFACTS = join(here, "artifacts");
const RUN_LIMIT_MS = 120_000;
const WAIT_MS = 10_000;

// Texts the page must show, copied from src/lib/texts.ts.
const TEXT = {
  en: {
    ready: "Ready. Run a focused scan or use the seeded demo workspace.",
    scanDone: (n) => `${n} candidate(s) classified.`,
    moved: (n) => `Moved ${n} item(s) to quarantine for safe review.`,
    restoreDone: (name) => `Restored ${name}.`,
    restored: "Restored",
    restoreFailed: (error) => `Restore failed: ${error}`,
    sourceMissing: "Quarantine source no longer exists.",
    settingsSaved: "Settings saved.",
    noRelease: "No public release yet.",
    noPublicRelease: "No public GitHub release exists yet for this repository.",
    llmUnavailable:
      "Built-in cloud explanation is currently unavailable. Orvane kept deterministic rule-based explanations.",
  },
  ja: {
    ready: "準備完了。重点スキャンを実行するか、用意されたデモワークスペースを使ってください。",
    restoreFailed: (error) => `復元失敗: ${error}`,
    sourceMissing: "隔離元がもう存在しません。",
  },
  ar: {
    ready: "جاهز. شغّل فحصًا مركّزًا أو استخدم مساحة العمل التجريبية المُعدّة مسبقًا.",
    settingsSaved: "تم حفظ الإعدادات.",
  },
  ko: {
    settingsSaved: "설정을 저장했습니다.",
  },
};

const DEFAULT_FEED = { version: "1.2.0", release_url: "https://example.invalid/r", notes: ["Faster scans"] };

// ---------------------------------------------------------------- helpers

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} (after ${ms} ms)`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/** Re-reads a value until `check` (a function using assert) accepts it; rethrows the last failure. */
async function eventually(read, check, timeout = WAIT_MS) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await read();
    try {
      check(value);
      return value;
    } catch (err) {
      if (Date.now() > end) throw err;
    }
    await sleep(40);
  }
}

/** A fake release service: the website feed and the GitHub API, answers changeable per scenario. */
function startReleaseServer() {
  const state = {
    feed: { status: 200, body: DEFAULT_FEED },
    github: { status: 404, body: { message: "Not Found" } },
    requests: [],
  };
  const server = createServer((req, res) => {
    state.requests.push(req.url);
    let route = { status: 404, body: { message: "Not Found" } };
    if (req.url === "/releases/latest.json") route = state.feed;
    else if (req.url === "/repos/orvane/orvane/releases/latest") route = state.github;
    res.writeHead(route.status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(route.body));
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () => ok({ server, state, base: `http://127.0.0.1:${server.address().port}` })),
  );
}

/** Starts `orvane serve --port 0` and resolves with the address it prints. */
function startOrvane(env) {
  const child = spawn(ORVANE_BIN, ["serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const url = new Promise((ok, fail) => {
    child.stdout.on("data", (d) => {
      stdout += d;
      const m = stdout.match(/Orvane is running at (http:\/\/127\.0\.0\.1:\d+\/#token=\S+)/);
      if (m) ok(m[1]);
    });
    child.on("error", fail);
    child.on("exit", (code, signal) =>
      fail(new Error(`orvane serve exited (${code ?? signal}) before printing its address: ${stderr.trim()}`)),
    );
  });
  return { child, url: withTimeout(url, 15_000, "orvane serve did not print its address") };
}

async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((ok) => child.once("exit", ok));
  child.kill("SIGTERM");
  try {
    await withTimeout(exited, 3000, "orvane did not stop");
  } catch {
    child.kill("SIGKILL");
    await exited;
  }
}

// ---------------------------------------------------------------- page readers

const sel = {
  status: '[data-testid="status"]',
  shell: '[data-testid="shell"]',
  idle: '[data-testid="shell"]:not([data-busy])',
  finding: '[data-testid="screen-smart-clean"] [data-testid="finding"]',
  recoveryItem: '[data-testid="screen-recovery"] [data-testid="recovery-item"]',
};

const statusText = (page) => page.textContent(sel.status);

async function expectStatus(page, expected) {
  await eventually(() => statusText(page), (t) => assert.equal(t, expected, "status line"));
}

async function activeScreen(page) {
  return page.$eval(".nav-button.is-active", (b) => b.dataset.testid.replace(/^nav-/, ""));
}

async function goTo(page, screen) {
  await page.click(`[data-testid="nav-${screen}"]`);
  await page.waitForSelector(`[data-testid="screen-${screen}"]`);
}

function readFindings(page) {
  return page.$$eval(sel.finding, (rows) =>
    rows.map((row) => {
      const box = row.querySelector('input[type="checkbox"]');
      return {
        name: row.querySelector(".finding-title strong").textContent,
        box: box ? { checked: box.checked, disabled: box.disabled, testid: box.dataset.testid } : null,
      };
    }),
  );
}

function readRecovery(page) {
  return page.$$eval(sel.recoveryItem, (rows) =>
    rows.map((row) => {
      const button = row.querySelector("button");
      return {
        name: row.querySelector("strong").textContent,
        path: row.querySelector(".path").textContent,
        meta: row.querySelector(".row-actions span").textContent,
        button: button.dataset.testid,
        disabled: button.disabled,
      };
    }),
  );
}

function panelCount(page, screen) {
  return page.textContent(`[data-testid="screen-${screen}"] .panel-aside`);
}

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
async function clickAndCapture(page, selector, command) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith(`/invoke/${command}`) && r.request().method() === "POST"),
    page.click(selector),
  ]);
  const body = await response.text();
  return {
    status: response.status(),
    request: JSON.parse(response.request().postData() ?? "{}"),
    result: body ? JSON.parse(body) : null,
  };
}

// ---------------------------------------------------------------- the run

async function main() {
  const runStarted = Date.now();
  await rm(ARTIFACTS, { recursive: true, force: true });
  await mkdir(ARTIFACTS, { recursive: true });
  assert.ok(existsSync(ORVANE_BIN), `no program at ${ORVANE_BIN} (build it, or set ORVANE_BIN)`);

  const temp = await mkdtemp(join(tmpdir(), "orvane-e2e-"));
  const home = join(temp, "home");
  const dataDir = join(temp, "data");
  await mkdir(home, { recursive: true });
  await mkdir(dataDir, { recursive: true });

  const release = await startReleaseServer();
  // The Linux places follow these variables: keep them inside the temporary home.
  const inherited = new Set(["XDG_CACHE_HOME", "GOMODCACHE", "GOPATH", "LOCALAPPDATA"]);
  const env = Object.fromEntries(
    Object.entries(process.env).filter(([k]) => !k.startsWith("ORVANE_") && !inherited.has(k)),
  );
  Object.assign(env, {
    HOME: home,
    XDG_DATA_HOME: join(temp, "xdg"),
    ORVANE_DATA_DIR: dataDir,
    ORVANE_LLM_API_KEY: "",
    ORVANE_LLM_BASE_URL: `${release.base}/llm`,
    ORVANE_RELEASE_FEED_URL: release.base,
    ORVANE_GITHUB_API_URL: release.base,
    ORVANE_GITHUB_WEB_URL: `${release.base}/web`,
  });

  let orvane;
  let browser;
  // Last resort when the run is interrupted: never leave the server behind.
  process.on("exit", () => orvane?.child.kill("SIGKILL"));
  for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(1));
  const results = [];
  const problems = []; // script errors and layout faults seen on any page
  const cleanup = async () => {
    await browser?.close().catch(() => {});
    await stopProcess(orvane?.child);
    release.server.close();
    await rm(temp, { recursive: true, force: true });
  };
  const limit = setTimeout(async () => {
    console.log(`FAIL whole run exceeded ${RUN_LIMIT_MS / 1000} s`);
    console.log(`${results.filter(Boolean).length} passed, ${results.filter((r) => !r).length + 1} failed`);
    await cleanup().catch(() => {});
    process.exit(1);
  }, RUN_LIMIT_MS);

  try {
    orvane = startOrvane(env);
    const url = await orvane.url;
    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      // Playwright gives every launch a fresh temporary profile (user-data dir).
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });

    async function openPage(name, locale) {
      const context = await browser.newContext({ viewport: { width: 1180, height: 756 }, locale });
      const page = await context.newPage();
      page.setDefaultTimeout(WAIT_MS);
      page.on("pageerror", (err) => problems.push(`${name}: script error: ${err.message}`));
      page.on("console", (msg) => {
        // Failed requests are judged below, by address.
        if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) {
          problems.push(`${name}: console error: ${msg.text()}`);
        }
      });
      page.on("response", (res) => {
        // Command errors (/invoke/...) are part of the scenarios; the browser's own favicon probe is not ours.
        const path = new URL(res.url()).pathname;
        if (res.status() >= 400 && !path.startsWith("/invoke/") && path !== "/favicon.ico") {
          problems.push(`${name}: HTTP ${res.status()} for ${path}`);
        }
      });
      await page.goto(url);
      await page.waitForSelector(sel.status);
      return page;
    }

    let shotCount = 0;
    async function shot(page, name) {
      await page.evaluate(() => document.fonts.ready);
      const overflow = await page.evaluate(() => ({
        x: document.documentElement.scrollWidth - window.innerWidth,
        y: document.documentElement.scrollHeight - window.innerHeight,
      }));
      if (overflow.x > 0 || overflow.y > 0) problems.push(`${name}: page overflows by ${overflow.x}x${overflow.y} px`);
      shotCount += 1;
      await page.screenshot({
        path: join(ARTIFACTS, `${String(shotCount).padStart(2, "0")}-${name}.png`),
        animations: "disabled", // finish hover and colour transitions so every shot is settled
      });
    }

    let current; // the page the current scenario drives, for the failure screenshot
    async function scenario(name, body) {
      const started = Date.now();
      try {
        await body();
        results.push(true);
        console.log(`ok    ${name} (${Date.now() - started} ms)`);
      } catch (err) {
        results.push(false);
        console.log(`FAIL  ${name}\n      ${String(err?.message ?? err).split("\n").join("\n      ")}`);
        await current
          ?.screenshot({ path: join(ARTIFACTS, `FAIL-${name.replace(/\W+/g, "-")}.png`) })
          .catch(() => {});
      }
    }

    const page = await openPage("en", "en-US");
    current = page;
    // Shared between scenarios: what the real program answered.
    let scan; // run_scan answer
    let executed; // { request, result } of execute_plan

    await scenario("start-up: ready status, English, empty workspace", async () => {
      await expectStatus(page, TEXT.en.ready);
      assert.deepEqual(await documentDirection(page), { lang: "en", dir: "ltr", shell: "ltr" });
      assert.equal(await activeScreen(page), "overview");
      const cards = await readMetricCards(page, '[data-testid="metrics"]');
      assert.deepEqual(
        cards.map((c) => c.value),
        ["0 B", "0 B", "0 B", "0"],
        "metric cards before any scan",
      );
      assert.equal(await panelCount(page, "overview"), "0", "no hotspots before a scan");
      const targets = await page.$$eval('[data-testid="targets"] .row', (rows) =>
        rows.map((r) => [r.querySelector("strong").textContent, r.querySelector(".path").textContent]),
      );
      assert.deepEqual(targets, [["Demo Workspace", join(dataDir, "demo-workspace")]]);
      await shot(page, "overview-start");
    });

    await scenario("update check at start-up and with the check button", async () => {
      await goTo(page, "settings");
      await eventually(() => page.textContent('[data-testid="latest-version"]'), (t) => assert.equal(t, "1.2.0 ↑"));
      assert.equal(await page.textContent('[data-testid="current-version"]'), "1.0.1");
      assert.deepEqual(await page.$$eval('[data-testid="update-notes"] p.bidi', (ps) => ps.map((p) => p.textContent)), [
        "Faster scans",
      ]);
      const link = await page.$eval('[data-testid="release-link"]', (a) => ({
        href: a.getAttribute("href"),
        text: a.textContent,
        target: a.target,
        rel: a.rel.split(/\s+/),
      }));
      assert.equal(link.href, "https://example.invalid/r");
      assert.equal(link.text, "https://example.invalid/r");
      assert.equal(link.target, "_blank");
      assert.ok(link.rel.includes("noreferrer"), `rel="${link.rel.join(" ")}" lacks noreferrer`);
      assert.equal(release.state.requests.filter((u) => u === "/releases/latest.json").length, 1, "one start-up check");
      await shot(page, "settings-update-available");

      // The feed breaks; the program falls back to the GitHub API.
      release.state.feed = { status: 500, body: "boom" };
      release.state.github = {
        status: 200,
        body: { tag_name: "v1.3.0", html_url: `${release.base}/web/orvane/orvane/releases/tag/v1.3.0`, body: "\n  Bug fixes\nMore" },
      };
      await page.click('[data-testid="check-updates"]');
      await eventually(() => page.textContent('[data-testid="latest-version"]'), (t) => assert.equal(t, "1.3.0 ↑"));
      assert.deepEqual(await page.$$eval('[data-testid="update-notes"] p.bidi', (ps) => ps.map((p) => p.textContent)), [
        "Bug fixes",
      ]);

      // No release at all: the card says so and the program's English note is shown.
      release.state.github = { status: 404, body: { message: "Not Found" } };
      await page.click('[data-testid="check-updates"]');
      await eventually(
        () => page.textContent('[data-testid="latest-version"]'),
        (t) => assert.equal(t, TEXT.en.noRelease),
      );
      assert.deepEqual(await page.$$eval('[data-testid="update-notes"] p.bidi', (ps) => ps.map((p) => p.textContent)), [
        TEXT.en.noPublicRelease,
      ]);
      assert.equal(await statusText(page), TEXT.en.ready, "a check does not touch the status line");
      release.state.feed = { status: 200, body: DEFAULT_FEED };
    });

    await scenario("demo scan opens Smart Clean: quarantine items ticked, others disabled or boxless", async () => {
      // Without safe mode the plan also carries guided and analyze-only items.
      await goTo(page, "settings");
      await page.uncheck('[data-testid="setting-safe-mode"]');
      await page.click('[data-testid="save-settings"]');
      await expectStatus(page, TEXT.en.settingsSaved);

      await goTo(page, "overview");
      const answer = await clickAndCapture(page, '[data-testid="scan-demo"]', "run_scan");
      assert.equal(answer.status, 200, "run_scan answered");
      scan = answer.result;
      const { findings } = scan.report;
      await expectStatus(page, TEXT.en.scanDone(findings.length));
      assert.equal(await activeScreen(page), "smart-clean");

      const shown = await readFindings(page);
      assert.deepEqual(
        shown.map((f) => f.name),
        findings.map((f) => f.name),
        "findings listed in report order",
      );
      const kinds = new Set();
      findings.forEach((finding, i) => {
        const item = scan.plan.items.find((p) => p.findingId === finding.id);
        const box = shown[i].box;
        if (!item) {
          kinds.add("none");
          assert.equal(box, null, `${finding.name}: no plan item, so no check box`);
        } else if (item.action === "quarantine") {
          kinds.add("quarantine");
          assert.deepEqual(box, { checked: true, disabled: false, testid: `select-${item.id}` }, finding.name);
        } else {
          kinds.add("other");
          assert.deepEqual(box, { checked: false, disabled: true, testid: `select-${item.id}` }, finding.name);
        }
      });
      assert.ok(kinds.has("quarantine") && kinds.has("other"), `demo plan covers too little: ${[...kinds]}`);

      assert.equal(await page.textContent('[data-testid="mode-label"]'), "Mode: Demo");
      assert.equal(await page.textContent('[data-testid="plan"] .panel-aside'), String(scan.plan.items.length));
      assert.equal(await page.locator('[data-testid="plan-item"]').count(), scan.plan.items.length);
      assert.deepEqual(await page.$$eval('[data-testid="warnings"] p', (ps) => ps.map((p) => p.textContent)), [
        TEXT.en.llmUnavailable,
      ]);
      await shot(page, "smart-clean-after-scan");
      await goTo(page, "overview");
      assert.equal(await panelCount(page, "overview"), String(scan.report.hotspots.length), "hotspot count");
      await shot(page, "overview-after-scan");
      await goTo(page, "smart-clean");
    });

    await scenario("findings filter", async () => {
      const all = scan.report.findings.map((f) => f.name);
      const listed = async () => (await readFindings(page)).map((f) => f.name);

      await page.fill('[data-testid="filter"]', "CACHE");
      await eventually(listed, (names) => {
        assert.ok(names.includes("Caches"), `"CACHE" lists ${JSON.stringify(names)}`);
        assert.ok(names.length < all.length, `"CACHE" should hide something: ${JSON.stringify(names)}`);
      });
      await shot(page, "smart-clean-filter-cache");

      await page.fill('[data-testid="filter"]', "   ");
      await eventually(listed, (names) => assert.deepEqual(names, all, "only spaces lists everything"));

      await page.fill('[data-testid="filter"]', "zz-no-such-finding");
      await page.waitForSelector('[data-testid="findings-empty"]');
      assert.equal(await page.locator(sel.finding).count(), 0);
      assert.ok(await page.isVisible('[data-testid="warnings"]'), "warnings stay below an empty list");
      await shot(page, "smart-clean-filter-no-match");

      await page.fill('[data-testid="filter"]', "");
      await eventually(listed, (names) => assert.deepEqual(names, all));
    });

    await scenario("execute the plan: Recovery lists the moved items", async () => {
      const quarantine = scan.plan.items.filter((p) => p.action === "quarantine");
      const kept = quarantine[quarantine.length - 1]; // unticked: must stay where it is
      await page.uncheck(`[data-testid="select-${kept.id}"]`);
      executed = await clickAndCapture(page, '[data-testid="execute"]', "execute_plan");
      assert.equal(executed.status, 200, "execute_plan answered");
      const moved = quarantine.filter((p) => p !== kept);
      assert.deepEqual(
        executed.request.selectedItemIds,
        moved.map((p) => p.id),
        "selected ids in plan order",
      );
      await expectStatus(page, TEXT.en.moved(moved.length));
      assert.equal(await activeScreen(page), "recovery");
      const rows = await readRecovery(page);
      assert.deepEqual(rows.map((r) => r.name).sort(), moved.map((p) => p.name).sort());
      assert.equal(await panelCount(page, "recovery"), String(moved.length));
      for (const r of rows) {
        assert.equal(r.disabled, false, `${r.name}: restore button enabled`);
        assert.ok(!existsSync(r.path), `${r.path} should have been moved away`);
      }
      assert.ok(existsSync(kept.path), `unticked ${kept.path} must stay`);
      await shot(page, "recovery-after-execute");
    });

    await scenario("restore: Restored, disabled button, file back in the demo workspace", async () => {
      const before = await readRecovery(page);
      const restoredItem = before[0];
      await page.click(`[data-testid="${restoredItem.button}"]`);
      await expectStatus(page, TEXT.en.restoreDone(restoredItem.name));
      const after = await eventually(
        () => readRecovery(page),
        (rows) => assert.equal(rows.find((r) => r.button === restoredItem.button)?.meta, TEXT.en.restored),
      );
      const row = after.find((r) => r.button === restoredItem.button);
      assert.equal(row.disabled, true, "restored item's button is disabled");
      assert.equal(after.length, before.length, "restored items stay listed");
      assert.equal(await activeScreen(page), "recovery", "a restore leaves the screen unchanged");
      assert.ok(restoredItem.path.startsWith(join(dataDir, "demo-workspace")), restoredItem.path);
      assert.ok(existsSync(restoredItem.path), `${restoredItem.path} is back on disk`);
      await shot(page, "recovery-after-restore");
    });

    await scenario("Stats and History show the scan, the run and the restore", async () => {
      const movedCount = executed.request.selectedItemIds.length;
      await goTo(page, "history");
      assert.equal(await panelCount(page, "history"), "1");
      const runs = await page.$$eval('[data-testid="run"]', (rows) =>
        rows.map((r) => ({ summary: r.querySelector("strong").textContent, size: r.querySelector(".row-meta").textContent })),
      );
      assert.equal(runs.length, 1);
      assert.equal(runs[0].summary, TEXT.en.moved(movedCount));
      assert.notEqual(runs[0].size, "0 B");
      await shot(page, "history");

      await goTo(page, "stats");
      const cards = await readMetricCards(page, '[data-testid="screen-stats"]');
      assert.deepEqual(
        cards.map((c) => c.value),
        ["1", "1", "1", runs[0].size],
        "scans, executions, restores, reclaimed",
      );
      const table = await page.$$eval('[data-testid="usage-table"] .usage-body .usage-row', (rows) =>
        rows.map((r) => [...r.querySelectorAll('[role="cell"]')].map((c) => c.textContent)),
      );
      assert.equal(table.length, 1, "one day with events");
      assert.ok(Number(table[0][1]) >= 1, `app opened at least once: ${table[0]}`);
      assert.deepEqual(table[0].slice(2), ["1", "1", "1", runs[0].size]);
      await shot(page, "stats");

      const frame = await readMetricCards(page, '[data-testid="metrics"]');
      assert.equal(frame[3].value, "1", "runs card");
      assert.equal(frame[2].hint, String(movedCount - 1), "recovery card counts unrestored items only");

      await goTo(page, "permissions");
      assert.equal(await page.locator('[data-testid="permission-notes"] p').count(), 3);
      await shot(page, "permissions");
    });

    await scenario("failed restore shows the translated error and changes nothing", async () => {
      await goTo(page, "recovery");
      const rows = await readRecovery(page);
      const victim = rows.find((r) => !r.disabled);
      assert.ok(victim, "an unrestored item to break");
      // Take its quarantined copy away behind the program's back.
      const quarantine = join(dataDir, "quarantine");
      const copies = [];
      for (const run of await readdir(quarantine)) {
        for (const entry of await readdir(join(quarantine, run))) {
          if (entry.endsWith(`-${basename(victim.path)}`)) copies.push(join(quarantine, run, entry));
        }
      }
      assert.equal(copies.length, 1, `one quarantined copy of ${victim.name}: ${copies}`);
      await rm(copies[0], { recursive: true, force: true });

      await page.click(`[data-testid="${victim.button}"]`);
      await expectStatus(page, TEXT.en.restoreFailed(TEXT.en.sourceMissing));
      await page.waitForSelector(sel.idle);
      assert.deepEqual(await readRecovery(page), rows, "list unchanged");
      await shot(page, "recovery-restore-failed");

      // A Japanese browser while the stored language is still English: the
      // program answers in English and the page shows the Japanese sentence.
      const ja = await openPage("ja", "ja-JP");
      current = ja;
      try {
        await expectStatus(ja, TEXT.ja.ready);
        await goTo(ja, "recovery");
        await ja.click(`[data-testid="${victim.button}"]`);
        await expectStatus(ja, TEXT.ja.restoreFailed(TEXT.ja.sourceMissing));
        await shot(ja, "ja-recovery-restore-failed");
      } finally {
        current = page;
        await ja.context().close();
      }
    });

    await scenario("settings: Arabic turns the page right to left and is saved", async () => {
      await goTo(page, "settings");
      await page.selectOption('[data-testid="setting-language"]', "ar");
      await eventually(
        () => documentDirection(page),
        (d) => assert.deepEqual(d, { lang: "ar", dir: "rtl", shell: "rtl" }, "direction before saving"),
      );
      await page.click('[data-testid="save-settings"]');
      await expectStatus(page, TEXT.ar.settingsSaved);
      await shot(page, "ar-settings");

      // Stored: a fresh load comes up in Arabic.
      await page.reload();
      await expectStatus(page, TEXT.ar.ready);
      assert.deepEqual(await documentDirection(page), { lang: "ar", dir: "rtl", shell: "rtl" });
      await shot(page, "ar-overview");
      for (const screen of ["recovery", "stats", "history", "permissions"]) {
        await goTo(page, screen);
        await shot(page, `ar-${screen}`);
      }
      await page.click('[data-testid="scan-demo"]');
      await page.waitForSelector(sel.finding);
      await page.waitForSelector(sel.idle);
      await shot(page, "ar-smart-clean");
    });

    await scenario("settings: Korean confirmation after saving", async () => {
      await goTo(page, "settings");
      await page.selectOption('[data-testid="setting-language"]', "ko");
      await eventually(
        () => documentDirection(page),
        (d) => assert.deepEqual(d, { lang: "ko", dir: "ltr", shell: "ltr" }),
      );
      await page.click('[data-testid="save-settings"]');
      await expectStatus(page, TEXT.ko.settingsSaved);
      await shot(page, "ko-settings");
      await goTo(page, "smart-clean");
      await shot(page, "ko-smart-clean");
    });

    await scenario("settings: add a folder of your own and exclude one; the focused scan follows both", async () => {
      // Two node projects of 100 MiB (sparse) in a folder outside the usual places.
      const work = join(temp, "work");
      for (const project of ["site", "keep"]) {
        await mkdir(join(work, project, "node_modules", "pkg"), { recursive: true });
        await writeFile(join(work, project, "package.json"), "{}");
        await writeFile(join(work, project, "node_modules", "pkg", "bundle.js"), "");
        await truncate(join(work, project, "node_modules", "pkg", "bundle.js"), 100 * 1024 * 1024);
      }
      await goTo(page, "settings");
      await page.selectOption('[data-testid="setting-language"]', "en");
      if (await page.isChecked('[data-testid="setting-demo-mode"]')) await page.click('[data-testid="setting-demo-mode"]');

      // A relative path is refused on the spot.
      await page.fill('[data-testid="extra-roots-input"]', "work");
      await page.click('[data-testid="extra-roots-add"]');
      assert.equal(
        await page.textContent('[data-testid="extra-roots-problem"]'),
        "Enter an absolute path, starting with /.",
      );
      await page.fill('[data-testid="extra-roots-input"]', work);
      await page.click('[data-testid="extra-roots-add"]');
      await page.fill('[data-testid="excluded-paths-input"]', join(work, "keep") + "/");
      await page.press('[data-testid="excluded-paths-input"]', "Enter");
      // A folder that does not exist is refused by the program when saving.
      await page.fill('[data-testid="excluded-paths-input"]', join(work, "missing"));
      await page.click('[data-testid="excluded-paths-add"]');
      await page.click('[data-testid="save-settings"]');
      await expectStatus(page, `Saving settings failed: Folder not found: ${join(work, "missing")}`);
      const removeButtons = await page.$$('[data-testid="excluded-paths-remove"]');
      await removeButtons[1].click();
      await page.click('[data-testid="save-settings"]');
      await expectStatus(page, TEXT.en.settingsSaved);
      await shot(page, "en-settings-folders");

      // Stored, and listed among the targets.
      await page.reload();
      await expectStatus(page, TEXT.en.ready);
      await goTo(page, "settings");
      assert.deepEqual(await page.$$eval('[data-testid="extra-roots-entry"] code', (c) => c.map((e) => e.textContent)), [work]);
      assert.deepEqual(
        await page.$$eval('[data-testid="excluded-paths-entry"] code', (c) => c.map((e) => e.textContent)),
        [join(work, "keep")],
      );
      await goTo(page, "overview");
      const targets = await page.$$eval('[data-testid="targets"] .row .path', (rows) => rows.map((r) => r.textContent));
      assert.ok(targets.includes(work), `targets list ${work}`);
      assert.ok(targets.some((t) => t.endsWith("/.cache")), "Linux places are listed");

      await page.click('[data-testid="scan-focused"]');
      await page.waitForSelector(sel.finding);
      await page.waitForSelector(sel.idle);
      const paths = await page.$$eval(`${sel.finding} .path`, (rows) => rows.map((r) => r.textContent));
      assert.deepEqual(paths, [join(work, "site", "node_modules")]);
      assert.equal(await page.textContent(`${sel.finding} [data-testid="finding-age"]`), "changed today");
      await page.selectOption('[data-testid="age-filter"]', "30");
      await page.waitForSelector('[data-testid="findings-empty"]');
      await page.selectOption('[data-testid="age-filter"]', "0");
      await page.waitForSelector(sel.finding);
      await shot(page, "en-smart-clean-own-folder");

      // The planned folder disappears before execution: nothing moves, and the
      // plan says why beside the item.
      await rm(join(work, "site", "node_modules"), { recursive: true, force: true });
      await page.click('[data-testid="execute"]');
      await expectStatus(
        page,
        "No files were moved. Either the items require guided cleanup or the targets are no longer present.",
      );
      assert.equal(await activeScreen(page), "smart-clean");
      assert.equal(await page.textContent('[data-testid="skip-reason"]'), "Not moved: No longer on disk.");
    });

    await scenario("no script errors and no whole-page overflow on any screen", async () => {
      assert.deepEqual(problems, []);
    });
  } catch (err) {
    console.log(`FAIL  setup: ${err?.stack ?? err}`);
    results.push(false);
  } finally {
    clearTimeout(limit);
    await cleanup();
  }

  const passed = results.filter(Boolean).length;
  const failed = results.length - passed;
  console.log(`run time ${((Date.now() - runStarted) / 1000).toFixed(1)} s, screenshots in ${ARTIFACTS}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed > 0 ? 1 : 0);
}

main().catch((err) => {
  console.log(`FAIL  setup: ${err?.message ?? err}`);
  console.log("0 passed, 1 failed");
  process.exit(1);
});
