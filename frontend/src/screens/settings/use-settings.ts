// Settings' store: the result of the last update check, saving the form,
// and the update check (once at start-up, then on the button).

import { startTransition, useState } from "react";
import { errorText, invoke } from "../../lib/bridge";
import type { Finish } from "../../lib/busy";
import { resolvedLanguage, tr } from "../../lib/i18n";
import type { UpdateStatus } from "../../lib/types";
import type { Page } from "../../shell/use-page";

interface Updates {
  update: UpdateStatus | null;
  /** The error of the last check when it failed, else null. */
  error: string | null;
}

export function useSettings(page: Page) {
  const [updates, setUpdates] = useState<Updates>({ update: null, error: null });

  const askUpdates = async (finish: Finish) => {
    try {
      const result = await invoke("check_for_updates", {});
      finish(() => setUpdates({ update: result, error: null }));
    } catch (err) {
      // The status line and the previous result stay; Settings says the check failed.
      finish(() => setUpdates((u) => ({ ...u, error: errorText(err) })), true);
    }
  };

  /** The start-up check: not a user action, so it leaves busy alone. */
  const checkAtStart = () => askUpdates((apply, urgent) => (urgent ? apply() : startTransition(apply)));
  const checkUpdates = () => page.exclusive(askUpdates);

  const save = () => {
    const settings = page.pending;
    if (!settings) return;
    return page.exclusive(async (finish) => {
      try {
        const saved = await invoke("update_settings", { settings });
        finish(() => {
          page.dispatch({ type: "saved", settings: saved });
          page.setStatus(tr(resolvedLanguage(saved, page.system), "status.settingsSaved"));
        });
      } catch (err) {
        finish(() => page.setStatus(page.failed("status.settingsFailed", err)), true);
      }
    });
  };

  return { ...updates, checkAtStart, checkUpdates, save };
}
