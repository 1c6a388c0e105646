// Records exchanged with the Orvane core, in their JSON form.
// Timestamps are RFC 3339 text ending in "Z"; sizes and counts are plain numbers.

export type ScanMode = "focused" | "demo";
export type RiskLevel = "safe" | "archive" | "cautious" | "blocked";
export type ActionKind = "quarantine" | "guided_cleanup" | "analyze_only";
export type FindingCategory =
  | "build_artifact"
  | "ai_backup"
  | "download_installer"
  | "cache"
  | "docker_data"
  | "virtual_machine"
  | "duplicate"
  | "unknown";

export interface Finding {
  id: string;
  name: string;
  path: string;
  category: FindingCategory;
  risk: RiskLevel;
  action: ActionKind;
  reason: string;
  impact: string;
  expectedBytes: number;
  confidence: number | null;
  tags: string[];
  modifiedAt: string | null;
  accessHint: string | null;
  /** Newest change inside a folder finding; absent in reports from older versions. */
  newestModifiedAt?: string | null;
}

export interface Hotspot {
  label: string;
  path: string;
  sizeBytes: number;
}

export interface ScanTarget {
  id: string;
  label: string;
  path: string;
  kind: string;
  platform: string[];
  selectedByDefault: boolean;
  exists: boolean;
}

export interface ScanReport {
  scanId: string;
  mode: ScanMode;
  startedAt: string;
  completedAt: string;
  totalBytes: number;
  reclaimableBytes: number;
  findings: Finding[];
  hotspots: Hotspot[];
  scanTargets: ScanTarget[];
  warnings: string[];
}

export interface PlanItem {
  id: string;
  findingId: string;
  name: string;
  path: string;
  expectedBytes: number;
  action: ActionKind;
  risk: RiskLevel;
  requiresElevation: boolean;
  recoverable: boolean;
  explanation: string;
}

export interface Plan {
  id: string;
  reportId: string;
  generatedAt: string;
  items: PlanItem[];
  totalRecoverableBytes: number;
  safeItemCount: number;
  guidedItemCount: number;
}

export interface ExecutionRun {
  id: string;
  planId: string;
  mode: ScanMode;
  executedAt: string;
  summary: string;
  reclaimedBytes: number;
  itemCount: number;
}

export interface RecoveryItem {
  id: string;
  sourceRunId: string;
  displayName: string;
  originalPath: string;
  quarantinePath: string;
  sizeBytes: number;
  deletedAt: string;
  expiresAt: string | null;
  restoredAt: string | null;
  restorable: boolean;
}

export interface AppSettings {
  safeModeOnly: boolean;
  includeHiddenRoots: boolean;
  quarantineRetentionDays: number;
  preferDemoData: boolean;
  followSystemLanguage: boolean;
  language: string;
  /** Folders scanned besides the usual places (absolute paths). */
  extraRoots?: string[];
  /** Folders never scanned and never moved (absolute paths). */
  excludedPaths?: string[];
  /** How finding paths are written into the explanation request; absent in older records. */
  llmPathMode?: LlmPathMode;
}

export type LlmPathMode = "home_relative" | "full" | "names_only";
export const LLM_PATH_MODES: readonly LlmPathMode[] = ["home_relative", "full", "names_only"];

export type KeyLocation = "none" | "environment" | "keyring" | "file" | "legacy_file";

/** Where the explanation provider is and where its key is kept; never the key itself. */
export interface LlmStatus {
  configured: boolean;
  baseUrl: string;
  baseUrlFromEnvironment: boolean;
  keyLocation: KeyLocation;
  keyFile: string;
  pathMode: LlmPathMode;
}

export interface LlmTestResult {
  ok: boolean;
  keyConfigured: boolean;
  error: string | null;
  message: string;
}

/** The request the last scan sent, or would have sent without a key. */
export interface LlmRequestPreview {
  hasScan: boolean;
  sent: boolean;
  /** Exactly the bytes sent; null when no finding qualified. */
  body: string | null;
  /** The user message's JSON, indented for reading. */
  payload: string | null;
  message: string;
}

export interface DailyUsageStat {
  day: string;
  appOpen: number;
  scanCompleted: number;
  planExecuted: number;
  recoveryRestored: number;
  reclaimedBytes: number;
}

export interface UsageStats {
  last14Days: DailyUsageStat[];
  totalScans: number;
  totalExecutions: number;
  totalRestores: number;
  totalReclaimedBytes: number;
}

export interface LlmProviderInfo {
  provider: string;
  endpointLabel: string;
  primaryModel: string;
  fallbackModel: string;
  locked: boolean;
  notes: string[];
}

export interface PermissionsState {
  standardGranted: boolean;
  elevatedAvailable: boolean;
  adminAvailable: boolean;
  notes: string[];
}

export interface UpdateStatus {
  currentVersion: string;
  latestVersion: string | null;
  available: boolean;
  releaseUrl: string | null;
  notes: string[];
}

export interface BootstrapPayload {
  targets: ScanTarget[];
  history: ExecutionRun[];
  recovery: RecoveryItem[];
  permissions: PermissionsState;
  settings: AppSettings;
  llm: LlmProviderInfo;
}

/** One page of stored recovery items, newest first. */
export interface RecoveryPage {
  items: RecoveryItem[];
  total: number;
  unreadable: number;
}

export interface ScanResponse {
  report: ScanReport;
  plan: Plan;
}

export interface ExecuteResponse {
  run: ExecutionRun;
  recovery: RecoveryItem[];
  skipped: string[];
  /** The skipped items with their reasons. */
  skippedItems?: SkippedItem[];
}

export interface SkippedItem {
  path: string;
  /** "outside_roots", "excluded", "protected", "missing", "guided" or "invalid". */
  reason: string;
  message: string;
}

export type ScreenId =
  | "overview"
  | "smart-clean"
  | "stats"
  | "history"
  | "recovery"
  | "permissions"
  | "settings";

/** What the newest scan has done so far (the scan_progress command). */
export interface ScanProgress {
  running: boolean;
  cancelling: boolean;
  entries: number;
  bytes: number;
  findings: number;
  /** The target being walked, counted from 0. */
  targetIndex: number;
  targetsDone: number;
  targetsTotal: number;
  targetLabel: string;
  targetPath: string;
  elapsedMs: number;
}
