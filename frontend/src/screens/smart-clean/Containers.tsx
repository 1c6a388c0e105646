// Smart Clean → "Manage with their own tools": what Docker and Podman could
// give back, asked of the engines themselves, with a Remove action that goes
// through the engine after a confirmation (nothing goes to quarantine).
import { useEffect, useState } from "react";
import { errorText, invoke } from "../../lib/bridge";
import type { Exclusive } from "../../lib/busy";
import { formatBytes } from "../../lib/format";
import type { Texts } from "../../lib/i18n";
import type { ContainerReport } from "../../lib/types";
import { ConfirmDialog } from "../../shell/ConfirmDialog";
import { Bytes, NoteBox } from "../../shell/parts";
import { findingKey, initialSelection, removalOutcome, selectedObjects } from "./containers-logic";

function day(text: string | null, lang: string): string | null {
  if (!text) return null;
  const instant = new Date(text);
  if (Number.isNaN(instant.getTime())) return null;
  return new Intl.DateTimeFormat(lang, { dateStyle: "medium" }).format(instant);
}

export function Containers(props: {
  tx: Texts;
  busy: boolean;
  exclusive: Exclusive;
  setStatus: (text: string) => void;
  /** Changes after each scan: the engines are asked again. */
  refreshKey: string;
  /** After a removal (the History has a new run). */
  onRemoved: () => void;
}) {
  const { tx } = props;
  const [report, setReport] = useState<ContainerReport | null>(null);
  const [error, setError] = useState("");
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [asking, setAsking] = useState(false);

  const show = (next: ContainerReport) => {
    setReport(next);
    setSelection(initialSelection(next));
    setError("");
  };

  useEffect(() => {
    let live = true;
    invoke("container_report", {}).then(
      (next) => live && show(next),
      (err) => live && setError(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, [props.refreshKey]);

  const chosen = selectedObjects(report, selection);
  const toggle = (key: string) =>
    setSelection((s) => {
      const next = new Set(s);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  const remove = () =>
    props.exclusive(async (finish) => {
      props.setStatus(tx.t("containers.removing"));
      try {
        const result = await invoke("remove_container_objects", { ids: chosen.ids, confirmed: true });
        const fresh = await invoke("container_report", {});
        const outcome = removalOutcome(result);
        finish(() => {
          show(fresh);
          const parts = [
            outcome.before !== null && outcome.after !== null
              ? tx.t("containers.done", {
                  count: outcome.removed,
                  before: formatBytes(outcome.before),
                  after: formatBytes(outcome.after),
                })
              : tx.t("containers.doneNoSpace", { count: outcome.removed }),
          ];
          if (outcome.notRemoved > 0)
            parts.push(tx.t("containers.notRemoved", { count: outcome.notRemoved, reason: outcome.firstError }));
          props.setStatus(parts.join(" "));
          props.onRemoved();
        });
      } catch (err) {
        finish(() => props.setStatus(tx.t("containers.failed", { error: tx.msg(errorText(err)) })), true);
      }
    });

  const engines = report?.engines ?? [];
  return (
    <section className="containers" data-testid="containers" aria-labelledby="containers-title">
      <h4 id="containers-title">{tx.t("containers.enginesTitle")}</h4>
      {!report && !error && <p className="finding-text is-muted">{tx.t("containers.loading")}</p>}
      {error && (
        <p className="finding-text bidi" dir="auto" data-testid="containers-error">
          {tx.msg(error)}
        </p>
      )}
      {(report?.problems ?? []).map((line, i) => (
        <p className="finding-text is-muted bidi" dir="auto" key={i} data-testid="containers-problem">
          {line}
        </p>
      ))}
      {engines.map((engine) => (
        <div className="container-engine" key={engine.socket} data-testid="container-engine">
          <p className="finding-text bidi" dir="auto">
            <strong>{engine.engine === "podman" ? "Podman" : "Docker"}</strong> {engine.version} ·{" "}
            <span className="is-muted">{engine.dataRoot || engine.socket}</span>
          </p>
          <ul className="rows compact">
            {engine.findings
              .filter((f) => f.objects.length > 0)
              .map((f) => {
                const key = findingKey(engine.socket, f.kind);
                return (
                  <li className="row finding-row" key={key} data-testid="container-finding">
                    <div className="finding-select">
                      <input
                        type="checkbox"
                        aria-label={tx.t(`containers.kind.${f.kind}`)}
                        data-testid={`container-select-${f.kind}`}
                        checked={selection.has(key)}
                        onChange={() => toggle(key)}
                      />
                    </div>
                    <div className="row-main">
                      <strong>{tx.t(`containers.kind.${f.kind}`)}</strong>
                      {f.kind === "named_volumes" && (
                        <p className="finding-text is-muted">{tx.t("containers.namedNote")}</p>
                      )}
                      <details>
                        <summary className="finding-text">{tx.t("containers.objects", { count: f.objects.length })}</summary>
                        <ul className="container-objects">
                          {f.objects.map((o) => {
                            const used = day(o.lastUsedAt, tx.lang);
                            const made = day(o.createdAt, tx.lang);
                            return (
                              <li key={o.id} className="finding-text bidi" dir="auto">
                                <span title={o.id}>{o.name}</span> · <Bytes value={o.bytes} />
                                {used
                                  ? ` · ${tx.t("containers.lastUsed", { date: used })}`
                                  : made
                                    ? ` · ${tx.t("containers.created", { date: made })}`
                                    : ""}
                              </li>
                            );
                          })}
                        </ul>
                      </details>
                    </div>
                    <div className="row-meta finding-meta">
                      <strong>
                        <Bytes value={f.bytes} />
                      </strong>
                    </div>
                  </li>
                );
              })}
          </ul>
        </div>
      ))}
      {engines.length > 0 && (
        <>
          <NoteBox>
            <p>{tx.t("containers.note")}</p>
          </NoteBox>
          <button
            type="button"
            className="button button--danger"
            data-testid="containers-remove"
            disabled={props.busy || chosen.ids.length === 0}
            onClick={() => setAsking(true)}
          >
            {tx.t("containers.remove")}
          </button>
        </>
      )}
      {asking && (
        <ConfirmDialog
          title={tx.t("containers.confirmTitle")}
          body={tx.t("containers.confirmBody", { count: chosen.ids.length, size: formatBytes(chosen.bytes) })}
          confirm={tx.t("containers.remove")}
          cancel={tx.t("purge.cancel")}
          danger
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false);
            void remove();
          }}
          testId="containers-dialog"
        />
      )}
    </section>
  );
}
