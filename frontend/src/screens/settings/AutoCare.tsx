// Settings → Automatic care: the daily switch (installs or removes the
// timer at once), the policy's settings (saved with the form) and what the
// last and next passes are.
import { useEffect, useState } from "react";
import { errorText, invoke } from "../../lib/bridge";
import { formatBytes, formatDateTime } from "../../lib/format";
import type { Texts } from "../../lib/i18n";
import type { AppSettings, AutoCareStatus } from "../../lib/types";
import { NoteBox } from "../../shell/parts";
import { capFromField, capToField, ENABLE_COMMAND, needsManualEnable, nextLine, wholeFromField } from "./auto-logic";

export function AutoCare(props: {
  tx: Texts;
  pending: AppSettings;
  set: (patch: Partial<AppSettings>) => void;
  busy: boolean;
  exclusive: (action: () => Promise<void>) => Promise<void>;
  setStatus: (text: string) => void;
}) {
  const { tx, pending, set } = props;
  const [status, setAutoStatus] = useState<AutoCareStatus | null>(null);
  // What is being typed into the cap field, kept until it loses focus.
  const [capDraft, setCapDraft] = useState<string | null>(null);

  useEffect(() => {
    invoke("auto_care_status", {}).then(setAutoStatus, () => undefined);
  }, []);

  const enabled = status?.enabled ?? pending.autoCleanEnabled ?? false;
  const toggle = (next: boolean) =>
    props.exclusive(async () => {
      try {
        const answer = await invoke("set_auto_care", { enabled: next });
        setAutoStatus(answer);
        set({ autoCleanEnabled: answer.enabled });
        props.setStatus(tx.t(answer.enabled ? "status.autoOn" : "status.autoOff"));
      } catch (err) {
        props.setStatus(tx.t("status.autoFailed", { error: tx.msg(errorText(err)) }));
      }
    });

  const next = status ? nextLine(status) : null;
  const last = status?.lastRun ?? null;
  return (
    <section className="explain" data-testid="auto-care">
      <header className="explain-header">
        <h3>{tx.t("auto.title")}</h3>
        <span className="panel-aside">{tx.t("auto.subtitle")}</span>
      </header>
      <p className="explain-intro" data-testid="auto-explain">
        {tx.t("auto.explain")}
      </p>
      <div className="settings-form">
        <label className="check-field">
          <input
            type="checkbox"
            data-testid="auto-enabled"
            checked={enabled}
            disabled={props.busy}
            onChange={(e) => void toggle(e.target.checked)}
          />
          <span>{tx.t("auto.enable")}</span>
        </label>
        <label className="check-field">
          <input
            type="checkbox"
            data-testid="auto-purge-expired"
            checked={pending.autoPurgeExpired ?? true}
            onChange={(e) => set({ autoPurgeExpired: e.target.checked })}
          />
          <span>{tx.t("auto.purgeExpired")}</span>
        </label>
        <label className="field">
          <span>{tx.t("auto.olderThan")}</span>
          <input
            type="number"
            min={1}
            max={3650}
            data-testid="auto-older-than"
            value={String(pending.autoCleanOlderThanDays ?? 30)}
            onChange={(e) => set({ autoCleanOlderThanDays: wholeFromField(e.target.value, 30) })}
          />
        </label>
        <label className="field">
          <span>{tx.t("auto.cap")}</span>
          <input
            type="number"
            min={0}
            step="any"
            data-testid="auto-cap"
            value={capDraft ?? capToField(pending.quarantineCapBytes)}
            onChange={(e) => {
              setCapDraft(e.target.value);
              set({ quarantineCapBytes: capFromField(e.target.value) });
            }}
            onBlur={() => setCapDraft(null)}
          />
        </label>
        <label className="field">
          <span>{tx.t("auto.warnPercent")}</span>
          <input
            type="number"
            min={0}
            max={99}
            data-testid="auto-warn-percent"
            value={String(pending.lowSpaceWarnPercent ?? 10)}
            onChange={(e) => set({ lowSpaceWarnPercent: wholeFromField(e.target.value, 10) })}
          />
        </label>
      </div>
      {status && (
        <div className="explain-note" data-testid="auto-runs">
          <p className="bidi" dir="auto" data-testid="auto-last-run">
            {last
              ? tx.t("auto.lastRun", {
                  when: formatDateTime(last.at, tx.lang),
                  moved: String(last.moved),
                  freed: formatBytes(last.freedBytes),
                })
              : tx.t("auto.lastRunNever")}
          </p>
          {next && (
            <p className="bidi" dir="auto" data-testid="auto-next-run">
              {"when" in next ? tx.t(next.key, { when: formatDateTime(next.when, tx.lang) }) : tx.t(next.key)}
            </p>
          )}
        </div>
      )}
      {status && needsManualEnable(status) && (
        <NoteBox testId="auto-manual">
          <p className="bidi" dir="auto">
            {tx.t("auto.noManager", { command: ENABLE_COMMAND })}
          </p>
        </NoteBox>
      )}
    </section>
  );
}
