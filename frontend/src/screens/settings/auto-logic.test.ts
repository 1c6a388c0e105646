import { describe, expect, it } from "vitest";
import type { AutoCareStatus } from "../../lib/types";
import { capFromField, capToField, GIB, needsManualEnable, nextLine, wholeFromField } from "./auto-logic";

const base: AutoCareStatus = {
  enabled: true,
  installed: true,
  manager: true,
  timerEnabled: true,
  unitDir: "/home/u/.config/systemd/user",
  message: "",
  lastRun: null,
  nextRun: "2026-12-16T00:31:00Z",
  nextRunEstimated: false,
};

describe("automatic care fields", () => {
  it.each([
    ["", 0],
    ["0", 0],
    ["abc", 0],
    ["10", 10 * GIB],
    ["1.5", 1.5 * GIB],
    ["-1", -GIB],
  ])("cap field %j is %d bytes", (text, bytes) => {
    expect(capFromField(text)).toBe(bytes);
  });

  it("shows the cap in GiB and no cap as 0", () => {
    expect(capToField(undefined)).toBe("0");
    expect(capToField(0)).toBe("0");
    expect(capToField(20 * GIB)).toBe("20");
    expect(capToField(GIB / 3)).toBe("0.33");
    expect(capFromField(capToField(20 * GIB))).toBe(20 * GIB);
  });

  it("takes the default for an empty whole-number field and sends anything else as typed", () => {
    expect(wholeFromField("", 30)).toBe(30);
    expect(wholeFromField("7", 30)).toBe(7);
    expect(wholeFromField("-3", 30)).toBe(-3);
  });
});

describe("next run", () => {
  it.each([
    ["the manager's time", base, { key: "auto.nextRun", when: base.nextRun }],
    ["an estimate without a manager", { ...base, manager: false, nextRunEstimated: true }, { key: "auto.nextRunAbout", when: base.nextRun }],
    ["none when off", { ...base, enabled: false }, { key: "auto.nextRunNone" }],
    ["none when not installed", { ...base, installed: false }, { key: "auto.nextRunNone" }],
    ["none without a time", { ...base, nextRun: null }, { key: "auto.nextRunNone" }],
  ] as const)("%s", (_name, status, line) => {
    expect(nextLine(status as AutoCareStatus)).toEqual(line);
  });

  it("asks for a manual enable only when the timer is installed without a manager", () => {
    expect(needsManualEnable(base)).toBe(false);
    expect(needsManualEnable({ ...base, manager: false })).toBe(true);
    expect(needsManualEnable({ ...base, manager: false, enabled: false })).toBe(false);
  });
});
