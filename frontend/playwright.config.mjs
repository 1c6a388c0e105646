// End-to-end suite: the page embedded in the real program, served by
// `orvane serve`, driven in Debian's Chromium (no browser download).
//
//   npm run test:e2e                          (uses ../build/orvane)
//   ORVANE_BIN=/path/to/orvane npm run test:e2e
//
// Screenshots of every screen land in e2e/artifacts/; a failing test also
// leaves its screenshot and trace in test-results/.
import { defineConfig } from "@playwright/test";

export default defineConfig({
  testDir: "e2e",
  testMatch: "*.e2e.mjs",
  outputDir: "test-results",
  // Two workers (the machines have two cores), each with programs of its own.
  // The scenarios of orvane.e2e.mjs that build on each other run in order in
  // one serial group; every other scenario starts a program of its own and
  // runs wherever a worker is free.
  workers: 2,
  fullyParallel: true,
  globalSetup: "./e2e/global-setup.mjs",
  // Run everything and report every failure: no stop after the first.
  maxFailures: 0,
  forbidOnly: true,
  retries: 0,
  timeout: 60_000,
  globalTimeout: 900_000,
  expect: { timeout: 10_000 },
  reporter: [["list"]],
  use: {
    browserName: "chromium",
    viewport: { width: 1180, height: 756 },
    actionTimeout: 10_000,
    screenshot: "only-on-failure",
    trace: "retain-on-failure",
    launchOptions: {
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
    },
  },
});
