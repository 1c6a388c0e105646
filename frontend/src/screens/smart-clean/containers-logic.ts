// What the container section selects and what a removal asks for.
import type { ContainerRemoval, ContainerReport } from "../../lib/types";

/** A finding's key: the engine's socket and the kind. */
export const findingKey = (socket: string, kind: string) => `${socket}\n${kind}`;

/** The findings with something in them that the engine suggests removing (never named volumes). */
export function initialSelection(report: ContainerReport | null): Set<string> {
  const keys = new Set<string>();
  for (const engine of report?.engines ?? [])
    for (const f of engine.findings)
      if (f.preselected && f.kind !== "named_volumes" && f.objects.length > 0) keys.add(findingKey(engine.socket, f.kind));
  return keys;
}

/** The ids of every object of the selected findings, and the findings' bytes added up. */
export function selectedObjects(report: ContainerReport | null, selection: Set<string>): { ids: string[]; bytes: number } {
  const ids: string[] = [];
  let bytes = 0;
  for (const engine of report?.engines ?? [])
    for (const f of engine.findings) {
      if (!selection.has(findingKey(engine.socket, f.kind))) continue;
      for (const o of f.objects) ids.push(o.id);
      bytes += f.bytes;
    }
  return { ids, bytes };
}

/** What a removal did: objects removed and not, and free space before and after when every engine said. */
export function removalOutcome(result: ContainerRemoval): {
  removed: number;
  notRemoved: number;
  firstError: string;
  before: number | null;
  after: number | null;
} {
  let removed = 0;
  let notRemoved = result.unknown.length;
  let firstError = "";
  let before: number | null = 0;
  let after: number | null = 0;
  for (const r of result.results) {
    for (const o of r.objects) {
      if (o.removed) removed += 1;
      else {
        notRemoved += 1;
        firstError ||= o.error ?? "";
      }
    }
    before = before === null || r.freeBefore === null ? null : before + r.freeBefore;
    after = after === null || r.freeAfter === null ? null : after + r.freeAfter;
  }
  if (result.results.length === 0) before = after = null;
  return { removed, notRemoved, firstError, before, after };
}
