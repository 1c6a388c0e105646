#include "desktop/commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/execution.h"
#include "core/fd.h"
#include "core/own_files.h"
#include "core/quarantine_manifest.h"
#include "core/localize.h"
#include "core/permissions.h"
#include "core/paths.h"
#include "core/planner.h"
#include "core/purge.h"
#include "core/scan_progress.h"
#include "core/scanner.h"
#include "desktop/containers_cli.h"
#include "desktop/auto_care.h"
#include "desktop/llm_commands.h"
#include "llm/credentials.h"
#include "store/last_scan.h"
#include "store/journal.h"
#include "store/locks.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The most items one recovery_page call returns.
constexpr std::uint64_t kRecoveryPageSize = 100;
// The moved records an execution's reply carries; the rest are read by page.
constexpr std::size_t kExecuteReplyRecords = 100;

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
  std::string text = ok_reply(to_json(rest)).text;
  static constexpr std::string_view kEmpty = "\"recovery\":[]";
  const std::size_t at = text.find(kEmpty);
  if (at == std::string::npos || texts.size() != response.recovery.size()) return ok_reply(to_json(response)).text;
  std::size_t size = text.size();
  for (const auto& t : texts) size += t.size() + 1;
  std::string out;
  out.reserve(size);
  out.append(text, 0, at + kEmpty.size() - 1);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += texts[i];
  }
  out.append(text, at + kEmpty.size() - 1);
  return out;
}

InvokeReply error_reply(std::string message) { return {InvokeReply::Kind::error, std::move(message)}; }

std::string arg_error(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

// Looks up a required argument; nullptr when it is missing.
const Json* find_arg(const Json& args, std::string_view key) {
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

std::string type_error(std::string_view command, std::string_view key, const Json& value,
                       std::string_view expected) {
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
  auto targets = default_targets(settings.preferDemoData, text_language(settings));
  if (!settings.preferDemoData)
    for (std::size_t i = 0; i < settings.extraRoots.size(); ++i)
      targets.push_back(make_custom_target(i, settings.extraRoots[i]));
  return targets;
}

// --- the commands ------------------------------------------------------------

// An item in quarantine whose entry is gone (removed by hand) is missing.
void mark_missing(std::vector<RecoveryItem>& items) {
  for (auto& item : items) {
    struct stat st {};
    // For a purged item: false when a purge cut short left part of it behind.
    item.missing = !item.restoredAt &&
                   (item.quarantinePath.find('\0') != std::string::npos || ::lstat(item.quarantinePath.c_str(), &st) != 0);
  }
}

// A page of items as the page reads them, each marked when it is missing.
Json page_items_json(std::vector<RecoveryItem>& items) {
  mark_missing(items);
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// The home folder's file system and what the quarantine holds.
StorageSummary storage_summary(const Database& db) {
  StorageSummary out;
  if (auto home = home_dir())
    if (auto space = disk_space(*home)) {
      out.homeFreeBytes = space->free_bytes;
      out.homeTotalBytes = space->total_bytes;
    }
  if (auto held = quarantine_summary(db, now_utc())) {
    out.quarantineItems = held->items;
    out.quarantineBytes = held->bytes;
    out.expiredItems = held->expired_items;
    out.expiredBytes = held->expired_bytes;
  }
  return out;
}

InvokeReply bootstrap_payload(AppState& state) {
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  auto runs = list_runs(state.db);
  if (!runs) return error_reply(runs.error());
  auto items = list_recovery_items(state.db);
  if (!items) return error_reply(items.error());
  BootstrapPayload payload;
  LlmConfig provider;
  provider.base_url = configured_base_url();
  payload.llm = built_in_provider_info(text_language(*settings), provider);
  payload.targets = scan_targets_for(*settings);
  payload.permissions = current_permissions(text_language(*settings));
  payload.history = std::move(*runs);
  payload.recovery = std::move(*items);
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
  config.max_depth = config.demo ? 10 : 8;
  if (!config.demo) config.extra_roots = as_paths(settings->extraRoots);
  config.excluded = as_paths(settings->excludedPaths);
  config.folder_minimum = settings->folderMinimumBytes;
  config.file_minimum = settings->fileMinimumBytes;
  config.active_days = settings->activeProjectDays;

  // Visible to scan_progress and cancel_scan while the walk runs.
  auto progress = std::make_shared<ScanProgress>();
  config.progress = progress.get();
  {
    std::lock_guard lock(state.scans_mutex);
    state.running_scans.push_back(progress);
    state.latest_scan = progress;
  }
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
  const LlmConfig llm = prepare_rewrite(state, *report, *settings);
  // Without a key nothing is sent: the rules' own texts are the explanations.
  if (llm.api_key.empty()) {
    if (!report->findings.empty()) report->warnings.emplace_back(tr(text_language(*settings), "scan.note.rulesOnly"));
  } else if (auto rewritten = enhance_report(*report, text_language(*settings), llm); !rewritten)
    report->warnings.emplace_back(tr(text_language(*settings), "scan.warning.llmUnavailable"));
  if (auto logged = log_usage_event(state.db, "scan_completed",
                                    static_cast<std::int64_t>(report->reclaimableBytes));
      !logged)
    return error_reply(logged.error());
  ScanResponse response;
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
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  auto loaded = load_last_scan(state.db);
  if (!loaded) return error_reply(loaded.error());
  Json out = Json::object();
  out["scan"] = loaded->scan ? to_json(*loaded->scan) : Json(nullptr);
  out["dropped"] = loaded->dropped ? Json(trf(text_language(*settings), "lastScan.dropped", {{"error", *loaded->dropped}}))
                                   : Json(nullptr);
  return ok_reply(out);
}

// The newest scan's progress; all zero and not running before the first.
InvokeReply scan_progress_command(AppState& state) {
  std::shared_ptr<ScanProgress> latest;
  {
    std::lock_guard lock(state.scans_mutex);
    latest = state.latest_scan;
  }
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
  request.allowed_roots->insert(request.allowed_roots->end(), more_roots.begin(), more_roots.end());
  request.excluded = as_paths(settings->excludedPaths);
  const std::string& language = text_language(*settings);

  // Held from the journal to the commit, so no start-up elsewhere settles
  // this execution's intents while it is still moving.
  auto lock = hold_moves_lock(state.db, false);
  if (!lock)
    return error_reply(trf(language, "execution.error.databaseUnwritable", {{"error", lock.error()}}));
  auto prepared = prepare_execution(request);
  if (!prepared) return error_reply(prepared.error());
  prepared->run.automatic = automatic;
  // The moves hold all they need of the plan: it goes before they start.
  request.plan = Plan();

  // Intent before action: nothing moves unless every planned move is on
  // record first.
  std::vector<JournalIntent> intents;
  intents.reserve(prepared->moves.size());
  // Each record's text is made once, for the journal, the records and the
  // reply; the moves need it no more once their manifests are written.
  for (auto& move : prepared->moves)
    intents.push_back({move.record, move.source, move.destination, move.real_parent, std::move(move.record_text)});
  if (auto journaled = journal_execution(state.db, prepared->run, intents); !journaled) {
    discard_manifests(*prepared);
    return error_reply(trf(language, "execution.error.databaseUnwritable", {{"error", journaled.error()}}));
  }

  // The records are written while the items move; they count only once the
  // moves are done and the transaction is committed.
  auto records = begin_execution_records(state.db, intents);
  auto outcome = perform_moves(*prepared);
  const Status committed =
      finish_execution_records(*records, outcome.response.run, outcome.moved, outcome.response.recovery);
  records.reset();
  // The reply stays small whatever the run's size: the counts, the skipped
  // items and the first records (run.itemCount says how many moved; the
  // rest come by recovery_page).
  if (outcome.response.recovery.size() > kExecuteReplyRecords) {
    outcome.response.recovery.resize(kExecuteReplyRecords);
    outcome.moved.resize(kExecuteReplyRecords);
  }
  std::vector<std::string> texts;
  texts.reserve(outcome.moved.size());
  for (std::size_t k = 0; k < outcome.moved.size(); ++k) {
    JournalIntent& intent = intents[outcome.moved[k]];
    const RecoveryItem& stored = outcome.response.recovery[k];
    texts.push_back(stored == intent.record ? std::move(intent.record_text) : to_json_text(stored));
  }
  if (!committed) {
    std::string message = trf(language, "execution.error.notConfirmed",
                              {{"count", std::to_string(outcome.response.run.itemCount)}, {"error", committed.error()}});
    if (outcome.error) message = *outcome.error + "\n" + message;
    return error_reply(std::move(message));
  }
  // The remembered scan no longer offers what has just moved.
  std::vector<std::string> moved_paths;
  moved_paths.reserve(outcome.response.recovery.size());
  for (const auto& item : outcome.response.recovery) moved_paths.push_back(item.originalPath);
  (void)forget_moved_paths(state.db, moved_paths);
  if (outcome.error) return error_reply(*outcome.error);
  return {InvokeReply::Kind::ok, execute_response_text(outcome.response, texts)};
}

InvokeReply restore_command(AppState& state, const std::string& id) {
  auto found = find_recovery_item(state.db, id);
  if (!found) return error_reply(found.error());
  if (!*found) {
    auto settings = copy_settings(state);
    std::string language = settings ? text_language(*settings) : "en";
    return error_reply(std::string(tr(language, "recovery.error.notFound")));
  }
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  const StoredRecoveryItem& stored = **found;
  if (stored.item.restoredAt)
    return error_reply(std::string(tr(text_language(*settings), "recovery.error.alreadyRestored")));

  auto lock = hold_moves_lock(state.db, false);
  if (!lock) return error_reply(lock.error());
  // No purge deletes the entry while it moves back; a purge that came first wins.
  auto items_lock = hold_items_lock(state.db);
  if (!items_lock) return error_reply(items_lock.error());
  if (auto again = find_recovery_item(state.db, id); again && *again && (**again).item.purgedAt)
    return error_reply(std::string(tr(text_language(*settings), "recovery.error.purged")));
  // The restore is on record before the item moves back.
  JournalIntent intent;
  intent.record = stored.item;
  intent.record.restoredAt = now_utc();
  intent.source = stored.item.quarantinePath;
  intent.destination = stored.item.originalPath;
  if (auto journaled = journal_restore(state.db, intent); !journaled) return error_reply(journaled.error());

  RestoreGuard guard{quarantine_roots_for(stored.item.quarantinePath), stored.original_parent, {}};
  auto restored = restore_recovery_item(stored.item, text_language(*settings), guard);
  if (!restored) {
    (void)drop_restore_intent(state.db, id);
    return error_reply(restored.error());
  }
  if (auto committed = commit_restore(state.db, *restored); !committed) return error_reply(committed.error());
  return ok_reply(to_json(*restored));
}

// One page of the recovery list beyond what bootstrap_payload carries.
InvokeReply recovery_page_command(AppState& state, std::uint64_t offset, std::uint64_t limit) {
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
  if (!after) {
    auto total = count_recovery_items(state.db);
    if (!total) return error_reply(total.error());
    out["total"] = *total;
  }
  out["unreadable"] = page->unreadable;
  if (page->next) {
    Json next = Json::object();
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

void sync_folder(const std::string& folder) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.fd);
}

// Restores many items in one go: every restore on record (one transaction)
// before anything moves, the moves, each folder touched synced once, then
// every result stored in one transaction. Items that cannot be restored are
// answered with their reason; the others go on.
InvokeReply restore_many_command(AppState& state, const std::vector<std::string>& ids) {
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  const std::string& language = text_language(*settings);
  auto lock = hold_moves_lock(state.db, false);
  if (!lock) return error_reply(lock.error());
  // No purge deletes an entry while it moves back; a purge that came first wins.
  auto items_lock = hold_items_lock(state.db);
  if (!items_lock) return error_reply(items_lock.error());

  Json failed = Json::array();
  auto refuse = [&](const std::string& id, std::string message) {
    failed.push_back(Json{{"id", id}, {"message", std::move(message)}});
  };
  std::vector<StoredRecoveryItem> found;
  std::vector<JournalIntent> intents;
  const Timestamp now = now_utc();
  for (const auto& id : ids) {
    auto stored = find_recovery_item(state.db, id);
    if (!stored) return error_reply(stored.error());
    if (!*stored) {
      refuse(id, std::string(tr(language, "recovery.error.notFound")));
      continue;
    }
    const RecoveryItem& item = (**stored).item;
    if (item.restoredAt) {
      refuse(id, std::string(tr(language, "recovery.error.alreadyRestored")));
      continue;
    }
    if (item.purgedAt) {
      refuse(id, std::string(tr(language, "recovery.error.purged")));
      continue;
    }
    JournalIntent intent;
    intent.record = item;
    intent.record.restoredAt = now;
    intent.source = item.quarantinePath;
    intent.destination = item.originalPath;
    intents.push_back(std::move(intent));
    found.push_back(std::move(**stored));
  }
  if (!intents.empty())
    if (auto journaled = journal_restores(state.db, intents); !journaled) return error_reply(journaled.error());

  std::vector<RecoveryItem> restored;
  std::vector<std::string> not_moved;
  std::set<std::string> folders;
  // Each quarantine root is resolved once for the whole batch.
  std::map<std::string, std::vector<std::string>> real_roots;
  for (const auto& stored : found) {
    RestoreGuard guard{quarantine_roots_for(stored.item.quarantinePath), stored.original_parent, {}};
    for (const auto& root : guard.quarantine_roots) {
      auto known = real_roots.find(root.native());
      if (known == real_roots.end()) known = real_roots.emplace(root.native(), resolve_quarantine_roots({root})).first;
      guard.real_roots.insert(guard.real_roots.end(), known->second.begin(), known->second.end());
    }
    auto back = restore_recovery_item(stored.item, language, guard);
    if (!back) {
      not_moved.push_back(stored.item.id);
      refuse(stored.item.id, back.error());
      continue;
    }
    folders.insert(fs::path(stored.item.quarantinePath).parent_path().string());
    folders.insert(fs::path(stored.item.originalPath).parent_path().string());
    restored.push_back(std::move(*back));
  }
  // Both ends of every move durable once per folder, before the records say so.
  for (const auto& folder : folders) sync_folder(folder);
  if (!restored.empty() || !not_moved.empty())
    if (auto committed = commit_restores(state.db, restored, not_moved); !committed)
      return error_reply(committed.error());
  // {"items":[...],"failed":[...],"restoredCount":N}, each record written as its own text.
  std::string text = "{\"items\":[";
  for (std::size_t i = 0; i < restored.size(); ++i) {
    if (i > 0) text += ',';
    text += to_json_text(restored[i]);
  }
  text += "],\"failed\":";
  text += ok_reply(failed).text;
  text += ",\"restoredCount\":";
  text += std::to_string(restored.size());
  text += '}';
  return {InvokeReply::Kind::ok, std::move(text)};
}

// --- permanent deletion ----------------------------------------------------------

// After a purge: each run folder that held a purged entry and now holds
// nothing but the run's manifest goes, manifest and all. Only a folder
// directly inside a quarantine root, named like a run and the user's own,
// is looked at; the folder itself is removed only if it is empty by then.
void remove_emptied_run_folders(const std::vector<std::string>& quarantine_paths) {
  std::set<std::string> folders;
  for (const auto& path : quarantine_paths) folders.insert(fs::path(path).parent_path().string());
  for (const auto& folder : folders) {
    const fs::path run(folder);
    const std::string run_id = run.filename().string();
    if (!is_uuid_text(run_id)) continue;
    bool in_root = false;
    for (const auto& root : quarantine_roots_for((run / "x").string())) {
      std::error_code ec;
      const fs::path real_root = fs::canonical(root, ec);
      const fs::path real_parent = fs::canonical(run.parent_path(), ec);
      if (!ec && real_parent == real_root) in_root = true;
    }
    if (!in_root) continue;
    Fd parent(::open(run.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent.ok()) continue;
    Fd dir(::openat(parent.fd, run_id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir.ok() || ::fstat(dir.fd, &st) != 0 || st.st_uid != ::geteuid()) continue;
    bool only_manifest = true, has_manifest = false;
    const int listing = ::dup(dir.fd);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
      if (listing >= 0) ::close(listing);
      continue;
    }
    while (const dirent* entry = ::readdir(entries)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name == kManifestName) has_manifest = true;
      else only_manifest = false;
    }
    ::closedir(entries);
    if (!only_manifest) continue;
    if (has_manifest) ::unlinkat(dir.fd, std::string(kManifestName).c_str(), 0);
    // Fails, and leaves everything, when anything appeared meanwhile.
    if (::unlinkat(parent.fd, run_id.c_str(), AT_REMOVEDIR) == 0) ::fsync(parent.fd);
  }
}

// One item of a purge answer.
struct PurgeLine {
  RecoveryItem item;
  std::string status;  // "purged", "missing", "failed", "outside", "restored", "not_found", "pending" (preview)
  std::string message;
  std::uint64_t freed = 0;
  std::vector<RemovalFailure> failures;
};

Json purge_line_json(const PurgeLine& line, const std::string& id) {
  Json o = Json::object();
  o["id"] = line.item.id.empty() ? id : line.item.id;
  o["displayName"] = line.item.displayName;
  o["quarantinePath"] = line.item.quarantinePath;
  o["status"] = line.status;
  o["message"] = line.message;
  o["sizeBytes"] = line.item.missing ? 0 : line.item.allocatedBytes.value_or(line.item.sizeBytes);
  o["freedBytes"] = line.freed;
  Json failures = Json::array();
  for (const auto& f : line.failures) failures.push_back(Json{{"path", f.path}, {"message", f.message}});
  o["failures"] = std::move(failures);
  return o;
}

// Deletes the quarantined entries of the given items (or of every expired
// one) for good. Each record is marked purged before its entry is touched,
// so a purge cut short leaves records that say so (purging again finishes
// the job); a record whose entry could not be touched at all is unmarked
// again. With `preview` nothing changes: the answer lists what would go.
InvokeReply purge_command(AppState& state, const std::optional<std::vector<std::string>>& ids, bool preview) {
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  const std::string& language = text_language(*settings);
  auto lock = hold_items_lock(state.db);
  if (!lock) return error_reply(lock.error());

  std::vector<PurgeLine> lines;
  std::vector<std::string> asked;
  const Timestamp now = now_utc();
  if (ids) {
    for (const auto& id : *ids) {
      auto found = find_recovery_item(state.db, id);
      if (!found) return error_reply(found.error());
      PurgeLine line;
      if (!*found) {
        line.status = "not_found";
        line.message = std::string(tr(language, "recovery.error.notFound"));
      } else {
        line.item = (**found).item;
      }
      lines.push_back(std::move(line));
      asked.push_back(id);
    }
  } else {
    auto expired = list_expired_items(state.db, now);
    if (!expired) return error_reply(expired.error());
    for (auto& item : *expired) {
      struct stat st {};
      // A purged item comes back only when part of its entry is still there.
      if (item.purgedAt && ::lstat(item.quarantinePath.c_str(), &st) != 0) continue;
      asked.push_back(item.id);
      lines.push_back({std::move(item), "", "", 0, {}});
    }
  }

  // Marked first: the records say "purged" before anything is deleted.
  std::vector<std::size_t> chosen;
  std::vector<RecoveryItem> marked;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PurgeLine& line = lines[i];
    if (!line.status.empty()) continue;
    if (line.item.restoredAt) {
      line.status = "restored";
      line.message = std::string(tr(language, "purge.error.restored"));
      continue;
    }
    line.status = "pending";
    // An entry removed by hand frees nothing: its record is only marked.
    struct stat st {};
    line.item.missing = ::lstat(line.item.quarantinePath.c_str(), &st) != 0;
    chosen.push_back(i);
    RecoveryItem item = line.item;
    if (!item.purgedAt) item.purgedAt = now;
    item.missing = false;
    marked.push_back(std::move(item));
  }

  std::error_code ec;
  const fs::path measured_at = fs::is_directory(quarantine_root(), ec) ? quarantine_root() : data_dir();
  const auto before = disk_space(measured_at);
  std::uint64_t freed = 0;
  std::uint64_t purged = 0;
  if (!preview && !chosen.empty()) {
    if (auto stored = store_recovery_items(state.db, marked); !stored)
      return error_reply(trf(language, "execution.error.databaseUnwritable", {{"error", stored.error()}}));
    std::vector<RecoveryItem> unmark;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
      PurgeLine& line = lines[chosen[k]];
      const RecoveryItem& item = line.item;
      RemovalOutcome outcome = remove_quarantined_entry(item.quarantinePath, quarantine_roots_for(item.quarantinePath));
      line.freed = outcome.freed_bytes;
      line.failures = outcome.failures;
      freed += outcome.freed_bytes;
      if (outcome.outside) {
        line.status = "outside";
        line.message = std::string(tr(language, "purge.error.outsideQuarantine"));
      } else if (outcome.absent) {
        line.status = item.purgedAt ? "purged" : "missing";
      } else if (outcome.removed) {
        line.status = "purged";
      } else {
        line.status = "failed";
        if (!outcome.failures.empty())
          line.message = outcome.failures.front().path + ": " + outcome.failures.front().message;
      }
      // An entry nothing was deleted from stays restorable; one partly
      // deleted stays marked (purging it again finishes the job).
      const bool untouched = outcome.outside || (line.status == "failed" && outcome.removed_entries == 0);
      if (untouched) {
        if (!item.purgedAt) unmark.push_back(item);
      } else {
        ++purged;
        line.item.purgedAt = marked[k].purgedAt;
      }
    }
    if (!unmark.empty()) (void)store_recovery_items(state.db, unmark);
    std::vector<std::string> purged_paths;
    for (std::size_t k = 0; k < chosen.size(); ++k)
      if (lines[chosen[k]].status == "purged" || lines[chosen[k]].status == "missing")
        purged_paths.push_back(lines[chosen[k]].item.quarantinePath);
    remove_emptied_run_folders(purged_paths);
    if (purged > 0)
      if (auto logged = log_usage_event(state.db, "recovery_purged", static_cast<std::int64_t>(freed)); !logged)
        return error_reply(logged.error());
  }
  const auto after = preview ? before : disk_space(measured_at);

  Json items = Json::array();
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].status == "pending" || lines[i].status == "purged" || lines[i].status == "missing" ||
        lines[i].status == "failed")
      if (!lines[i].item.missing)
        total = saturating_add(total, lines[i].item.allocatedBytes.value_or(lines[i].item.sizeBytes));
    items.push_back(purge_line_json(lines[i], asked[i]));
  }
  Json out = Json::object();
  out["items"] = std::move(items);
  out["preview"] = preview;
  out["itemCount"] = preview ? chosen.size() : purged;
  out["totalBytes"] = total;
  out["freedBytes"] = freed;
  out["freeBytesBefore"] = before ? Json(before->free_bytes) : Json(nullptr);
  out["freeBytesAfter"] = after ? Json(after->free_bytes) : Json(nullptr);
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
    if (std::find(current.begin(), current.end(), path) != current.end()) continue;
    auto problem = [&](const char* key) { return trf(language, key, {{"path", path}}); };
    const fs::path p(path);
    if (!p.is_absolute() || path.find('\0') != std::string::npos)
      return problem("settings.error.notAbsolute");
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return problem("settings.error.notFound");
    if (!S_ISDIR(st.st_mode)) return problem("settings.error.notFolder");
    if (::access(p.c_str(), R_OK | X_OK) != 0) return problem("settings.error.notReadable");
  }
  return std::nullopt;
}

// Lists keep one entry per folder, written without "." parts or a trailing "/".
std::vector<std::string> tidy_folders(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    std::string tidy = fs::path(path).lexically_normal().string();
    while (tidy.size() > 1 && tidy.back() == '/') tidy.pop_back();
    if (std::find(out.begin(), out.end(), tidy) == out.end()) out.push_back(std::move(tidy));
  }
  return out;
}

InvokeReply update_settings_command(AppState& state, AppSettings settings) {
  auto current = copy_settings(state);
  if (!current) return error_reply(current.error());
  settings.extraRoots = tidy_folders(settings.extraRoots);
  settings.excludedPaths = tidy_folders(settings.excludedPaths);
  if (auto problem = check_new_folders(settings.extraRoots, current->extraRoots, text_language(settings)))
    return error_reply(*problem);
  if (auto problem = check_new_folders(settings.excludedPaths, current->excludedPaths, text_language(settings)))
    return error_reply(*problem);
  if (auto problem = check_auto_settings(settings)) return error_reply(*problem);
  if (auto saved = save_settings(state.db, settings); !saved) return error_reply(saved.error());
  auto replaced = with_settings(state, [&](AppSettings& current) { current = settings; });
  if (!replaced) return error_reply(replaced.error());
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

InvokeReply dispatch(AppState& state, std::string_view command, const Json& args) {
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
    auto decoded = read_plan(*plan);
    if (!decoded) return error_reply(arg_error(command, "plan", decoded.error()));
    std::optional<std::vector<std::string>> selected;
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
      limit = std::clamp<std::uint64_t>(value->get<std::uint64_t>(), 1, 1000);
    }
    return recovery_keyset_command(state, sort, after, limit);
  }
  if (command == "recovery_page") {
    std::uint64_t values[2] = {0, kRecoveryPageSize};
    const char* keys[2] = {"offset", "limit"};
    for (int i = 0; i < 2; ++i) {
      const Json* value = find_arg(args, keys[i]);
      if (!value || value->is_null()) continue;
      if (!value->is_number_unsigned())
        return error_reply(type_error(command, keys[i], *value, "a whole number"));
      values[i] = value->get<std::uint64_t>();
    }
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
    const bool only_preview = preview && preview->is_boolean() && preview->get<bool>();
    if (expired && !expired->is_null()) {
      if (!expired->is_boolean()) return error_reply(type_error(command, "expired", *expired, "a boolean"));
      if (expired->get<bool>() && ids && !ids->is_null())
        return error_reply(arg_error(command, "ids", "give either `ids` or `expired`, not both"));
      if (expired->get<bool>()) return purge_command(state, std::nullopt, only_preview);
    }
    if (!ids || ids->is_null()) return error_reply(missing_arg(command, "ids"));
    if (!ids->is_array()) return error_reply(type_error(command, "ids", *ids, "a sequence"));
    std::vector<std::string> list;
    for (const auto& id : *ids) {
      if (!id.is_string()) return error_reply(type_error(command, "ids", id, "a string"));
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
    if (settings->is_object()) {
      auto current = copy_settings(state);
      if (!current) return error_reply(current.error());
      merged = to_json(*current);
      for (const auto& [key, value] : settings->items()) merged[key] = value;
    }
    auto decoded = read_app_settings(merged);
    if (!decoded) return error_reply(arg_error(command, "settings", decoded.error()));
    return update_settings_command(state, *decoded);
  }
  if (is_llm_command(command)) return run_llm_command(state, command, args);
  if (is_container_command(command)) return run_container_command(state, command, args);
  if (is_auto_command(command)) return run_auto_command(state, command, args);
  return {InvokeReply::Kind::unknown_command, "unknown command: " + std::string(command)};
}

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
    if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      auto parsed = parse_json(text);
      if (!parsed)
        return error_reply("invalid args for command `" + std::string(command) + "`: " + parsed.error());
      args = std::move(*parsed);
    }
    if (!args.is_object())
      return error_reply("invalid args for command `" + std::string(command) +
                         "`: expected a JSON object, got " + std::string(args.type_name()));
    return dispatch(state, command, args);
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
    return execute_plan_command(state, std::move(plan), std::move(selected), more_roots);
  } catch (const std::exception& e) {
    return error_reply(e.what());
  }
}

InvokeReply execute_plan_automatic(AppState& state, const Plan& plan) {
  try {
    return execute_plan_command(state, plan, std::nullopt, {}, true);
  } catch (const std::exception& e) {
    return error_reply(e.what());
  }
}

InvokeHandler make_handler(AppState& state) {
  return [&state](std::string_view command, std::string_view args_json) {
    return handle_command(state, command, args_json);
  };
}

}  // namespace orvane
