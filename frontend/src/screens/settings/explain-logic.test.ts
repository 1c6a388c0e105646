import { describe, expect, it } from "vitest";
import type { LlmStatus } from "../../lib/types";
import { keyLine, prettyBody, previewLine, testLine } from "./explain-logic";

const status = (keyLocation: LlmStatus["keyLocation"]): LlmStatus => ({
  configured: keyLocation !== "none",
  baseUrl: "https://llm.example/v1",
  baseUrlFromEnvironment: false,
  keyLocation,
  keyFile: "/home/ann/.config/orvane/api-key",
  pathMode: "home_relative",
});

describe("explanations section", () => {
  it.each([
    ["none", "explain.key.none", undefined],
    ["keyring", "explain.key.keyring", undefined],
    ["file", "explain.key.file", { name: "/home/ann/.config/orvane/api-key" }],
    ["environment", "explain.key.environment", undefined],
    ["legacy_file", "explain.key.legacy_file", undefined],
  ] as const)("says where a key in %s is kept", (location, key, vars) => {
    expect(keyLine(status(location))).toEqual(vars ? { key, vars } : { key });
  });

  it("explains the preview from what the last scan did", () => {
    const base = { payload: null, message: "" };
    expect(previewLine({ ...base, hasScan: false, sent: false, body: null })).toBe("explain.previewNoScan");
    expect(previewLine({ ...base, hasScan: true, sent: false, body: null })).toBe("explain.previewNothing");
    expect(previewLine({ ...base, hasScan: true, sent: false, body: "{}" })).toBe("explain.previewNoKey");
    expect(previewLine({ ...base, hasScan: true, sent: true, body: "{}" })).toBe("explain.previewSent");
  });

  it("reports a test without a key, a success and a failure with its error", () => {
    expect(testLine({ ok: false, keyConfigured: false, error: null, message: "" })).toEqual({ key: "explain.testNoKey" });
    expect(testLine({ ok: true, keyConfigured: true, error: null, message: "" })).toEqual({ key: "explain.testOk" });
    expect(testLine({ ok: false, keyConfigured: true, error: "LLM provider returned 401 Unauthorized", message: "" })).toEqual({
      key: "explain.testFailed",
      vars: { error: "LLM provider returned 401 Unauthorized" },
    });
  });

  it("indents a JSON body and leaves anything else as it is", () => {
    expect(prettyBody('{"a":[1]}')).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(prettyBody("not json")).toBe("not json");
  });
});
