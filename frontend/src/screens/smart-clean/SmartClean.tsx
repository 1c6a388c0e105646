import { type ReactNode, useDeferredValue, useMemo } from "react";
import type { Texts } from "../../lib/i18n";
import type { Plan, ScanMode, ScanReport } from "../../lib/types";
import { guidedCount } from "../../shell/metrics";
import { Bytes, EmptyState, NoteBox, Panel, PathText, RiskPill } from "../../shell/parts";
import {
  AGE_FILTERS,
  type AgeFilter,
  daysSinceChange,
  filterByAge,
  filterFindings,
  findingsEmptyState,
  isChecked,
  isSelectable,
  planItemsByFinding,
  type Selection,
} from "./selection";

const EMPTY_TEXTS = {
  "no-scan": { title: "findings.noneTitle", body: "findings.noneBody" },
  clean: { title: "findings.cleanTitle", body: "findings.cleanBody" },
  "no-match": { title: "findings.noMatchTitle", body: "findings.noMatchBody" },
} as const;

export function SmartClean(props: {
  tx: Texts;
  report: ScanReport | null;
  plan: Plan | null;
  selection: Selection;
  modeLabel: ScanMode;
  filterText: string;
  ageFilter: AgeFilter;
  /** Why items of the last execution were not moved, by path. */
  skipReasons: Map<string, string>;
  busy: boolean;
  onFilterChange: (text: string) => void;
  onAgeFilterChange: (days: AgeFilter) => void;
  onToggle: (planItemId: string) => void;
  onExecute: () => void;
  /** The container engines' own section, shown below the findings. */
  containers?: ReactNode;
}) {
  const { tx, report, plan, selection } = props;
  const deferredFilter = useDeferredValue(props.filterText);
  // Ages are counted from when the report arrived, so a long look at it does not shift them.
  const now = useMemo(() => Date.now(), [report]);
  const findings = useMemo(
    () => filterByAge(filterFindings(report?.findings ?? [], deferredFilter), props.ageFilter, now),
    [report, deferredFilter, props.ageFilter, now],
  );
  const itemsByFinding = useMemo(() => planItemsByFinding(plan), [plan]);
  const empty = findingsEmptyState(report, findings.length);
  const warnings = report?.warnings ?? [];

  return (
    <div className="screen smart-columns" data-testid="screen-smart-clean">
      <Panel
        className="findings-panel"
        title={tx.t("smart.findings")}
        testId="findings"
        aside={
          <span className="findings-tools">
            <span className="mode-label" data-testid="mode-label">
              {tx.t("smart.mode")}: {tx.label(`modes.${props.modeLabel}`)}
            </span>
            <input
              type="search"
              className="filter-input"
              data-testid="filter"
              placeholder={tx.t("smart.filter")}
              value={props.filterText}
              onChange={(e) => props.onFilterChange(e.target.value)}
            />
            <select
              className="filter-input age-filter"
              data-testid="age-filter"
              aria-label={tx.t("smart.ageLabel")}
              value={props.ageFilter}
              onChange={(e) => props.onAgeFilterChange(Number(e.target.value) as AgeFilter)}
            >
              {AGE_FILTERS.map((days) => (
                <option key={days} value={days}>
                  {days === 0 ? tx.t("smart.ageAny") : tx.t("smart.ageOlder", { days })}
                </option>
              ))}
            </select>
          </span>
        }
      >
        <div className="panel-scroll" role="region" tabIndex={0} aria-label={tx.t("smart.findings")}>
          {empty ? (
            <EmptyState
              testId="findings-empty"
              kind={empty}
              title={tx.t(EMPTY_TEXTS[empty].title)}
              body={tx.t(EMPTY_TEXTS[empty].body, { count: report?.findings.length ?? 0 })}
            />
          ) : (
            <ul className="rows">
              {findings.map((finding) => {
                const item = itemsByFinding.get(finding.id);
                const age = daysSinceChange(finding, now);
                return (
                  <li className="row finding-row" key={finding.id} data-testid="finding">
                    <div className="finding-select">
                      {item && (
                        <input
                          type="checkbox"
                          aria-label={finding.name}
                          data-testid={`select-${item.id}`}
                          disabled={!isSelectable(item)}
                          checked={isChecked(selection, item)}
                          onChange={() => props.onToggle(item.id)}
                        />
                      )}
                    </div>
                    <div className="row-main">
                      <div className="finding-title">
                        <strong className="bidi" dir="auto">{finding.name}</strong>
                        <RiskPill risk={finding.risk} text={tx.label(`risk.${finding.risk}`)} />
                        {finding.status && (
                          <span className="status-pill" data-testid="finding-status">
                            {tx.t(`findings.status.${finding.status}`)}
                          </span>
                        )}
                      </div>
                      <PathText path={finding.path} />
                      {finding.status && finding.statusReason && (
                        <p className="finding-text status-reason bidi" dir="auto" data-testid="finding-status-reason">
                          {finding.statusReason}
                        </p>
                      )}
                      <p className="finding-text bidi" dir="auto">{tx.msg(finding.reason)}</p>
                      <p className="finding-text is-muted bidi" dir="auto">{tx.msg(finding.impact)}</p>
                      {finding.cleanCommand && (
                        <code className="finding-command" dir="ltr" data-testid="finding-command">
                          {finding.cleanCommand}
                        </code>
                      )}
                    </div>
                    <div className="row-meta finding-meta">
                      <strong>
                        <Bytes value={finding.expectedBytes} />
                      </strong>
                      <span>{tx.t(`findings.action.${finding.action}`)}</span>
                      {age !== null && (
                        <span className="finding-age" data-testid="finding-age">
                          {age === 0 ? tx.t("findings.changedToday") : tx.t("findings.changedDaysAgo", { days: age })}
                        </span>
                      )}
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
          {warnings.length > 0 && (
            <NoteBox testId="warnings">
              {warnings.map((w, i) => (
                <p className="bidi" dir="auto" key={i}>
                  {tx.msg(w)}
                </p>
              ))}
            </NoteBox>
          )}
          {props.containers}
        </div>
      </Panel>
      <Panel
        className="plan-panel"
        title={tx.t("smart.plan")}
        aside={plan?.items.length ?? 0}
        testId="plan"
      >
        <div className="tiles">
          <div className="tile tone-mint">
            <span>{tx.t("smart.quarantineReady")}</span>
            <strong>
              <Bytes value={plan?.totalRecoverableBytes ?? 0} />
            </strong>
          </div>
          <div className="tile tone-blue">
            <span>{tx.t("smart.guidedOnly")}</span>
            <strong>{guidedCount(report)}</strong>
          </div>
        </div>
        <div className="panel-scroll" role="region" tabIndex={0} aria-label={tx.t("smart.plan")} data-testid="plan-scroll">
          <ul className="rows compact">
            {(plan?.items ?? []).map((item) => (
              <li className="row plan-row" key={item.id} data-testid="plan-item">
                <strong className="bidi" dir="auto">{item.name}</strong>
                <span className="row-meta action-tag">{tx.t(`findings.action.${item.action}`)}</span>
                <p className="finding-text is-muted bidi plan-explanation" dir="auto" title={tx.msg(item.explanation)}>
                  {tx.msg(item.explanation)}
                </p>
                {props.skipReasons.has(item.path) && (
                  <p className="finding-text skip-reason bidi" dir="auto" data-testid="skip-reason">
                    {tx.t("smart.notMoved", { reason: props.skipReasons.get(item.path) ?? "" })}
                  </p>
                )}
              </li>
            ))}
          </ul>
          <NoteBox>
            <p>{tx.t("smart.note")}</p>
            <p data-testid="move-note">{tx.t("smart.moveNote")}</p>
          </NoteBox>
        </div>
        <button
          type="button"
          className="button button--primary plan-execute"
          data-testid="execute"
          disabled={props.busy || !plan}
          onClick={props.onExecute}
        >
          {tx.t("smart.execute")}
        </button>
      </Panel>
    </div>
  );
}
