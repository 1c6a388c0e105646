import { describe, expect, it } from "vitest";
import { formatBytes, formatCount, formatDateTime, formatDay, splitPath, timeAgo } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [null, "0 B"],
    [undefined, "0 B"],
    [5, "5 B"],
    [1023, "1023 B"],
    [1024, "1.0 KiB"],
    [1536, "1.5 KiB"],
    [10188, "9.9 KiB"],
    [10189, "10 KiB"],
    [10240, "10 KiB"],
    [15728640, "15 MiB"],
    [11010048, "11 MiB"],
    [3.5 * 1024 ** 3, "3.5 GiB"],
    [2048 * 1024 ** 4, "2.0 PiB"],
  ])("%s -> %s", (value, expected) => {
    // A no-break space keeps the number with its unit.
    expect(formatBytes(value)).toBe(expected.replace(" ", "\u00a0"));
  });
});

describe("dates", () => {
  it("shows unreadable date-times and days unchanged", () => {
    for (const text of ["not a date", "", "2025-13-45T99:00:00Z"]) {
      expect(formatDateTime(text, "en")).toBe(text);
    }
    for (const text of ["2025-02-30", "2025-3-4", "yesterday", "2025-03-04T00:00:00Z"]) {
      expect(formatDay(text, "en")).toBe(text);
    }
  });

  it("formats readable values in the interface language", () => {
    expect(formatDay("2025-03-04", "en")).toBe("Mar 4");
    expect(formatDay("2025-03-04", "ja")).toBe(new Intl.DateTimeFormat("ja", { month: "short", day: "numeric" }).format(new Date(2025, 2, 4)));
    const instant = "2025-03-13T16:40:00Z";
    expect(formatDateTime(instant, "en")).toBe(
      new Intl.DateTimeFormat("en", { dateStyle: "medium", timeStyle: "short" }).format(new Date(instant)),
    );
    expect(formatDateTime(instant, "en")).toMatch(/2025/);
  });
});

describe("splitPath", () => {
  it.each([
    ["/home/dana/Downloads/installer-v2.dmg", "/home/dana/Downloads/", "installer-v2.dmg"],
    ["/home/dana/projects/app/node_modules/", "/home/dana/projects/app/", "node_modules/"],
    ["C:\\Users\\dana\\AppData\\Local\\Temp", "C:\\Users\\dana\\AppData\\Local\\", "Temp"],
    ["name-only", "", "name-only"],
    ["/", "", "/"],
    ["", "", ""],
  ])("%s", (path, head, tail) => {
    expect(splitPath(path)).toEqual([head, tail]);
    expect(splitPath(path).join("")).toBe(path);
  });
});

describe("digits", () => {
  it("Arabic dates, days and counts use Latin digits, as the sizes do", () => {
    const latinOnly = /^[^\u0660-\u0669\u06F0-\u06F9]*$/;
    expect(formatDateTime("2025-03-13T16:40:00Z", "ar")).toMatch(latinOnly);
    expect(formatDateTime("2025-03-13T16:40:00Z", "ar")).toMatch(/13/);
    expect(formatDay("2025-03-04", "ar")).toMatch(/^[^\u0660-\u0669]*4[^\u0660-\u0669]*$/);
    expect(formatCount(1234567, "ar")).toMatch(/^1.234.567$/);
    expect(formatCount(1234567, "hi")).toBe("12,34,567");
    expect(formatCount(1234567, "en")).toBe("1,234,567");
  });
});

describe("timeAgo", () => {
  const now = Date.parse("2026-12-15T12:00:00Z");
  it.each([
    ["2026-12-15T11:59:30Z", null], // under a minute: the caller says "just now"
    ["2026-12-15T12:05:00Z", null], // a clock set back
    ["not a time", null],
    ["2026-12-15T11:59:00Z", "1 minute ago"],
    ["2026-12-15T11:15:00Z", "45 minutes ago"],
    ["2026-12-15T10:00:00Z", "2 hours ago"],
    ["2026-12-14T00:00:00Z", "36 hours ago"],
    ["2026-12-12T12:00:00Z", "3 days ago"],
  ])("%s → %s", (text, expected) => {
    expect(timeAgo(text, "en", now)).toBe(expected);
  });

  it("counts in the interface language", () => {
    expect(timeAgo("2026-12-15T10:00:00Z", "ar", now)).toBe("قبل ساعتين");
    expect(timeAgo("2026-12-15T10:00:00Z", "ja", now)).toBe("2 時間前");
    // Latin digits with Arabic text, as everywhere else on the page.
    expect(timeAgo("2026-12-15T07:00:00Z", "ar", now)).toMatch(/^[^\u0660-\u0669]*5[^\u0660-\u0669]*$/);
  });
});
