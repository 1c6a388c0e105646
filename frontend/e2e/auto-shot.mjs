// A screenshot of Settings → Automatic care from the real program
// (`orvane serve` in a throw-away home), opened with "#screen=settings".
// Usage: node e2e/auto-shot.mjs [OUT.png]   (ORVANE_BIN: the program; default build/orvane)
import { spawn } from "node:child_process";
import { mkdtemp, mkdir, rm, writeFile, chmod } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
const bin = resolve(process.env.ORVANE_BIN ?? join(here, "..", "..", "build", "orvane"));
const out = resolve(process.argv[2] ?? join(here, "artifacts", "settings-auto-care.png"));
const root = await mkdtemp(join(tmpdir(), "orvane-shot-"));
const home = join(root, "home");
await mkdir(home, { recursive: true });
// A user manager that answers, so the page shows the next run it reports.
const fake = join(root, "systemctl");
await writeFile(fake, '#!/bin/sh\ncase "$*" in *is-enabled*) echo enabled;; *NextElapse*) echo @1797379200;; esac\nexit 0\n');
await chmod(fake, 0o755);
const env = {
  PATH: process.env.PATH,
  HOME: home,
  ORVANE_DATA_DIR: join(root, "data"),
  XDG_DATA_HOME: join(root, "xdg"),
  XDG_CONFIG_HOME: join(root, "config"),
  ORVANE_KEYRING: "off",
  ORVANE_SYSTEMCTL: fake,
  ORVANE_RELEASE_FEED_URL: "http://127.0.0.1:9",
  ORVANE_GITHUB_API_URL: "http://127.0.0.1:9",
};
const run = (args) =>
  new Promise((ok) => spawn(bin, args, { env, stdio: "ignore" }).on("exit", ok));
await run(["auto", "enable"]);
await run(["auto", "run"]);
const child = spawn(bin, ["serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "inherit"] });
const url = await new Promise((ok) => {
  let text = "";
  child.stdout.on("data", (d) => {
    text += d;
    const m = text.match(/(http:\/\/127\.0\.0\.1:\d+\/#token=\S+)/);
    if (m) ok(m[1]);
  });
});
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
const page = await browser.newPage({ viewport: { width: 1180, height: 756 } });
await page.goto(url + "&screen=settings");
const section = page.getByTestId("auto-care");
await section.getByTestId("auto-next-run").waitFor();
await section.scrollIntoViewIfNeeded();
await mkdir(join(out, ".."), { recursive: true });
await section.screenshot({ path: out });
await page.screenshot({ path: out.replace(/\.png$/, "-page.png") });
console.log(out);
await browser.close();
child.kill();
await rm(root, { recursive: true, force: true });
