import { describe, expect, it } from "vitest";
import type { ContainerReport } from "../../lib/types";
import { findingKey, initialSelection, removalOutcome, selectedObjects } from "./containers-logic";

const object = (id: string, bytes: number) => ({ id, name: id, bytes, createdAt: null, lastUsedAt: null, tags: [] });
const report: ContainerReport = {
  problems: [],
  engines: [
    {
      engine: "docker",
      socket: "/d.sock",
      origin: "rootless",
      version: "25.0",
      apiVersion: "1.44",
      dataRoot: "/d",
      findings: [
        { kind: "dangling_images", bytes: 30, preselected: true, objects: [object("i1", 10), object("i2", 10)] },
        { kind: "unused_images", bytes: 5, preselected: false, objects: [object("i3", 5)] },
        { kind: "named_volumes", bytes: 7, preselected: true, objects: [object("pg", 7)] },
        { kind: "build_cache", bytes: 0, preselected: true, objects: [] },
      ],
    },
  ],
};

describe("container section", () => {
  it("selects what the engine suggests, never named volumes nor empty findings", () => {
    expect([...initialSelection(report)]).toEqual([findingKey("/d.sock", "dangling_images")]);
    expect(initialSelection(null).size).toBe(0);
  });

  it("asks for every object of the selected findings and adds up the findings' own figures", () => {
    const selection = new Set([findingKey("/d.sock", "dangling_images"), findingKey("/d.sock", "named_volumes")]);
    expect(selectedObjects(report, selection)).toEqual({ ids: ["i1", "i2", "pg"], bytes: 37 });
  });

  it("counts what was and was not removed, and free space only when every engine said", () => {
    const result = (freeBefore: number | null) => ({
      engine: "docker" as const,
      socket: "/d.sock",
      dataRoot: "/d",
      predictedBytes: 20,
      freeBefore,
      freeAfter: freeBefore === null ? null : freeBefore + 20,
      objects: [
        { id: "i1", kind: "dangling_images", name: "i1", bytes: 10, removed: true, error: null },
        { id: "i2", kind: "dangling_images", name: "i2", bytes: 10, removed: false, error: "409 Conflict: in use" },
      ],
    });
    expect(removalOutcome({ results: [result(100)], unknown: ["gone"], problems: [] })).toEqual({
      removed: 1,
      notRemoved: 2,
      firstError: "409 Conflict: in use",
      before: 100,
      after: 120,
    });
    expect(removalOutcome({ results: [result(100), result(null)], unknown: [], problems: [] }).before).toBeNull();
  });
});
