// Small building blocks shared by the frame and the screens.

import type { ReactNode } from "react";
import { formatBytes, splitPath } from "../lib/format";
import type { RiskLevel } from "../lib/types";

export type Tone = "gold" | "mint" | "blue" | "slate";

export function Panel(props: {
  title: string;
  aside?: ReactNode;
  className?: string;
  testId?: string;
  children?: ReactNode;
}) {
  return (
    <section className={`panel ${props.className ?? ""}`} data-testid={props.testId}>
      <header className="panel-header">
        <h2>{props.title}</h2>
        {props.aside !== undefined && <span className="panel-aside">{props.aside}</span>}
      </header>
      {props.children}
    </section>
  );
}

export function MetricCard(props: { label: string; value: ReactNode; hint: ReactNode; tone: Tone }) {
  return (
    <article className={`metric-card tone-${props.tone}`}>
      <span className="metric-label">{props.label}</span>
      <strong className="metric-value">{props.value}</strong>
      <span className="metric-hint">{props.hint}</span>
    </article>
  );
}

export function RiskPill(props: { risk: RiskLevel; text: string }) {
  return <span className={`risk-pill risk-pill--${props.risk}`}>{props.text}</span>;
}

export function NoteBox(props: { children: ReactNode; testId?: string }) {
  return (
    <div className="note-box" data-testid={props.testId}>
      {props.children}
    </div>
  );
}

export function EmptyState(props: { title?: string; body: string; testId?: string; kind?: string }) {
  return (
    <div className="empty-state" data-testid={props.testId} data-kind={props.kind}>
      {props.title && <strong>{props.title}</strong>}
      <p>{props.body}</p>
    </div>
  );
}

/** A size such as "38 GB", kept in reading order inside right-to-left text. */
export function Bytes(props: { value: number | null | undefined }) {
  return <bdi dir="ltr">{formatBytes(props.value)}</bdi>;
}

/**
 * A file-system path: always laid out left to right, even inside right-to-left
 * text. When it is too long the folders give way first ("/home/u/proj…/name"),
 * so the last part stays readable; the whole path is in the tooltip.
 */
export function PathText(props: { path: string }) {
  const [head, tail] = splitPath(props.path);
  return (
    <span className="path" dir="ltr" title={props.path}>
      <span className="path-head">{head}</span>
      <span className="path-tail">{tail}</span>
    </span>
  );
}
