import type { Texts } from "../../lib/i18n";
import type { PermissionsState } from "../../lib/types";
import { NoteBox, Panel } from "../../shell/parts";

export function Permissions(props: { tx: Texts; permissions: PermissionsState | null }) {
  const { tx, permissions: p } = props;
  const cards = [
    { key: "permissions.standard", ok: Boolean(p?.standardGranted), yes: "permissions.granted" },
    { key: "permissions.elevated", ok: Boolean(p?.elevatedAvailable), yes: "permissions.available" },
    { key: "permissions.admin", ok: Boolean(p?.adminAvailable), yes: "permissions.available" },
  ];
  return (
    <div className="screen" data-testid="screen-permissions">
      <Panel title={tx.t("permissions.title")} aside={tx.t("permissions.subtitle")}>
        <div className="card-grid three">
          {cards.map((c) => (
            <article className={`info-card ${c.ok ? "is-ok" : "is-off"}`} key={c.key}>
              <span className="metric-label">{tx.t(c.key)}</span>
              <strong>{tx.t(c.ok ? c.yes : "permissions.unavailable")}</strong>
            </article>
          ))}
        </div>
        <div className="panel-scroll" role="region" tabIndex={0} aria-label={tx.t("permissions.title")}>
          <NoteBox testId="permission-notes">
            {(p?.notes ?? []).map((note, i) => (
              <p className="bidi" dir="auto" key={i}>
                {tx.msg(note)}
              </p>
            ))}
          </NoteBox>
        </div>
      </Panel>
    </div>
  );
}
