/*
 * Runs one pass of automatic care and manages the systemd user timer that starts it, plus the two
 * page commands for its status and switch. A pass takes a fresh snapshot of the settings, holds a
 * pass lock, and checks that no move or delete is under way. It then scans, purges expired
 * quarantine items, purges the oldest items on any disk over the cap, and moves the chosen
 * findings with a safe-mode plan. Purges and moves go through the JSON command handler, so their
 * counts are read back from the replies. What a pass leaves for the next one is stored as the
 * "last_run" and "last_notified" values.
 */
#include "desktop/auto_care.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "core/auto_care.h"
#include "core/execution.h"
#include "core/localize.h"
#include "core/paths.h"
#include "core/planner.h"
#include "core/purge.h"
#include "core/scanner.h"
#include "core/text.h"
#include "desktop/scan_cli.h"
#include "desktop/commands.h"
#include "desktop/notify.h"
#include "store/auto_state.h"
#include "store/locks.h"

extern char** environ;

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The largest autoCleanOlderThanDays that check_auto_settings accepts.
constexpr std::uint32_t kMaxAutoDays = 3650;
// Warn percentages above this are rejected. Zero passes the check, and low_space_check reads it as
// "no warning".
constexpr std::uint32_t kMaxWarnPercent = 99;

// The command's answer as JSON, or its error text.
Result<Json> call_command(AppState& state, std::string_view command, const Json& args) {
  // Goes through the same handler the page uses, with the arguments as JSON text. A reply of any
  // kind but ok becomes the failure, carrying the reply's text.
  InvokeReply reply = handle_command(state, command, args.dump());
  if (reply.kind != InvokeReply::Kind::ok) return fail(reply.text);
  return parse_json(reply.text);
}

// A missing key, or a value that is not an unsigned integer (negative, fractional, text), reads as
// 0, so it adds nothing to the pass's totals.
std::uint64_t number(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// Every stored item still in quarantine (neither restored nor purged) whose
// entry is there, oldest first.
Result<std::vector<RecoveryItem>> items_in_quarantine(const Database& db) {
  // Reads the records 500 at a time.
  std::vector<RecoveryItem> out;
  for (std::uint64_t offset = 0;;) {
    auto page = list_recovery_page(db, offset, 500);
    if (!page) return fail(page.error());
    for (auto& item : page->items) {
      struct stat st {};
      // lstat does not follow a symbolic link, so a link left as the entry still counts as
      // present. An entry that is gone drops the item.
      if (item.restoredAt || item.purgedAt || ::lstat(item.quarantinePath.c_str(), &st) != 0) continue;
      out.push_back(std::move(item));
    }
    // The offset steps past unreadable rows as well as read ones, so they are not fetched again.
    // An empty page ends the loop.
    const std::uint64_t seen = page->items.size() + page->unreadable;
    if (seen == 0) break;
    offset += seen;
  }
  // stable_sort keeps the listing's order among items deleted at the same instant.
  std::stable_sort(out.begin(), out.end(),
                   [](const RecoveryItem& a, const RecoveryItem& b) { return a.deletedAt < b.deletedAt; });
  return out;
}

// The space the item takes on disk when known, else its logical size.
std::uint64_t held_size(const RecoveryItem& item) { return item.allocatedBytes.value_or(item.sizeBytes); }

// The file system an existing path lies on.
std::optional<std::uint64_t> device_of(const std::string& path) {
  struct stat st {};
  // The device of the entry itself; a link's target may lie on another file system.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_dev);
}

// readlink writes no terminating NUL. A result that fills the whole buffer may be cut short, so it
// is treated as unknown.
std::optional<std::string> self_program() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// Opens Orvane on Smart Clean, detached from this process.
void open_smart_clean() {
  // Without the program's path, nothing opens and the caller is not told.
  auto program = self_program();
  if (!program) return;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child gets a session of its own and /dev/null for all three standard streams, so it does
  // not share this process's terminal or output.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  std::string screen = "--screen";
  std::string name = "smart-clean";
  char* argv[] = {program->data(), screen.data(), name.data(), nullptr};
  pid_t pid = 0;
  posix_spawn(&pid, program->c_str(), &files, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
}

// How long a pass waits for the answer to its notification.
std::chrono::seconds notice_wait() {
  // Only a whole decimal string in 0..3600 counts: "90" gives 90 seconds, while "90s", an empty
  // value or "5000" give the default 300.
  if (const char* env = std::getenv("ORVANE_NOTIFY_WAIT_SECONDS"); env && *env) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (*end == 0 && n >= 0 && n <= 3600) return std::chrono::seconds(n);
  }
  return std::chrono::seconds(300);
}

// The low-space warning: below the share, at most once a day.
Json low_space_check(AppState& state, const AppSettings& settings, std::uint64_t could_free, bool dry_run) {
  Json out = Json::object();
  // When the home folder or its disk cannot be read, the totals stay 0. The sizes are then null
  // and no warning is considered.
  std::uint64_t free_bytes = 0, total_bytes = 0;
  if (auto home = home_dir())
    if (auto space = disk_space(*home)) {
      free_bytes = space->free_bytes;
      total_bytes = space->total_bytes;
    }
  out["freeBytes"] = total_bytes ? Json(free_bytes) : Json(nullptr);
  out["totalBytes"] = total_bytes ? Json(total_bytes) : Json(nullptr);
  out["reclaimableBytes"] = could_free;
  if (total_bytes == 0 || settings.lowSpaceWarnPercent == 0) {
    out["low"] = false;
    out["notification"] = "not_needed";
    return out;
  }
  // Compared in whole bytes: free / total < percent / 100.
  const bool low = static_cast<long double>(free_bytes) * 100 <
                   static_cast<long double>(total_bytes) * settings.lowSpaceWarnPercent;
  out["low"] = low;
  if (!low) {
    out["notification"] = "not_needed";
    return out;
  }
  const Timestamp now = now_utc();
  // Only a readable last_notified less than 24 hours old, and not later than now, holds the
  // warning back. A time in the future, such as after the clock was set back, does not block it.
  if (auto last = load_auto_value(state.db, "last_notified"); last && *last)
    if (auto when = parse_timestamp(**last); when && now - *when < std::chrono::hours(24) && *when <= now) {
      out["notification"] = "already_today";
      return out;
    }
  // Checked before the dry-run test, so a dry pass still reports when no notification could be
  // shown.
  if (!session_bus_available()) {
    out["notification"] = "no_session_bus";
    return out;
  }
  if (dry_run) {
    out["notification"] = "would_send";
    return out;
  }
  const std::string& language = text_language(settings);
  // Truncated toward zero: 15 of 200 GiB free is 7.5, shown as "7".
  const auto percent = static_cast<unsigned>(static_cast<long double>(free_bytes) * 100 / total_bytes);
  Notice notice;
  notice.summary = std::string(tr(language, "auto.notify.title"));
  notice.body = trf(language, "auto.notify.body",
                    {{"free", human_size(free_bytes)},
                     {"percent", std::to_string(percent)},
                     {"size", human_size(could_free)}});
  notice.action_key = "smart-clean";
  notice.action_label = std::string(tr(language, "auto.notify.action"));
  // Remembered before the wait for an answer: one a day, whatever follows.
  bool remembered = false;
  // The callback opens Smart Clean when the user picks its action or the notice itself
  // ("default"). Any other answer does nothing. notice_wait() gives the time allowed for an
  // answer.
  auto sent = send_notice(notice, notice_wait(), [&](const std::string& action) {
    if (action == "smart-clean" || action == "default") open_smart_clean();
  });
  if (!sent) {
    out["notification"] = "failed";
    out["notificationError"] = sent.error();
    return out;
  }
  // A failed save still reports the notice as sent, but as "sent_unrecorded". The next pass then
  // finds no record and may warn again within the same day.
  remembered = static_cast<bool>(save_auto_value(state.db, "last_notified", format_timestamp(now)));
  out["notification"] = remembered ? "sent" : "sent_unrecorded";
  return out;
}

// The skipped answer of a pass that did nothing.
Json skipped(std::string reason, std::string message, bool dry_run) {
  // Same dryRun, skipped and message keys whatever the reason, so callers read every skip alike.
  Json out = Json::object();
  out["dryRun"] = dry_run;
  out["skipped"] = std::move(reason);
  out["message"] = std::move(message);
  return out;
}

}  // namespace

// The days must lie in 1..kMaxAutoDays and the percentage in 0..kMaxWarnPercent. The message is in
// the settings' text language, and nullopt means valid.
std::optional<std::string> check_auto_settings(const AppSettings& settings) {
  if (settings.autoCleanOlderThanDays < 1 || settings.autoCleanOlderThanDays > kMaxAutoDays)
    return std::string(tr(text_language(settings), "settings.error.autoDays"));
  if (settings.lowSpaceWarnPercent > kMaxWarnPercent)
    return std::string(tr(text_language(settings), "settings.error.warnPercent"));
  return std::nullopt;
}

// Steps in order: (1) expired purge, (2) cap purge, (3) choose and move, (4) record the run, (5)
// space check. Any failing command stops the pass with that error; steps already done stay done.
Result<Json> run_automatic_care(AppState& state, const AutoRunOptions& options) {
  // Read again from the database, so a change made by another process counts. The whole pass then
  // works from this one snapshot.
  auto copied = copy_settings(state);
  if (!copied) return fail(copied.error());
  const AppSettings settings = *copied;
  const bool dry = options.dry_run;
  // Only a scheduled pass obeys autoCleanEnabled. A pass started by hand runs even when automatic
  // care is off.
  if (options.scheduled && !settings.autoCleanEnabled)
    return skipped("disabled", "Automatic care is off (autoCleanEnabled=false): nothing done.", dry);

  // One pass at a time, and none while another Orvane moves or deletes.
  auto own = hold_lock_file(state.db.path.native() + ".auto-lock", true, false);
  if (!own) return skipped("running", "Another automatic pass is running: nothing done.", dry);
  {
    auto moves = hold_moves_lock(state.db, true);
    auto items = moves ? hold_lock_file(state.db.path.native() + ".items-lock", true, false)
                       : Result<MovesLock>(fail("busy"));
    if (!moves || !items) return skipped("busy", std::string(tr(text_language(settings), "auto.error.busy")), dry);
  }

  Json out = Json::object();
  out["dryRun"] = dry;
  out["skipped"] = nullptr;
  const Timestamp started = now_utc();
  out["startedAt"] = format_timestamp(started);

  // The usual places, the user's own folders, never the excluded ones.
  ScanConfig config;
  config.language = text_language(settings);
  config.demo = false;
  config.max_depth = 8;
  config.extra_roots.assign(settings.extraRoots.begin(), settings.extraRoots.end());
  config.excluded.assign(settings.excludedPaths.begin(), settings.excludedPaths.end());
  config.folder_minimum = settings.folderMinimumBytes;
  config.file_minimum = settings.fileMinimumBytes;
  config.active_days = settings.activeProjectDays;
  auto report = scan(std::move(config));
  if (!report) return fail(report.error());
  out["findings"] = report->findings.size();
  out["warnings"] = report->warnings;

  // 1. Expired items.
  std::uint64_t purged = 0, freed = 0;
  Json expired = Json::object();
  // A dry pass calls the purge in preview mode. Its item count and total bytes are reported, but
  // nothing adds to purged or freed. The ids are kept so the cap step can leave those items out.
  if (settings.autoPurgeExpired) {
    auto done = call_command(state, "purge_recovery_items", Json{{"expired", true}, {"preview", dry}});
    if (!done) return fail(done.error());
    expired["items"] = number(*done, "itemCount");
    expired["bytes"] = dry ? number(*done, "totalBytes") : number(*done, "freedBytes");
    purged += dry ? 0 : number(*done, "itemCount");
    freed = saturating_add(freed, dry ? 0 : number(*done, "freedBytes"));
    expired["ids"] = Json::array();
    for (const auto& line : (*done)["items"]) expired["ids"].push_back(line.value("id", ""));
  }
  out["expired"] = std::move(expired);

  // 2. The cap, per disk, oldest first. A dry pass leaves out what the
  // expired purge would have taken.
  auto held = items_in_quarantine(state.db);
  if (!held) return fail(held.error());
  if (dry && out["expired"].contains("ids")) {
    const Json& ids = out["expired"]["ids"];
    std::erase_if(*held, [&](const RecoveryItem& item) {
      return std::find(ids.begin(), ids.end(), Json(item.id)) != ids.end();
    });
  }
  // by_device keeps the oldest-first order from items_in_quarantine. An item whose quarantine
  // entry cannot be stat'ed is left out of every total.
  std::map<std::uint64_t, std::uint64_t> held_on;  // device -> bytes in quarantine
  std::map<std::uint64_t, std::string> disk_path;  // device -> a quarantine path on it
  std::vector<std::pair<std::uint64_t, const RecoveryItem*>> by_device;
  for (const RecoveryItem& item : *held) {
    auto dev = device_of(item.quarantinePath);
    if (!dev) continue;
    held_on[*dev] = saturating_add(held_on[*dev], held_size(item));
    // emplace keeps the first path seen per disk, which is the oldest item's.
    disk_path.emplace(*dev, item.quarantinePath);
    by_device.emplace_back(*dev, &item);
  }
  const std::uint64_t cap = settings.quarantineCapBytes;
  Json capped = Json::array();
  std::vector<std::string> over_cap;
  if (cap > 0) {
    // Oldest items go until what is left fits. For example, with a cap of 10 GB, 14 GB held and
    // items of 3, 2 and 5 GB: 14 then 11 are over, so two go, leaving 9, and the third stays.
    // std::min keeps the count from wrapping when sizes exceed the saturated total.
    for (auto& [dev, bytes] : held_on) {
      if (bytes <= cap) continue;
      Json disk = Json::object();
      disk["heldBytes"] = bytes;
      disk["capBytes"] = cap;
      disk["quarantinePath"] = disk_path[dev];
      Json ids = Json::array();
      std::uint64_t left = bytes;
      for (const auto& [d, item] : by_device) {
        if (d != dev || left <= cap) continue;
        ids.push_back(item->id);
        over_cap.push_back(item->id);
        left -= std::min(left, held_size(*item));
      }
      disk["items"] = ids.size();
      disk["ids"] = ids;
      disk["heldAfterBytes"] = left;
      // held_on now holds the totals after the purge, and step 3 uses them as the room already
      // taken on each disk.
      bytes = left;
      capped.push_back(std::move(disk));
    }
    if (!over_cap.empty()) {
      // A single purge call covers every disk. Each disk entry is given that call's freedBytes
      // figure.
      auto done = call_command(state, "purge_recovery_items", Json{{"ids", over_cap}, {"preview", dry}});
      if (!done) return fail(done.error());
      if (!dry) {
        purged += number(*done, "itemCount");
        freed = saturating_add(freed, number(*done, "freedBytes"));
      }
      for (Json& disk : capped) disk["freedBytes"] = dry ? 0 : number(*done, "freedBytes");
    }
  }
  out["cap"] = std::move(capped);

  // 3. What moves, by the policy and then by what the disk shows now.
  auto choices = choose_automatic(*report, settings.autoCleanOlderThanDays, started);
  const Timestamp cutoff =
      started - std::chrono::hours(24) * static_cast<std::int64_t>(settings.autoCleanOlderThanDays);
  std::vector<std::string> paths;
  std::vector<std::size_t> considered;
  // Only choices that would move are checked further: a keep marker gives "kept", project activity
  // after the cutoff gives "project_active", and the rest are checked together for open processes.
  for (std::size_t k = 0; k < choices.size(); ++k) {
    if (!choices[k].moves()) continue;
    const fs::path item(report->findings[choices[k].finding].path);
    if (under_keep_marker(item)) {
      choices[k].reason = "kept";
    } else if (auto active = project_activity(item); active && *active > cutoff) {
      choices[k].reason = "project_active";
    } else {
      paths.push_back(item.string());
      considered.push_back(k);
    }
  }
  // One flag per path, in the order given. considered maps each flag back to its choice.
  const std::vector<bool> in_use = held_by_processes(paths);
  for (std::size_t i = 0; i < considered.size(); ++i)
    if (in_use[i]) choices[considered[i]].reason = "in_use";
  // Room under the cap, on the disk each item is moved within.
  std::uint64_t home_dev = 0;
  if (auto d = device_of(data_dir().string())) home_dev = *d;
  // A copy of the report with its findings cleared, so the plan sees the report's other fields but
  // only the findings that move.
  ScanReport chosen = *report;
  chosen.findings.clear();
  Json candidates = Json::array();
  for (AutoChoice& choice : choices) {
    const Finding& f = report->findings[choice.finding];
    // Room is taken in choice order, on the disk of the finding's parent folder. Testing used >
    // cap first keeps cap - used from wrapping. For example, a cap of 10 with 9 used refuses a
    // 2-byte finding, since 2 > 1.
    if (choice.moves() && cap > 0) {
      const std::uint64_t dev = device_of(fs::path(f.path).parent_path().string()).value_or(home_dev);
      std::uint64_t& used = held_on[dev];
      if (used > cap || f.expectedBytes > cap - used)
        choice.reason = "cap";
      else
        used += f.expectedBytes;
    }
    Json c = Json::object();
    c["path"] = f.path;
    c["name"] = f.name;
    c["category"] = to_json(f.category);
    c["bytes"] = f.expectedBytes;
    c["decision"] = choice.reason;
    candidates.push_back(std::move(c));
    if (choice.moves()) chosen.findings.push_back(f);
  }
  out["candidates"] = std::move(candidates);

  std::uint64_t moved = 0, moved_bytes = 0;
  std::optional<ExecutionRun> run;
  Json moved_paths = Json::array();
  if (!chosen.findings.empty()) {
    AppSettings plan_settings = settings;
    // Safe mode is forced on for the automatic plan, whatever the user set.
    plan_settings.safeModeOnly = true;
    const Plan plan = build_plan(chosen, plan_settings);
    // A dry pass counts the plan's items without running it. A real pass reads the run record and
    // the moved paths from the reply; if the record cannot be read, run stays empty and step 4
    // makes one.
    if (dry) {
      for (const auto& item : plan.items) {
        moved_paths.push_back(item.path);
        ++moved;
        moved_bytes = saturating_add(moved_bytes, item.expectedBytes);
      }
    } else {
      InvokeReply reply = execute_plan_automatic(state, plan);
      if (reply.kind != InvokeReply::Kind::ok) return fail(reply.text);
      auto executed = parse_json(reply.text);
      if (!executed) return fail(executed.error());
      auto recorded = read_execution_run((*executed)["run"]);
      if (recorded) run = *recorded;
      for (const auto& item : (*executed)["recovery"]) moved_paths.push_back(item.value("originalPath", ""));
      moved = number((*executed)["run"], "itemCount");
      moved_bytes = number((*executed)["run"], "reclaimedBytes");
    }
  }
  out["moved"] = std::move(moved_paths);
  out["movedBytes"] = moved_bytes;
  out["purgedItems"] = purged;
  out["freedBytes"] = freed;

  // 4. On record: the run (with what it purged), then the pass itself.
  if (!dry && (moved > 0 || purged > 0)) {
    if (!run) {
      run.emplace();
      run->id = new_uuid();
      run->planId = new_uuid();
      run->mode = ScanMode::focused;
      run->executedAt = started;
      run->automatic = true;
      run->summary.clear();
    }
    run->purgedCount = purged;
    run->freedBytes = freed;
    if (purged > 0) {
      const std::string purge_text =
          trf(text_language(settings), "auto.purged", {{"count", std::to_string(purged)}});
      // The purge text follows the move summary when both happened, and stands alone otherwise.
      run->summary = moved > 0 ? run->summary + " " + purge_text : purge_text;
    }
    if (auto saved = save_run(state.db, *run); !saved) return fail(saved.error());
    out["runId"] = run->id;
    out["summary"] = run->summary;
  } else {
    out["runId"] = nullptr;
    out["summary"] = nullptr;
  }

  // 5. The space left, and a warning when it is short.
  std::uint64_t could_free = report->reclaimableBytes;
  if (auto rest = items_in_quarantine(state.db))
    for (const auto& item : *rest)
      if (!run || item.sourceRunId != run->id) could_free = saturating_add(could_free, held_size(item));
  out["space"] = low_space_check(state, settings, could_free, dry);

  // Dry passes store nothing. A failed save is ignored, so status may show an older pass.
  if (!dry) {
    Json last = Json::object();
    last["at"] = format_timestamp(started);
    last["moved"] = moved;
    last["movedBytes"] = moved_bytes;
    last["purged"] = purged;
    last["freedBytes"] = freed;
    last["runId"] = out["runId"];
    (void)save_auto_value(state.db, "last_run", last.dump());
  }
  return out;
}

// --- the timer ---------------------------------------------------------------------

Result<std::string> auto_service_text(const std::string& program) {
  // systemd's quoting: inside double quotes a backslash escapes, and "%"
  // and "$" stand for themselves only when doubled.
  std::string quoted = "\"";
  // For example, "/opt/50%/a\"b" becomes "\"/opt/50%%/a\\\"b\"". A control character cannot be
  // quoted onto the unit's single line, so the path is refused.
  for (unsigned char ch : program) {
    if (ch < 0x20 || ch == 0x7f) return fail("the program's path holds a control character: " + program);
    if (ch == '\\' || ch == '"') quoted += '\\';
    if (ch == '%' || ch == '$') quoted += static_cast<char>(ch);
    quoted += static_cast<char>(ch);
  }
  quoted += '"';
  // Nice=19 and the idle CPU and I/O classes keep the pass behind the user's own work.
  return "[Unit]\n"
         "Description=Orvane automatic care: old rebuildable folders to quarantine, expired items purged\n"
         "Documentation=man:orvane(1)\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" +
         quoted +
         " auto run --scheduled\n"
         "Nice=19\n"
         "CPUSchedulingPolicy=idle\n"
         "IOSchedulingClass=idle\n";
}

// Persistent=true runs a day the machine missed at its next start. RandomizedDelaySec spreads the
// start by up to an hour.
std::string auto_timer_text() {
  return "[Unit]\n"
         "Description=Daily Orvane automatic care\n"
         "Documentation=man:orvane(1)\n"
         "\n"
         "[Timer]\n"
         "OnCalendar=daily\n"
         "Persistent=true\n"
         "RandomizedDelaySec=1h\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

// XDG_CONFIG_HOME counts only when it is absolute. Otherwise ~/.config is used, or ./.config when
// there is no home folder.
fs::path user_unit_dir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return fs::path(config) / "systemd" / "user";
  return home_dir().value_or(fs::path(".")) / ".config" / "systemd" / "user";
}

namespace {

// Written to a ".tmp" file beside the target and then renamed over it, so a reader sees the old
// file or the new one, whole. The flush makes write errors show in the stream state before it is
// checked.
Status write_text(const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return fail("cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) return fail(ec.message());
  return Ok{};
}

// status stays -1 when the pipe or the spawn fails, or when the child did not exit normally.
struct Ran {
  int status = -1;
  std::string output;
};

// Runs `systemctl --user ARGS...` (ORVANE_SYSTEMCTL names another program),
// with its output captured.
Ran systemctl(std::vector<std::string> args) {
  const char* override_path = std::getenv("ORVANE_SYSTEMCTL");
  std::string program = override_path && *override_path ? override_path : "systemctl";
  args.insert(args.begin(), "--user");
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  Ran ran;
  // O_CLOEXEC keeps the read end out of the child. The copies made onto stdout and stderr are open
  // in the child. The parent closes its write end at once, so the read loop sees end-of-file when
  // the child exits. Reading everything before waitpid stops a talkative child from blocking on a
  // full pipe.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return ran;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&files, pipe_fds[1], 2);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(pipe_fds[1]);
  if (spawned == 0) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ran.output.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(pipe_fds[0]);
  while (!ran.output.empty() && (ran.output.back() == '\n' || ran.output.back() == ' ')) ran.output.pop_back();
  return ran;
}

// Whether a user service manager answers.
bool user_manager_running() {
  // With no XDG_RUNTIME_DIR, no user manager is assumed, unless ORVANE_SYSTEMCTL names a program
  // to ask.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); !runtime || !*runtime) {
    if (!std::getenv("ORVANE_SYSTEMCTL")) return false;
  }
  return systemctl({"show-environment"}).status == 0;
}

const char* kEnableHint =
    "systemctl --user daemon-reload && systemctl --user enable --now orvane-auto.timer";

}  // namespace

// The service is written before the timer; if the service write fails, the timer file is not
// written.
Status write_auto_units(const fs::path& dir, const std::string& program) {
  auto service = auto_service_text(program);
  if (!service) return fail(service.error());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  if (auto w = write_text(dir / kAutoServiceName, *service); !w) return w;
  return write_text(dir / kAutoTimerName, auto_timer_text());
}

// installed needs both unit files. enabled needs is-enabled to print exactly "enabled". The next
// run is read from systemctl's "@N" form of N Unix seconds, and any other answer leaves it
// unknown.
TimerState auto_timer_state() {
  TimerState state;
  const fs::path dir = user_unit_dir();
  std::error_code ec;
  state.installed = fs::exists(dir / kAutoServiceName, ec) && fs::exists(dir / kAutoTimerName, ec);
  state.manager = user_manager_running();
  if (state.manager) {
    state.enabled = systemctl({"is-enabled", std::string(kAutoTimerName)}).output == "enabled";
    Ran next = systemctl({"show", "--timestamp=unix", "--property=NextElapseUSecRealtime", "--value",
                          std::string(kAutoTimerName)});
    if (next.status == 0 && next.output.size() > 1 && next.output.front() == '@') {
      char* end = nullptr;
      const long long seconds = std::strtoll(next.output.c_str() + 1, &end, 10);
      if (end && *end == 0 && seconds > 0) state.next = Timestamp(std::chrono::seconds(seconds));
    }
  }
  return state;
}

// Every path ends by reading the state back, so the reply shows the files and the manager as they
// are now. The message explains what was or was not done.
TimerState set_auto_timer(bool enable) {
  const fs::path dir = user_unit_dir();
  const bool manager = user_manager_running();
  std::string message;
  if (enable) {
    auto program = self_program();
    if (!program) {
      TimerState s = auto_timer_state();
      s.message = "Cannot tell where the running program is (/proc/self/exe): the timer was not installed.";
      return s;
    }
    if (auto written = write_auto_units(dir, *program); !written) {
      TimerState s = auto_timer_state();
      s.message = "Cannot write the timer into " + dir.string() + ": " + written.error();
      return s;
    }
    if (manager) {
      systemctl({"daemon-reload"});
      Ran enabled = systemctl({"enable", "--now", std::string(kAutoTimerName)});
      message = enabled.status == 0 ? "The daily timer is installed in " + dir.string() + " and enabled."
                                    : "The timer is installed in " + dir.string() +
                                          " but enabling it failed (" + enabled.output + "); run: " + kEnableHint;
    } else {
      message = "The timer is installed in " + dir.string() +
                ". No user service manager is running here; once one is, enable it with: " + kEnableHint;
    }
  } else {
    // Disabled first, while the unit still exists, then both files go and the manager reloads.
    // Removal errors are ignored.
    if (manager) systemctl({"disable", "--now", std::string(kAutoTimerName)});
    std::error_code ec;
    fs::remove(dir / kAutoTimerName, ec);
    fs::remove(dir / kAutoServiceName, ec);
    if (manager) systemctl({"daemon-reload"});
    message = "The daily timer is removed; nothing runs by itself.";
  }
  TimerState s = auto_timer_state();
  s.message = std::move(message);
  return s;
}

// --- page commands -------------------------------------------------------------------

namespace {

// Settings that cannot be read show automatic care as off.
Json status_json(AppState& state, const TimerState& timer) {
  auto settings = copy_settings(state);
  Json out = Json::object();
  out["enabled"] = settings ? settings->autoCleanEnabled : false;
  out["installed"] = timer.installed;
  out["manager"] = timer.manager;
  out["timerEnabled"] = timer.enabled;
  out["unitDir"] = user_unit_dir().string();
  out["message"] = timer.message;
  out["lastRun"] = nullptr;
  if (auto last = load_auto_value(state.db, "last_run"); last && *last)
    if (auto parsed = parse_json(**last); parsed && parsed->is_object()) out["lastRun"] = std::move(*parsed);
  if (timer.next) {
    out["nextRun"] = format_timestamp(*timer.next);
    out["nextRunEstimated"] = false;
  } else if (timer.installed) {
    // Without a manager to ask: the timer fires once a day, within an hour
    // after midnight (UTC here), or at once when a day was missed.
    const auto today = std::chrono::floor<std::chrono::days>(now_utc());
    out["nextRun"] = format_timestamp(Timestamp(today + std::chrono::days(1)));
    out["nextRunEstimated"] = true;
  } else {
    out["nextRun"] = nullptr;
    out["nextRunEstimated"] = false;
  }
  return out;
}

InvokeReply reply_json(const Json& j) {
  // The replace handler swaps invalid UTF-8 in paths or messages, so dump does not throw.
  return {InvokeReply::Kind::ok, j.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

}  // namespace

bool is_auto_command(std::string_view command) {
  return command == "auto_care_status" || command == "set_auto_care";
}

// Any command other than auto_care_status is handled as set_auto_care, so callers check
// is_auto_command first.
InvokeReply run_auto_command(AppState& state, std::string_view command, const Json& args) {
  if (command == "auto_care_status") return reply_json(status_json(state, auto_timer_state()));
  auto it = args.find("enabled");
  if (it == args.end() || !it->is_boolean())
    return {InvokeReply::Kind::error,
            "invalid args `enabled` for command `set_auto_care`: expected a boolean"};
  const bool enable = it->get<bool>();
  auto settings = copy_settings(state);
  if (!settings) return {InvokeReply::Kind::error, settings.error()};
  // The timer changes first. The stored setting is then on only if the units got installed. If
  // saving fails, the error is returned though the timer has already changed. Otherwise the copy
  // in memory is made to match what was stored.
  const TimerState timer = set_auto_timer(enable);
  // On only when the timer could be installed.
  settings->autoCleanEnabled = enable && timer.installed;
  if (auto saved = save_settings(state.db, *settings); !saved) return {InvokeReply::Kind::error, saved.error()};
  const bool stored = settings->autoCleanEnabled;
  (void)with_settings(state, [&](AppSettings& s) { s.autoCleanEnabled = stored; });
  return reply_json(status_json(state, timer));
}

}  // namespace orvane
