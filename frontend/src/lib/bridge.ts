// The one way the page talks to the Orvane core.
//
// Inside the app window a script injected before the page defines
// window.__ORVANE__.invoke. When the page is served by `orvane serve` to a
// browser there is no such object; the page then posts to /invoke/<command>
// with the session token it was given in the URL fragment (#token=...).
// The token is kept in memory only. Either way a call resolves with the
// command's JSON result or rejects with the command's error text (a string).

import type {
  AppSettings,
  AutoCareStatus,
  BootstrapPayload,
  ContainerRemoval,
  ContainerReport,
  ExecuteResponse,
  LlmRequestPreview,
  LlmStatus,
  LlmTestResult,
  Plan,
  PurgeResult,
  RecoveryCursor,
  RecoveryPage,
  RecoverySort,
  RestoreManyResult,
  ScanMode,
  ScanProgress,
  ScanResponse,
  ScreenId,
  UpdateStatus,
  UsageStats,
} from "./types";
import { SERVER_GONE } from "./texts";

type NoArgs = Record<string, never>;

export interface Commands {
  bootstrap_payload: { args: NoArgs; result: BootstrapPayload };
  usage_stats: { args: NoArgs; result: UsageStats };
  check_for_updates: { args: NoArgs; result: UpdateStatus };
  run_scan: { args: { mode: ScanMode }; result: ScanResponse };
  execute_plan: { args: { plan: Plan; selectedItemIds: string[] }; result: ExecuteResponse };
  restore_recovery_item: { args: { id: string }; result: unknown };
  update_settings: { args: { settings: AppSettings }; result: AppSettings };
  llm_status: { args: NoArgs; result: LlmStatus };
  llm_save_config: { args: { baseUrl?: string; apiKey?: string | null }; result: LlmStatus };
  llm_forget_key: { args: NoArgs; result: LlmStatus };
  llm_test_connection: { args: NoArgs; result: LlmTestResult };
  llm_request_preview: { args: NoArgs; result: LlmRequestPreview };
  recovery_page: {
    args: { offset: number } | { sort: RecoverySort; after: RecoveryCursor | null; limit?: number };
    result: RecoveryPage;
  };
  restore_recovery_items: { args: { ids: string[] }; result: RestoreManyResult };
  purge_recovery_items: { args: { ids: string[] } | { expired: true }; result: PurgeResult };
  scan_progress: { args: NoArgs; result: ScanProgress };
  cancel_scan: { args: NoArgs; result: { cancelled: number } };
  /** The scan the app remembers; `dropped` says why an unreadable one was removed. */
  last_scan: { args: NoArgs; result: { scan: ScanResponse | null; dropped: string | null } };
  container_report: { args: NoArgs; result: ContainerReport };
  remove_container_objects: { args: { ids: string[]; confirmed: true }; result: ContainerRemoval };
  auto_care_status: { args: NoArgs; result: AutoCareStatus };
  set_auto_care: { args: { enabled: boolean }; result: AutoCareStatus };
}

export type CommandName = keyof Commands;

export interface NativeBridge {
  invoke(command: string, args: object): Promise<unknown>;
  /** Tells the window the page's first data is drawn. */
  ready?(): void;
}

declare global {
  interface Window {
    __ORVANE__?: NativeBridge;
  }
}

export type RawInvoke = (command: string, args: object) => Promise<unknown>;

/** Turns any rejection reason into the text shown to the user. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

/** Reads the session token from a URL fragment such as "#token=abc". */
export function tokenFromHash(hash: string): string {
  const params = new URLSearchParams(hash.startsWith("#") ? hash.slice(1) : hash);
  return params.get("token") ?? "";
}

const SCREENS: readonly ScreenId[] = ["overview", "smart-clean", "stats", "history", "recovery", "permissions", "settings"];

/**
 * The screen to open first: "screen=NAME" in the URL fragment (the served
 * page), else the one the window was asked for, else the overview.
 */
export function startScreen(hash: string, asked?: unknown): ScreenId {
  const params = new URLSearchParams(hash.startsWith("#") ? hash.slice(1) : hash);
  for (const wanted of [params.get("screen"), asked]) {
    const found = SCREENS.find((s) => s === wanted);
    if (found) return found;
  }
  return "overview";
}

/** HTTP transport used when the page runs in a browser against `orvane serve`. */
export function httpInvoke(token: string, fetchFn: typeof fetch): RawInvoke {
  return async (command, args) => {
    let response: Response;
    let body: string;
    try {
      response = await fetchFn("/invoke/" + command, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Orvane-Token": token },
        body: JSON.stringify(args),
      });
      body = await response.text();
    } catch {
      // No answer at all: the server process has ended (the browser's own
      // words, "Failed to fetch", would not tell the user what to do).
      throw SERVER_GONE;
    }
    if (response.status === 200) {
      try {
        return JSON.parse(body) as unknown;
      } catch (err) {
        throw errorText(err);
      }
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(body);
    } catch {
      parsed = undefined;
    }
    throw typeof parsed === "string" ? parsed : body;
  };
}

/** Wraps a transport so that every rejection is a plain string. */
export function typedInvoke(raw: RawInvoke) {
  return async function invoke<C extends CommandName>(
    command: C,
    args: Commands[C]["args"],
  ): Promise<Commands[C]["result"]> {
    try {
      return (await raw(command, args)) as Commands[C]["result"];
    } catch (err) {
      throw errorText(err);
    }
  };
}

function pickTransport(): RawInvoke {
  const native = typeof window !== "undefined" ? window.__ORVANE__ : undefined;
  if (native) return (command, args) => native.invoke(command, args);
  const token = typeof location !== "undefined" ? tokenFromHash(location.hash) : "";
  return httpInvoke(token, (input, init) => fetch(input, init));
}

let transport: RawInvoke | null = null;

/** Calls one core command; resolves with its result or rejects with its error text. */
export const invoke = typedInvoke((command, args) => {
  transport ??= pickTransport();
  return transport(command, args);
});

/**
 * Tells the app window, once the next frame is on screen, that the page has
 * drawn its first data (the window waits for this, not for a fixed time,
 * before it takes a screenshot). Nothing happens in a browser.
 */
export function signalDrawn(): void {
  const native = typeof window !== "undefined" ? window.__ORVANE__ : undefined;
  if (!native?.ready) return;
  requestAnimationFrame(() => setTimeout(() => native.ready?.(), 0));
}
