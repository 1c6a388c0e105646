import { useState } from "react";
import { normalizeLanguage, type Texts } from "../../lib/i18n";
import { LANGUAGES } from "../../lib/texts";
import { LLM_PATH_MODES, type AppSettings, type LlmPathMode, type UpdateStatus } from "../../lib/types";
import { NoteBox, Panel } from "../../shell/parts";
import { AutoCare } from "./AutoCare";
import { Explanations } from "./Explanations";
import { FolderList } from "./FolderList";
import { bytesFromMibField, isWebLink, latestCard, mibOf, retentionFromField } from "./settings-logic";

export const APP_VERSION = "1.0.1";

export function Settings(props: {
  tx: Texts;
  pending: AppSettings | null;
  update: UpdateStatus | null;
  /** The error of the last update check when it failed, else null. */
  updateError: string | null;
  busy: boolean;
  onChange: (next: AppSettings) => void;
  onSave: () => void;
  onCheckUpdates: () => void;
  exclusive: (action: () => Promise<void>) => Promise<void>;
  setStatus: (text: string) => void;
}) {
  const { tx, pending, update } = props;
  // What the user is typing into the retention field, shown until the field loses focus.
  const [retentionDraft, setRetentionDraft] = useState<string | null>(null);
  if (!pending) return <div className="screen" data-testid="screen-settings" />;

  const set = (patch: Partial<AppSettings>) => props.onChange({ ...pending, ...patch });
  const card = latestCard(update, props.updateError);
  const showNotes = props.updateError === null && Boolean(update && (update.notes.length > 0 || update.releaseUrl));

  return (
    <div className="screen" data-testid="screen-settings">
      <Panel title={tx.t("settings.title")} aside={tx.t("settings.subtitle")}>
        <div className="panel-scroll" role="region" tabIndex={0} aria-label={tx.t("settings.title")}>
          <div className="settings-form">
            <label className="check-field">
              <input
                type="checkbox"
                data-testid="setting-safe-mode"
                checked={pending.safeModeOnly}
                onChange={(e) => set({ safeModeOnly: e.target.checked })}
              />
              <span>{tx.t("settings.safeMode")}</span>
            </label>
            <label className="check-field">
              <input
                type="checkbox"
                data-testid="setting-hidden-roots"
                checked={pending.includeHiddenRoots}
                onChange={(e) => set({ includeHiddenRoots: e.target.checked })}
              />
              <span>{tx.t("settings.hiddenRoots")}</span>
            </label>
            <label className="check-field">
              <input
                type="checkbox"
                data-testid="setting-demo-mode"
                checked={pending.preferDemoData}
                onChange={(e) => set({ preferDemoData: e.target.checked })}
              />
              <span>{tx.t("settings.demoMode")}</span>
            </label>
            <label className="field">
              <span>{tx.t("settings.language")}</span>
              <select
                data-testid="setting-language"
                value={normalizeLanguage(pending.language)}
                onChange={(e) => set({ language: e.target.value, followSystemLanguage: false })}
              >
                {LANGUAGES.map((l) => (
                  <option key={l.code} value={l.code}>
                    {l.label}
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              <span>{tx.t("settings.retention")}</span>
              <input
                type="number"
                min={1}
                max={90}
                data-testid="setting-retention"
                value={retentionDraft ?? String(pending.quarantineRetentionDays)}
                onChange={(e) => {
                  setRetentionDraft(e.target.value);
                  set({ quarantineRetentionDays: retentionFromField(e.target.value) });
                }}
                onBlur={() => setRetentionDraft(null)}
              />
            </label>
            <label className="field">
              <span>{tx.t("settings.folderMinimum")}</span>
              <input
                type="number"
                min={1}
                data-testid="setting-folder-minimum"
                value={mibOf(pending.folderMinimumBytes ?? 268435456)}
                onChange={(e) => set({ folderMinimumBytes: bytesFromMibField(e.target.value, 268435456) })}
              />
            </label>
            <label className="field">
              <span>{tx.t("settings.fileMinimum")}</span>
              <input
                type="number"
                min={1}
                data-testid="setting-file-minimum"
                value={mibOf(pending.fileMinimumBytes ?? 536870912)}
                onChange={(e) => set({ fileMinimumBytes: bytesFromMibField(e.target.value, 536870912) })}
              />
            </label>
            <label className="field">
              <span>{tx.t("settings.activeProjectDays")}</span>
              <input
                type="number"
                min={0}
                data-testid="setting-active-days"
                value={String(pending.activeProjectDays ?? 14)}
                onChange={(e) => set({ activeProjectDays: e.target.value === "" ? 14 : Number(e.target.value) })}
              />
            </label>
            <label className="field">
              <span>{tx.t("settings.pathMode")}</span>
              <select
                data-testid="setting-path-mode"
                value={pending.llmPathMode ?? "home_relative"}
                onChange={(e) => set({ llmPathMode: e.target.value as LlmPathMode })}
              >
                {LLM_PATH_MODES.map((mode) => (
                  <option key={mode} value={mode}>
                    {tx.t(`explain.path.${mode}`)}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <FolderList
            tx={tx}
            title={tx.t("settings.extraRoots")}
            testId="extra-roots"
            folders={pending.extraRoots ?? []}
            onChange={(extraRoots) => set({ extraRoots })}
          />
          <FolderList
            tx={tx}
            title={tx.t("settings.excludedPaths")}
            testId="excluded-paths"
            folders={pending.excludedPaths ?? []}
            onChange={(excludedPaths) => set({ excludedPaths })}
          />
          <p className="is-muted folder-hint">{tx.t("settings.foldersHint")}</p>
          <div className="settings-actions">
            <button
              type="button"
              className="button button--primary"
              data-testid="save-settings"
              disabled={props.busy}
              onClick={props.onSave}
            >
              {tx.t("settings.save")}
            </button>
            <button
              type="button"
              className="button button--secondary"
              data-testid="check-updates"
              disabled={props.busy}
              onClick={props.onCheckUpdates}
            >
              {tx.t("settings.checkUpdates")}
            </button>
          </div>
          <div className="card-grid two">
            <article className="info-card">
              <span className="metric-label">{tx.t("settings.version")}</span>
              <strong data-testid="current-version">
                <bdi dir="ltr">{update?.currentVersion ?? APP_VERSION}</bdi>
              </strong>
            </article>
            <article className="info-card">
              <span className="metric-label">{tx.t("settings.checkUpdates")}</span>
              <strong data-testid="latest-version">
                {"line" in card ? <bdi dir="ltr">{card.line}</bdi> : tx.t(card.key)}
              </strong>
            </article>
          </div>
          {props.updateError !== null && (
            <NoteBox testId="update-error">
              <p className="bidi" dir="auto">
                {tx.t("settings.checkFailedNote", { error: tx.msg(props.updateError) })}
              </p>
            </NoteBox>
          )}
          {showNotes && update && (
            <NoteBox testId="update-notes">
              {update.notes.map((note, i) => (
                <p className="bidi" dir="auto" key={i}>
                  {tx.msg(note)}
                </p>
              ))}
              {update.releaseUrl && (
                <p>
                  {isWebLink(update.releaseUrl) ? (
                    <a
                      href={update.releaseUrl}
                      target="_blank"
                      rel="noreferrer noopener"
                      dir="ltr"
                      data-testid="release-link"
                    >
                      {update.releaseUrl}
                    </a>
                  ) : (
                    <span dir="ltr">{update.releaseUrl}</span>
                  )}
                </p>
              )}
            </NoteBox>
          )}
          <AutoCare
            tx={tx}
            pending={pending}
            set={set}
            busy={props.busy}
            exclusive={props.exclusive}
            setStatus={props.setStatus}
          />
          <Explanations tx={tx} busy={props.busy} exclusive={props.exclusive} setStatus={props.setStatus} />
        </div>
      </Panel>
    </div>
  );
}
