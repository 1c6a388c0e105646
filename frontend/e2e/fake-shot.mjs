// Screenshots of every screen of the built page, driven by a fake core.
// Usage: npm run build && npm run shots   (PNG files land in e2e/shots/)

import { createServer } from "node:http";
import { mkdir, readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import * as data from "./fake-data.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = join(here, "..", "dist");
const outDir = join(here, "shots");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

function serveDist() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    const file = join(dist, path === "/" ? "index.html" : path);
    try {
      const body = await readFile(file);
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end("not found");
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Runs inside the page before its script: a core that answers from the sample records.
function installFakeCore(fixture) {
  const state = JSON.parse(JSON.stringify(fixture));
  const delay = (value) => new Promise((resolve) => setTimeout(() => resolve(value), 30));
  window.__ORVANE__ = {
    invoke(command, args) {
      switch (command) {
        case "bootstrap_payload":
          if (state.failBootstrap) return Promise.reject("database is locked");
          return delay(state.workspace);
        case "usage_stats":
          return delay(state.usage);
        case "check_for_updates":
          return delay(state.update);
        case "run_scan":
          return delay(state.scan);
        case "execute_plan":
          return delay({
            run: { ...state.workspace.history[0], summary: `Moved ${args.selectedItemIds.length} ${args.selectedItemIds.length === 1 ? "item" : "items"} to quarantine for safe review.` },
            recovery: [],
            skipped: [],
          });
        case "restore_recovery_item":
          return Promise.reject("Original destination already exists.");
        case "recovery_page": {
          const all = state.workspace.recovery;
          return delay({ items: all.slice(args.offset, args.offset + 100), total: all.length, unreadable: 0 });
        }
        case "update_settings":
          state.workspace.settings = args.settings;
          return delay(args.settings);
        case "auto_care_status":
        case "set_auto_care": {
          const enabled = command === "set_auto_care" ? args.enabled : Boolean(state.workspace.settings.autoCleanEnabled);
          return delay({
            enabled,
            installed: enabled,
            manager: true,
            timerEnabled: enabled,
            unitDir: "/home/dev/.config/systemd/user",
            message: "",
            lastRun: { at: "2026-12-14T00:31:00Z", moved: 3, movedBytes: 2147483648, purged: 2, freedBytes: 1073741824, runId: null },
            nextRun: enabled ? "2026-12-16T00:24:00Z" : null,
            nextRunEstimated: false,
          });
        }
        default:
          return Promise.reject(`unknown command ${command}`);
      }
    },
  };
}

function fixture(settings, extra = {}) {
  return {
    workspace: data.bootstrap(settings),
    usage: data.usage,
    update: data.updateStatus,
    scan: data.scanResponse,
    ...extra,
  };
}

const defaults = {
  safeModeOnly: true,
  includeHiddenRoots: true,
  quarantineRetentionDays: 14,
  preferDemoData: true,
  followSystemLanguage: true,
  language: "en",
};

async function run() {
  await mkdir(outDir, { recursive: true });
  const server = await serveDist();
  const base = `http://127.0.0.1:${server.address().port}/`;
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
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
  const problems = [];
  async function open(name, fix, { width = 1180, height = 756, locale = "en-US" } = {}) {
    const context = await browser.newContext({ viewport: { width, height }, locale });
    const page = await context.newPage();
    page.on("pageerror", (err) => problems.push(`${name}: ${err.message}`));
    page.on("console", (msg) => {
      if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) {
        problems.push(`${name}: ${msg.text()}`);
      }
    });
    page.on("response", (res) => {
      if (res.status() >= 400 && !res.url().endsWith("/favicon.ico")) {
        problems.push(`${name}: ${res.status()} for ${res.url()}`);
      }
    });
    await page.addInitScript(installFakeCore, fix);
    await page.goto(base);
    await page.waitForSelector('[data-testid="status"]');
    await page.waitForTimeout(200);
    return { page, context };
  }
  const shot = async (page, file) => {
    await page.waitForTimeout(150);
    // The document itself must never scroll.
    const overflow = await page.evaluate(() => ({
      x: document.documentElement.scrollWidth - window.innerWidth,
      y: document.documentElement.scrollHeight - window.innerHeight,
    }));
    if (overflow.x > 0 || overflow.y > 0) problems.push(`${file}: page overflows by ${overflow.x}x${overflow.y}`);
    await page.screenshot({ path: join(outDir, file) });
    console.log("saved", file);
  };
  const visit = async (page, id, file) => {
    await page.click(`[data-testid="nav-${id}"]`);
    await shot(page, file);
  };

  // English, every screen.
  {
    const { page, context } = await open("en", fixture(defaults));
    await shot(page, "00-start.png");
    await page.click('[data-testid="scan-demo"]');
    await page.waitForSelector('[data-testid="screen-smart-clean"] [data-testid="finding"]');
    await shot(page, "01-smart-clean.png");
    await visit(page, "overview", "02-overview.png");
    await visit(page, "stats", "03-stats.png");
    await visit(page, "history", "04-history.png");
    await visit(page, "recovery", "05-recovery.png");
    await page.click('[data-testid="restore-q-1"]');
    await page.waitForTimeout(200);
    await shot(page, "05b-recovery-restore-failed.png");
    await visit(page, "permissions", "06-permissions.png");
    await visit(page, "settings", "07-settings.png");
    await page.click('[data-testid="nav-smart-clean"]');
    await page.fill('[data-testid="filter"]', "zzz");
    await shot(page, "08-smart-clean-no-match.png");
    await context.close();
  }

  // Arabic, right to left.
  {
    const { page, context } = await open("ar", fixture({ ...defaults, followSystemLanguage: false, language: "ar" }));
    await page.click('[data-testid="scan-demo"]');
    await page.waitForSelector('[data-testid="screen-smart-clean"] [data-testid="finding"]');
    await shot(page, "10-ar-smart-clean.png");
    await visit(page, "overview", "11-ar-overview.png");
    await visit(page, "stats", "12-ar-stats.png");
    await visit(page, "settings", "13-ar-settings.png");
    await context.close();
  }

  // Other languages on the busiest screen.
  for (const lang of ["ja", "hi", "ko", "zh-CN"]) {
    const { page, context } = await open(lang, fixture({ ...defaults, followSystemLanguage: false, language: lang }));
    await page.click('[data-testid="scan-demo"]');
    await page.waitForSelector('[data-testid="screen-smart-clean"] [data-testid="finding"]');
    await shot(page, `20-${lang}-smart-clean.png`);
    await context.close();
  }

  // Start-up failure and a narrow browser window.
  {
    const { page, context } = await open("fail", fixture(defaults, { failBootstrap: true }), { locale: "fr-FR" });
    await shot(page, "30-bootstrap-failed.png");
    await visit(page, "settings", "31-bootstrap-failed-settings.png");
    await context.close();
  }
  {
    const { page, context } = await open("narrow", fixture(defaults), { width: 900, height: 756 });
    await page.click('[data-testid="scan-demo"]');
    await page.waitForSelector('[data-testid="screen-smart-clean"] [data-testid="finding"]');
    await shot(page, "40-narrow.png");
    await context.close();
  }

  await browser.close();
  server.close();
  if (problems.length) {
    console.error(problems.join("\n"));
    process.exit(1);
  }
}

run().catch((err) => {
  console.error(err);
  process.exit(1);
});
