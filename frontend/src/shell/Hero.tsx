import type { Texts } from "../lib/i18n";
import type { ScanMode } from "../lib/types";

export function Hero(props: { tx: Texts; busy: boolean; onScan: (mode: ScanMode) => void }) {
  const { tx } = props;
  return (
    <section className="hero">
      <div className="hero-text">
        <span className="eyebrow">{tx.t("hero.eyebrow")}</span>
        <h2>{tx.t("hero.title")}</h2>
        <p>{tx.t("hero.copy")}</p>
      </div>
      <div className="hero-actions">
        <button
          type="button"
          className="button button--primary"
          data-testid="scan-focused"
          disabled={props.busy}
          onClick={() => props.onScan("focused")}
        >
          {tx.t("hero.scanFocused")}
        </button>
        <button
          type="button"
          className="button button--secondary"
          data-testid="scan-demo"
          disabled={props.busy}
          onClick={() => props.onScan("demo")}
        >
          {tx.t("hero.scanDemo")}
        </button>
      </div>
    </section>
  );
}
