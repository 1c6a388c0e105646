// The shared records and enumerations, and their one JSON form.
//
// Each record's fields are listed once, in models.cpp's table for it (see
// core/fields.h); that table drives writing and reading alike.
//
// Writing: compact, keys in declaration order, every key present, absent
// optionals as null, f32 in its shortest round-trip form (non-finite -> null),
// timestamps in UTC ending in "Z" with 0, 3, 6 or 9 fraction digits.
//
// Reading (only Plan, PlanItem, AppSettings, ExecutionRun, RecoveryItem, a
// stored ScanResponse with its report, and the enums ScanMode, RiskLevel,
// ActionKind, LlmPathMode): unknown keys are skipped, a known key seen twice, a
// wrong type, a negative or too wide integer, an unknown enum string or a
// missing required key rejects the whole record. A key that payloads stored
// by earlier versions lack may be missing and reads as the member's default
// (AppSettings: every key; null is still rejected). Readers from text also
// name the line and column. No reader ever returns a partial record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.h"
#include "core/result.h"
#include "core/time_ids.h"

namespace orvane {

enum class ScanMode { focused, demo };
enum class RiskLevel { safe, archive, cautious, blocked };
enum class ActionKind { quarantine, guided_cleanup, analyze_only };
// How finding paths are written into the language-model request.
enum class LlmPathMode { home_relative, full, names_only };
// What the scanner found at a finding's path: a regular file or a folder.
enum class EntryType { file, folder };
// Why a finding is listed but never preselected.
enum class FindingStatus { in_use, personal_archive, unverified_copy };
enum class FindingCategory {
  build_artifact,
  ai_backup,
  download_installer,
  cache,
  docker_data,
  virtual_machine,
  duplicate,
  unknown
};

struct Finding {
  std::string id;
  std::string name;
  std::string path;
  FindingCategory category = FindingCategory::unknown;
  RiskLevel risk = RiskLevel::safe;
  ActionKind action = ActionKind::quarantine;
  std::string reason;
  std::string impact;
  std::uint64_t expectedBytes = 0;
  float confidence = 0;
  std::vector<std::string> tags;
  std::optional<Timestamp> modifiedAt;
  std::optional<std::string> accessHint;
  // Newest modification time met inside a directory finding (the file's own
  // for a file finding). Written after the other keys.
  std::optional<Timestamp> newestModifiedAt;
  // What the scan found at the path. Written after the other keys.
  std::optional<EntryType> entryType;
  // What a purge would give back: allocated blocks, each hard-linked file
  // once and only when all its links lie inside (expectedBytes stays the
  // apparent size). Then why the finding is held back, if it is, with the
  // reason in the report's language, and the command of the tool that owns
  // the store. Written after the other keys.
  std::optional<std::uint64_t> reclaimableBytes;
  std::optional<FindingStatus> status;
  std::optional<std::string> statusReason;
  std::optional<std::string> cleanCommand;
  // For a project's output or dependencies: the project's folder (the one
  // holding its marker, else the output's parent). Written last.
  std::optional<std::string> project;
  bool operator==(const Finding&) const = default;
};

struct Hotspot {
  std::string label;
  std::string path;
  std::uint64_t sizeBytes = 0;
  bool operator==(const Hotspot&) const = default;
};

struct ScanTarget {
  std::string id;
  std::string label;
  std::string path;
  std::string kind;
  std::vector<std::string> platform;
  bool selectedByDefault = false;
  bool exists = false;
  bool operator==(const ScanTarget&) const = default;
};

// Where a scanned place's space goes: a folder's total and its largest
// sub-folders, a few levels down. The children are sorted largest first;
// what they leave of `bytes` is the folder's own files and the smaller
// sub-folders left out.
struct FolderSize {
  std::string name;
  std::uint64_t bytes = 0;
  std::vector<FolderSize> children;
  bool operator==(const FolderSize&) const = default;
};

struct ScanReport {
  std::string scanId;
  ScanMode mode = ScanMode::focused;
  Timestamp startedAt{};
  Timestamp completedAt{};
  std::uint64_t totalBytes = 0;
  std::uint64_t reclaimableBytes = 0;
  std::vector<Finding> findings;
  std::vector<Hotspot> hotspots;
  std::vector<ScanTarget> scanTargets;
  std::vector<std::string> warnings;
  // One tree per walked target, named by the target's path text; below it
  // each folder by its own name. Written last; a report without it has none.
  std::vector<FolderSize> folderSizes;
  bool operator==(const ScanReport&) const = default;
};

struct PlanItem {
  std::string id;
  std::string findingId;
  std::string name;
  std::string path;
  std::uint64_t expectedBytes = 0;
  ActionKind action = ActionKind::quarantine;
  RiskLevel risk = RiskLevel::safe;
  bool requiresElevation = false;
  bool recoverable = false;
  std::string explanation;
  // What the scan found at the path (after the other keys). When present,
  // the execution moves the entry only if it still is that: a folder, or a
  // regular file of expectedBytes bytes. Absent in plans made elsewhere.
  std::optional<EntryType> entryType;
  // Whether the page checks the item after a scan. Absent in older plans:
  // then exactly the quarantine items are.
  std::optional<bool> preselected;
  bool operator==(const PlanItem&) const = default;
};

struct Plan {
  std::string id;
  std::string reportId;
  Timestamp generatedAt{};
  std::vector<PlanItem> items;
  std::uint64_t totalRecoverableBytes = 0;
  std::uint64_t safeItemCount = 0;
  std::uint64_t guidedItemCount = 0;
  bool operator==(const Plan&) const = default;
};

struct ExecutionRun {
  std::string id;
  std::string planId;
  ScanMode mode = ScanMode::focused;
  Timestamp executedAt{};
  std::string summary;
  std::uint64_t reclaimedBytes = 0;
  std::uint64_t itemCount = 0;
  // Written after the keys above; a payload without them reads as false / 0.
  // Made by the automatic care rather than by the user.
  bool automatic = false;
  // Quarantined items the same run deleted for good, and the space it freed.
  std::uint64_t purgedCount = 0;
  std::uint64_t freedBytes = 0;
  bool operator==(const ExecutionRun&) const = default;
};

struct RecoveryItem {
  std::string id;
  std::string sourceRunId;
  std::string displayName;
  std::string originalPath;
  std::string quarantinePath;
  std::uint64_t sizeBytes = 0;
  Timestamp deletedAt{};
  std::optional<Timestamp> expiresAt;
  std::optional<Timestamp> restoredAt;
  bool restorable = true;
  // Written after the keys above; a payload without them reads as absent/false.
  // When the quarantined entry was deleted for good (it cannot be restored).
  std::optional<Timestamp> purgedAt;
  // What the quarantined entry occupies on disk (allocated blocks), measured
  // when it was moved; absent for items moved by earlier versions.
  std::optional<std::uint64_t> allocatedBytes;
  // Filled when listing: the quarantined entry is gone (removed by hand).
  bool missing = false;
  bool operator==(const RecoveryItem&) const = default;
};

// Default-constructed AppSettings is the one default set.
struct AppSettings {
  bool safeModeOnly = true;
  bool includeHiddenRoots = true;
  std::uint32_t quarantineRetentionDays = 14;
  bool preferDemoData = true;
  bool followSystemLanguage = true;
  std::string language = "en";
  // Absolute folders scanned besides the normal set, and folders never
  // scanned nor moved. Written after the other keys; missing reads as empty.
  std::vector<std::string> extraRoots;
  std::vector<std::string> excludedPaths;
  // Optional: a stored payload without it reads as home_relative.
  LlmPathMode llmPathMode = LlmPathMode::home_relative;
  // A project whose own files changed within this many days is in use (0:
  // never by age). Folders and files below these sizes are reported only by
  // the precise rules. Missing keys read as these defaults.
  std::uint32_t activeProjectDays = 14;
  std::uint64_t folderMinimumBytes = 268'435'456;
  std::uint64_t fileMinimumBytes = 536'870'912;
  // Automatic care (written last; missing keys read as these defaults):
  // whether the daily run is installed, how long an item must be unchanged
  // before it moves, whether expired quarantine is purged, the most the
  // quarantine may hold on one disk (0: no cap), and the free-space share of
  // the home's disk below which a notification warns (0: never).
  bool autoCleanEnabled = false;
  std::uint32_t autoCleanOlderThanDays = 30;
  bool autoPurgeExpired = true;
  std::uint64_t quarantineCapBytes = 0;
  std::uint32_t lowSpaceWarnPercent = 10;
  bool operator==(const AppSettings&) const = default;
};

struct DailyUsageStat {
  std::string day;
  std::uint32_t appOpen = 0;
  std::uint32_t scanCompleted = 0;
  std::uint32_t planExecuted = 0;
  std::uint32_t recoveryRestored = 0;
  std::uint64_t reclaimedBytes = 0;
  // Space given back to the file system by purges that day. Written last.
  std::uint64_t freedBytes = 0;
  bool operator==(const DailyUsageStat&) const = default;
};

struct UsageStats {
  std::vector<DailyUsageStat> last14Days;
  std::uint32_t totalScans = 0;
  std::uint32_t totalExecutions = 0;
  std::uint32_t totalRestores = 0;
  std::uint64_t totalReclaimedBytes = 0;
  // Purges and the space they freed; written after the keys above.
  std::uint32_t totalPurges = 0;
  std::uint64_t totalFreedBytes = 0;
  bool operator==(const UsageStats&) const = default;
};

struct LlmProviderInfo {
  std::string provider;
  std::string endpointLabel;
  std::string primaryModel;
  std::string fallbackModel;
  bool locked = true;
  std::vector<std::string> notes;
  bool operator==(const LlmProviderInfo&) const = default;
};

struct PermissionsState {
  bool standardGranted = true;
  bool elevatedAvailable = true;
  bool adminAvailable = true;
  std::vector<std::string> notes;
  bool operator==(const PermissionsState&) const = default;
};

struct UpdateStatus {
  std::string currentVersion;
  std::optional<std::string> latestVersion;
  bool available = false;
  std::optional<std::string> releaseUrl;
  std::vector<std::string> notes;
  bool operator==(const UpdateStatus&) const = default;
};

// Where the space stands: the home folder's file system (statvfs) and what
// the quarantine holds, over every stored item.
struct StorageSummary {
  std::uint64_t homeFreeBytes = 0;
  std::uint64_t homeTotalBytes = 0;
  std::uint64_t quarantineItems = 0;   // neither restored nor purged
  std::uint64_t quarantineBytes = 0;   // their size on disk
  std::uint64_t expiredItems = 0;      // of those, past expiresAt
  std::uint64_t expiredBytes = 0;
  bool operator==(const StorageSummary&) const = default;
};

struct BootstrapPayload {
  std::vector<ScanTarget> targets;
  std::vector<ExecutionRun> history;
  std::vector<RecoveryItem> recovery;
  PermissionsState permissions;
  AppSettings settings;
  LlmProviderInfo llm;
  StorageSummary storage;  // written last
};

struct ScanResponse {
  ScanReport report;
  Plan plan;
};

// Why a selected item was not moved: "outside_roots", "excluded",
// "protected", "missing", "guided" (not a quarantine item), "invalid".
struct SkippedItem {
  std::string path;
  std::string reason;
  std::string message;  // localized
  bool operator==(const SkippedItem&) const = default;
};

struct ExecuteResponse {
  ExecutionRun run;
  std::vector<RecoveryItem> recovery;
  std::vector<std::string> skipped;
  // The same items as `skipped`, with their reasons. Written after the other keys.
  std::vector<SkippedItem> skippedItems;
};

// --- enumeration strings -------------------------------------------------
std::string_view to_string(ScanMode v);
std::string_view to_string(RiskLevel v);
std::string_view to_string(ActionKind v);
std::string_view to_string(LlmPathMode v);
std::string_view to_string(FindingCategory v);
std::string_view to_string(EntryType v);
std::string_view to_string(FindingStatus v);

// --- writing ---------------------------------------------------------------
Json to_json(ScanMode v);
Json to_json(RiskLevel v);
Json to_json(ActionKind v);
Json to_json(LlmPathMode v);
Json to_json(FindingCategory v);
Json to_json(const Finding& v);
Json to_json(const Hotspot& v);
Json to_json(const ScanTarget& v);
Json to_json(const FolderSize& v);
Json to_json(const ScanReport& v);
Json to_json(const PlanItem& v);
Json to_json(const Plan& v);
Json to_json(const ExecutionRun& v);
Json to_json(const RecoveryItem& v);
Json to_json(const AppSettings& v);
Json to_json(const DailyUsageStat& v);
Json to_json(const UsageStats& v);
Json to_json(const LlmProviderInfo& v);
Json to_json(const PermissionsState& v);
Json to_json(const UpdateStatus& v);
Json to_json(const StorageSummary& v);
Json to_json(const BootstrapPayload& v);
Json to_json(const ScanResponse& v);
Json to_json(const ExecuteResponse& v);

// Compact JSON text of any record above. Never throws: text that is not
// valid UTF-8 is written with U+FFFD in place of the bad bytes.
template <class T>
std::string to_json_text(const T& v) {
  return to_json(v).dump(-1, ' ', false, Json::error_handler_t::replace);
}
// The same text, written directly: an execution makes thousands.
std::string to_json_text(const RecoveryItem& v);

// --- reading (parse_json: core/json_read.h) ----------------------------------

Result<ScanMode> read_scan_mode(const Json& j);
Result<RiskLevel> read_risk_level(const Json& j);
Result<ActionKind> read_action_kind(const Json& j);
Result<LlmPathMode> read_llm_path_mode(const Json& j);
Result<PlanItem> read_plan_item(const Json& j);
Result<Plan> read_plan(const Json& j);
Result<AppSettings> read_app_settings(const Json& j);
Result<ExecutionRun> read_execution_run(const Json& j);
Result<RecoveryItem> read_recovery_item(const Json& j);
// A folder tree as written above (for reports stored by the program).
Result<FolderSize> read_folder_size(const Json& j);

Result<Plan> read_plan(std::string_view text);
// A plan read while it is parsed, one item at a time: read_plan_element reads
// one element of its "items"; read_plan_streamed reads the plan whose
// "items" were streamed out (`j` holds it empty), given the items read and
// the first of their errors. The same results and messages as read_plan on
// the whole.
Result<PlanItem> read_plan_element(const Json& j);
Result<Plan> read_plan_streamed(const Json& j, std::vector<PlanItem> items,
                                const std::optional<std::string>& items_error);
// A plan at the start of `text` exactly as this program writes it (every key
// in order, strings that need no escaping), read in place without a JSON
// tree: how many characters it took, or none when the text is in any other
// form (read_plan then reads it, and gives the same plan or the error).
std::optional<std::size_t> read_plan_own_form(std::string_view text, Plan& out);
Result<AppSettings> read_app_settings(std::string_view text);
Result<ExecutionRun> read_execution_run(std::string_view text);
Result<RecoveryItem> read_recovery_item(std::string_view text);
// A stored RecoveryItem text read in place when it is exactly the writer's
// own form (to_json_text's); false for any other text, which
// read_recovery_item then reads.
bool read_recovery_item_own_form(std::string_view text, RecoveryItem& out);
// A scan answer as stored by the app (store/last_scan.h), read as strictly as a plan.
Result<ScanResponse> read_scan_response(std::string_view text);

}  // namespace orvane
