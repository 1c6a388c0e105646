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
  /** What the scan found at the path; absent in reports from older versions. */
  entryType?: EntryType | null;
  /** What a purge would give back (allocated, hard links counted where all their names are). */
  reclaimableBytes?: number | null;
  /** Why the finding is listed but not preselected, with the reason in the core's language. */
  status?: FindingStatus | null;
  statusReason?: string | null;
  /** The command of the tool that owns the store, when it should clean it. */
  cleanCommand?: string | null;
  /** For a project's output or dependencies: the project's folder. */
  project?: string | null;
}

export type FindingStatus = "in_use" | "personal_archive" | "unverified_copy";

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
  /** Folder sizes a few levels below each scanned place; absent in reports from older versions. */
  folderSizes?: FolderSize[];
}

/** A folder's total and its largest sub-folders (the rest is its own files and smaller folders). */
export interface FolderSize {
  name: string;
  bytes: number;
  children?: FolderSize[];
}

export type EntryType = "file" | "folder";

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
  /** When present, the item moves only if it is still this (a file: of expectedBytes bytes). */
  entryType?: EntryType | null;
  /** Whether it is checked after a scan; absent in older plans (then: exactly the quarantine items). */
  preselected?: boolean | null;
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
  /** Made by the automatic care; absent in older records. */
  automatic?: boolean;
  /** Quarantined items the same run deleted for good, and the space freed. */
  purgedCount?: number;
  freedBytes?: number;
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
  /** Deleted for good: it cannot be restored. Absent from older cores. */
  purgedAt?: string | null;
  /** What the quarantined entry occupies on disk, measured when it was moved. */
  allocatedBytes?: number | null;
  /** The quarantined entry is gone (removed by hand). */
  missing?: boolean;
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
  /** A project changed within this many days is in use (0: age does not count). */
  activeProjectDays?: number;
  /** Folders and files below these sizes are reported only by the precise rules. */
  folderMinimumBytes?: number;
  fileMinimumBytes?: number;
  /** Automatic care; absent in older records (the core fills the defaults). */
  autoCleanEnabled?: boolean;
  autoCleanOlderThanDays?: number;
  autoPurgeExpired?: boolean;
  quarantineCapBytes?: number;
  lowSpaceWarnPercent?: number;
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
  /** Why the key file is not used (others can read it, or it or its folder is not yours alone); null when it is fine. */
  keyFileProblem?: string | null;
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
  freedBytes?: number;
}

export interface UsageStats {
  last14Days: DailyUsageStat[];
  totalScans: number;
  totalExecutions: number;
  totalRestores: number;
  totalReclaimedBytes: number;
  totalPurges?: number;
  totalFreedBytes?: number;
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
  storage?: StorageSummary;
}

/** The home folder's file system and what the quarantine holds. */
export interface StorageSummary {
  homeFreeBytes: number;
  homeTotalBytes: number;
  quarantineItems: number;
  quarantineBytes: number;
  expiredItems: number;
  expiredBytes: number;
}

export type PurgeStatus = "purged" | "missing" | "failed" | "outside" | "restored" | "not_found" | "pending";

export interface PurgeLine {
  id: string;
  displayName: string;
  quarantinePath: string;
  status: PurgeStatus;
  message: string;
  sizeBytes: number;
  freedBytes: number;
  failures: { path: string; message: string }[];
}

export interface PurgeResult {
  items: PurgeLine[];
  preview: boolean;
  itemCount: number;
  totalBytes: number;
  freedBytes: number;
  freeBytesBefore: number | null;
  freeBytesAfter: number | null;
}

/** One page of stored recovery items, newest first. */
export interface RecoveryPage {
  items: RecoveryItem[];
  /** Items stored, readable or not: on a first page (and on every page by offset). */
  total?: number;
  unreadable: number;
  /** Paging by key: where the next page starts; null after the last one. */
  next?: RecoveryCursor | null;
}

/** The orders the recovery list can be read in, each page by key. */
export type RecoverySort = "newest" | "largest" | "name" | "expiry";
export interface RecoveryCursor {
  key: string | number;
  id: string;
}

/** The answer of restore_recovery_items. */
export interface RestoreManyResult {
  items: RecoveryItem[];
  failed: { id: string; message: string }[];
  restoredCount: number;
}

export interface ScanResponse {
  report: ScanReport;
  plan: Plan;
}

export interface ExecuteResponse {
  run: ExecutionRun;
  /** The first moved records only (run.itemCount says how many moved); the rest by recovery_page. */
  recovery: RecoveryItem[];
  skipped: string[];
  /** The skipped items with their reasons. */
  skippedItems?: SkippedItem[];
}

export interface SkippedItem {
  path: string;
  /** "outside_roots", "excluded", "protected", "private", "missing", "guided", "invalid", "changed" or "no_quarantine". */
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

/** What a container engine could give back (the container_report command). */
export type ContainerKind =
  | "dangling_images"
  | "unused_images"
  | "stopped_containers"
  | "anonymous_volumes"
  | "named_volumes"
  | "build_cache";

export interface ContainerObject {
  id: string;
  name: string;
  bytes: number;
  createdAt: string | null;
  lastUsedAt: string | null;
  tags: string[];
}

export interface ContainerFinding {
  kind: ContainerKind;
  /** What removing every object of it frees. */
  bytes: number;
  preselected: boolean;
  objects: ContainerObject[];
}

export interface EngineReport {
  engine: "docker" | "podman";
  socket: string;
  origin: string;
  version: string;
  apiVersion: string;
  dataRoot: string;
  findings: ContainerFinding[];
}

export interface ContainerReport {
  engines: EngineReport[];
  /** One line for each engine that could not be asked, or that there is none. */
  problems: string[];
}

export interface ContainerRemovalResult {
  engine: "docker" | "podman";
  socket: string;
  dataRoot: string;
  objects: { id: string; kind: string; name: string; bytes: number; removed: boolean; error: string | null }[];
  predictedBytes: number;
  freeBefore: number | null;
  freeAfter: number | null;
}

export interface ContainerRemoval {
  results: ContainerRemovalResult[];
  /** Ids no engine offers any more. */
  unknown: string[];
  problems: string[];
}

/** The last pass of the automatic care, as it was recorded. */
export interface AutoLastRun {
  at: string;
  moved: number;
  movedBytes: number;
  purged: number;
  freedBytes: number;
  runId: string | null;
}

/** The automatic care's switch and timer (auto_care_status, set_auto_care). */
export interface AutoCareStatus {
  enabled: boolean;
  installed: boolean;
  /** A user service manager answered. */
  manager: boolean;
  timerEnabled: boolean;
  unitDir: string;
  message: string;
  lastRun: AutoLastRun | null;
  nextRun: string | null;
  /** True when nextRun is worked out here rather than told by the manager. */
  nextRunEstimated: boolean;
}
