import { describe, expect, it, vi } from "vitest";
import type { ScanProgress } from "../lib/types";
import {
  INITIAL_PANEL,
  panelView,
  pollProgress,
  POLL_INTERVAL_MS,
  withCancelRequested,
  withReading,
  type PanelState,
} from "./scan-progress";

const reading = (over: Partial<ScanProgress> = {}): ScanProgress => ({
  running: true,
  cancelling: false,
  entries: 1200,
  bytes: 4096,
  findings: 2,
  targetIndex: 2,
  targetsDone: 2,
  targetsTotal: 8,
  targetLabel: "Downloads",
  targetPath: "/home/u/Downloads",
  elapsedMs: 1500,
  ...over,
});

describe("the progress panel's readings", () => {
  const previousScan = reading({ running: false, targetsDone: 8, targetIndex: 7, entries: 99 });
  const cases: { name: string; steps: (s: PanelState) => PanelState; phase: string; fraction: number; canCancel: boolean }[] = [
    { name: "nothing read yet", steps: (s) => s, phase: "starting", fraction: 0, canCancel: false },
    {
      name: "the previous scan's finished reading is ignored",
      steps: (s) => withReading(s, previousScan),
      phase: "starting",
      fraction: 0,
      canCancel: false,
    },
    { name: "walking", steps: (s) => withReading(s, reading()), phase: "walking", fraction: 2 / 8, canCancel: true },
    {
      name: "walk over, report being made",
      steps: (s) => withReading(withReading(s, reading()), reading({ running: false, targetsDone: 8 })),
      phase: "finishing",
      fraction: 1,
      canCancel: false,
    },
    {
      name: "cancel pressed",
      steps: (s) => withCancelRequested(withReading(s, reading())),
      phase: "cancelling",
      fraction: 2 / 8,
      canCancel: false,
    },
    {
      name: "cancelled elsewhere (another window)",
      steps: (s) => withReading(s, reading({ cancelling: true })),
      phase: "cancelling",
      fraction: 2 / 8,
      canCancel: false,
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const view = panelView(c.steps(INITIAL_PANEL));
      expect({ phase: view.phase, fraction: view.fraction, canCancel: view.canCancel }).toEqual({
        phase: c.phase,
        fraction: c.fraction,
        canCancel: c.canCancel,
      });
    });
  }

  it("shows the counts and a 1-based target position", () => {
    const view = panelView(withReading(INITIAL_PANEL, reading()));
    expect(view).toMatchObject({ entries: 1200, bytes: 4096, findings: 2, targetNumber: 3, targetsTotal: 8, targetLabel: "Downloads" });
    expect(panelView(withReading(INITIAL_PANEL, reading({ targetsTotal: 0, targetIndex: 0 }))).targetNumber).toBe(0);
  });
});

describe("pollProgress", () => {
  it("reads at most five times a second, never two at once, and stops", async () => {
    vi.useFakeTimers();
    try {
      let inFlight = 0;
      let most = 0;
      let calls = 0;
      const read = () => {
        calls += 1;
        inFlight += 1;
        most = Math.max(most, inFlight);
        // A slow answer: longer than the interval.
        return new Promise<ScanProgress>((ok) =>
          setTimeout(() => {
            inFlight -= 1;
            ok(reading({ entries: calls }));
          }, 350),
        );
      };
      const seen: number[] = [];
      const stop = pollProgress(read, (r) => seen.push(r.entries));
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS - 1);
      expect(calls).toBe(0);
      await vi.advanceTimersByTimeAsync(2000);
      expect(most).toBe(1);
      expect(calls).toBeLessThanOrEqual(2000 / POLL_INTERVAL_MS);
      expect(seen.length).toBeGreaterThan(2);
      stop();
      const after = calls;
      await vi.advanceTimersByTimeAsync(2000);
      expect(calls).toBe(after);
      expect(POLL_INTERVAL_MS).toBeGreaterThanOrEqual(100);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps polling after a failed reading and drops answers that come after stop", async () => {
    vi.useFakeTimers();
    try {
      let n = 0;
      const seen: number[] = [];
      const stop = pollProgress(
        () => (++n === 1 ? Promise.reject("busy") : Promise.resolve(reading({ entries: n }))),
        (r) => seen.push(r.entries),
      );
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2 + 1);
      expect(seen).toEqual([2]);
      let late: (r: ScanProgress) => void = () => {};
      const stop2 = pollProgress(
        () => new Promise<ScanProgress>((ok) => (late = ok)),
        (r) => seen.push(r.entries),
      );
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
      stop2();
      late(reading({ entries: 77 }));
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
      expect(seen).not.toContain(77);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
