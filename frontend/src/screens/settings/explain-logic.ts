import type { LlmRequestPreview, LlmStatus, LlmTestResult } from "../../lib/types";

/** The sentence saying where the key is kept (never the key itself), with its placeholder values. */
export function keyLine(status: LlmStatus): { key: string; vars?: Record<string, string> } {
  switch (status.keyLocation) {
    case "keyring":
      return { key: "explain.key.keyring" };
    case "file":
      return { key: "explain.key.file", vars: { name: status.keyFile } };
    case "environment":
      return { key: "explain.key.environment" };
    case "legacy_file":
      return { key: "explain.key.legacy_file" };
    default:
      return { key: "explain.key.none" };
  }
}

/** The preview's explanation, from what the last scan did. */
export function previewLine(preview: LlmRequestPreview): string {
  if (!preview.hasScan) return "explain.previewNoScan";
  if (preview.body === null) return "explain.previewNothing";
  return preview.sent ? "explain.previewSent" : "explain.previewNoKey";
}

/** The connection test's sentence and the error it carries, if any. */
export function testLine(result: LlmTestResult): { key: string; vars?: Record<string, string> } {
  if (!result.keyConfigured) return { key: "explain.testNoKey" };
  if (result.ok) return { key: "explain.testOk" };
  return { key: "explain.testFailed", vars: { error: result.error ?? "" } };
}

/** The exact request body, indented for reading; left as it is when it is not JSON. */
export function prettyBody(body: string): string {
  try {
    return JSON.stringify(JSON.parse(body), null, 2);
  } catch {
    return body;
  }
}
