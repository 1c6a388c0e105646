/*
 * Turns a command name and its JSON argument text into an InvokeReply that is either ok with JSON
 * text, an error message or unknown_command. handle_command checks the name, parses the arguments
 * and hands them to dispatch, which checks each argument and calls one command function. Each
 * command function reads a copy of the settings from AppState, calls into core or store and
 * serializes what comes back. The commands share AppState's db, its settings and, under
 * scans_mutex, running_scans and latest_scan: run_scan registers itself there, and scan_progress
 * and cancel_scan read that state from other calls. execute_plan arguments skip the general JSON
 * tree through an in-place reader or a streaming parser.
 */
#include "desktop/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/execution.h"
#include "core/fields.h"
#include "core/localize.h"
#include "core/permissions.h"
#include "core/paths.h"
#include "core/planner.h"
#include "core/scan_progress.h"
#include "core/scanner.h"
#include "desktop/containers_cli.h"
#include "desktop/auto_care.h"
#include "desktop/llm_commands.h"
#include "llm/credentials.h"
#include "store/last_scan.h"
#include "store/execute.h"
#include "store/recovery.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The most items one recovery_page call returns.
constexpr std::uint64_t kRecoveryPageSize = 100;

// Compact dump (indent -1) that keeps non-ASCII text as UTF-8; invalid UTF-8 in a string is
// replaced instead of throwing, so a reply can always be made.
InvokeReply ok_reply(const Json& value) {
  return {InvokeReply::Kind::ok, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}
// The reply of an execution with the moved records' texts already made
// (`texts` parallel to response.recovery): the same text to_json gives.
std::string execute_response_text(const ExecuteResponse& response, const std::vector<std::string>& texts) {
  ExecuteResponse rest;  // all but the records, which are spliced in below
  rest.run = response.run;
  rest.skipped = response.skipped;
  rest.skippedItems = response.skippedItems;
  // Serializes everything except the records, which leaves an empty `"recovery":[]` in the compact
  // text as the place to splice them in.
  std::string text = ok_reply(to_json(rest)).text;
  static constexpr std::string_view kEmpty = "\"recovery\":[]";
  const std::size_t at = text.find(kEmpty);
  // Falls back to serializing the whole response the ordinary way when the marker is absent or the
  // texts do not pair one-to-one with the records.
  if (at == std::string::npos || texts.size() != response.recovery.size()) return ok_reply(to_json(response)).text;
  std::size_t size = text.size();
  // The size counts one separator per record, which is one more comma than is written, so the
  // reserve always covers the output.
  for (const auto& t : texts) size += t.size() + 1;
  std::string out;
  out.reserve(size);
  // Copies through the '[' of the marker, which is its last character but one; the 13-character
  // marker found at 40 copies text[0..51].
  out.append(text, 0, at + kEmpty.size() - 1);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += texts[i];
  }
  // Resumes at the marker's ']', so texts {"A","B"} give `"recovery":[A,B]` followed by the rest
  // of the reply unchanged.
  out.append(text, at + kEmpty.size() - 1);
  return out;
}

InvokeReply error_reply(std::string message) { return {InvokeReply::Kind::error, std::move(message)}; }

// Example: key `id` and command `restore_recovery_item` give "invalid args `id` for command
// `restore_recovery_item`: " plus the detail.
std::string arg_error(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

// Looks up a required argument; nullptr when it is missing.
const Json* find_arg(const Json& args, std::string_view key) {
  // A key given as JSON null is still found, so callers that treat null as absent test is_null
  // themselves.
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

std::string type_error(std::string_view command, std::string_view key, const Json& value,
                       std::string_view expected) {
  // type_name gives the JSON kind of the value actually sent, such as "number" or "string".
  return arg_error(command, key,
                   "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected));
}

std::string missing_arg(std::string_view command, std::string_view key) {
  return arg_error(command, key,
                   "command " + std::string(command) + " missing required key " + std::string(key));
}

std::vector<fs::path> as_paths(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

// The targets a scan with these settings walks: the normal set (or the demo
// workspace), then the user's own folders.
std::vector<ScanTarget> scan_targets_for(const AppSettings& settings) {
  // In demo mode the demo workspace stands in for the normal targets and the user's extra roots
  // are not walked at all.
  auto targets = default_targets(settings.preferDemoData, text_language(settings));
  if (!settings.preferDemoData)
    for (std::size_t i = 0; i < settings.extraRoots.size(); ++i)
      targets.push_back(make_custom_target(i, settings.extraRoots[i]));
  return targets;
}

// --- the commands ------------------------------------------------------------

// A page of items as the page reads them, each marked when it is missing.
Json page_items_json(std::vector<RecoveryItem>& items) {
  // Sets the missing mark on the caller's items in place before they are serialized, which is why
  // the vector is taken by non-const reference.
  mark_missing(items);
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

InvokeReply bootstrap_payload(AppState& state) {
  auto settings = copy_settings(state);
  // Each store read fails fast: the first error is the whole reply and no partial payload is sent.
  if (!settings) return error_reply(settings.error());
  auto runs = list_runs(state.db);
  if (!runs) return error_reply(runs.error());
  auto items = list_recovery_items(state.db);
  if (!items) return error_reply(items.error());
  BootstrapPayload payload;
  LlmConfig provider;
  // Only the base URL is filled in; the provider info is built from it and the text language.
  provider.base_url = configured_base_url();
  payload.llm = built_in_provider_info(text_language(*settings), provider);
  payload.targets = scan_targets_for(*settings);
  payload.permissions = current_permissions(text_language(*settings));
  payload.history = std::move(*runs);
  payload.recovery = std::move(*items);
  // Marks the moved items whose recovery copies are gone, as the recovery pages do.
  mark_missing(payload.recovery);
  payload.storage = storage_summary(state.db);
  payload.settings = *settings;
  return ok_reply(to_json(payload));
}

InvokeReply run_scan(AppState& state, ScanMode mode) {
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  ScanConfig config;
  config.language = text_language(*settings);
  config.demo = mode == ScanMode::demo;
  // Demo scans walk up to depth 10 and other scans up to depth 8.
  config.max_depth = config.demo ? 10 : 8;
  // Extra roots are added only outside demo mode, matching scan_targets_for; the exclusions below
  // apply in both modes.
  if (!config.demo) config.extra_roots = as_paths(settings->extraRoots);
  config.excluded = as_paths(settings->excludedPaths);
  config.folder_minimum = settings->folderMinimumBytes;
  config.file_minimum = settings->fileMinimumBytes;
  config.active_days = settings->activeProjectDays;

  // Visible to scan_progress and cancel_scan while the walk runs.
  auto progress = std::make_shared<ScanProgress>();
  // The raw pointer stays valid for the whole walk because `progress` owns the object until this
  // function returns.
  config.progress = progress.get();
  {
    std::lock_guard lock(state.scans_mutex);
    state.running_scans.push_back(progress);
    // latest_scan is replaced when a new scan starts but is not cleared when a scan ends, so
    // scan_progress can still report a finished scan's final counts.
    state.latest_scan = progress;
  }
  // Removes this scan from running_scans on every way out, including the error return after a
  // cancelled scan and thrown exceptions.
  struct Unregister {
    AppState& state;
    const std::shared_ptr<ScanProgress>& progress;
    ~Unregister() {
      std::lock_guard lock(state.scans_mutex);
      std::erase(state.running_scans, progress);
    }
  } unregister{state, progress};
  auto report = scan(std::move(config));
  // A cancelled scan ends here: no rewrite, no event, no plan.
  if (!report) return error_reply(report.error());
  leave_storage_to_engines(*report);
  // An empty api_key from prepare_rewrite means no provider key is available.
  const LlmConfig llm = prepare_rewrite(state, *report, *settings);
  // Without a key nothing is sent: the rules' own texts are the explanations.
  if (llm.api_key.empty()) {
    // The rules-only note is added only when the scan found something to explain.
    if (!report->findings.empty()) report->warnings.emplace_back(tr(text_language(*settings), "scan.note.rulesOnly"));
  } else if (auto rewritten = enhance_report(*report, text_language(*settings), llm); !rewritten)
    report->warnings.emplace_back(tr(text_language(*settings), "scan.warning.llmUnavailable"));
  // A failed usage log fails the whole command even though the walk finished, and then the scan is
  // not remembered either.
  if (auto logged = log_usage_event(state.db, "scan_completed",
                                    static_cast<std::int64_t>(report->reclaimableBytes));
      !logged)
    return error_reply(logged.error());
  ScanResponse response;
  // The plan is built before the report is moved into the response, because build_plan reads the
  // report.
  response.plan = build_plan(*report, *settings);
  response.report = std::move(*report);
  // Remembered for the next start and `orvane scan --last`; a scan whose
  // answer cannot be remembered is still answered.
  (void)save_last_scan(state.db, response);
  return ok_reply(to_json(response));
}

// The remembered scan: {"scan": {"report", "plan"} or null, "dropped": why
// an unreadable stored scan was removed, or null}.
InvokeReply last_scan_command(AppState& state) {
  // The settings are read here only to pick the language of the `dropped` message.
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  auto loaded = load_last_scan(state.db);
  if (!loaded) return error_reply(loaded.error());
  Json out = Json::object();
  // JSON null when no scan is stored.
  out["scan"] = loaded->scan ? to_json(*loaded->scan) : Json(nullptr);
  out["dropped"] = loaded->dropped ? Json(trf(text_language(*settings), "lastScan.dropped", {{"error", *loaded->dropped}}))
                                   : Json(nullptr);
  return ok_reply(out);
}

// The newest scan's progress; all zero and not running before the first.
InvokeReply scan_progress_command(AppState& state) {
  // The shared_ptr is copied under the lock and read after it is released, so a new scan replacing
  // latest_scan cannot free the object mid-read.
  std::shared_ptr<ScanProgress> latest;
  {
    std::lock_guard lock(state.scans_mutex);
    latest = state.latest_scan;
  }
  // Before any scan there is no latest_scan and a default snapshot is reported.
  const ScanProgressSnapshot s = latest ? read_progress(*latest) : ScanProgressSnapshot{};
  Json out = Json::object();
  out["running"] = s.running;
  out["cancelling"] = s.cancelling;
  out["entries"] = s.entries;
  out["bytes"] = s.bytes;
  out["findings"] = s.findings;
  out["targetIndex"] = s.target_index;
  out["targetsDone"] = s.targets_done;
  out["targetsTotal"] = s.targets_total;
  out["targetLabel"] = s.target_label;
  out["targetPath"] = s.target_path;
  out["elapsedMs"] = s.elapsed_ms;
  return ok_reply(out);
}

// Asks every running scan to stop; answers how many were running.
InvokeReply cancel_scan_command(AppState& state) {
  // Counts the scans registered at the time of the call; each scan removes itself from
  // running_scans when run_scan returns.
  std::uint64_t count = 0;
  {
    std::lock_guard lock(state.scans_mutex);
    for (const auto& progress : state.running_scans) {
      request_cancel(*progress);
      ++count;
    }
  }
  Json out = Json::object();
  out["cancelled"] = count;
  return ok_reply(out);
}

// The roots a plan from the page may move things out of: every normal
// target, the demo workspace and the user's own folders.
std::vector<fs::path> allowed_roots(const AppSettings& settings) {
  std::vector<fs::path> roots;
  // Uses the normal targets even when demo data is preferred, and adds the demo root as well, so a
  // plan made in either mode stays within the allowed roots.
  for (const auto& target : default_targets(false, text_language(settings))) roots.emplace_back(target.path);
  roots.push_back(demo_root());
  for (const auto& root : settings.extraRoots) roots.emplace_back(root);
  return roots;
}

InvokeReply execute_plan_command(AppState& state, Plan plan, std::optional<std::vector<std::string>> selected,
                                 const std::vector<fs::path>& more_roots = {}, bool automatic = false) {
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  ExecuteRequest request;
  request.plan = std::move(plan);
  // The automatic care scans the real places whatever the page shows.
  request.mode = settings->preferDemoData && !automatic ? ScanMode::demo : ScanMode::focused;
  request.retention_days = settings->quarantineRetentionDays;
  request.selected = std::move(selected);
  request.language = text_language(*settings);
  request.allowed_roots = allowed_roots(*settings);
  // Extra roots are appended after the settings-derived ones and never replace them.
  request.allowed_roots->insert(request.allowed_roots->end(), more_roots.begin(), more_roots.end());
  request.excluded = as_paths(settings->excludedPaths);

  // Returns the response together with the records' serialized texts, which execute_response_text
  // splices into the reply without serializing them again.
  auto done = execute_recorded(state.db, std::move(request), automatic);
  if (!done) return error_reply(done.error());
  return {InvokeReply::Kind::ok, execute_response_text(done->response, done->record_texts)};
}

// The language, or why the settings could not be read: an unknown item is
// answered in English even then.
Result<std::string> language_of(const Result<AppSettings>& settings) {
  // The settings error is passed on instead of failing here, so restore_item can still answer when
  // the settings cannot be read.
  if (!settings) return fail(settings.error());
  return text_language(*settings);
}

InvokeReply restore_command(AppState& state, const std::string& id) {
  // The language argument is a Result, which may carry the settings error instead of a language.
  auto restored = restore_item(state.db, id, language_of(copy_settings(state)));
  if (!restored) return error_reply(restored.error());
  return ok_reply(to_json(*restored));
}
// One page of the recovery list beyond what bootstrap_payload carries.
InvokeReply recovery_page_command(AppState& state, std::uint64_t offset, std::uint64_t limit) {
  // offset and limit arrive already clamped by dispatch: limit between 1 and kRecoveryPageSize,
  // offset as sent.
  auto page = list_recovery_page(state.db, offset, limit);
  if (!page) return error_reply(page.error());
  Json out = Json::object();
  out["items"] = page_items_json(page->items);
  out["total"] = page->total;
  out["unreadable"] = page->unreadable;
  return ok_reply(out);
}

// One page of the recovery list in the given order, after `after` (the
// `next` of the page before). The first page also says how many are stored.
InvokeReply recovery_keyset_command(AppState& state, RecoverySort sort, const std::optional<RecoveryCursor>& after,
                                    std::uint64_t limit) {
  auto page = list_recovery_keyset(state.db, sort, after, limit);
  if (!page) return error_reply(page.error());
  Json out = Json::object();
  out["items"] = page_items_json(page->items);
  // The total is counted only for the first page, when there is no cursor, so later pages do not
  // pay for a count.
  if (!after) {
    auto total = count_recovery_items(state.db);
    if (!total) return error_reply(total.error());
    out["total"] = *total;
  }
  out["unreadable"] = page->unreadable;
  if (page->next) {
    Json next = Json::object();
    // Newest and name sorts page by a text key, the others by an integer key; this split must
    // match the by_text test in dispatch, which reads the cursor back.
    if (sort == RecoverySort::newest || sort == RecoverySort::name)
      next["key"] = page->next->text_key;
    else
      next["key"] = page->next->int_key;
    next["id"] = page->next->id;
    out["next"] = std::move(next);
  } else {
    out["next"] = nullptr;
  }
  return ok_reply(out);
}

// Restores many items in one go (store/recovery.h); the items that cannot
// be restored are answered with their reason.
InvokeReply restore_many_command(AppState& state, const std::vector<std::string>& ids) {
  auto settings = copy_settings(state);
  // The settings serve only the language of the per-item failure messages.
  if (!settings) return error_reply(settings.error());
  auto done = restore_items(state.db, ids, text_language(*settings));
  if (!done) return error_reply(done.error());
  Json failed = Json::array();
  // Each failure becomes {"id","message"} in the order restore_items reported it.
  for (const auto& [id, message] : done->failed) failed.push_back(Json{{"id", id}, {"message", message}});
  // {"items":[...],"failed":[...],"restoredCount":N}, each record written as its own text.
  std::size_t size = 64;
  for (const auto& record : done->texts) size += record.size() + 1;
  std::string text;
  text.reserve(size);
  text += "{\"items\":[";
  // The loop runs over restored.size() and indexes texts, so it relies on texts having one entry
  // per restored item.
  for (std::size_t i = 0; i < done->restored.size(); ++i) {
    if (i > 0) text += ',';
    text += done->texts[i];
  }
  text += "],\"failed\":";
  // The failures go through ok_reply only to get the same compact serialization as other replies.
  text += ok_reply(failed).text;
  text += ",\"restoredCount\":";
  text += std::to_string(done->restored.size());
  text += '}';
  return {InvokeReply::Kind::ok, std::move(text)};
}
// --- permanent deletion ----------------------------------------------------------

Json purge_line_json(const PurgeLine& line) {
  Json o = Json::object();
  // Falls back to the requested id when the line has no stored item id, so every line can be
  // matched to its request.
  o["id"] = line.item.id.empty() ? line.id : line.item.id;
  o["displayName"] = line.item.displayName;
  o["quarantinePath"] = line.item.quarantinePath;
  o["status"] = line.status;
  o["message"] = line.message;
  // Missing items count as 0 bytes; otherwise the allocated size is preferred and the logical size
  // is used when it is unknown.
  o["sizeBytes"] = line.item.missing ? 0 : line.item.allocatedBytes.value_or(line.item.sizeBytes);
  o["freedBytes"] = line.freed;
  Json failures = Json::array();
  for (const auto& f : line.failures) failures.push_back(Json{{"path", f.path}, {"message", f.message}});
  o["failures"] = std::move(failures);
  return o;
}

// Deletes the given items (or every expired one) for good: store/recovery.h.
InvokeReply purge_command(AppState& state, const std::optional<std::vector<std::string>>& ids, bool preview) {
  // ids as nullopt asks purge_items for every expired item instead of a given list; preview is
  // passed through to purge_items.
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  auto purged = purge_items(state.db, ids, preview, text_language(*settings));
  if (!purged) return error_reply(purged.error());
  Json items = Json::array();
  for (const auto& line : purged->lines) items.push_back(purge_line_json(line));
  Json out = Json::object();
  out["items"] = std::move(items);
  out["preview"] = purged->preview;
  out["itemCount"] = purged->item_count;
  out["totalBytes"] = purged->total_bytes;
  out["freedBytes"] = purged->freed_bytes;
  // JSON null when the free space before or after could not be measured.
  out["freeBytesBefore"] = purged->free_before ? Json(*purged->free_before) : Json(nullptr);
  out["freeBytesAfter"] = purged->free_after ? Json(*purged->free_after) : Json(nullptr);
  return ok_reply(out);
}
InvokeReply usage_stats_command(AppState& state) {
  auto stats = usage_stats(state.db);
  if (!stats) return error_reply(stats.error());
  return ok_reply(to_json(*stats));
}

// A folder the user adds to a list: absolute, there, a folder, readable.
// Entries already in the current list are not checked again, so a folder
// that has gone away since does not block other changes.
std::optional<std::string> check_new_folders(const std::vector<std::string>& wanted,
                                             const std::vector<std::string>& current,
                                             std::string_view language) {
  for (const auto& path : wanted) {
    // Entries already in the stored list skip every check, including the absolute-path check.
    if (std::find(current.begin(), current.end(), path) != current.end()) continue;
    auto problem = [&](const char* key) { return trf(language, key, {{"path", path}}); };
    const fs::path p(path);
    // A path holding a NUL byte is refused because c_str would end it at the NUL, so stat would
    // look at a different, shorter path.
    if (!p.is_absolute() || path.find('\0') != std::string::npos)
      return problem("settings.error.notAbsolute");
    struct stat st;
    // stat follows symbolic links, so a link to a folder passes as a folder.
    if (::stat(p.c_str(), &st) != 0) return problem("settings.error.notFound");
    if (!S_ISDIR(st.st_mode)) return problem("settings.error.notFolder");
    // Both read and search permission are needed: reading lists the folder and search lets the
    // walk go into it.
    if (::access(p.c_str(), R_OK | X_OK) != 0) return problem("settings.error.notReadable");
  }
  // nullopt when every new entry passes; otherwise the message for the first failing entry, in
  // list order.
  return std::nullopt;
}

// Lists keep one entry per folder, written without "." parts or a trailing "/".
std::vector<std::string> tidy_folders(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    // Example: "/a/./b/" normalizes to "/a/b/", and the loop below trims it to "/a/b"; a bare "/"
    // is kept because the size must stay above 1.
    std::string tidy = fs::path(path).lexically_normal().string();
    while (tidy.size() > 1 && tidy.back() == '/') tidy.pop_back();
    // Duplicates that become equal only after tidying are dropped, keeping the first one and the
    // list's order.
    if (std::find(out.begin(), out.end(), tidy) == out.end()) out.push_back(std::move(tidy));
  }
  return out;
}

InvokeReply update_settings_command(AppState& state, AppSettings settings) {
  auto current = copy_settings(state);
  if (!current) return error_reply(current.error());
  // Lists are tidied before checking, so a new entry is compared with the stored list in the same
  // written form.
  settings.extraRoots = tidy_folders(settings.extraRoots);
  settings.excludedPaths = tidy_folders(settings.excludedPaths);
  // Messages use the language of the incoming settings, so a change of language applies to its own
  // errors.
  if (auto problem = check_new_folders(settings.extraRoots, current->extraRoots, text_language(settings)))
    return error_reply(*problem);
  if (auto problem = check_new_folders(settings.excludedPaths, current->excludedPaths, text_language(settings)))
    return error_reply(*problem);
  if (auto problem = check_auto_settings(settings)) return error_reply(*problem);
  // The settings are saved to the database before the in-memory copy is replaced, so a failed save
  // leaves both as they were.
  if (auto saved = save_settings(state.db, settings); !saved) return error_reply(saved.error());
  auto replaced = with_settings(state, [&](AppSettings& current) { current = settings; });
  if (!replaced) return error_reply(replaced.error());
  // The reply holds the tidied lists, not the text the caller sent.
  return ok_reply(to_json(settings));
}

InvokeReply check_for_updates_command(AppState& state) {
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  auto status = check_for_updates(text_language(*settings), state.release);
  if (!status) return error_reply(status.error());
  return ok_reply(to_json(*status));
}

// --- dispatch ----------------------------------------------------------------

// Room for as many plan items as arguments of this size can hold (an item
// takes more than 128 bytes: ten keys and their values), up to a bound: the
// items are stored once, where growing by doubling would copy them again
// and again into fresh memory. Room never written to takes no memory.
void expect_items(std::vector<PlanItem>& items, std::size_t text_bytes) {
  // Example: 1,000,000 bytes of arguments reserve 1,000,000 / 128 = 7,812 items; from 25,600,000
  // bytes on, the reserve stays at the 200,000 bound.
  static constexpr std::size_t kLeastItemBytes = 128;
  static constexpr std::size_t kMostExpected = 200'000;
  items.reserve(std::min(text_bytes / kLeastItemBytes, kMostExpected));
}

// The execution reads no more of an item than this.
void keep_what_execution_reads(PlanItem& item) {
  // Clearing these two fields frees their text for every item that waits for execution.
  item.findingId = {};
  item.explanation = {};
}

// An execution's plan items, read one by one while its arguments are parsed:
// a plan of many thousand items never stands as one tree.
struct StreamedItems {
  std::vector<PlanItem> items;
  std::optional<std::string> error;  // the first item's error, if any

  void expect(std::size_t text_bytes) { expect_items(items, text_bytes); }

  void take(Json&& element) {
    // Once an element has failed, later elements are ignored, so the reported error is always the
    // first one.
    if (error) return;
    auto item = read_plan_element(element);
    if (!item) {
      error = item.error();
      // Assigning an empty vector also releases the reserved memory, since nothing read so far
      // will be used.
      items = {};
      return;
    }
    keep_what_execution_reads(*item);
    items.push_back(std::move(*item));
  }
};

// An execution's arguments as the page sends them: the plan as this program
// wrote it, then the ids, if any: {"plan":...} or
// {"plan":...,"selectedItemIds":null or [...]}. Read in place, without a
// JSON tree; none for any other text, which the general reader then reads
// (and gives the same values or the error).
struct OwnExecuteArgs {
  Plan plan;
  std::optional<std::vector<std::string>> selected;
};
// Any form other than the exact one, such as whitespace, another key order or extra keys, gives
// nullopt, and handle_command then parses the text as ordinary JSON.
std::optional<OwnExecuteArgs> read_execute_args_own_form(std::string_view text) {
  static constexpr std::string_view kPlan = "{\"plan\":";
  static constexpr std::string_view kIds = ",\"selectedItemIds\":";
  if (!text.starts_with(kPlan)) return std::nullopt;
  OwnExecuteArgs args;
  // Reserves from the whole text size, as the streaming path does.
  expect_items(args.plan.items, text.size());
  // `used` is how many bytes of the plan value were read, which places the reader just after the
  // plan.
  const auto used = read_plan_own_form(text.substr(kPlan.size()), args.plan);
  if (!used) return std::nullopt;
  fields::OwnText r{text, kPlan.size() + *used};
  // When the ids key follows, its value must also read in this form, or the whole text falls back.
  if (r.literal(kIds) && !fields::read_own(r, args.selected)) return std::nullopt;
  // The text must end right after the closing brace; even a trailing newline sends it to the
  // general parser.
  if (!r.literal("}") || r.pos != text.size()) return std::nullopt;
  for (PlanItem& item : args.plan.items) keep_what_execution_reads(item);
  return args;
}

// Branches are tested in order: the keyset form of recovery_page must come before the offset form,
// which takes the same command name.
InvokeReply dispatch(AppState& state, std::string_view command, const Json& args,
                     StreamedItems* streamed = nullptr) {
  if (command == "bootstrap_payload") return bootstrap_payload(state);
  if (command == "usage_stats") return usage_stats_command(state);
  if (command == "check_for_updates") return check_for_updates_command(state);
  if (command == "scan_progress") return scan_progress_command(state);
  if (command == "cancel_scan") return cancel_scan_command(state);
  if (command == "last_scan") return last_scan_command(state);

  if (command == "run_scan") {
    const Json* mode = find_arg(args, "mode");
    if (!mode) return error_reply(missing_arg(command, "mode"));
    auto decoded = read_scan_mode(*mode);
    if (!decoded) return error_reply(arg_error(command, "mode", decoded.error()));
    return run_scan(state, *decoded);
  }
  if (command == "execute_plan") {
    const Json* plan = find_arg(args, "plan");
    if (!plan) return error_reply(missing_arg(command, "plan"));
    // Streamed items, and the first item error if any, are moved into read_plan_streamed, so on
    // this path the plan's items are not read from the tree.
    auto decoded = streamed ? read_plan_streamed(*plan, std::move(streamed->items), streamed->error)
                            : read_plan(*plan);
    if (!decoded) return error_reply(arg_error(command, "plan", decoded.error()));
    std::optional<std::vector<std::string>> selected;
    // A null or absent selectedItemIds leaves `selected` empty, unlike an empty array, which gives
    // an empty list.
    if (const Json* ids = find_arg(args, "selectedItemIds"); ids && !ids->is_null()) {
      if (!ids->is_array())
        return error_reply(type_error(command, "selectedItemIds", *ids, "a sequence"));
      selected.emplace();
      for (const auto& id : *ids) {
        if (!id.is_string())
          return error_reply(type_error(command, "selectedItemIds", id, "a string"));
        selected->push_back(id.get<std::string>());
      }
    }
    return execute_plan_command(state, std::move(*decoded), std::move(selected));
  }
  // Sending the key at all, even as null, selects keyset paging; {"sort": null} pages by newest.
  if (command == "recovery_page" && (find_arg(args, "sort") || find_arg(args, "after"))) {
    // By key: {"sort": "newest" | "largest" | "name" | "expiry", "after": the
    // previous page's `next`, "limit"}.
    RecoverySort sort = RecoverySort::newest;
    if (const Json* name = find_arg(args, "sort"); name && !name->is_null()) {
      auto known = name->is_string() ? recovery_sort_from(name->get<std::string>()) : std::nullopt;
      if (!known) return error_reply(arg_error(command, "sort", "expected newest, largest, name or expiry"));
      sort = *known;
    }
    std::optional<RecoveryCursor> after;
    if (const Json* cursor = find_arg(args, "after"); cursor && !cursor->is_null()) {
      const bool by_text = sort == RecoverySort::newest || sort == RecoverySort::name;
      const Json* key = cursor->is_object() ? find_arg(*cursor, "key") : nullptr;
      const Json* id = cursor->is_object() ? find_arg(*cursor, "id") : nullptr;
      // Null or wrongly typed cursor parts are refused with one message, since the cursor is meant
      // to be the previous page's `next` sent back unchanged.
      if (!key || !id || !id->is_string() || (by_text ? !key->is_string() : !key->is_number_integer()))
        return error_reply(arg_error(command, "after", "expected the `next` of the page before"));
      after.emplace();
      if (by_text) after->text_key = key->get<std::string>();
      else after->int_key = key->get<std::int64_t>();
      after->id = id->get<std::string>();
    }
    std::uint64_t limit = kRecoveryPageSize;
    if (const Json* value = find_arg(args, "limit"); value && !value->is_null()) {
      if (!value->is_number_unsigned()) return error_reply(type_error(command, "limit", *value, "a whole number"));
      // Example: a limit of 5000 becomes 1000 and 0 becomes 1; a negative number is refused by the
      // unsigned check above.
      limit = std::clamp<std::uint64_t>(value->get<std::uint64_t>(), 1, 1000);
    }
    return recovery_keyset_command(state, sort, after, limit);
  }
  if (command == "recovery_page") {
    // The offset defaults to 0 and is never clamped; only the limit is bounded below.
    std::uint64_t values[2] = {0, kRecoveryPageSize};
    const char* keys[2] = {"offset", "limit"};
    for (int i = 0; i < 2; ++i) {
      const Json* value = find_arg(args, keys[i]);
      if (!value || value->is_null()) continue;
      if (!value->is_number_unsigned())
        return error_reply(type_error(command, keys[i], *value, "a whole number"));
      values[i] = value->get<std::uint64_t>();
    }
    // This form caps the limit at kRecoveryPageSize (100), where the keyset form allows up to
    // 1000.
    return recovery_page_command(state, values[0], std::clamp<std::uint64_t>(values[1], 1, kRecoveryPageSize));
  }
  if (command == "restore_recovery_item") {
    const Json* id = find_arg(args, "id");
    if (!id) return error_reply(missing_arg(command, "id"));
    if (!id->is_string())
      return error_reply(type_error(command, "id", *id, "a string"));
    return restore_command(state, id->get<std::string>());
  }
  if (command == "restore_recovery_items") {
    const Json* ids = find_arg(args, "ids");
    if (!ids) return error_reply(missing_arg(command, "ids"));
    if (!ids->is_array()) return error_reply(type_error(command, "ids", *ids, "a sequence"));
    std::vector<std::string> list;
    std::set<std::string> seen;
    for (const auto& id : *ids) {
      if (!id.is_string()) return error_reply(type_error(command, "ids", id, "a string"));
      // Repeated ids are dropped, keeping the first occurrence and the order sent.
      if (seen.insert(id.get<std::string>()).second) list.push_back(id.get<std::string>());
    }
    return restore_many_command(state, list);
  }
  if (command == "purge_recovery_items") {
    const Json* ids = find_arg(args, "ids");
    const Json* expired = find_arg(args, "expired");
    const Json* preview = find_arg(args, "preview");
    if (preview && !preview->is_null() && !preview->is_boolean())
      return error_reply(type_error(command, "preview", *preview, "a boolean"));
    // An absent or null preview means a real deletion.
    const bool only_preview = preview && preview->is_boolean() && preview->get<bool>();
    if (expired && !expired->is_null()) {
      if (!expired->is_boolean()) return error_reply(type_error(command, "expired", *expired, "a boolean"));
      // A null `ids` next to expired=true counts as not given, so the two keys do not conflict.
      if (expired->get<bool>() && ids && !ids->is_null())
        return error_reply(arg_error(command, "ids", "give either `ids` or `expired`, not both"));
      // expired=false falls through and the call then needs `ids` like one without `expired`.
      if (expired->get<bool>()) return purge_command(state, std::nullopt, only_preview);
    }
    if (!ids || ids->is_null()) return error_reply(missing_arg(command, "ids"));
    if (!ids->is_array()) return error_reply(type_error(command, "ids", *ids, "a sequence"));
    std::vector<std::string> list;
    for (const auto& id : *ids) {
      if (!id.is_string()) return error_reply(type_error(command, "ids", id, "a string"));
      // Duplicate ids are dropped in order, as in restore_recovery_items, here by a linear search.
      if (std::find(list.begin(), list.end(), id.get<std::string>()) == list.end()) list.push_back(id.get<std::string>());
    }
    return purge_command(state, list, only_preview);
  }
  if (command == "update_settings") {
    const Json* settings = find_arg(args, "settings");
    if (!settings) return error_reply(missing_arg(command, "settings"));
    // Keys the caller did not send (a page or script older than them) keep
    // their stored values.
    Json merged = *settings;
    // A non-object value is passed on unmerged, so read_app_settings reports its type error.
    if (settings->is_object()) {
      auto current = copy_settings(state);
      if (!current) return error_reply(current.error());
      merged = to_json(*current);
      // The merge is shallow: a sent top-level key replaces the stored value whole, even when that
      // value is an object or a list.
      for (const auto& [key, value] : settings->items()) merged[key] = value;
    }
    auto decoded = read_app_settings(merged);
    if (!decoded) return error_reply(arg_error(command, "settings", decoded.error()));
    return update_settings_command(state, *decoded);
  }
  if (is_llm_command(command)) return run_llm_command(state, command, args);
  if (is_container_command(command)) return run_container_command(state, command, args);
  if (is_auto_command(command)) return run_auto_command(state, command, args);
  // Reached only for a name that known_command accepts but no branch here handles.
  return {InvokeReply::Kind::unknown_command, "unknown command: " + std::string(command)};
}

// Must name every command dispatch handles itself; a name missing here is rejected before
// dispatch.
bool known_command(std::string_view command) {
  for (std::string_view name : {"bootstrap_payload", "run_scan", "execute_plan", "restore_recovery_item",
                                "usage_stats", "update_settings", "check_for_updates", "recovery_page",
                                "scan_progress", "cancel_scan", "purge_recovery_items", "last_scan",
                                "restore_recovery_items"})
    if (command == name) return true;
  return is_llm_command(command) || is_container_command(command) || is_auto_command(command);
}

}  // namespace

InvokeReply handle_command(AppState& state, std::string_view command, std::string_view args_json) {
  if (!known_command(command))
    return {InvokeReply::Kind::unknown_command, "unknown command: " + std::string(command)};
  try {
    Json args = Json::object();
    std::string_view text = args_json;
    std::optional<StreamedItems> streamed;
    if (command == "execute_plan") {
      // The in-place form returns at once, skipping the JSON parse and dispatch.
      if (auto own = read_execute_args_own_form(text))
        return execute_plan_command(state, std::move(own->plan), std::move(own->selected));
      streamed.emplace();
      streamed->expect(text.size());
    }
    // Empty or whitespace-only argument text counts as an empty object, so commands without
    // arguments can send nothing.
    if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      // The streaming parser hands each element of plan.items to the collector instead of keeping
      // it in the tree.
      auto parsed = streamed ? parse_json_streaming(text, {"plan", "items"},
                                                    [&](Json&& element) { streamed->take(std::move(element)); })
                             : parse_json(text);
      if (!parsed)
        return error_reply("invalid args for command `" + std::string(command) + "`: " + parsed.error());
      args = std::move(*parsed);
    }
    // A valid JSON value that is not an object, such as [] or 3, is refused before dispatch.
    if (!args.is_object())
      return error_reply("invalid args for command `" + std::string(command) +
                         "`: expected a JSON object, got " + std::string(args.type_name()));
    return dispatch(state, command, args, streamed ? &*streamed : nullptr);
  } catch (const std::exception& e) {
    return error_reply(e.what());
  } catch (...) {
    return error_reply("command " + std::string(command) + " failed");
  }
}

InvokeReply execute_plan_with_roots(AppState& state, Plan plan,
                                    std::optional<std::vector<std::string>> selected,
                                    const std::vector<std::filesystem::path>& more_roots) {
  try {
    // Skips argument parsing; more_roots only widen the allowed roots for this execution.
    return execute_plan_command(state, std::move(plan), std::move(selected), more_roots);
  } catch (const std::exception& e) {
    return error_reply(e.what());
  }
}

InvokeReply execute_plan_automatic(AppState& state, const Plan& plan) {
  try {
    // The plan is copied from the const reference; no selection means every item, in focused mode
    // even when demo data is preferred, and the run is marked automatic.
    return execute_plan_command(state, plan, std::nullopt, {}, true);
  } catch (const std::exception& e) {
    return error_reply(e.what());
  }
}

InvokeHandler make_handler(AppState& state) {
  // The handler holds a reference to state, so state must outlive every copy of the handler.
  return [&state](std::string_view command, std::string_view args_json) {
    return handle_command(state, command, args_json);
  };
}

}  // namespace orvane
