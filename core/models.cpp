/*
 * Gives every enumeration a string table and every record a field table, and builds the public
 * to_string, to_json and read_* functions on them through the generic code of core/fields.h.
 * fields::json_value and fields::append_text write from the tables; strict::read_value and
 * strict::read_text read through them; fields::read_own reads the writer's exact own form without
 * a JSON tree. Each table is found by overload on a tag argument (a default enumerator or a record
 * pointer type), so writing and reading share one list per type. One hand-written reader bounds
 * how deep folder trees nest, and the streamed plan functions rebuild read_plan's result and first
 * error from items read one by one.
 */
#include "core/models.h"

#include <cstdint>

#include "core/fields.h"

namespace orvane {

// --- enumerations: one table each, strings in declaration order -------------

constexpr std::array<std::string_view, 2> enum_names(ScanMode) { return {"focused", "demo"}; }
// Each string sits at its enumerator's value, so the order here must follow the declaration in
// models.h: swapping two entries swaps the stored text, and a payload written before then reads as
// the other enumerator.
constexpr std::array<std::string_view, 4> enum_names(RiskLevel) { return {"safe", "archive", "cautious", "blocked"}; }
constexpr std::array<std::string_view, 3> enum_names(ActionKind) {
  return {"quarantine", "guided_cleanup", "analyze_only"};
}
constexpr std::array<std::string_view, 3> enum_names(LlmPathMode) { return {"home_relative", "full", "names_only"}; }
// The array size must equal the enumerator count: with only 7 strings listed, the eighth slot
// would be an empty view and FindingCategory::unknown would get "" as its name.
constexpr std::array<std::string_view, 8> enum_names(FindingCategory) {
  return {"build_artifact", "ai_backup",       "download_installer", "cache",
          "docker_data",    "virtual_machine", "duplicate",          "unknown"};
}
constexpr std::array<std::string_view, 2> enum_names(EntryType) { return {"file", "folder"}; }
constexpr std::array<std::string_view, 3> enum_names(FindingStatus) {
  return {"in_use", "personal_archive", "unverified_copy"};
}

namespace {

// E{} is the enumerator with value zero, used only to pick the enum_names overload at compile
// time. The underlying value indexes the table: RiskLevel::cautious is 2 and gives "cautious". A
// value cast in from outside the range, such as static_cast<RiskLevel>(7), gives the empty view
// instead of reading past the array.
template <class E>
std::string_view name_of(E v) {
  constexpr auto names = enum_names(E{});
  const auto i = static_cast<std::size_t>(v);
  return i < names.size() ? names[i] : std::string_view{};
}

}  // namespace

// Every enumeration goes through name_of, so adding one needs only its enum_names table above and
// a line here.
std::string_view to_string(ScanMode v) { return name_of(v); }
std::string_view to_string(RiskLevel v) { return name_of(v); }
std::string_view to_string(ActionKind v) { return name_of(v); }
std::string_view to_string(LlmPathMode v) { return name_of(v); }
std::string_view to_string(FindingCategory v) { return name_of(v); }
std::string_view to_string(EntryType v) { return name_of(v); }
std::string_view to_string(FindingStatus v) { return name_of(v); }

// --- records: one table each, fields in the order they are written ----------
// `field`: every stored payload has the key. `defaulted`: payloads stored by
// earlier versions lack it, and it reads as the member's default.

using fields::defaulted;
using fields::field;
using fields::record;

// The pointer argument is never used; its type only picks this record's table. Required keys come
// first and every defaulted key follows, so a stored finding from an earlier version that lacks
// the later keys still reads, with those members left at their defaults. A new member belongs at
// the end as defaulted; as a required field, every stored report lacking it would be rejected.
constexpr auto fields_of(const Finding*) {
  return record("Finding",
                field("id", &Finding::id),
                field("name", &Finding::name),
                field("path", &Finding::path),
                field("category", &Finding::category),
                field("risk", &Finding::risk),
                field("action", &Finding::action),
                field("reason", &Finding::reason),
                field("impact", &Finding::impact),
                field("expectedBytes", &Finding::expectedBytes),
                field("confidence", &Finding::confidence),
                field("tags", &Finding::tags),
                defaulted("modifiedAt", &Finding::modifiedAt),
                defaulted("accessHint", &Finding::accessHint),
                defaulted("newestModifiedAt", &Finding::newestModifiedAt),
                defaulted("entryType", &Finding::entryType),
                defaulted("reclaimableBytes", &Finding::reclaimableBytes),
                defaulted("status", &Finding::status),
                defaulted("statusReason", &Finding::statusReason),
                defaulted("cleanCommand", &Finding::cleanCommand),
                defaulted("project", &Finding::project));
}

// Every key is required, so a stored hotspot without sizeBytes rejects the whole record that holds
// it.
constexpr auto fields_of(const Hotspot*) {
  return record("Hotspot",
                field("label", &Hotspot::label),
                field("path", &Hotspot::path),
                field("sizeBytes", &Hotspot::sizeBytes));
}

constexpr auto fields_of(const ScanTarget*) {
  return record("ScanTarget",
                field("id", &ScanTarget::id),
                field("label", &ScanTarget::label),
                field("path", &ScanTarget::path),
                field("kind", &ScanTarget::kind),
                field("platform", &ScanTarget::platform),
                field("selectedByDefault", &ScanTarget::selectedByDefault),
                field("exists", &ScanTarget::exists));
}

// children is defaulted, so a leaf stored as just name and bytes reads with no children; the list
// itself is read through strict::read below, which limits the nesting.
constexpr auto fields_of(const FolderSize*) {
  return record("FolderSize",
                field("name", &FolderSize::name),
                field("bytes", &FolderSize::bytes),
                defaulted("children", &FolderSize::children));
}

// folderSizes is the one defaulted key, so a report stored before folder trees existed reads with
// an empty list.
constexpr auto fields_of(const ScanReport*) {
  return record("ScanReport",
                field("scanId", &ScanReport::scanId),
                field("mode", &ScanReport::mode),
                field("startedAt", &ScanReport::startedAt),
                field("completedAt", &ScanReport::completedAt),
                field("totalBytes", &ScanReport::totalBytes),
                field("reclaimableBytes", &ScanReport::reclaimableBytes),
                field("findings", &ScanReport::findings),
                field("hotspots", &ScanReport::hotspots),
                field("scanTargets", &ScanReport::scanTargets),
                field("warnings", &ScanReport::warnings),
                defaulted("folderSizes", &ScanReport::folderSizes));
}

// entryType and preselected are defaulted, so a plan made elsewhere without them reads with both
// absent rather than being rejected.
constexpr auto fields_of(const PlanItem*) {
  return record("PlanItem",
                field("id", &PlanItem::id),
                field("findingId", &PlanItem::findingId),
                field("name", &PlanItem::name),
                field("path", &PlanItem::path),
                field("expectedBytes", &PlanItem::expectedBytes),
                field("action", &PlanItem::action),
                field("risk", &PlanItem::risk),
                field("requiresElevation", &PlanItem::requiresElevation),
                field("recoverable", &PlanItem::recoverable),
                field("explanation", &PlanItem::explanation),
                defaulted("entryType", &PlanItem::entryType),
                defaulted("preselected", &PlanItem::preselected));
}

// items is read through the PlanItem table; read_plan_element below reads one element with the
// same reader state.
constexpr auto fields_of(const Plan*) {
  return record("Plan",
                field("id", &Plan::id),
                field("reportId", &Plan::reportId),
                field("generatedAt", &Plan::generatedAt),
                field("items", &Plan::items),
                field("totalRecoverableBytes", &Plan::totalRecoverableBytes),
                field("safeItemCount", &Plan::safeItemCount),
                field("guidedItemCount", &Plan::guidedItemCount));
}

// The last three keys are defaulted, so a run stored before automatic care reads as not automatic,
// with 0 purged and 0 bytes freed.
constexpr auto fields_of(const ExecutionRun*) {
  return record("ExecutionRun",
                field("id", &ExecutionRun::id),
                field("planId", &ExecutionRun::planId),
                field("mode", &ExecutionRun::mode),
                field("executedAt", &ExecutionRun::executedAt),
                field("summary", &ExecutionRun::summary),
                field("reclaimedBytes", &ExecutionRun::reclaimedBytes),
                field("itemCount", &ExecutionRun::itemCount),
                defaulted("automatic", &ExecutionRun::automatic),
                defaulted("purgedCount", &ExecutionRun::purgedCount),
                defaulted("freedBytes", &ExecutionRun::freedBytes));
}

// "missing" stays last: a listing passes a stored text through up to its
// value and decides that value afresh (core/recovery_text.cpp).
constexpr auto fields_of(const RecoveryItem*) {
  // restorable stays required although it sits among defaulted keys: a stored item without it is
  // rejected, while one lacking expiresAt or restoredAt reads them as absent. This order is also
  // the key order that to_json_text writes, so reordering changes the own form that
  // read_recovery_item_own_form accepts.
  return record("RecoveryItem",
                field("id", &RecoveryItem::id),
                field("sourceRunId", &RecoveryItem::sourceRunId),
                field("displayName", &RecoveryItem::displayName),
                field("originalPath", &RecoveryItem::originalPath),
                field("quarantinePath", &RecoveryItem::quarantinePath),
                field("sizeBytes", &RecoveryItem::sizeBytes),
                field("deletedAt", &RecoveryItem::deletedAt),
                defaulted("expiresAt", &RecoveryItem::expiresAt),
                defaulted("restoredAt", &RecoveryItem::restoredAt),
                field("restorable", &RecoveryItem::restorable),
                defaulted("purgedAt", &RecoveryItem::purgedAt),
                defaulted("allocatedBytes", &RecoveryItem::allocatedBytes),
                defaulted("missing", &RecoveryItem::missing));
}

// Every key defaulted: settings stored by any earlier version read, with the
// defaults for what they lack.
constexpr auto fields_of(const AppSettings*) {
  // Since a missing key reads as the member's default, changing an initializer in models.h also
  // changes what older stored settings read as.
  return record("AppSettings",
                defaulted("safeModeOnly", &AppSettings::safeModeOnly),
                defaulted("includeHiddenRoots", &AppSettings::includeHiddenRoots),
                defaulted("quarantineRetentionDays", &AppSettings::quarantineRetentionDays),
                defaulted("preferDemoData", &AppSettings::preferDemoData),
                defaulted("followSystemLanguage", &AppSettings::followSystemLanguage),
                defaulted("language", &AppSettings::language),
                defaulted("extraRoots", &AppSettings::extraRoots),
                defaulted("excludedPaths", &AppSettings::excludedPaths),
                defaulted("llmPathMode", &AppSettings::llmPathMode),
                defaulted("activeProjectDays", &AppSettings::activeProjectDays),
                defaulted("folderMinimumBytes", &AppSettings::folderMinimumBytes),
                defaulted("fileMinimumBytes", &AppSettings::fileMinimumBytes),
                defaulted("autoCleanEnabled", &AppSettings::autoCleanEnabled),
                defaulted("autoCleanOlderThanDays", &AppSettings::autoCleanOlderThanDays),
                defaulted("autoPurgeExpired", &AppSettings::autoPurgeExpired),
                defaulted("quarantineCapBytes", &AppSettings::quarantineCapBytes),
                defaulted("lowSpaceWarnPercent", &AppSettings::lowSpaceWarnPercent));
}

constexpr auto fields_of(const DailyUsageStat*) {
  // freedBytes is listed as a required field here, unlike the later keys of the other records that
  // are defaulted.
  return record("DailyUsageStat",
                field("day", &DailyUsageStat::day),
                field("appOpen", &DailyUsageStat::appOpen),
                field("scanCompleted", &DailyUsageStat::scanCompleted),
                field("planExecuted", &DailyUsageStat::planExecuted),
                field("recoveryRestored", &DailyUsageStat::recoveryRestored),
                field("reclaimedBytes", &DailyUsageStat::reclaimedBytes),
                field("freedBytes", &DailyUsageStat::freedBytes));
}

constexpr auto fields_of(const UsageStats*) {
  return record("UsageStats",
                field("last14Days", &UsageStats::last14Days),
                field("totalScans", &UsageStats::totalScans),
                field("totalExecutions", &UsageStats::totalExecutions),
                field("totalRestores", &UsageStats::totalRestores),
                field("totalReclaimedBytes", &UsageStats::totalReclaimedBytes),
                field("totalPurges", &UsageStats::totalPurges),
                field("totalFreedBytes", &UsageStats::totalFreedBytes));
}

constexpr auto fields_of(const LlmProviderInfo*) {
  return record("LlmProviderInfo",
                field("provider", &LlmProviderInfo::provider),
                field("endpointLabel", &LlmProviderInfo::endpointLabel),
                field("primaryModel", &LlmProviderInfo::primaryModel),
                field("fallbackModel", &LlmProviderInfo::fallbackModel),
                field("locked", &LlmProviderInfo::locked),
                field("notes", &LlmProviderInfo::notes));
}

constexpr auto fields_of(const PermissionsState*) {
  return record("PermissionsState",
                field("standardGranted", &PermissionsState::standardGranted),
                field("elevatedAvailable", &PermissionsState::elevatedAvailable),
                field("adminAvailable", &PermissionsState::adminAvailable),
                field("notes", &PermissionsState::notes));
}

constexpr auto fields_of(const UpdateStatus*) {
  return record("UpdateStatus",
                field("currentVersion", &UpdateStatus::currentVersion),
                field("latestVersion", &UpdateStatus::latestVersion),
                field("available", &UpdateStatus::available),
                field("releaseUrl", &UpdateStatus::releaseUrl),
                field("notes", &UpdateStatus::notes));
}

constexpr auto fields_of(const StorageSummary*) {
  return record("StorageSummary",
                field("homeFreeBytes", &StorageSummary::homeFreeBytes),
                field("homeTotalBytes", &StorageSummary::homeTotalBytes),
                field("quarantineItems", &StorageSummary::quarantineItems),
                field("quarantineBytes", &StorageSummary::quarantineBytes),
                field("expiredItems", &StorageSummary::expiredItems),
                field("expiredBytes", &StorageSummary::expiredBytes));
}

constexpr auto fields_of(const BootstrapPayload*) {
  return record("BootstrapPayload",
                field("targets", &BootstrapPayload::targets),
                field("history", &BootstrapPayload::history),
                field("recovery", &BootstrapPayload::recovery),
                field("permissions", &BootstrapPayload::permissions),
                field("settings", &BootstrapPayload::settings),
                field("llm", &BootstrapPayload::llm),
                field("storage", &BootstrapPayload::storage));
}

constexpr auto fields_of(const ScanResponse*) {
  // Both parts are required; a stored answer missing either one is rejected whole.
  return record("ScanResponse", field("report", &ScanResponse::report), field("plan", &ScanResponse::plan));
}

constexpr auto fields_of(const SkippedItem*) {
  return record("SkippedItem",
                field("path", &SkippedItem::path),
                field("reason", &SkippedItem::reason),
                field("message", &SkippedItem::message));
}

constexpr auto fields_of(const ExecuteResponse*) {
  return record("ExecuteResponse",
                field("run", &ExecuteResponse::run),
                field("recovery", &ExecuteResponse::recovery),
                field("skipped", &ExecuteResponse::skipped),
                field("skippedItems", &ExecuteResponse::skippedItems));
}

namespace strict {

// A folder tree is at most a few levels deep; anything deeper is not one
// the program wrote.
constexpr std::size_t kFolderTreeDepth = 16;

// Overload for the children lists, reached again at each tree level. The type check comes first so
// a non-array gets the type error, not the depth error. The limit counts entries in r.path, so
// with kFolderTreeDepth at 16 a path longer than 32 entries stops the read before deeper
// recursion.
bool read(const Json& v, std::vector<FolderSize>& out, Reader& r) {
  if (!v.is_array()) return invalid_type(v, "a sequence", r);
  if (r.path.size() > 2 * kFolderTreeDepth) return r.fail("invalid value: folder tree too deep");
  // The list reader reads each FolderSize through its table, whose "children" comes back to this
  // overload with a longer path.
  return read<FolderSize>(v, out, r);  // the list reader, element by element
}

}  // namespace strict

// --- writing -----------------------------------------------------------------

Json to_json(ScanMode v) { return fields::json_value(v); }
// Each writer turns its table into a JSON object, or an enumerator into its string, with keys in
// table order; EntryType and FindingStatus have no standalone writer here.
Json to_json(RiskLevel v) { return fields::json_value(v); }
Json to_json(ActionKind v) { return fields::json_value(v); }
Json to_json(LlmPathMode v) { return fields::json_value(v); }
Json to_json(FindingCategory v) { return fields::json_value(v); }
Json to_json(const Finding& v) { return fields::json_value(v); }
Json to_json(const Hotspot& v) { return fields::json_value(v); }
Json to_json(const ScanTarget& v) { return fields::json_value(v); }
Json to_json(const FolderSize& v) { return fields::json_value(v); }
Json to_json(const ScanReport& v) { return fields::json_value(v); }
Json to_json(const PlanItem& v) { return fields::json_value(v); }
Json to_json(const Plan& v) { return fields::json_value(v); }
Json to_json(const ExecutionRun& v) { return fields::json_value(v); }
Json to_json(const RecoveryItem& v) { return fields::json_value(v); }
Json to_json(const AppSettings& v) { return fields::json_value(v); }
Json to_json(const DailyUsageStat& v) { return fields::json_value(v); }
Json to_json(const UsageStats& v) { return fields::json_value(v); }
Json to_json(const LlmProviderInfo& v) { return fields::json_value(v); }
Json to_json(const PermissionsState& v) { return fields::json_value(v); }
Json to_json(const UpdateStatus& v) { return fields::json_value(v); }
Json to_json(const StorageSummary& v) { return fields::json_value(v); }
Json to_json(const BootstrapPayload& v) { return fields::json_value(v); }
Json to_json(const ScanResponse& v) { return fields::json_value(v); }
Json to_json(const ExecuteResponse& v) { return fields::json_value(v); }

std::string to_json_text(const RecoveryItem& v) {
  std::string out;
  // Room for the fixed keys and short fields plus the three strings that grow with the paths, so
  // one item is usually written without reallocating.
  out.reserve(320 + v.originalPath.size() + v.quarantinePath.size() + v.displayName.size());
  // append_text writes straight into out and returns false when some string needs escaping; out is
  // then dropped and the general writer's text returned instead.
  if (fields::append_text(out, v)) return out;
  // Something to escape: the general writer, which escapes it.
  return to_json(v).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// --- reading -----------------------------------------------------------------

Result<ScanMode> read_scan_mode(const Json& j) { return strict::read_value<ScanMode>(j); }
// Tree readers: the same table-driven reader as the text readers below, for a value already
// parsed.
Result<RiskLevel> read_risk_level(const Json& j) { return strict::read_value<RiskLevel>(j); }
Result<ActionKind> read_action_kind(const Json& j) { return strict::read_value<ActionKind>(j); }
Result<LlmPathMode> read_llm_path_mode(const Json& j) { return strict::read_value<LlmPathMode>(j); }
Result<PlanItem> read_plan_item(const Json& j) { return strict::read_value<PlanItem>(j); }
Result<Plan> read_plan(const Json& j) { return strict::read_value<Plan>(j); }
Result<AppSettings> read_app_settings(const Json& j) { return strict::read_value<AppSettings>(j); }
Result<ExecutionRun> read_execution_run(const Json& j) { return strict::read_value<ExecutionRun>(j); }
Result<RecoveryItem> read_recovery_item(const Json& j) { return strict::read_value<RecoveryItem>(j); }
Result<FolderSize> read_folder_size(const Json& j) { return strict::read_value<FolderSize>(j); }

// Text readers parse and read in one call, so a caller holding a string needs no separate parse
// step.
Result<Plan> read_plan(std::string_view text) { return strict::read_text<Plan>(text); }
Result<AppSettings> read_app_settings(std::string_view text) { return strict::read_text<AppSettings>(text); }
Result<ExecutionRun> read_execution_run(std::string_view text) { return strict::read_text<ExecutionRun>(text); }
Result<RecoveryItem> read_recovery_item(std::string_view text) { return strict::read_text<RecoveryItem>(text); }
bool read_recovery_item_own_form(std::string_view text, RecoveryItem& out) {
  return fields::read_own_text(text, out);
}
// OwnText is a cursor over the text; after a successful read its pos is how far the plan runs,
// e.g. 512 for a 512-character plan followed by more text, so the caller can go on after it.
std::optional<std::size_t> read_plan_own_form(std::string_view text, Plan& out) {
  fields::OwnText r{text};
  if (!fields::read_own(r, out)) return std::nullopt;
  return r.pos;
}
Result<ScanResponse> read_scan_response(std::string_view text) { return strict::read_text<ScanResponse>(text); }

// A plan read item by item (parse_json_streaming): the same reader with the
// same state as read_plan's inside "items", so the same messages.
Result<PlanItem> read_plan_element(const Json& j) {
  PlanItem out;
  strict::Reader r;
  // Starting the reader inside "items" makes an item's error name the same place read_plan would,
  // rather than reading as a top-level error.
  r.field = "items";
  if (!strict::read(j, out, r)) return fail(std::move(r.error));
  return out;
}

Result<Plan> read_plan_streamed(const Json& j, std::vector<PlanItem> items,
                                const std::optional<std::string>& items_error) {
  Plan out;
  strict::Reader r;
  if (!strict::read(j, out, r)) {
    // read_plan stops at the first bad key in the document's order, then
    // names a missing field: the items' error wins unless the bad key comes
    // before "items".
    if (items_error && j.is_object()) {
      // Worked case: with keys id, reportId, generatedAt, items, ... and the plan's error at "id",
      // bad is 0 and at_items is 3, so the plan's own error is returned, as read_plan would stop
      // at "id" first.
      std::size_t bad = SIZE_MAX, at_items = SIZE_MAX, index = 0;
      for (auto it = j.begin(); it != j.end(); ++it, ++index) {
        // r.path.front() is the top-level key the plan's error was met at; when the path is empty
        // or names no key in j, bad stays SIZE_MAX and the items' error wins whenever "items" is
        // present.
        if (!r.path.empty() && it.key() == r.path.front()) bad = index;
        if (it.key() == "items") at_items = index;
      }
      // Only a bad key after "items" lets the items' error win, e.g. bad 5 against at_items 3; if
      // "items" is absent, at_items is SIZE_MAX and the plan's error stands.
      if (bad > at_items) return fail(*items_error);
    }
    return fail(std::move(r.error));
  }
  // The plan's own keys read cleanly but an item failed; read_plan would fail on that item too, so
  // no partial plan is returned.
  if (items_error) return fail(*items_error);
  // j held "items" empty, so out.items stays empty until the streamed items are moved in here.
  out.items = std::move(items);
  return out;
}

}  // namespace orvane
