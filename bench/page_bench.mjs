// Times the page as `orvane serve` delivers it: first byte and full download of
// each page file, time until the page shows its ready text (empty cache, and
// the third load with a warm cache), and every command over HTTP with a full history (25 runs, 200
// recovery items). Prints medians; run it against two builds to compare.
//
//   node bench/page_bench.mjs [--bin build/orvane] [--rounds 15] [--label NAME]
//
// Needs the front end's packages (bash scripts/setup.sh) for Chromium's driver
// and python3 for seeding the database. Everything runs in a temporary home
// and data folder with a local release feed; nothing leaves the machine.

import { spawn, spawnSync } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import http from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

const root = resolve(fileURLToPath(new URL(".", import.meta.url)), "..");
const require = createRequire(join(root, "frontend", "package.json"));
const { chromium } = require("playwright-core");

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const BIN = resolve(option("bin", join(root, "build", "orvane")));
const ROUNDS = Number(option("rounds", "15"));
const LABEL = option("label", BIN);
const READY = "Ready. Run a focused scan or use the seeded demo workspace.";
// What Chromium sends.
const ACCEPT_ENCODING = "gzip, deflate, br, zstd";

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (x) => `${x.toFixed(x < 10 ? 2 : 1)} ms`;

function startFeed() {
  const server = http.createServer((req, res) => {
    const found = req.url === "/releases/latest.json";
    res.writeHead(found ? 200 : 404, { "Content-Type": "application/json" });
    res.end(JSON.stringify(found ? { version: "1.2.0", release_url: "https://example.invalid/r", notes: [] } : {}));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok({ server, base: `http://127.0.0.1:${server.address().port}` })));
}

function startOrvane(env) {
  const child = spawn(BIN, ["serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  const url = new Promise((ok, fail) => {
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/(http:\/\/127\.0\.0\.1:\d+\/#token=\S+)/);
      if (m) ok(m[1]);
    });
    child.on("exit", (code) => fail(new Error(`orvane serve exited with ${code}`)));
  });
  return { child, url };
}

/** One request; resolves with time to first byte, total time, status, headers and body size. */
function request(agent, url, { method = "GET", headers = {}, body } = {}) {
  return new Promise((ok, fail) => {
    const started = performance.now();
    const req = http.request(url, { method, agent, headers }, (res) => {
      const firstByte = performance.now() - started;
      let size = 0;
      const chunks = [];
      res.on("data", (c) => {
        size += c.length;
        chunks.push(c);
      });
      res.on("end", () => {
        const total = performance.now() - started;
        const raw = Buffer.concat(chunks);
        const enc = res.headers["content-encoding"];
        const body = enc === "br" ? zlib.brotliDecompressSync(raw) : enc === "gzip" ? zlib.gunzipSync(raw) : raw;
        ok({ firstByte, total, status: res.statusCode, headers: res.headers, size, body });
      });
    });
    req.on("error", fail);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

function seedHistory(dataDir) {
  // Clone the one real run and its items until the history is full.
  const script = `
import json, sqlite3, sys, uuid
db = sqlite3.connect(sys.argv[1])
runs = db.execute("SELECT executed_at, payload FROM runs").fetchall()
items = db.execute("SELECT deleted_at, restored_at, payload FROM recovery_items").fetchall()
assert runs and items, "no run to clone"
for i in range(25 - len(runs)):
    at, payload = runs[i % len(runs)]
    p = json.loads(payload); p["id"] = str(uuid.uuid4())
    db.execute("INSERT INTO runs (id, executed_at, payload) VALUES (?, ?, ?)", (p["id"], at, json.dumps(p)))
for i in range(200 - len(items)):
    at, restored, payload = items[i % len(items)]
    p = json.loads(payload); p["id"] = str(uuid.uuid4())
    db.execute("INSERT INTO recovery_items (id, deleted_at, restored_at, payload) VALUES (?, ?, ?, ?)", (p["id"], at, restored, json.dumps(p)))
db.commit()
`;
  const r = spawnSync("python3", ["-c", script, join(dataDir, "orvane.db")], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`seeding failed: ${r.stderr}`);
}

async function main() {
  const temp = await mkdtemp(join(tmpdir(), "orvane-bench-"));
  const feed = await startFeed();
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("ORVANE_")));
  Object.assign(env, {
    HOME: join(temp, "home"),
    XDG_DATA_HOME: join(temp, "xdg"),
    ORVANE_DATA_DIR: join(temp, "data"),
    ORVANE_LLM_API_KEY: "",
    ORVANE_LLM_BASE_URL: `${feed.base}/llm`,
    ORVANE_RELEASE_FEED_URL: feed.base,
    ORVANE_GITHUB_API_URL: feed.base,
    ORVANE_GITHUB_WEB_URL: `${feed.base}/web`,
  });
  await mkdir(env.HOME, { recursive: true });
  await mkdir(env.ORVANE_DATA_DIR, { recursive: true });
  const orvane = startOrvane(env);
  let browser;
  try {
    const url = await orvane.url;
    const base = new URL(url).origin;
    const token = new URL(url).hash.replace(/^#token=/, "");
    const keepAlive = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const invoke = (command, argsObj = {}, acceptEncoding = ACCEPT_ENCODING) =>
      request(keepAlive, `${base}/invoke/${command}`, {
        method: "POST",
        headers: { "X-Orvane-Token": token, "Content-Type": "application/json", "Accept-Encoding": acceptEncoding },
        body: JSON.stringify(argsObj),
      });

    // A full history: one real demo cycle, cloned.
    await invoke("update_settings", {
      settings: { ...JSON.parse((await invoke("bootstrap_payload")).body).settings, safeModeOnly: false },
    });
    const scanned = JSON.parse((await invoke("run_scan", { mode: "demo" })).body);
    await invoke("execute_plan", { plan: scanned.plan, selectedItemIds: null });
    seedHistory(env.ORVANE_DATA_DIR);

    const index = (await request(false, `${base}/`)).body.toString();
    const files = ["/", ...[...index.matchAll(/(?:src|href)="\.?(\/?assets\/[^"?]+)/g)].map((m) => `/${m[1].replace(/^\//, "")}`)];

    console.log(`Orvane page benchmark: ${LABEL}`);
    console.log(`  ${ROUNDS} rounds, medians; Accept-Encoding "${ACCEPT_ENCODING}"`);
    console.log("\nPage files, each on a new connection:");
    for (const path of files) {
      const runs = [];
      for (let i = 0; i < ROUNDS; i++) runs.push(await request(false, `${base}${path}`, { headers: { "Accept-Encoding": ACCEPT_ENCODING } }));
      const last = runs.at(-1);
      console.log(
        `  ${path.padEnd(30)} first byte ${ms(median(runs.map((r) => r.firstByte))).padStart(9)}` +
          `  complete ${ms(median(runs.map((r) => r.total))).padStart(9)}  ${String(last.size).padStart(7)} B ${last.headers["content-encoding"] ?? "identity"}`,
      );
    }

    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
    // performance.now() (from the start of navigation) when the status line first shows READY.
    const watchReady = (ready) => {
      const check = () => {
        const s = document.querySelector('[data-testid="status"]');
        if (!window.__readyAt && s && s.textContent === ready) window.__readyAt = performance.now();
      };
      new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true });
    };
    // Where the time goes: the page files arrive, the script starts its first
    // command, the last start-up command answers, the ready text shows.
    const timeToReady = async (page, go) => {
      await go();
      await page.waitForFunction(() => window.__readyAt, null, { timeout: 30_000 });
      return page.evaluate(() => {
        const res = performance.getEntriesByType("resource");
        const files = res.filter((r) => r.name.includes("/assets/"));
        const calls = res.filter((r) => r.name.includes("/invoke/bootstrap_payload") || r.name.includes("/invoke/usage_stats"));
        return {
          ready: window.__readyAt,
          files: Math.max(0, ...files.map((r) => r.responseEnd)),
          firstCall: Math.min(...calls.map((r) => r.startTime)),
          lastAnswer: Math.max(...calls.map((r) => r.responseEnd)),
        };
      });
    };
    const fresh = [];
    const warm = [];
    for (let i = 0; i < ROUNDS; i++) {
      const context = await browser.newContext({ viewport: { width: 1180, height: 756 }, locale: "en-US" });
      await context.addInitScript(watchReady, READY);
      const page = await context.newPage();
      fresh.push(await timeToReady(page, () => page.goto(url)));
      // The third load: the browser has the files and its compiled script cached.
      await timeToReady(page, () => page.reload());
      warm.push(await timeToReady(page, () => page.reload()));
      await context.close();
    }
    console.log("\nPage ready (status line shows the ready text), from the start of navigation:");
    for (const [name, runs] of [["empty cache", fresh], ["warm cache", warm]]) {
      const ready = runs.map((r) => r.ready);
      console.log(
        `  ${name.padEnd(12)} ${ms(median(ready)).padStart(9)}   (min ${ms(Math.min(...ready))}, max ${ms(Math.max(...ready))});` +
          ` files in ${ms(median(runs.map((r) => r.files)))}, first command at ${ms(median(runs.map((r) => r.firstCall)))},` +
          ` answered by ${ms(median(runs.map((r) => r.lastAnswer)))}`,
      );
    }

    const settings = JSON.parse((await invoke("bootstrap_payload")).body).settings;
    const commands = [
      ["bootstrap_payload", {}],
      ["bootstrap_payload", {}, "identity"],
      ["usage_stats", {}],
      ["update_settings", { settings }],
      ["check_for_updates", {}],
      ["restore_recovery_item", { id: "00000000-0000-4000-8000-000000000000" }],
      ["run_scan", { mode: "demo" }],
      ["execute_plan", { plan: scanned.plan, selectedItemIds: [] }],
    ];
    console.log("\nCommands over one kept-alive connection (25 runs, 200 recovery items):");
    for (const [command, a, acceptEncoding] of commands) {
      const times = [];
      let last;
      for (let i = 0; i < ROUNDS; i++) {
        last = await invoke(command, a, acceptEncoding);
        times.push(last.total);
      }
      console.log(
        `  ${(acceptEncoding ? `${command} (${acceptEncoding})` : command).padEnd(32)} p50 ${ms(median(times)).padStart(9)}  (status ${last.status}, ${last.body.length} B as ${last.size} B ${last.headers["content-encoding"] ?? "identity"})`,
      );
    }
    keepAlive.destroy();
  } finally {
    await browser?.close().catch(() => {});
    orvane.child.kill("SIGTERM");
    feed.server.close();
    await rm(temp, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
