// The busy flag around user actions: one action at a time, and the flag is
// cleared in the same state update that shows the action's result, so the
// buttons never come back while the page still shows the old state.

/** Applies an action's final state changes and clears busy with them. */
export type Finish = (apply: () => void, urgent?: boolean) => void;

export type Exclusive = (action: (finish: Finish) => Promise<void>) => Promise<void>;

/**
 * `setBusy` sets the visible flag; `transition` runs state changes as one
 * non-urgent update (React's startTransition). `finish(apply)` runs `apply`
 * and clears busy inside one transition; `finish(apply, true)` does both at
 * once (failure texts). An action that ends without calling finish, or
 * throws, has busy cleared at once.
 */
export function makeExclusive(setBusy: (busy: boolean) => void, transition: (fn: () => void) => void): Exclusive {
  let running = false;
  return async (action) => {
    if (running) return;
    running = true;
    setBusy(true);
    let finished = false;
    const finish: Finish = (apply, urgent = false) => {
      if (finished) return;
      finished = true;
      const settle = () => {
        apply();
        running = false;
        setBusy(false);
      };
      if (urgent) settle();
      else transition(settle);
    };
    try {
      await action(finish);
    } finally {
      finish(() => {}, true);
    }
  };
}
