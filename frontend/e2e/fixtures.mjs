// Fixtures of the end-to-end suite: the fake release service, the program
// under test (`orvane serve` in its own temporary home and data folder) and
// one page that the scenarios drive in turn; or, for a scenario that stands
// alone, a release service, a program and pages of its own (`own`). Each
// worker has its own programs, so files run in parallel workers. Nothing
// leaves the machine.

import { test as base, expect } from "@playwright/test";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
export const ORVANE_BIN = process.env.ORVANE_BIN
  ? resolve(process.env.ORVANE_BIN)
  : resolve(here, "..", "..", "build", "orvane");
export const ARTIFACTS = join(here, "artifacts");

export const DEFAULT_FEED = { version: "1.2.0", release_url: "https://example.invalid/r", notes: ["Faster scans"] };

/** A fake release service: the website feed and the GitHub API, answers changeable per scenario. */
export async function startReleaseServer() {
  const state = {
    feed: { status: 200, body: DEFAULT_FEED },
    github: { status: 404, body: { message: "Not Found" } },
    requests: [],
    llm: [], // the language-model requests: { authorization, body }
  };
  const server = createServer((req, res) => {
    state.requests.push(req.url);
    if (req.method === "POST" && req.url === "/llm/v1/chat/completions") {
      // A fake language-model provider: records the exact body, rewrites nothing.
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => {
        state.llm.push({ authorization: req.headers.authorization, body: Buffer.concat(chunks).toString("utf8") });
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ choices: [{ message: { content: '{"items":[]}' } }] }));
      });
      return;
    }
    let route = { status: 404, body: { message: "Not Found" } };
    if (req.url === "/releases/latest.json") route = state.feed;
    else if (req.url === "/repos/orvane/orvane/releases/latest") route = state.github;
    if (route.unreachable) {
      req.socket.destroy(); // as good as a host that cannot be reached
      return;
    }
    res.writeHead(route.status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(route.body));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { server, state, base: `http://127.0.0.1:${server.address().port}` };
}

/** Starts `orvane serve --port 0` and resolves with the address it prints. */
function startOrvane(env) {
  const child = spawn(ORVANE_BIN, ["serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const url = new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error("orvane serve did not print its address")), 15_000);
    child.stdout.on("data", (d) => {
      stdout += d;
      const m = stdout.match(/Orvane is running at (http:\/\/127\.0\.0\.1:\d+\/#token=\S+)/);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    child.on("error", fail);
    child.on("exit", (code, signal) =>
      fail(new Error(`orvane serve exited (${code ?? signal}) before printing its address: ${stderr.trim()}`)),
    );
  });
  return { child, url };
}

export async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((ok) => child.once("exit", ok));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
  await exited;
  clearTimeout(timer);
}

/**
 * Starts a program of its own: `orvane serve` in a fresh temporary home and
 * data folder, talking only to the fake release service. stop() ends it and
 * removes the folder.
 */
export async function launchOrvane(release) {
  if (!existsSync(ORVANE_BIN)) throw new Error(`no program at ${ORVANE_BIN} (build it, or set ORVANE_BIN)`);
  const temp = await mkdtemp(join(tmpdir(), "orvane-e2e-"));
  const home = join(temp, "home");
  // Inside the home, as for real users: paths sent for explanations start with "~/".
  const dataDir = join(home, ".local", "share", "Orvane");
  await mkdir(home, { recursive: true });
  await mkdir(dataDir, { recursive: true });
  // The Linux places follow these variables: keep them inside the temporary home.
  const inherited = new Set(["XDG_CACHE_HOME", "GOMODCACHE", "GOPATH", "LOCALAPPDATA"]);
  const env = Object.fromEntries(
    Object.entries(process.env).filter(([k]) => !k.startsWith("ORVANE_") && !inherited.has(k)),
  );
  Object.assign(env, {
    HOME: home,
    XDG_DATA_HOME: join(temp, "xdg"),
    ORVANE_DATA_DIR: dataDir,
    // The provider is set up on the Settings page; no keyring answers here.
    XDG_CONFIG_HOME: join(temp, "config"),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(temp, "no-bus")}`,
    ORVANE_RELEASE_FEED_URL: release.base,
    ORVANE_GITHUB_API_URL: release.base,
    ORVANE_GITHUB_WEB_URL: `${release.base}/web`,
    // One listing thread: the generated trees of the cancel scenario then take
    // long enough to be cancelled by a click on any machine. Reports do not
    // depend on the thread count; cancelling a pool is covered by unit tests.
    ORVANE_SCAN_THREADS: "1",
  });
  const started = startOrvane(env);
  const stop = async () => {
    await stopProcess(started.child);
    await rm(temp, { recursive: true, force: true });
  };
  try {
    const url = await started.url;
    return { url, temp, home, dataDir, child: started.child, stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

// ---------------------------------------------------------------- page helpers

export const SCREENS = ["overview", "smart-clean", "stats", "history", "recovery", "permissions", "settings"];
export const LANGUAGES = ["en", "zh-CN", "ja", "ko", "ar", "hi"];

export const status = (page) => page.getByTestId("status");
/** Waits until no command is running (the shell drops its busy mark). */
export const idle = (page) => expect(page.getByTestId("shell")).not.toHaveAttribute("data-busy");

export async function goTo(page, screen) {
  await page.getByTestId(`nav-${screen}`).click();
  await expect(page.getByTestId(`screen-${screen}`)).toBeVisible();
}

/** Closes a fake release service and the connections it still holds. */
export async function closeReleaseServer(release) {
  release.server.closeAllConnections?.();
  await new Promise((ok) => release.server.close(ok));
}

export const test = base.extend({
  release: [
    async ({}, use) => {
      const release = await startReleaseServer();
      await use(release);
      await closeReleaseServer(release);
    },
    { scope: "worker" },
  ],

  orvane: [
    async ({ release }, use) => {
      const program = await launchOrvane(release);
      try {
        await use(program);
      } finally {
        await program.stop();
      }
    },
    { scope: "worker" },
  ],

  // Script errors, whole-page overflow and failed page-file requests seen on any page.
  problems: [async ({}, use) => use([]), { scope: "worker" }],

  // Each scenario answers for the problems seen while it ran, whichever
  // worker runs it and whatever runs after it.
  problemsWhileRunning: [
    async ({ problems }, use) => {
      const before = problems.length;
      await use();
      expect(problems.slice(before), "script errors, whole-page overflow or failed page files").toEqual([]);
    },
    { auto: true },
  ],

  /**
   * A scenario of its own: a fake release service and `orvane serve` in a
   * fresh temporary home, started for this test and stopped after it.
   * open(locale, { viewport, watch }) opens a page on the program in a new
   * browser context and waits for its status line; `watch` records the
   * page's script errors and failed requests in `problems`.
   */
  own: async ({ browser, problems }, use) => {
    const release = await startReleaseServer();
    let program;
    const contexts = [];
    try {
      program = await launchOrvane(release);
      await use({
        release,
        program,
        open: async (locale = "en-US", { viewport = { width: 1180, height: 756 }, watch = false, name = locale } = {}) => {
          const context = await browser.newContext({ viewport, locale });
          contexts.push(context);
          const page = await context.newPage();
          if (watch) watchPage(page, name, problems);
          await page.goto(program.url);
          await expect(page.getByTestId("status")).toBeVisible();
          return page;
        },
      });
    } finally {
      for (const context of contexts) await context.close().catch(() => {});
      await program?.stop();
      await closeReleaseServer(release);
    }
  },

  /** Opens the page in a new browser context with the given locale. */
  openPage: [
    async ({ browser, orvane, problems }, use) => {
      const contexts = [];
      await use(async (name, locale) => {
        const context = await browser.newContext({ viewport: { width: 1180, height: 756 }, locale });
        contexts.push(context);
        const page = await context.newPage();
        watchPage(page, name, problems);
        await page.goto(orvane.url);
        await expect(page.getByTestId("status")).toBeVisible();
        return page;
      });
      for (const context of contexts) await context.close().catch(() => {});
    },
    { scope: "worker" },
  ],

  /** The English page the scenarios share, one step after another. */
  app: [
    async ({ openPage }, use) => {
      await use(await openPage("en", "en-US"));
    },
    { scope: "worker" },
  ],

  /**
   * Saves a numbered screenshot of every screen into e2e/artifacts/ and checks
   * for overflow. The folder is emptied once per run (global-setup.mjs); the
   * workers' numbers start with their own index, so their files never meet.
   */
  shot: [
    async ({ problems }, use, workerInfo) => {
      await mkdir(ARTIFACTS, { recursive: true });
      let count = 0;
      await use(async (page, name) => {
        await page.evaluate(() => document.fonts.ready);
        const overflow = await page.evaluate(() => ({
          x: document.documentElement.scrollWidth - window.innerWidth,
          y: document.documentElement.scrollHeight - window.innerHeight,
        }));
        if (overflow.x > 0 || overflow.y > 0) problems.push(`${name}: page overflows by ${overflow.x}x${overflow.y} px`);
        count += 1;
        await page.screenshot({
          path: join(ARTIFACTS, `${workerInfo.parallelIndex}-${String(count).padStart(2, "0")}-${name}.png`),
          animations: "disabled", // finish hover and colour transitions so every shot is settled
        });
      });
    },
    { scope: "worker" },
  ],
});

function watchPage(page, name, problems) {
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
}

// Playwright traces every context of the run and keeps the trace and a
// screenshot of a failing test in its test-results folder (see the config).

export { expect };
