import type { Texts } from "../lib/i18n";
import type { ScreenId } from "../lib/types";

export const SCREENS: readonly { id: ScreenId; key: string }[] = [
  { id: "overview", key: "screens.overview" },
  { id: "smart-clean", key: "screens.smartClean" },
  { id: "stats", key: "screens.stats" },
  { id: "history", key: "screens.history" },
  { id: "recovery", key: "screens.recovery" },
  { id: "permissions", key: "screens.permissions" },
  { id: "settings", key: "screens.settings" },
];

export function Sidebar(props: {
  tx: Texts;
  status: string;
  /** Whether explanations are rewritten by a language model (a key is set). */
  llmConfigured: boolean;
  screen: ScreenId;
  onNavigate: (screen: ScreenId) => void;
}) {
  const { tx } = props;
  return (
    <aside className="sidebar">
      <div className="brand">
        <span className="brand-chip">{tx.t(props.llmConfigured ? "brand.chip" : "brand.chipRules")}</span>
        <h1>Orvane</h1>
        <p className="status-line bidi" dir="auto" role="status" data-testid="status" tabIndex={0}>
          {props.status}
        </p>
      </div>
      <nav className="nav">
        {SCREENS.map((s) => (
          <button
            key={s.id}
            type="button"
            className={`nav-button${props.screen === s.id ? " is-active" : ""}`}
            data-testid={`nav-${s.id}`}
            aria-current={props.screen === s.id ? "page" : undefined}
            onClick={() => props.onNavigate(s.id)}
          >
            {tx.t(s.key)}
          </button>
        ))}
      </nav>
      <p className="sidebar-footer">{tx.t("brand.footer")}</p>
    </aside>
  );
}
