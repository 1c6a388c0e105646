import { describe, expect, it } from "vitest";
import { makeExclusive } from "./busy";

function harness() {
  const log: string[] = [];
  let inTransition = false;
  const exclusive = makeExclusive(
    (busy) => log.push(`busy=${busy}${inTransition ? " (transition)" : ""}`),
    (fn) => {
      inTransition = true;
      log.push("transition {");
      fn();
      log.push("}");
      inTransition = false;
    },
  );
  return { log, exclusive };
}

describe("busy flag", () => {
  it("is cleared in the same update that applies the result", async () => {
    const { log, exclusive } = harness();
    await exclusive(async (finish) => {
      log.push("command");
      finish(() => log.push("show result"));
    });
    expect(log).toEqual(["busy=true", "command", "transition {", "show result", "busy=false (transition)", "}"]);
  });

  it("clears at once with an urgent failure text, and when an action throws", async () => {
    const { log, exclusive } = harness();
    await exclusive(async (finish) => finish(() => log.push("failure text"), true));
    expect(log).toEqual(["busy=true", "failure text", "busy=false"]);

    log.length = 0;
    await expect(
      exclusive(async () => {
        throw new Error("boom");
      }),
    ).rejects.toThrow("boom");
    expect(log).toEqual(["busy=true", "busy=false"]);
  });

  it("ignores a second action while one runs, and takes one again afterwards", async () => {
    const { log, exclusive } = harness();
    let release!: () => void;
    const first = exclusive(
      (finish) =>
        new Promise<void>((ok) => {
          release = () => {
            finish(() => log.push("first done"));
            ok();
          };
        }),
    );
    await exclusive(async () => {
      log.push("second ran");
    });
    release();
    await first;
    await exclusive(async (finish) => finish(() => log.push("third done")));
    expect(log.filter((l) => !l.startsWith("transition") && l !== "}")).toEqual([
      "busy=true",
      "first done",
      "busy=false (transition)",
      "busy=true",
      "third done",
      "busy=false (transition)",
    ]);
  });
});
