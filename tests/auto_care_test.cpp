// The automatic care: what it moves on its own (and what it never does), the
// expired purge and the cap, a second pass at once, a pass killed at any
// point, its locks, its settings and its timer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/auto_care.h"
#include "core/execution.h"
#include "core/paths.h"
#include "core/quarantine_manifest.h"
#include "desktop/auto_care.h"
#include "desktop/commands.h"
#include "store/locks.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::age_tree;
using testing::entry_exists;
using testing::IsolatedHome;
using testing::ScopedEnv;
using testing::set_age_days;
using testing::write_file;

// Sizes below are multiples of this, and the run's reclaimedBytes is checked against 100 * MiB,
// the one file each node_modules holds.
constexpr std::uint64_t MiB = 1024 * 1024;

// A node project: package.json and a node_modules of 100 MiB (sparse), the
// whole of it last changed `days` ago.
fs::path node_project(const fs::path& at, int days) {
  write_file(at / "package.json", 2);
  write_file(at / "src" / "index.js", 10);
  // The only file under node_modules, so the finding's size is exactly 100 MiB; it is sparse, so
  // many such projects cost little real disk space.
  write_file(at / "node_modules" / "dep" / "big.js", 100 * MiB);
  // Ages every entry of the project, package.json and src included, so the whole project looks
  // untouched; a later write under src makes the project look active again without touching
  // node_modules.
  age_tree(at, days);
  return at / "node_modules";
}

// The test's home, with no session bus to send a notification to.
struct AutoHome : IsolatedHome {
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  // The runtime folder is cleared as well, since a session bus can also be found under it.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  // Starts the app in this home; on failure the test is marked failed and null is returned, so
  // callers ASSERT_TRUE the pointer before using it.
  std::unique_ptr<AppState> start() {
    auto started = start_app(false);
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
  }
};

// Runs a pass by hand: the first option is dry, and the second is false, unlike the timer's call
// with true, which the lock test shows is refused as disabled while automatic care is off.
Json run(AppState& state, bool dry = false) {
  auto result = run_automatic_care(state, {dry, false});
  EXPECT_TRUE(result) << result.error();
  // On failure an empty object is returned, so the calling test goes on and reports its own
  // mismatches.
  return result ? *result : Json::object();
}

// Gathers the pass's "moved" paths into a set, so comparisons ignore the order the pass moved them
// in.
std::set<std::string> moved_of(const Json& pass) {
  std::set<std::string> out;
  for (const auto& p : pass["moved"]) out.insert(p.get<std::string>());
  return out;
}

// Builds a bare finding for the policy alone; fields not set here, such as status, keep their
// defaults unless a case sets them afterwards.
Finding finding(FindingCategory category, RiskLevel risk, float confidence, int days_old,
                std::vector<std::string> tags = {}, ActionKind action = ActionKind::quarantine) {
  Finding f;
  f.category = category;
  f.risk = risk;
  f.action = action;
  f.confidence = confidence;
  f.tags = std::move(tags);
  // The last change lies days_old whole days before now; with 0 it is now itself.
  f.newestModifiedAt = now_utc() - std::chrono::hours(24 * days_old);
  return f;
}

TEST(AutoPolicy, MovesOnlyPlainlyRebuildableUntouchedFindings) {
  using C = FindingCategory;
  using R = RiskLevel;
  struct Case {
    const char* name;
    Finding f;
    const char* reason;
  };
  // Passes every other rule (safe, 0.97, 400 days, node dependencies), so only the scanner's
  // in_use status can hold it back.
  Finding in_use = finding(C::build_artifact, R::safe, 0.97f, 400, {"node", "dependencies"});
  in_use.status = FindingStatus::in_use;
  Finding no_time = finding(C::build_artifact, R::safe, 0.97f, 0);
  // With no newest modification time the age cannot be judged, and the expected reason is
  // "no_time" rather than "move".
  no_time.newestModifiedAt.reset();
  // Most cases are 400 days old, safe and highly confident, so only the one named difference
  // decides; 40 days clears the 30-day wait while 7 and 29 do not, and the third field is the
  // reason choose_automatic must give.
  const Case cases[] = {
      {"old dependencies", finding(C::build_artifact, R::safe, 0.97f, 40, {"node", "dependencies"}), "move"},
      {"old project cache", finding(C::cache, R::safe, 0.93f, 40, {"python", "cache"}), "move"},
      {"changed last week", finding(C::build_artifact, R::safe, 0.97f, 7), "recent"},
      {"exactly as old as allowed is still recent", finding(C::build_artifact, R::safe, 0.97f, 29), "recent"},
      {"no time known", no_time, "no_time"},
      {"build folder by name only", finding(C::build_artifact, R::safe, 0.92f, 400, {"build", "rebuildable"}), "uncertain"},
      {"tool cache (archive risk)", finding(C::cache, R::archive, 0.90f, 400, {"cache", "tool"}), "risk"},
      {"download", finding(C::download_installer, R::archive, 0.89f, 400), "kind"},
      {"AI backup", finding(C::ai_backup, R::archive, 0.97f, 400), "kind"},
      {"duplicate", finding(C::duplicate, R::archive, 0.65f, 400), "kind"},
      {"docker", finding(C::docker_data, R::cautious, 0.95f, 400, {}, ActionKind::guided_cleanup), "kind"},
      {"vm", finding(C::virtual_machine, R::blocked, 0.97f, 400, {}, ActionKind::analyze_only), "kind"},
      {"guided build output", finding(C::build_artifact, R::safe, 0.97f, 400, {}, ActionKind::guided_cleanup), "action"},
      {"flagged in use", finding(C::build_artifact, R::safe, 0.97f, 400, {"node", "in_use"}), "in_use"},
      {"flagged personal", finding(C::cache, R::safe, 0.97f, 400, {"personal"}), "personal"},
      {"held in use by the scanner", in_use, "in_use"},
  };
  ScanReport report;
  for (const Case& c : cases) report.findings.push_back(c.f);
  // 30 is the number of untouched days before an item may move; now_utc() is the same clock
  // finding() measured the ages against.
  const auto choices = choose_automatic(report, 30, now_utc());
  // One choice per finding, moved or not, so every skipped finding still carries its reason.
  ASSERT_EQ(choices.size(), std::size(cases));
  for (std::size_t i = 0; i < choices.size(); ++i) {
    EXPECT_EQ(choices[i].finding, i);
    // choices[i].finding is an index into report.findings, so the order of the cases is also the
    // order of the choices.
    EXPECT_EQ(choices[i].reason, cases[i].reason) << cases[i].name;
  }
}

TEST(AutoCare, MovesOnlyTheOldRebuildableOnesAndASecondPassDoesNothing) {
  AutoHome home;
  const fs::path projects = home.home / "projects";
  // old and active are built the same way, both 90 days old; only the write of today.js below sets
  // them apart.
  const fs::path old_deps = node_project(projects / "old", 90);
  const fs::path active_deps = node_project(projects / "active", 90);
  // A fresh file under active/src makes the project recent, while its node_modules keeps its
  // 90-day times.
  write_file(projects / "active" / "src" / "today.js", 10);  // work on the project today
  const fs::path fresh_deps = node_project(projects / "fresh", 3);
  // Worked on 20 days ago: not in use for the scanner (14 days), but not
  // untouched for the 30 days the automatic care waits either.
  const fs::path paused_deps = node_project(projects / "paused", 90);
  write_file(projects / "paused" / "src" / "later.js", 10);
  // Only this one file goes back 20 days; the rest of paused stays at 90.
  set_age_days(projects / "paused" / "src" / "later.js", 20);
  const fs::path kept_deps = node_project(projects / "kept", 90);
  // A keep marker in the project folder; the test later expects that project to be absent from the
  // candidates altogether.
  write_file(projects / "kept" / ".orvane-keep");
  const fs::path excluded_deps = node_project(projects / "excluded", 90);
  const fs::path busy_deps = node_project(projects / "busy", 90);
  const fs::path download = home.home / "Downloads" / "setup.zip";
  // A 600 MiB download, 90 days old, is big and old enough to be found, but the pass must refuse
  // it for its kind.
  write_file(download, 600 * MiB);
  set_age_days(download, 90);

  auto state = home.start();
  ASSERT_TRUE(state);
  AppSettings settings = *copy_settings(*state);
  // The exclusion is saved through update_settings, the same command the page uses, so its path
  // checks apply.
  settings.excludedPaths = {(projects / "excluded").string()};
  ASSERT_EQ(handle_command(*state, "update_settings", Json{{"settings", to_json(settings)}}.dump()).kind,
            InvokeReply::Kind::ok);

  // A process working inside one of them (stopped however the test ends).
  struct Worker {
    // Filled by fork() in the initializer, so the guard owns the child from the start and kills it
    // even if an ASSERT returns early.
    pid_t pid;
    void stop() {
      // pid <= 0 covers a failed fork (-1) and the child's own copy (0); resetting to -1 makes the
      // destructor's second stop do nothing after the explicit one.
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      pid = -1;
    }
    ~Worker() { stop(); }
  } guard{::fork()};
  const pid_t worker = guard.pid;
  // In the child: move into busy's node_modules and wait for a signal; _exit skips the test
  // framework's destructors and exit handlers, which belong to the parent.
  if (worker == 0) {
    if (::chdir(busy_deps.c_str()) != 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  // Ready once the child works in the folder (it may take a while on a busy machine).
  testing::wait_until([&] {
    char buf[4096];
    // readlink adds no terminator, so the returned length n bounds the string compared with busy's
    // path.
    const ssize_t n = ::readlink(("/proc/" + std::to_string(worker) + "/cwd").c_str(), buf, sizeof buf);
    return n > 0 && std::string(buf, static_cast<std::size_t>(n)) == busy_deps.string();
  });

  // A dry pass gives the same decisions and the same list of moves but must leave every folder in
  // place.
  const Json dry = run(*state, true);
  EXPECT_EQ(moved_of(dry), std::set<std::string>{old_deps.string()}) << dry.dump(2);
  EXPECT_TRUE(entry_exists(old_deps)) << "a dry pass moved something";

  const Json pass = run(*state);
  EXPECT_EQ(moved_of(pass), std::set<std::string>{old_deps.string()}) << pass.dump(2);
  std::map<std::string, std::string> decisions;
  // Path to decision for each candidate; looking up a path that is not a candidate yields an empty
  // string, which none of the expected decisions equal.
  for (const auto& c : pass["candidates"]) decisions[c["path"].get<std::string>()] = c["decision"].get<std::string>();
  // Held by the scanner (its project changed within activeProjectDays), or
  // by the care's own wait of autoCleanOlderThanDays.
  EXPECT_EQ(decisions[active_deps.string()], "in_use");
  EXPECT_EQ(decisions[paused_deps.string()], "project_active");
  // fresh is only 3 days old, so either its own age or the scanner's recent-project hold can stop
  // it first; both are accepted.
  EXPECT_TRUE(decisions[fresh_deps.string()] == "recent" || decisions[fresh_deps.string()] == "in_use")
      << decisions[fresh_deps.string()];
  // busy is held only because a live process has its working directory inside it.
  EXPECT_EQ(decisions[busy_deps.string()], "in_use");
  EXPECT_EQ(decisions[download.string()], "kind");
  EXPECT_FALSE(decisions.contains(kept_deps.string())) << "a kept folder is not even a finding";
  EXPECT_FALSE(decisions.contains(excluded_deps.string())) << "an excluded folder is not even a finding";
  for (const fs::path& p : {active_deps, paused_deps, fresh_deps, kept_deps, excluded_deps, busy_deps, download})
    EXPECT_TRUE(entry_exists(p)) << p;
  EXPECT_FALSE(entry_exists(old_deps));

  // Recorded as an automatic run, the moved item restorable.
  auto runs = list_runs(state->db);
  ASSERT_TRUE(runs);
  // The dry pass left no run; only the real pass did, with one item of 100 MiB.
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_TRUE((*runs)[0].automatic);
  EXPECT_EQ((*runs)[0].itemCount, 1u);
  EXPECT_EQ((*runs)[0].reclaimedBytes, 100 * MiB);
  // The pass reports the id of the run it recorded.
  EXPECT_EQ(pass["runId"], (*runs)[0].id);
  auto items = list_recovery_items(state->db);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].originalPath, old_deps.string());
  // The moved folder now exists only at its quarantine path, the path a restore reads from.
  EXPECT_TRUE(entry_exists((*items)[0].quarantinePath));

  // At once again: nothing new moves and no run is added.
  const Json again = run(*state);
  // The worker is stopped only after the second pass, so busy is held across both passes.
  guard.stop();
  EXPECT_TRUE(again["moved"].empty()) << again.dump(2);
  // With nothing moved no run is created, so runId is null rather than a new id.
  EXPECT_TRUE(again["runId"].is_null());
  EXPECT_EQ(list_runs(state->db)->size(), 1u);
  EXPECT_EQ(list_recovery_items(state->db)->size(), 1u);
}

TEST(AutoCare, PurgesExpiredItemsThenKeepsEachDiskUnderItsCapOldestFirst) {
  AutoHome home;
  std::vector<fs::path> deps;
  // Five identical 90-day-old projects p0 to p4 under the default settings; the first pass moves
  // all five.
  for (int i = 0; i < 5; ++i) deps.push_back(node_project(home.home / "projects" / std::string("p").append(std::to_string(i)), 90));
  auto state = home.start();
  ASSERT_TRUE(state);
  const Json first = run(*state);
  ASSERT_EQ(first["moved"].size(), 5u) << first.dump(2);

  // Give the items an order and a size on disk: p0 expired, then p1 the
  // oldest, p4 the newest, 100 bytes each.
  std::vector<RecoveryItem> items = list_recovery_items(state->db).value();
  const Timestamp now = now_utc();
  std::map<std::string, std::string> id_of;
  for (auto& item : items) {
    // The single digit that ends the project folder name (p0 to p4) is the item's index.
    const int index = fs::path(item.originalPath).parent_path().filename().string().back() - '0';
    // deletedAt is 10 - index days ago: p0 at 10 days, p1 at 9, down to p4 at 6, so p1 is the
    // oldest of the unexpired items.
    item.deletedAt = now - std::chrono::hours(24 * (10 - index));
    // Only p0 has expired, an hour ago; the others expire ten days from now.
    item.expiresAt = index == 0 ? now - std::chrono::hours(1) : now + std::chrono::hours(24 * 10);
    // 100 bytes each keeps the cap arithmetic small, whatever the real size of the folders.
    item.allocatedBytes = 100;
    id_of[std::string("p").append(std::to_string(index))] = item.id;
  }
  // All five changed records are written back in one call before the settings change.
  ASSERT_TRUE(store_recovery_items(state->db, items));

  AppSettings settings = *copy_settings(*state);
  settings.quarantineCapBytes = 250;  // room for two of the four left
  ASSERT_EQ(handle_command(*state, "update_settings", Json{{"settings", to_json(settings)}}.dump()).kind,
            InvokeReply::Kind::ok);

  const Json dry = run(*state, true);
  EXPECT_EQ(dry["expired"]["items"], 1u) << dry.dump(2);
  ASSERT_EQ(dry["cap"].size(), 1u) << dry.dump(2);
  // The four unexpired items hold 400 bytes against a cap of 250: dropping p1 leaves 300, still
  // over, and dropping p2 as well leaves 200, so exactly p1 and p2 are named, oldest first.
  EXPECT_EQ(dry["cap"][0]["ids"], (Json{id_of["p1"], id_of["p2"]}));
  // p0 is still listed as expired after the dry pass.
  EXPECT_EQ(list_expired_items(state->db, now_utc())->size(), 1u) << "a dry pass purged";

  const Json pass = run(*state);
  EXPECT_EQ(pass["expired"]["items"], 1u) << pass.dump(2);
  ASSERT_EQ(pass["cap"].size(), 1u);
  // heldBytes counts only the four unexpired items (4 x 100), and heldAfterBytes is what remains
  // once p1 and p2 go.
  EXPECT_EQ(pass["cap"][0]["heldBytes"], 400u);
  EXPECT_EQ(pass["cap"][0]["heldAfterBytes"], 200u);
  EXPECT_EQ(pass["cap"][0]["ids"], (Json{id_of["p1"], id_of["p2"]}));
  // Three purged in all: the expired p0 plus the two cap items.
  EXPECT_EQ(pass["purgedItems"], 3u);
  const std::vector<RecoveryItem> after = list_recovery_items(state->db).value();
  for (const auto& item : after) {
    const bool gone = item.id == id_of["p0"] || item.id == id_of["p1"] || item.id == id_of["p2"];
    EXPECT_EQ(item.purgedAt.has_value(), gone) << item.originalPath;
    // For every item, the purge mark and the quarantine entry must agree: p0, p1 and p2 marked and
    // gone, p3 and p4 unmarked and still on disk.
    EXPECT_EQ(entry_exists(item.quarantinePath), !gone) << item.originalPath;
  }
  // The pass is in History as automatic, with what it purged.
  const std::vector<ExecutionRun> runs = list_runs(state->db).value();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].automatic);
  // The run listed first is this purge-only pass: it moved nothing and counts its three purges.
  EXPECT_EQ(runs[0].itemCount, 0u);
  EXPECT_EQ(runs[0].purgedCount, 3u);
  EXPECT_EQ(runs[0].summary, "Deleted 3 items from quarantine for good.");

  // Under the cap now: a new old project has room only while it fits.
  const fs::path more = node_project(home.home / "projects" / "more", 90);
  // p3 and p4 hold 200 of the 250 bytes, so a new 100 MiB node_modules cannot fit; the pass must
  // leave it and name "cap" as the reason.
  const Json full = run(*state);
  EXPECT_TRUE(full["moved"].empty()) << full.dump(2);
  EXPECT_TRUE(entry_exists(more));
  bool said_cap = false;
  for (const auto& c : full["candidates"]) said_cap |= c["path"] == more.string() && c["decision"] == "cap";
  EXPECT_TRUE(said_cap) << full.dump(2);
}

TEST(AutoCare, DoesNothingWhileAnotherOrvaneMovesOrWhenOffForTheTimer) {
  AutoHome home;
  const fs::path deps = node_project(home.home / "projects" / "old", 90);
  auto state = home.start();
  ASSERT_TRUE(state);
  {
    // While the moves lock is held here, a pass returns at once with skipped "busy" and leaves the
    // folder alone.
    auto moving = hold_moves_lock(state->db, false);  // as an execution holds it
    ASSERT_TRUE(moving);
    const Json pass = run(*state);
    EXPECT_EQ(pass["skipped"], "busy");
    EXPECT_TRUE(entry_exists(deps));
  }
  {
    // Holding only the items lock is enough to make a pass skip as well.
    auto purging = hold_items_lock(state->db);
    ASSERT_TRUE(purging);
    EXPECT_EQ(run(*state)["skipped"], "busy");
  }
  // True marks a timer-started pass; automatic care was never switched on in the settings, so it
  // is refused as "disabled".
  auto scheduled = run_automatic_care(*state, {false, true});
  ASSERT_TRUE(scheduled);
  EXPECT_EQ((*scheduled)["skipped"], "disabled");
  EXPECT_TRUE(entry_exists(deps));
  // None of the three skipped passes recorded a run.
  EXPECT_TRUE(list_runs(state->db)->empty());
  // Both lock holders have gone out of scope, so a pass by hand now moves the folder.
  EXPECT_EQ(moved_of(run(*state)), std::set<std::string>{deps.string()});
}

// Entries in the run folders: how far a running pass's moves are.
std::size_t entries_in_quarantine() {
  // Counts the entries one level below each run folder of quarantine_root(), manifests included,
  // so the figure shows progress rather than items; errors end the loops instead of throwing,
  // since another process may be creating folders meanwhile.
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator r(quarantine_root(), ec), end; !ec && r != end; r.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator e(r->path(), inner), stop; !inner && e != stop; e.increment(inner)) ++n;
  }
  return n;
}

// Runs one pass in a child process, killed once `kill_after` more entries
// are in quarantine, or after `after` when that is 0 (nullopt: not killed).
// Returns how long it ran.
std::chrono::microseconds pass_in_child(std::optional<std::size_t> kill_after, std::chrono::microseconds after = {}) {
  // Counted before the fork, so kill_after is measured from what earlier passes left.
  const std::size_t before = entries_in_quarantine();
  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child starts its own app state on the same data folder and runs one pass by hand; its
    // exit code tells a failed start (3) from a failed pass (1).
    auto started = start_app(false);
    if (!started) ::_exit(3);
    auto result = run_automatic_care(**started, {false, false});
    ::_exit(result ? 0 : 1);
  }
  int status = 0;
  if (kill_after) {
    // kill_after of 0 chooses a kill by time: sleep for `after`, then kill.
    if (*kill_after == 0) {
      std::this_thread::sleep_for(after);
    } else {
      // Spins on the count; waitpid with WNOHANG ends the wait if the child exits before reaching
      // the count.
      while (entries_in_quarantine() < before + *kill_after && ::waitpid(pid, &status, WNOHANG) == 0) {
      }
    }
    ::kill(pid, SIGKILL);
  }
  ::waitpid(pid, &status, 0);
  // Measured from before the fork, so the time includes the child's start-up.
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
}

TEST(AutoCare, AKilledPassLeavesNothingUnrecorded) {
  AutoHome home;
  ASSERT_TRUE(home.start());
  // 120 projects per batch leave the move-phase kill points (1, 40 and 119 entries) well inside
  // the moves.
  constexpr int kProjects = 120;
  auto make_projects = [&](const std::string& batch) {
    std::vector<fs::path> deps;
    for (int i = 0; i < kProjects; ++i)
      deps.push_back(node_project(home.home / "projects" / (batch + "-" + std::to_string(i)), 90));
    return deps;
  };
  // One whole pass first, to know how long the steps before the moves take.
  std::vector<fs::path> every = make_projects("baseline");
  // One pass that is not killed, over the baseline batch; its length sets the two kill points by
  // time.
  const auto full = pass_in_child(std::nullopt);
  struct Point {
    std::size_t entries;
    std::chrono::microseconds after;
  };
  // While scanning or recording the intents, and during the moves.
  const Point points[] = {{0, full / 3}, {0, full * 2 / 3}, {1, {}}, {40, {}}, {kProjects - 1, {}}};
  std::size_t trial = 0, unrecorded = 0;
  for (const Point& point : points) {
    // Each trial adds a fresh batch, and `every` keeps every node_modules ever made, so losses
    // from earlier trials are still caught.
    const auto deps = make_projects(std::string("t").append(std::to_string(trial++)));
    every.insert(every.end(), deps.begin(), deps.end());
    pass_in_child(point.entries, point.after);

    auto state = home.start();  // the restart settles the journal
    ASSERT_TRUE(state);
    std::set<std::string> recorded, originals;
    for (std::uint64_t offset = 0;; offset += 500) {
      // Pages of 500 until an empty page, collecting every quarantine path and every original path
      // on record.
      auto page = list_recovery_page(state->db, offset, 500);
      ASSERT_TRUE(page);
      if (page->items.empty()) break;
      for (const auto& item : page->items) {
        recorded.insert(item.quarantinePath);
        originals.insert(item.originalPath);
        // Each record must match the disk: its quarantine entry exists and its original no longer
        // does.
        EXPECT_TRUE(entry_exists(item.quarantinePath)) << "record without its entry: " << item.quarantinePath;
        EXPECT_FALSE(entry_exists(item.originalPath)) << "recorded but still in place: " << item.originalPath;
      }
    }
    std::size_t moved = 0;
    std::error_code ec;
    for (fs::directory_iterator r(quarantine_root(), ec), end; !ec && r != end; r.increment(ec))
      for (const auto& e : fs::directory_iterator(r->path())) {
        // The run's own description, or one a kill cut short before it said
        // anything (set aside at the restart): Orvane's, not an item.
        if (e.path().filename().string().starts_with(kManifestName)) continue;
        ++moved;
        // Any entry besides manifests needs a record; unrecorded adds these up across all trials
        // for the final check.
        if (!recorded.contains(e.path().string())) {
          ++unrecorded;
          ADD_FAILURE() << "no record for " << e.path();
        }
      }
    // Each node_modules is either still in place or recorded as moved; nothing may vanish in
    // between.
    for (const auto& d : every) EXPECT_TRUE(entry_exists(d) || originals.contains(d.string())) << "lost: " << d;
    // Every run the killed passes left is on record as automatic.
    const std::vector<ExecutionRun> runs = list_runs(state->db).value();
    for (const auto& r : runs) EXPECT_TRUE(r.automatic) << r.id;
    // Prints counts per kill point for the log only; they are not asserted.
    std::printf("killed %s: %zu in quarantine, %zu records\n",
                point.entries ? ("after " + std::to_string(point.entries) + " entries").c_str()
                              : ("after " + std::to_string(point.after.count()) + " us").c_str(),
                moved, recorded.size());
  }
  EXPECT_EQ(unrecorded, 0u);
}

TEST(AutoSettings, AreCheckedWhenSaved) {
  AutoHome home;
  auto state = home.start();
  ASSERT_TRUE(state);
  struct Case {
    const char* key;
    std::uint64_t value;
    const char* error;  // null: accepted
  };
  // Bounds from both sides: days 1 and 3650 pass, 0 and 3651 fail; percent 0 and 99 pass, 100
  // fails; the largest 64-bit cap is accepted.
  const Case cases[] = {
      {"autoCleanOlderThanDays", 1, nullptr},
      {"autoCleanOlderThanDays", 3650, nullptr},
      {"autoCleanOlderThanDays", 0, "Automatic cleaning needs a number of days from 1 to 3650."},
      {"autoCleanOlderThanDays", 3651, "Automatic cleaning needs a number of days from 1 to 3650."},
      {"lowSpaceWarnPercent", 0, nullptr},
      {"lowSpaceWarnPercent", 99, nullptr},
      {"lowSpaceWarnPercent", 100, "The low-space warning takes a share from 0 to 99 percent."},
      {"quarantineCapBytes", 18446744073709551615ULL, nullptr},
  };
  for (const Case& c : cases) {
    Json settings = to_json(AppSettings{});
    // Each case starts from the defaults with one key changed, so a refusal comes from that key
    // alone.
    settings[c.key] = c.value;
    InvokeReply reply = handle_command(*state, "update_settings", Json{{"settings", settings}}.dump());
    if (c.error) {
      EXPECT_EQ(reply.kind, InvokeReply::Kind::error) << c.key << "=" << c.value;
      EXPECT_EQ(reply.text, c.error);
    } else {
      EXPECT_EQ(reply.kind, InvokeReply::Kind::ok) << c.key << "=" << c.value << ": " << reply.text;
      // An accepted save is stored; the stored language is still en from the defaults.
      EXPECT_EQ(load_settings(state->db)->language, "en");
    }
  }
}

TEST(AutoTimer, UnitsNameTheRunningProgramQuotedForSystemd) {
  struct Case {
    std::string program;
    std::string exec;  // empty: refused
  };
  // The program path is double-quoted after ExecStart: backslash and quote get a backslash, %
  // becomes %% and $ becomes $$, because systemd gives those characters their own meaning; a line
  // break cannot be written inside a unit line, so that path is refused.
  const Case cases[] = {
      {"/usr/bin/orvane", R"(ExecStart="/usr/bin/orvane" auto run --scheduled)"},
      {"/opt/my apps/orvane", R"(ExecStart="/opt/my apps/orvane" auto run --scheduled)"},
      {R"(/o/"q"\b)", R"(ExecStart="/o/\"q\"\\b" auto run --scheduled)"},
      {"/o/100%/$HOME", R"(ExecStart="/o/100%%/$$HOME" auto run --scheduled)"},
      {"/o/line\nbreak", ""},
  };
  for (const Case& c : cases) {
    auto text = auto_service_text(c.program);
    if (c.exec.empty()) {
      EXPECT_FALSE(text) << c.program;
      continue;
    }
    ASSERT_TRUE(text) << text.error();
    // The exec line must be a whole line, framed by newlines, not part of another.
    EXPECT_NE(text->find("\n" + c.exec + "\n"), std::string::npos) << *text;
    // The service runs once per start, at idle CPU and I/O priority and the lowest nice level.
    for (const char* line : {"Type=oneshot", "Nice=19", "IOSchedulingClass=idle", "CPUSchedulingPolicy=idle"})
      EXPECT_NE(text->find(std::string("\n") + line + "\n"), std::string::npos) << line;
  }
  const std::string timer = auto_timer_text();
  // The timer fires daily, catches up after missed runs (Persistent), spreads its start over up to
  // an hour, and is pulled in by timers.target.
  for (const char* line : {"OnCalendar=daily", "Persistent=true", "RandomizedDelaySec=1h", "WantedBy=timers.target"})
    EXPECT_NE(timer.find(std::string("\n") + line + "\n"), std::string::npos) << line;
}

TEST(AutoTimer, EnableWritesTheUnitsAndEnablesThemWhenAManagerRuns) {
  AutoHome home;
  auto state = home.start();
  ASSERT_TRUE(state);
  // A stand-in for systemctl that answers and notes each call.
  const fs::path log = home.root.path / "systemctl.log";
  const fs::path fake = home.root.path / "systemctl";
  {
    std::ofstream out(fake);
    // The script appends its arguments to the log, answers "enabled" to is-enabled and an
    // @-prefixed count of epoch seconds to queries of NextElapse, and always exits 0.
    out << "#!/bin/sh\necho \"$*\" >> '" << log.string() << "'\n"
        << "case \"$*\" in *is-enabled*) echo enabled;; *NextElapse*) echo @1900000000;; esac\nexit 0\n";
  }
  // owner_all makes the script executable by its owner, and replaces any other permission bits.
  fs::permissions(fake, fs::perms::owner_all);
  // ORVANE_SYSTEMCTL makes the app call this script for the rest of the test.
  ScopedEnv systemctl("ORVANE_SYSTEMCTL", fake.string());

  InvokeReply on = handle_command(*state, "set_auto_care", R"({"enabled":true})");
  ASSERT_EQ(on.kind, InvokeReply::Kind::ok) << on.text;
  const Json status = *parse_json(on.text);
  EXPECT_TRUE(status["enabled"]);
  EXPECT_TRUE(status["installed"]);
  EXPECT_TRUE(status["timerEnabled"]);
  // nextRun is the timer's next elapse read from the @seconds answer and formatted like every
  // other timestamp.
  EXPECT_EQ(status["nextRun"], format_timestamp(Timestamp(std::chrono::seconds(1900000000))));
  EXPECT_TRUE(load_settings(state->db)->autoCleanEnabled);
  const fs::path units = home.config / "systemd" / "user";
  std::ifstream service(units / "orvane-auto.service");
  const std::string text((std::istreambuf_iterator<char>(service)), std::istreambuf_iterator<char>());
  // The service must name this very test binary, read from /proc/self/exe, quoted as the timer
  // test expects.
  EXPECT_NE(text.find("ExecStart=\"" + fs::read_symlink("/proc/self/exe").string() + "\" auto run --scheduled"),
            std::string::npos)
      << text;
  EXPECT_TRUE(entry_exists(units / "orvane-auto.timer"));
  std::ifstream calls_in(log);
  const std::string calls((std::istreambuf_iterator<char>(calls_in)), std::istreambuf_iterator<char>());
  // The timer is enabled and started in one call to the user manager.
  EXPECT_NE(calls.find("--user enable --now orvane-auto.timer"), std::string::npos) << calls;

  InvokeReply off = handle_command(*state, "set_auto_care", R"({"enabled":false})");
  ASSERT_EQ(off.kind, InvokeReply::Kind::ok) << off.text;
  EXPECT_FALSE((*parse_json(off.text))["enabled"]);
  // Turning care off removes both unit files and clears the stored flag.
  EXPECT_FALSE(entry_exists(units / "orvane-auto.timer"));
  EXPECT_FALSE(entry_exists(units / "orvane-auto.service"));
  EXPECT_FALSE(load_settings(state->db)->autoCleanEnabled);
}

}  // namespace
}  // namespace orvane
