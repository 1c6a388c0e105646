// Sample records for page screenshots, shaped like the core's answers.

const GB = 1024 ** 3;
const MB = 1024 ** 2;
const home = "/Users/dana";

const finding = (id, name, path, category, risk, action, reason, impact, bytes, tags) => ({
  id,
  name,
  path,
  category,
  risk,
  action,
  reason,
  impact,
  expectedBytes: bytes,
  confidence: 0.9,
  tags,
  modifiedAt: "2025-03-02T09:14:00Z",
  accessHint: "Common build artifact.",
});

export const findings = [
  finding("f-docker", "Docker data", `${home}/Library/Containers/com.docker.docker/Data`, "docker_data", "blocked", "guided_cleanup",
    "Docker storage should be pruned through supported workflows instead of raw deletion.",
    "Removing it directly can break images, containers, or volumes currently in use.", 38.4 * GB, ["docker"]),
  finding("f-vm", "Ubuntu 24.04.utm", `${home}/Library/Containers/com.utmapp.UTM/Data/Documents/Ubuntu 24.04.utm`, "virtual_machine", "cautious", "analyze_only",
    "Virtual machine storage was detected.",
    "VM disks and packages are high-value data and must not be deleted outside a dedicated wizard.", 21.7 * GB, ["vm"]),
  finding("f-derived", "DerivedData", `${home}/Library/Developer/Xcode/DerivedData`, "build_artifact", "safe", "quarantine",
    "Build output directory matches known rebuildable patterns.",
    "Future app or site builds may regenerate the directory.", 12.9 * GB, ["xcode", "build"]),
  finding("f-rust", "Rust target", `${home}/Code/orbit-engine/target`, "build_artifact", "safe", "quarantine",
    "Rust build output is rebuildable.",
    "Next compile will take longer, but project sources remain intact.", 6.3 * GB, ["rust", "build"]),
  finding("f-cache", "Caches", `${home}/Library/Caches/com.spotify.client`, "cache", "safe", "quarantine",
    "Cache directory matches platform or tool cache patterns.",
    "The affected tool may re-download or rebuild cached content.", 2.4 * GB, ["cache"]),
  finding("f-ai", "codex-backup-2024-11", `${home}/.codex/backups/codex-backup-2024-11`, "ai_backup", "archive", "quarantine",
    "Historical AI backup directory detected.",
    "Deleting it removes old sessions and snapshots but should not break current tool configuration.", 1.1 * GB, ["ai", "backup"]),
  finding("f-installer", "Xcode_15.4.xip", `${home}/Downloads/Xcode_15.4.xip`, "download_installer", "archive", "quarantine",
    "Large installer or archive in Downloads looks stale.",
    "The installer can usually be re-downloaded if needed.", 820 * MB, ["installer"]),
  finding("f-dup", "design-export (1).zip", `${home}/Downloads/design-export (1).zip`, "duplicate", "cautious", "quarantine",
    "Filename pattern suggests a duplicate copy.",
    "Keep the newest version if the files are not actually distinct exports.", 148 * MB, ["duplicate"]),
  finding("f-unknown", "node_modules", `${home}/Projects/landing-page/node_modules`, "unknown", "safe", "quarantine",
    "Dependency folder that the package manager can rebuild from the lock file.",
    "The next install downloads the packages again.", 612 * MB, ["node"]),
];

const explanation = (f) => `${f.reason} ${f.impact}`;
const planned = findings.filter((f) => f.id !== "f-dup");

export const planItems = planned.map((f, i) => ({
  id: `p-${i + 1}`,
  findingId: f.id,
  name: f.name,
  path: f.path,
  expectedBytes: f.expectedBytes,
  action: f.action,
  risk: f.risk,
  requiresElevation: f.action === "guided_cleanup" || f.risk === "blocked",
  recoverable: f.action === "quarantine",
  explanation: explanation(f),
}));

const quarantineItems = planItems.filter((p) => p.action === "quarantine");

export const scanResponse = {
  report: {
    scanId: "4d3c1c1e-1f7e-4b53-9a55-2f1c7a0e9b10",
    mode: "demo",
    startedAt: "2025-03-14T10:02:11Z",
    completedAt: "2025-03-14T10:02:13Z",
    totalBytes: findings.reduce((s, f) => s + f.expectedBytes, 0),
    reclaimableBytes: findings.filter((f) => f.action !== "analyze_only").reduce((s, f) => s + f.expectedBytes, 0),
    findings,
    hotspots: findings.slice(0, 6).map((f) => ({ label: f.name, path: f.path, sizeBytes: f.expectedBytes })),
    scanTargets: [],
    warnings: [
      "Built-in cloud explanation is currently unavailable. Orvane kept deterministic rule-based explanations.",
    ],
  },
  plan: {
    id: "9a7e5d41-6c2b-4f0e-8d3a-1b2c3d4e5f60",
    reportId: "4d3c1c1e-1f7e-4b53-9a55-2f1c7a0e9b10",
    generatedAt: "2025-03-14T10:02:13Z",
    items: planItems,
    totalRecoverableBytes: quarantineItems.reduce((s, p) => s + p.expectedBytes, 0),
    safeItemCount: quarantineItems.filter((p) => p.risk === "safe" || p.risk === "archive").length,
    guidedItemCount: planItems.filter((p) => p.action === "guided_cleanup").length,
  },
};

const target = (id, label, path, kind, exists) => ({
  id,
  label,
  path,
  kind,
  platform: ["macos"],
  selectedByDefault: true,
  exists,
});

export function bootstrap(settings) {
  return {
    targets: [
      target("downloads", "Downloads", `${home}/Downloads`, "user", true),
      target("codex-backup", "Codex Backups", `${home}/.codex/backups`, "user", true),
      target("claude-backup", "Claude Backups", `${home}/.claude/backups`, "user", false),
      target("developer", "Developer Projects", `${home}/Developer`, "user", true),
      target("projects", "Projects", `${home}/Projects`, "user", true),
      target("code", "Code", `${home}/Code`, "user", true),
      target("library-caches", "Library Caches", `${home}/Library/Caches`, "platform", true),
      target("derived-data", "DerivedData", `${home}/Library/Developer/Xcode/DerivedData`, "platform", true),
      target("docker", "Docker Desktop Data", `${home}/Library/Containers/com.docker.docker/Data`, "platform", false),
    ],
    history: [
      {
        id: "r-3", planId: "x", mode: "demo", executedAt: "2025-03-13T16:40:00Z",
        summary: "Moved 3 items to quarantine for safe review.", reclaimedBytes: 19.2 * GB, itemCount: 3,
      },
      {
        id: "r-2", planId: "x", mode: "focused", executedAt: "2025-03-11T08:05:27Z",
        summary: "No files were moved. Either the items require guided cleanup or the targets are no longer present.",
        reclaimedBytes: 0, itemCount: 0,
      },
      {
        id: "r-1", planId: "x", mode: "demo", executedAt: "not a date",
        summary: "Moved 1 item to quarantine for safe review.", reclaimedBytes: 820 * MB, itemCount: 1,
      },
    ],
    recovery: [
      {
        id: "q-1", sourceRunId: "r-3", displayName: "DerivedData", originalPath: `${home}/Library/Developer/Xcode/DerivedData`,
        quarantinePath: "/q/r-3/DerivedData", sizeBytes: 12.9 * GB, deletedAt: "2025-03-13T16:40:00Z",
        expiresAt: "2025-03-27T16:40:00Z", restoredAt: null, restorable: true,
      },
      {
        id: "q-2", sourceRunId: "r-3", displayName: "Rust target", originalPath: `${home}/Code/orbit-engine/target`,
        quarantinePath: "/q/r-3/target", sizeBytes: 6.3 * GB, deletedAt: "2025-03-13T16:40:00Z",
        expiresAt: "2025-03-27T16:40:00Z", restoredAt: "2025-03-14T09:00:00Z", restorable: true,
      },
      {
        id: "q-3", sourceRunId: "r-1", displayName: "Xcode_15.4.xip", originalPath: `${home}/Downloads/Xcode_15.4.xip`,
        quarantinePath: "/q/r-1/Xcode_15.4.xip", sizeBytes: 820 * MB, deletedAt: "2025-03-01T12:00:00Z",
        expiresAt: "2025-03-15T12:00:00Z", restoredAt: null, restorable: false,
      },
    ],
    permissions: {
      standardGranted: true,
      elevatedAvailable: true,
      adminAvailable: true,
      notes: [
        "Standard user-space scanning and quarantine delete are available.",
        "Guided cleanup items like Docker and VM storage remain constrained by design.",
        "Administrator-only cleanup should stay behind explicit confirmation and platform helpers.",
      ],
    },
    settings,
    llm: {
      provider: "openai-compatible",
      endpointLabel: "https://llm.example.invalid/v1",
      primaryModel: "primary",
      fallbackModel: "fallback",
      locked: true,
      notes: [],
    },
  };
}

export const usage = {
  last14Days: [
    { day: "2025-03-14", appOpen: 3, scanCompleted: 4, planExecuted: 1, recoveryRestored: 1, reclaimedBytes: 19.2 * GB },
    { day: "2025-03-13", appOpen: 2, scanCompleted: 2, planExecuted: 1, recoveryRestored: 0, reclaimedBytes: 820 * MB },
    { day: "2025-03-11", appOpen: 1, scanCompleted: 1, planExecuted: 1, recoveryRestored: 0, reclaimedBytes: 0 },
    { day: "2025-03-09", appOpen: 1, scanCompleted: 0, planExecuted: 0, recoveryRestored: 0, reclaimedBytes: 0 },
    { day: "2025-03-04", appOpen: 2, scanCompleted: 3, planExecuted: 0, recoveryRestored: 2, reclaimedBytes: 0 },
  ],
  totalScans: 27,
  totalExecutions: 6,
  totalRestores: 4,
  totalReclaimedBytes: 48.6 * GB,
};

export const updateStatus = {
  currentVersion: "1.0.1",
  latestVersion: "1.2.0",
  available: true,
  releaseUrl: "https://github.com/orvane/orvane/releases/tag/v1.2.0",
  notes: ["Faster scans, a Docker cleanup guide and Hindi texts."],
};
