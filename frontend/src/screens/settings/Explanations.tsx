// Settings → Explanations: the language-model provider, where its key is
// kept, a connection test and the exact request the last scan sent. The key
// typed here goes to the core once and is never read back.
import { useEffect, useState } from "react";
import { errorText, invoke } from "../../lib/bridge";
import type { Texts } from "../../lib/i18n";
import type { LlmRequestPreview, LlmStatus, LlmTestResult } from "../../lib/types";
import { NoteBox } from "../../shell/parts";
import { keyLine, prettyBody, previewLine, testLine } from "./explain-logic";

export function Explanations(props: {
  tx: Texts;
  busy: boolean;
  /** Runs an action with the page's busy flag set (one action at a time). */
  exclusive: (action: () => Promise<void>) => Promise<void>;
  setStatus: (text: string) => void;
}) {
  const { tx } = props;
  const [status, setLlmStatus] = useState<LlmStatus | null>(null);
  const [baseUrl, setBaseUrl] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [test, setTest] = useState<LlmTestResult | null>(null);
  const [preview, setPreview] = useState<LlmRequestPreview | null>(null);

  const showStatus = (next: LlmStatus) => {
    setLlmStatus(next);
    setBaseUrl(next.baseUrl);
  };

  useEffect(() => {
    invoke("llm_status", {}).then(showStatus, () => undefined);
  }, []);

  const failed = (err: unknown) => props.setStatus(tx.t("status.llmFailed", { error: tx.msg(errorText(err)) }));

  const save = () =>
    props.exclusive(async () => {
      try {
        const args = apiKey ? { baseUrl, apiKey } : { baseUrl };
        showStatus(await invoke("llm_save_config", args));
        setApiKey("");
        setTest(null);
        props.setStatus(tx.t("status.llmSaved"));
      } catch (err) {
        failed(err);
      }
    });

  const forget = () =>
    props.exclusive(async () => {
      try {
        showStatus(await invoke("llm_forget_key", {}));
        setTest(null);
        props.setStatus(tx.t("status.llmForgotten"));
      } catch (err) {
        failed(err);
      }
    });

  const runTest = () =>
    props.exclusive(async () => {
      try {
        setTest(await invoke("llm_test_connection", {}));
      } catch (err) {
        failed(err);
      }
    });

  const showPreview = () =>
    props.exclusive(async () => {
      try {
        setPreview(await invoke("llm_request_preview", {}));
      } catch (err) {
        failed(err);
      }
    });

  const line = status ? keyLine(status) : null;
  const tested = test ? testLine(test) : null;

  return (
    <section className="explain" data-testid="explanations">
      <header className="explain-header">
        <h3>{tx.t("explain.title")}</h3>
        <span className="panel-aside">{tx.t("explain.subtitle")}</span>
      </header>
      <div>
        <p className="explain-intro">{tx.t("explain.intro")}</p>
        <div className="settings-form">
          <label className="field">
            <span>{tx.t("explain.baseUrl")}</span>
            <input
              type="url"
              dir="ltr"
              spellCheck={false}
              data-testid="llm-base-url"
              value={baseUrl}
              onChange={(e) => setBaseUrl(e.target.value)}
            />
          </label>
          <label className="field">
            <span>{tx.t("explain.apiKey")}</span>
            <input
              type="password"
              dir="ltr"
              autoComplete="off"
              spellCheck={false}
              data-testid="llm-api-key"
              placeholder={tx.t("explain.keyPlaceholder")}
              value={apiKey}
              onChange={(e) => setApiKey(e.target.value)}
            />
          </label>
        </div>
        {status?.baseUrlFromEnvironment && <p className="explain-note">{tx.t("explain.urlFromEnv")}</p>}
        {line && (
          <p className="explain-note bidi" dir="auto" data-testid="llm-key-location" data-location={status?.keyLocation}>
            {tx.t(line.key, line.vars)}
          </p>
        )}
        <div className="settings-actions">
          <button
            type="button"
            className="button button--primary"
            data-testid="llm-save"
            disabled={props.busy || !baseUrl.trim()}
            onClick={save}
          >
            {tx.t("explain.save")}
          </button>
          <button
            type="button"
            className="button button--secondary"
            data-testid="llm-test"
            disabled={props.busy}
            onClick={runTest}
          >
            {tx.t("explain.test")}
          </button>
          <button
            type="button"
            className="button button--secondary"
            data-testid="llm-forget"
            disabled={props.busy || !status || status.keyLocation === "none" || status.keyLocation === "environment"}
            onClick={forget}
          >
            {tx.t("explain.forget")}
          </button>
          <button
            type="button"
            className="button button--secondary"
            data-testid="llm-preview"
            disabled={props.busy}
            onClick={showPreview}
          >
            {tx.t("explain.preview")}
          </button>
        </div>
        {tested && (
          <NoteBox testId="llm-test-result">
            <p className="bidi" dir="auto" data-ok={test?.ok ? "true" : "false"}>
              {tx.t(tested.key, tested.vars)}
            </p>
          </NoteBox>
        )}
        {preview && (
          <NoteBox testId="llm-preview-box">
            <p className="bidi" dir="auto" data-testid="llm-preview-message">
              {tx.t(previewLine(preview))}
            </p>
            {preview.payload && (
              <pre className="request-preview" dir="ltr" data-testid="llm-preview-payload">
                {preview.payload}
              </pre>
            )}
            {preview.body && (
              <details>
                <summary>{tx.t("explain.exactBody")}</summary>
                <pre className="request-preview" dir="ltr" data-testid="llm-preview-body" data-body={preview.body}>
                  {prettyBody(preview.body)}
                </pre>
              </details>
            )}
          </NoteBox>
        )}
      </div>
    </section>
  );
}
