import { type ReactNode, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { formatBytes } from "../../lib/format";
import type { Texts } from "../../lib/i18n";
import type { Finding, PlanItem, ScanMode } from "../../lib/types";
import { ConfirmDialog } from "../../shell/ConfirmDialog";
import { guidedCount } from "../../shell/metrics";
import { Bytes, EmptyState, NoteBox, Panel, PathText, RiskPill } from "../../shell/parts";
import {
  type Kind,
  groupFindings,
  inFolder,
  moveChoice,
  selectableItems,
  tickState,
} from "./review";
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
import type { ReviewAction, ReviewState } from "./review-state";
import { SpaceMap } from "./SpaceMap";

// A size inside a sentence keeps its own left-to-right order in right-to-left text.
const isolated = (bytes: number) => `\u2066${formatBytes(bytes)}\u2069`;

const EMPTY_TEXTS = {
  "no-scan": { title: "findings.noneTitle", body: "findings.noneBody" },
  clean: { title: "findings.cleanTitle", body: "findings.cleanBody" },
  "no-match": { title: "findings.noMatchTitle", body: "findings.noMatchBody" },
} as const;

/** One finding: its box, what it is and why, its size, age and action. */
function FindingRow(props: {
  tx: Texts;
  finding: Finding;
  item: PlanItem | undefined;
  selection: Selection;
  now: number;
  onToggle: (planItemId: string) => void;
}) {
  const { tx, finding, item } = props;
  const age = daysSinceChange(finding, props.now);
  return (
    <li className="row finding-row" data-testid="finding" data-finding-path={finding.path}>
      <div className="finding-select">
        {item && (
          <input
            type="checkbox"
            aria-label={finding.name}
            data-testid={`select-${item.id}`}
            disabled={!isSelectable(item)}
            checked={isChecked(props.selection, item)}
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
        {finding.cleanCommand ? (
          <code className="finding-command" dir="ltr" data-testid="finding-command">
            {finding.cleanCommand}
          </code>
        ) : (
          finding.action !== "quarantine" &&
          finding.accessHint && (
            <p className="finding-text bidi" dir="auto" data-testid="finding-clean-with">
              {tx.t("review.cleanWith", { how: tx.msg(finding.accessHint) })}
            </p>
          )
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
}

/** A check box for many items: ticked, unticked or mixed. */
function GroupTick(props: {
  label: string;
  items: PlanItem[];
  selection: Selection;
  testId: string;
  onSet: (items: PlanItem[], value: boolean) => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const state = tickState(props.items, props.selection);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = state === "some";
  }, [state]);
  if (props.items.length === 0) return <span className="group-tick" />;
  return (
    <input
      ref={ref}
      type="checkbox"
      className="group-tick"
      aria-label={props.label}
      data-testid={props.testId}
      data-state={state}
      checked={state === "all"}
      onChange={() => props.onSet(props.items, state !== "all")}
    />
  );
}

/** A titled group of findings that folds away. */
function Group(props: {
  id: string;
  title: string;
  count: number;
  bytes: number;
  tick: ReactNode;
  open: boolean;
  onFold: () => void;
  tx: Texts;
  children: ReactNode;
}) {
  const bodyId = `group-body-${props.id}`;
  return (
    <section className="review-group" data-testid={`group-${props.id}`} data-open={props.open}>
      <header className="review-group-head">
        {props.tick}
        <button
          type="button"
          className="group-fold"
          aria-expanded={props.open}
          aria-controls={bodyId}
          data-testid={`fold-${props.id}`}
          onClick={props.onFold}
        >
          <span className="fold-mark" aria-hidden="true">
            {props.open ? "▾" : "▸"}
          </span>
          <strong className="bidi" dir="auto">{props.title}</strong>
          <span className="group-figures">
            {props.tx.t("review.groupItems", { count: props.count })} · <Bytes value={props.bytes} />
          </span>
        </button>
      </header>
      <div id={bodyId} hidden={!props.open}>
        {props.children}
      </div>
    </section>
  );
}

export function SmartClean(props: {
  tx: Texts;
  /** The review's state (report, plan, ticks, filters), kept by its store beyond this screen. */
  review: ReviewState;
  onChange: (action: ReviewAction) => void;
  modeLabel: ScanMode;
  busy: boolean;
  /** Moves exactly these plan items (shown and ticked). */
  onExecute: (ids: string[]) => void;
  /** The container engines' own section, shown with the findings only their own tools clean. */
  containers?: ReactNode;
}) {
  const { tx, onChange } = props;
  const { report, plan, selection, filterText, ageFilter, folderFilter, skipReasons } = props.review;
  const deferredFilter = useDeferredValue(filterText);
  // Ages are counted from when the report arrived, so a long look at it does not shift them.
  const now = useMemo(() => Date.now(), [report]);
  const findings = useMemo(() => {
    const shown = filterByAge(filterFindings(report?.findings ?? [], deferredFilter), ageFilter, now);
    return folderFilter ? shown.filter((f) => inFolder(f.path, folderFilter)) : shown;
  }, [report, deferredFilter, ageFilter, folderFilter, now]);
  const itemsByFinding = useMemo(() => planItemsByFinding(plan), [plan]);
  const review = useMemo(() => groupFindings(findings), [findings]);
  const choice = useMemo(() => moveChoice(plan, findings, selection), [plan, findings, selection]);
  const [folded, setFolded] = useState<ReadonlySet<string>>(() => new Set());
  const [asking, setAsking] = useState(false);
  const empty = findingsEmptyState(report, findings.length);
  const warnings = report?.warnings ?? [];

  const fold = (id: string) =>
    setFolded((s) => {
      const next = new Set(s);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const setMany = (items: PlanItem[], value: boolean) => onChange({ type: "ticked", items, value });
  const rows = (list: readonly Finding[]) =>
    list.map((finding) => (
      <FindingRow
        key={finding.id}
        tx={tx}
        finding={finding}
        item={itemsByFinding.get(finding.id)}
        selection={selection}
        now={now}
        onToggle={(itemId) => onChange({ type: "toggled", itemId })}
      />
    ));
  const kindTitle = (kind: Kind) => tx.t(`review.kind.${kind}`);
  const groupsText = choice.byKind.map((g) => tx.t(`review.count.${g.kind}`, { count: g.count })).join(tx.t("review.listSeparator"));
  const ownBytes = review.ownTools.reduce((n, f) => n + (f.reclaimableBytes ?? f.expectedBytes), 0);
  const execute = () => {
    if (choice.ids.length === 0) props.onExecute([]);
    else setAsking(true);
  };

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
              aria-label={tx.t("smart.filter")}
              value={filterText}
              onChange={(e) => onChange({ type: "filtered", text: e.target.value })}
            />
            <select
              className="filter-input age-filter"
              data-testid="age-filter"
              aria-label={tx.t("smart.ageLabel")}
              value={ageFilter}
              onChange={(e) => onChange({ type: "aged", days: Number(e.target.value) as AgeFilter })}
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
            review.groups.map((group) => (
              <Group
                key={group.kind}
                id={group.kind}
                tx={tx}
                title={kindTitle(group.kind)}
                count={group.findings.length}
                bytes={group.bytes}
                open={!folded.has(group.kind)}
                onFold={() => fold(group.kind)}
                tick={
                  <GroupTick
                    label={tx.t("review.tickGroup", { group: kindTitle(group.kind) })}
                    items={selectableItems(group.findings, itemsByFinding)}
                    selection={selection}
                    testId={`tick-${group.kind}`}
                    onSet={setMany}
                  />
                }
              >
                {group.projects.map((p) => (
                  <div className="review-project" key={p.project} data-testid="review-project">
                    <div className="review-project-head">
                      <GroupTick
                        label={tx.t("review.tickProject", { project: p.project })}
                        items={selectableItems(p.findings, itemsByFinding)}
                        selection={selection}
                        testId="tick-project"
                        onSet={setMany}
                      />
                      <PathText path={p.project} />
                      <span className="group-figures">
                        {tx.t("review.groupItems", { count: p.findings.length })} · <Bytes value={p.bytes} />
                      </span>
                    </div>
                    <ul className="rows">{rows(p.findings)}</ul>
                  </div>
                ))}
                {group.loose.length > 0 && <ul className="rows">{rows(group.loose)}</ul>}
              </Group>
            ))
          )}
          {/* The findings come first; the map of the space follows them. */}
          {report && (report.folderSizes?.length ?? 0) > 0 && (
            <SpaceMap
              tx={tx}
              report={report}
              folder={folderFilter}
              onPick={(folder) => onChange({ type: "folder", folder })}
            />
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
          <section className="own-tools" data-testid="own-tools" aria-labelledby="own-tools-title">
            <h3 id="own-tools-title">{tx.t("containers.title")}</h3>
            {review.ownTools.length > 0 && (
              <Group
                id="own-tools"
                tx={tx}
                title={tx.t("review.ownToolsFound")}
                count={review.ownTools.length}
                bytes={ownBytes}
                open={!folded.has("own-tools")}
                onFold={() => fold("own-tools")}
                tick={<span className="group-tick" />}
              >
                <p className="finding-text is-muted">{tx.t("review.ownToolsNote")}</p>
                <ul className="rows">{rows(review.ownTools)}</ul>
              </Group>
            )}
            {props.containers}
          </section>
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
                {skipReasons.has(item.path) && (
                  <p className="finding-text skip-reason bidi" dir="auto" data-testid="skip-reason">
                    {tx.t("smart.notMoved", { reason: skipReasons.get(item.path) ?? "" })}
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
        {plan && (
          <p className="move-summary" data-testid="move-summary" aria-live="polite">
            <span data-testid="will-move">{tx.t("smart.willMove", { count: choice.ids.length, size: isolated(choice.bytes) })}</span>
            {choice.hiddenTicked > 0 && (
              <span className="hidden-ticked" data-testid="hidden-ticked">
                {" "}
                {tx.t("smart.hiddenTicked", { count: choice.hiddenTicked })}
              </span>
            )}
          </p>
        )}
        <button
          type="button"
          className="button button--primary plan-execute"
          data-testid="execute"
          disabled={props.busy || !plan}
          onClick={execute}
        >
          {tx.t("smart.execute")}
        </button>
      </Panel>
      {asking && (
        <ConfirmDialog
          testId="move-confirm"
          title={tx.t("smart.confirmTitle")}
          body={`${tx.t("smart.confirmBody", { count: choice.ids.length, size: isolated(choice.bytes), groups: groupsText })} ${tx.t("smart.confirmRestore")}`}
          confirm={tx.t("smart.confirmMove")}
          cancel={tx.t("purge.cancel")}
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false);
            props.onExecute(choice.ids);
          }}
        />
      )}
    </div>
  );
}
