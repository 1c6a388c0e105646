// Smart Clean → where the space goes: the scanned places as a treemap, the
// findings coloured by kind. Choosing a block shows only the findings at, in
// or around that folder; a table of the largest folders says the same in text.
import { type KeyboardEvent, useMemo } from "react";
import { formatBytes } from "../../lib/format";
import type { Texts } from "../../lib/i18n";
import type { ScanReport } from "../../lib/types";
import { Bytes, PathText } from "../../shell/parts";
import { KINDS } from "./review";
import { type MapNode, buildSpaceMap, largestFolders, layoutSpaceMap } from "./space-map";

// The layout box: wide and low, as the map sits above the findings.
const WIDTH = 1000;
const HEIGHT = 260;

const lastPart = (path: string) => {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  return trimmed.slice(trimmed.lastIndexOf("/") + 1) || trimmed;
};

export function SpaceMap(props: {
  tx: Texts;
  report: ScanReport;
  folder: string | null;
  onPick: (folder: string | null) => void;
}) {
  const { tx, report } = props;
  const roots = useMemo(() => buildSpaceMap(report.folderSizes, report.findings), [report]);
  const blocks = useMemo(() => layoutSpaceMap(roots, WIDTH, HEIGHT), [roots]);
  const largest = useMemo(() => largestFolders(roots, 12), [roots]);
  if (blocks.length === 0) return null;

  const describe = (n: MapNode) => {
    const size = formatBytes(n.bytes);
    return n.kind
      ? tx.t("map.blockKind", { name: n.path, size, kind: tx.t(`review.kind.${n.kind}`) })
      : tx.t("map.block", { name: n.path, size });
  };
  const onKey = (e: KeyboardEvent, path: string) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      props.onPick(path);
    }
  };
  const shownKinds = KINDS.filter((k) => blocks.some((b) => b.node.kind === k));

  return (
    <section className="space-map" data-testid="space-map" aria-labelledby="space-map-title">
      <header className="space-map-head">
        <h3 id="space-map-title">{tx.t("map.title")}</h3>
        <ul className="space-legend" aria-label={tx.t("map.legend")}>
          {shownKinds.map((k) => (
            <li key={k}>
              <span className={`legend-swatch kind-${k}`} aria-hidden="true" />
              {tx.t(`review.kind.${k}`)}
            </li>
          ))}
          <li>
            <span className="legend-swatch kind-none" aria-hidden="true" />
            {tx.t("map.notFinding")}
          </li>
        </ul>
      </header>
      {props.folder && (
        <p className="space-filter" data-testid="map-filter">
          <span>{tx.t("map.showing")}</span> <PathText path={props.folder} />{" "}
          <button type="button" className="button button--ghost button--small" data-testid="map-clear" onClick={() => props.onPick(null)}>
            {tx.t("map.clear")}
          </button>
        </p>
      )}
      <div className="space-area" role="group" aria-label={tx.t("map.title")} data-testid="space-area">
        {blocks.map((b, i) => {
          const n = b.node;
          const style = { insetInlineStart: `${b.x}%`, top: `${(b.y / 100) * HEIGHT}px`, width: `${b.w}%`, height: `${(b.h / 100) * HEIGHT}px` };
          const tone = `kind-${n.kind ?? "none"}`;
          if (n.other)
            return <div key={i} className={`space-block space-block--leaf space-block--other ${tone}`} style={style} aria-hidden="true" />;
          const chosen = props.folder === n.path;
          return (
            <div
              key={i}
              role="button"
              tabIndex={0}
              className={`space-block ${b.leaf ? "space-block--leaf" : "space-block--folder"} ${tone}${chosen ? " is-chosen" : ""}`}
              style={style}
              aria-label={describe(n)}
              aria-pressed={chosen}
              title={`${n.path} · ${formatBytes(n.bytes)}`}
              data-testid="space-block"
              data-path={n.path}
              onClick={() => props.onPick(n.path)}
              onKeyDown={(e) => onKey(e, n.path)}
            >
              <span className="space-label bidi" dir="auto" aria-hidden="true">
                {b.depth === 1 ? lastPart(n.name) : n.name}
              </span>
            </div>
          );
        })}
      </div>
      <details className="space-table">
        <summary>{tx.t("map.tableTitle")}</summary>
        <table data-testid="space-table">
          <thead>
            <tr>
              <th scope="col">{tx.t("map.folder")}</th>
              <th scope="col">{tx.t("map.kind")}</th>
              <th scope="col">{tx.t("map.size")}</th>
            </tr>
          </thead>
          <tbody>
            {largest.map((n) => (
              <tr key={n.path}>
                <td>
                  <button type="button" className="link-button" onClick={() => props.onPick(n.path)}>
                    <PathText path={n.path} />
                  </button>
                </td>
                <td>{n.kind ? tx.t(`review.kind.${n.kind}`) : tx.t("map.notFinding")}</td>
                <td>
                  <Bytes value={n.bytes} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </details>
    </section>
  );
}
