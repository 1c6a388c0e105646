// The state every screen shares: the loaded workspace and the settings form,
// the status line, the busy flag around user actions, the interface language
// and the sidebar's key chip; with the workspace load, the start-up and the
// refresh when the window comes back.

import { type Dispatch, startTransition, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { errorText, invoke, signalDrawn } from "../lib/bridge";
import { type Exclusive, makeExclusive } from "../lib/busy";
import {
  interfaceLanguage,
  isRtl,
  label,
  makeTexts,
  resolvedLanguage,
  systemLanguage,
  type Texts,
  tr,
  translateBackend,
} from "../lib/i18n";
import { type Language, TEXTS } from "../lib/texts";
import type { BootstrapPayload, UsageStats } from "../lib/types";
import {
  INITIAL_WORKSPACE,
  type LoadedWorkspace,
  type WorkspaceAction,
  type WorkspaceState,
  workspaceReducer,
} from "./workspace-state";

export type WorkspaceAnswers = [BootstrapPayload, UsageStats];

/**
 * The start-up reload's two commands, sent as soon as the script runs rather
 * than after the first render: the answers are usually back by the time the
 * page has drawn itself.
 */
export function startWorkspaceLoad(): Promise<WorkspaceAnswers> {
  return Promise.all([invoke("bootstrap_payload", {}), invoke("usage_stats", {})]);
}

export interface Page extends WorkspaceState {
  system: Language;
  lang: Language;
  tx: Texts;
  dir: "rtl" | "ltr";
  dispatch: Dispatch<WorkspaceAction>;
  status: string;
  setStatus: (text: string) => void;
  /** A failure status: the text of `key` with the command's error translated. */
  failed: (key: string, err: unknown) => string;
  busy: boolean;
  /** One user action at a time; busy is cleared in the update that shows the result. */
  exclusive: Exclusive;
  /** Asks for the workspace again (or takes the answers already asked for). */
  load: (early?: Promise<WorkspaceAnswers>) => Promise<LoadedWorkspace>;
  /** Shows a loaded workspace; call inside a transition. Replaces unsaved settings edits. */
  apply: (loaded: LoadedWorkspace) => void;
  /** Whether a language-model key is set (the sidebar's chip says so). */
  llmConfigured: boolean;
  refreshLlm: () => Promise<void>;
  /** Whether start-up has begun (the chip and the refresh wait for it). */
  started: () => boolean;
  /** Runs the start-up load once; resolves true when the workspace is shown. */
  start: (early?: Promise<WorkspaceAnswers>) => Promise<boolean>;
}

export function usePage(): Page {
  const system = systemLanguage();
  const [state, dispatch] = useReducer(workspaceReducer, INITIAL_WORKSPACE);
  const [status, setStatus] = useState<string>(TEXTS.en["status.loading"] as string);
  const [busy, setBusy] = useState(false);
  const [exclusive] = useState(() => makeExclusive(setBusy, startTransition));
  const [llmConfigured, setLlmConfigured] = useState(false);
  // The start-up load has been answered (with data or with its failure).
  const [settled, setSettled] = useState(false);
  const startedRef = useRef(false);
  const busyRef = useRef(false);
  busyRef.current = busy;

  const lang = interfaceLanguage(state.pending, state.workspace?.settings, system);
  const tx = useMemo(() => makeTexts(lang), [lang]);
  const dir = isRtl(lang) ? "rtl" : "ltr";

  useEffect(() => {
    document.documentElement.lang = lang;
    document.documentElement.dir = dir;
  }, [lang, dir]);

  async function load(early?: Promise<WorkspaceAnswers>): Promise<LoadedWorkspace> {
    const [ws, us] = await (early ?? startWorkspaceLoad());
    return { workspace: ws, usage: us, lang: resolvedLanguage(ws.settings, system) };
  }

  const apply = (loaded: LoadedWorkspace) => dispatch({ type: "loaded", loaded });

  const refreshLlm = () =>
    invoke("llm_status", {}).then(
      (s) => setLlmConfigured(s.configured),
      () => undefined,
    );

  async function start(early?: Promise<WorkspaceAnswers>): Promise<boolean> {
    if (startedRef.current) return false;
    startedRef.current = true;
    let loaded: LoadedWorkspace;
    try {
      loaded = await load(early);
    } catch (err) {
      setStatus(label(system, "status.bootstrapFailed", { error: translateBackend(system, errorText(err)) }));
      setSettled(true);
      return false;
    }
    startTransition(() => {
      apply(loaded);
      setStatus(tr(loaded.lang, "status.ready"));
      setSettled(true);
    });
    void refreshLlm();
    return true;
  }

  // Back in the window (or tab): what the command line changed meanwhile
  // (settings, folders, runs) is shown. Unsaved edits of the settings stay.
  useEffect(() => {
    let last = 0;
    const refresh = () => {
      if (document.visibilityState === "hidden" || busyRef.current || !startedRef.current) return;
      const now = Date.now();
      if (now - last < 1000) return;
      last = now;
      void refreshLlm();
      load().then(
        (loaded) => startTransition(() => dispatch({ type: "refreshed", loaded, system })),
        () => undefined,
      );
    };
    window.addEventListener("focus", refresh);
    document.addEventListener("visibilitychange", refresh);
    return () => {
      window.removeEventListener("focus", refresh);
      document.removeEventListener("visibilitychange", refresh);
    };
  }, []);
  useEffect(() => {
    if (settled) signalDrawn();
  }, [settled]);

  return {
    ...state,
    system,
    lang,
    tx,
    dir,
    dispatch,
    status,
    setStatus,
    failed: (key, err) => tx.t(key, { error: tx.msg(errorText(err)) }),
    busy,
    exclusive,
    load,
    apply,
    llmConfigured,
    refreshLlm,
    started: () => startedRef.current,
    start,
  };
}
