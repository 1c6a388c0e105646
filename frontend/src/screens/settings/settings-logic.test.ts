import { describe, expect, it } from "vitest";
import type { UpdateStatus } from "../../lib/types";
import {
  bytesFromMibField,
  folderProblem,
  isWebLink,
  latestCard,
  mibOf,
  retentionFromField,
  tidyFolder,
  updateLine,
} from "./settings-logic";

const status = (patch: Partial<UpdateStatus>): UpdateStatus => ({
  currentVersion: "1.0.1",
  latestVersion: null,
  available: false,
  releaseUrl: null,
  notes: [],
  ...patch,
});

describe("settings form", () => {
  it("takes 14 for an empty retention field and any typed number as is", () => {
    expect(bytesFromMibField("", 268435456)).toBe(268435456);
    expect(bytesFromMibField("60", 268435456)).toBe(60 * 1024 * 1024);
    expect(mibOf(536870912)).toBe("512");
    expect(retentionFromField("")).toBe(14);
    expect(retentionFromField("120")).toBe(120);
    expect(retentionFromField("-1")).toBe(-1);
    expect(retentionFromField("1.5")).toBe(1.5);
  });

  it("shows the latest release with an arrow only when it is newer", () => {
    expect(updateLine(status({ latestVersion: "1.2.0", available: true }))).toBe("1.2.0 ↑");
    expect(updateLine(status({ latestVersion: "1.2.0", available: false }))).toBe("1.2.0");
    expect(updateLine(status({}))).toBeNull();
    expect(updateLine(null)).toBeNull();
  });

  it("says that a failed check failed instead of claiming there is no release", () => {
    const newer = status({ latestVersion: "1.2.0", available: true });
    expect(latestCard(null, "error sending request: connection refused")).toEqual({ key: "settings.checkFailed" });
    expect(latestCard(newer, "timed out")).toEqual({ key: "settings.checkFailed" });
    expect(latestCard(newer, null)).toEqual({ line: "1.2.0 ↑" });
    expect(latestCard(status({}), null)).toEqual({ key: "settings.noRelease" });
    expect(latestCard(null, null)).toEqual({ key: "settings.noRelease" });
  });

  it("links only web addresses", () => {
    expect(isWebLink("https://github.com/o/r/releases")).toBe(true);
    expect(isWebLink("http://example.test/r")).toBe(true);
    expect(isWebLink("javascript:alert(1)")).toBe(false);
    expect(isWebLink("file:///etc/passwd")).toBe(false);
  });
});

describe("folder lists", () => {
  it.each([
    ["/home/me/work", [], null],
    ["  /home/me/work/ ", ["/home/me/work"], "settings.folderDuplicate"],
    ["work", [], "settings.folderNotAbsolute"],
    ["~/work", [], "settings.folderNotAbsolute"],
    ["", [], "settings.folderNotAbsolute"],
    ["/", [], null],
  ] as const)("%j against %j", (text, list, problem) => {
    expect(folderProblem(text, list)).toBe(problem);
  });

  it("tidies trailing separators", () => {
    expect(tidyFolder("/a/b//")).toBe("/a/b");
    expect(tidyFolder("/")).toBe("/");
    expect(tidyFolder("///")).toBe("/");
  });
});
