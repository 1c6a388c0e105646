import { describe, expect, it } from "vitest";
import { errorText, httpInvoke, startScreen, tokenFromHash, typedInvoke } from "./bridge";
import { tr, translateBackend } from "./i18n";
import { SERVER_GONE } from "./texts";

function fakeFetch(status: number, body: string | Error) {
  const calls: { url: string; init: RequestInit }[] = [];
  const fetchFn = (async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    if (body instanceof Error) throw body;
    return new Response(body, { status });
  }) as unknown as typeof fetch;
  return { calls, fetchFn };
}

describe("browser transport", () => {
  it("posts the arguments with the token header and resolves with the JSON body", async () => {
    const { calls, fetchFn } = fakeFetch(200, '{"report":1}');
    await expect(httpInvoke("tok-1", fetchFn)("run_scan", { mode: "demo" })).resolves.toEqual({ report: 1 });
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toBe("/invoke/run_scan");
    expect(calls[0].init.method).toBe("POST");
    expect(calls[0].init.headers).toEqual({ "Content-Type": "application/json", "X-Orvane-Token": "tok-1" });
    expect(calls[0].init.body).toBe('{"mode":"demo"}');
  });

  it.each([
    ["a JSON string body", 500, '"Recovery item not found."', "Recovery item not found."],
    ["a JSON object body", 403, '{"error":"forbidden"}', '{"error":"forbidden"}'],
    ["a plain text body", 404, "not found", "not found"],
  ])("rejects with %s", async (_name, status, body, expected) => {
    const { fetchFn } = fakeFetch(status, body);
    await expect(httpInvoke("t", fetchFn)("usage_stats", {})).rejects.toBe(expected);
  });

  it("rejects with the page's own sentence when the server cannot be reached", async () => {
    const { fetchFn } = fakeFetch(0, new TypeError("Failed to fetch"));
    await expect(httpInvoke("t", fetchFn)("usage_stats", {})).rejects.toBe(SERVER_GONE);
    // Shown translated, with a hint how to start Orvane again.
    expect(translateBackend("en", SERVER_GONE)).toContain("orvane serve");
    expect(tr("ja", "status.scanFailed", { error: translateBackend("ja", SERVER_GONE) })).toBe(
      "スキャンに失敗しました: Orvane は実行されていません。「orvane serve」で起動し直し、表示されたアドレスを開いてください。",
    );
  });

  it("reads the token from the fragment only", () => {
    expect(tokenFromHash("#token=abc123")).toBe("abc123");
    expect(tokenFromHash("#other=1&token=x%2By")).toBe("x+y");
    expect(tokenFromHash("")).toBe("");
  });
});

describe("error path", () => {
  it("turns every rejection into text", async () => {
    const invoke = typedInvoke(async () => {
      throw new Error("bridge gone");
    });
    await expect(invoke("usage_stats", {})).rejects.toBe("bridge gone");
    expect(errorText("plain")).toBe("plain");
    expect(errorText({ message: "obj" })).toBe("obj");
    expect(errorText(42)).toBe("42");
  });
});

describe("startScreen", () => {
  it.each([
    ["", undefined, "overview"],
    ["#token=abc&screen=smart-clean", undefined, "smart-clean"],
    ["#token=abc", "smart-clean", "smart-clean"],
    ["#screen=settings", "smart-clean", "settings"],
    ["#screen=nowhere", "also-nowhere", "overview"],
    ["#token=abc", 42, "overview"],
  ])("%j with %j opens %s", (hash, asked, screen) => {
    expect(startScreen(hash, asked)).toBe(screen);
  });
});
