// The write-ahead journal under faults: a process killed while it executes a
// plan, a database that is locked, read-only or on a full file system before
// or during an execution, and a killed restore. After each, a restart must
// leave every entry of the quarantine folder with exactly one record naming
// its original path, and every record pointing at an entry that exists.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/execution.h"
#include "core/paths.h"
#include "core/quarantine_manifest.h"
#include "desktop/commands.h"
#include "store/journal.h"
#include "store/locks.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::entry_exists;
using testing::IsolatedHome;
using testing::read_text;
using testing::write_file;

// `count` small files in a fresh folder below ~/Downloads.
std::vector<fs::path> make_files(const fs::path& home, const std::string& batch, int count) {
  std::vector<fs::path> files;
  const fs::path folder = home / "Downloads" / batch;
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    std::string name = "f";
    name.append(std::to_string(i)).append(".zip");  // appended: GCC 12 warns falsely on "f" + to_string in Release
    files.push_back(folder / name);
    std::ofstream(files.back()) << i;
  }
  return files;
}

// Items of 10 bytes, no explanation.
Json plan_for(const std::vector<fs::path>& paths) {
  return testing::plan_for(paths, {.expected_bytes = 10, .explanation = ""});
}

std::unique_ptr<AppState> start() {
  auto started = start_app(false);
  EXPECT_TRUE(started) << started.error();
  return started ? std::move(*started) : nullptr;
}

// Every stored item, through the same paging the page and the CLI use.
std::vector<RecoveryItem> all_items(const Database& db) {
  std::vector<RecoveryItem> items;
  for (std::uint64_t offset = 0;; offset += 500) {
    auto page = list_recovery_page(db, offset, 500);
    EXPECT_TRUE(page) << page.error();
    if (!page || page->items.empty()) break;
    EXPECT_EQ(page->unreadable, 0u);
    items.insert(items.end(), page->items.begin(), page->items.end());
  }
  return items;
}

// The records of `files` once one execution has moved them to quarantine.
std::vector<RecoveryItem> quarantined(AppState& state, const std::vector<fs::path>& files) {
  InvokeReply executed = handle_command(state, "execute_plan", Json{{"plan", plan_for(files)}}.dump());
  EXPECT_EQ(executed.kind, InvokeReply::Kind::ok) << executed.text;
  return all_items(state.db);
}

int journal_rows(const Database& db) {
  auto conn = connection(db.path);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn->get(), "SELECT COUNT(*) FROM journal", -1, &stmt, nullptr);
  sqlite3_step(stmt);
  const int n = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  return n;
}

struct Tally {
  std::size_t in_quarantine = 0;  // entries found in run folders
  std::size_t unrecorded = 0;     // of those, without a record
  std::size_t records = 0;
};

// The promise, checked against the disk: `files` are all the items that were
// ever planned.
Tally check_every_item_is_traceable(const Database& db, const std::vector<fs::path>& files) {
  Tally tally;
  const auto items = all_items(db);
  tally.records = items.size();
  std::map<std::string, const RecoveryItem*> by_quarantine_path;
  std::set<std::string> ids, originals;
  for (const auto& item : items) {
    EXPECT_TRUE(ids.insert(item.id).second) << "recorded twice: " << item.id;
    EXPECT_TRUE(by_quarantine_path.emplace(item.quarantinePath, &item).second)
        << "two records for " << item.quarantinePath;
    if (!item.restoredAt) {
      EXPECT_TRUE(originals.insert(item.originalPath).second) << "one origin twice: " << item.originalPath;
      EXPECT_TRUE(entry_exists(item.quarantinePath)) << "record without its entry: " << item.quarantinePath;
      EXPECT_FALSE(entry_exists(item.originalPath)) << "recorded as quarantined but back: " << item.originalPath;
    } else {
      EXPECT_TRUE(entry_exists(item.originalPath)) << "recorded as restored but missing: " << item.originalPath;
    }
  }
  const fs::path root = quarantine_root();
  if (fs::exists(root)) {
    for (const auto& run : fs::directory_iterator(root)) {
      for (const auto& entry : fs::directory_iterator(run.path())) {
        if (entry.path().filename().string().starts_with(kManifestName)) continue;
        ++tally.in_quarantine;
        auto found = by_quarantine_path.find(entry.path().string());
        if (found == by_quarantine_path.end() || found->second->restoredAt) {
          ++tally.unrecorded;
          ADD_FAILURE() << "no record for " << entry.path();
        }
      }
    }
  }
  // Nothing lost: each planned file is at its place or recorded in quarantine.
  for (const auto& file : files) {
    if (!entry_exists(file)) {
      EXPECT_TRUE(originals.contains(file.string())) << "lost: " << file;
    }
  }
  EXPECT_EQ(journal_rows(db), 0);
  // No list of intents is left beside the database either.
  const fs::path journal = db.path.parent_path() / "journal";
  if (fs::exists(journal)) {
    for (const auto& left : fs::directory_iterator(journal)) {
      EXPECT_NE(left.path().extension(), ".json") << "left in the journal: " << left.path();
    }
  }
  return tally;
}

// Entries in the run folders: how far the moves of a running child are.
std::size_t entries_in_quarantine() {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator run(quarantine_root(), ec), end; !ec && run != end; run.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator e(run->path(), inner), stop; !inner && e != stop; e.increment(inner))
      if (!e->path().filename().string().starts_with(kManifestName)) ++n;
  }
  return n;
}

// When to kill the child: after a time, or once this many entries moved.
struct KillPoint {
  std::chrono::microseconds after{0};
  std::size_t moved = 0;  // 0: by time
};

// Runs execute_plan in a child process and kills it at `point` (or lets it
// finish). Returns how long it ran.
std::chrono::microseconds execute_in_child(const Json& plan, std::optional<KillPoint> point) {
  const std::string args = Json{{"plan", plan}}.dump();
  const std::size_t already = entries_in_quarantine();
  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto started = start_app(false);
    if (!started) ::_exit(3);
    InvokeReply reply = handle_command(**started, "execute_plan", args);
    ::_exit(reply.kind == InvokeReply::Kind::ok ? 0 : 1);
  }
  EXPECT_GT(pid, 0);
  int status = 0;
  if (point) {
    if (point->moved == 0) {
      std::this_thread::sleep_for(point->after);
    } else {
      while (entries_in_quarantine() < already + point->moved && ::waitpid(pid, &status, WNOHANG) == 0) {
      }
    }
    ::kill(pid, SIGKILL);
  }
  ::waitpid(pid, &status, 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
}

TEST(Journal, KilledExecutionsLeaveNothingUnrecorded) {
  IsolatedHome home;
  ASSERT_TRUE(start());
  constexpr int kItems = 3000;

  // One full execution first, to know how long the steps before the moves take.
  const auto baseline_files = make_files(home.home, "baseline", kItems);
  const auto full = execute_in_child(plan_for(baseline_files), std::nullopt);

  std::vector<fs::path> every_file = baseline_files;
  std::size_t moved_total = 0, unrecorded_total = 0;
  // Before the moves (while checking and recording the intents), during
  // them, and after the last one (while confirming).
  const KillPoint points[] = {{full / 50, 0}, {full / 4, 0}, {{}, 1}, {{}, 400}, {{}, 1500}, {{}, 2990}, {{}, kItems}};
  int trial = 0;
  for (const KillPoint& point : points) {
    const auto files = make_files(home.home, "trial-" + std::to_string(trial++), kItems);
    every_file.insert(every_file.end(), files.begin(), files.end());
    execute_in_child(plan_for(files), point);
    auto state = start();  // the restart settles the journal
    ASSERT_TRUE(state);
    const Tally tally = check_every_item_is_traceable(state->db, every_file);
    unrecorded_total += tally.unrecorded;
    std::size_t moved = 0;
    for (const auto& f : files) moved += entry_exists(f) ? 0 : 1;
    moved_total += moved;
    std::printf("kill %s %lld: %zu of %d items moved, %zu unrecorded\n", point.moved ? "after entries" : "after us",
                static_cast<long long>(point.moved ? point.moved : point.after.count()), moved, kItems,
                tally.unrecorded);
  }
  std::printf("%zu trials of %d items, %zu items moved in killed runs, %zu unrecorded\n", std::size(points), kItems,
              moved_total, unrecorded_total);
  EXPECT_EQ(unrecorded_total, 0u);
}

// A second connection that holds the write lock until released.
struct WriteLock {
  sqlite3* db = nullptr;
  explicit WriteLock(const fs::path& path, const char* begin = "BEGIN EXCLUSIVE") {
    sqlite3_open(path.c_str(), &db);
    EXPECT_EQ(sqlite3_exec(db, begin, nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void release() {
    if (db) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    db = nullptr;
  }
  ~WriteLock() { release(); }
};

// The command's own steps, with a fault injected between the journal and
// the commit: the moves happen, their confirmation fails, and the next start
// settles them.
struct Steps {
  AppState& state;
  std::optional<PreparedExecution> prepared;

  Status journal(const Json& plan) {
    ExecuteRequest request;
    request.plan = read_plan(plan).value();
    request.allowed_roots = std::vector<fs::path>{*home_dir() / "Downloads"};
    auto made = prepare_execution(request);
    if (!made) return fail(made.error());
    prepared = std::move(*made);
    return journal_execution(state.db, prepared->run);
  }
  // The intents as earlier versions kept them: {"run", "moves": [{"record",
  // "parent"}, ...]}, the text the run's row holds or the file it names.
  std::string earlier_intents() const {
    Json moves = Json::array();
    for (const auto& move : prepared->moves)
      moves.push_back(
          {{"record", Json::parse(to_json_text(record_of(*prepared, move)))}, {"parent", real_parent_of(*prepared, move)}});
    return Json{{"run", Json::parse(to_json_text(prepared->run))}, {"moves", std::move(moves)}}.dump();
  }
  // The journal of the run rewritten as earlier versions wrote it: the
  // intents in "journal/<run id>.json" beside the database, named by the row.
  fs::path journal_in_a_file() const {
    const fs::path folder = state.db.path.parent_path() / "journal";
    fs::create_directories(folder);
    const fs::path list = folder / (prepared->run.id + ".json");
    std::ofstream(list, std::ios::binary) << earlier_intents();
    const Json row{{"run", Json::parse(to_json_text(prepared->run))}, {"movesFile", prepared->run.id + ".json"}};
    set_row(row.dump());
    return list;
  }
  void set_row(const std::string& payload) const {
    auto conn = connection(state.db.path);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(conn->get(), "UPDATE journal SET payload = ?1 WHERE run_id = ?2", -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, payload.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, prepared->run.id.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(conn->get()), 1);
    sqlite3_finalize(stmt);
  }
  Status move_and_commit() {
    auto outcome = perform_moves(*prepared);
    return commit_execution(state.db, outcome.response.run, outcome.response.recovery, {});
  }
};

TEST(Journal, LockedDatabaseBeforeMovesNothingAndDuringIsSettledLater) {
  IsolatedHome home;
  auto state = start();
  ASSERT_TRUE(state);
  const auto before = make_files(home.home, "before", 20);
  {
    WriteLock lock(state->db.path);
    InvokeReply reply = handle_command(*state, "execute_plan", Json{{"plan", plan_for(before)}}.dump());
    ASSERT_EQ(reply.kind, InvokeReply::Kind::error);
    EXPECT_EQ(reply.text, "Nothing was moved: the database cannot be written (database is locked).");
  }
  for (const auto& f : before) EXPECT_TRUE(entry_exists(f)) << f;
  // Nor is any manifest left describing moves that never happened.
  for (const auto& run : fs::directory_iterator(quarantine_root()))
    EXPECT_FALSE(fs::exists(run.path() / kManifestName)) << run.path();

  const auto during = make_files(home.home, "during", 20);
  Steps steps{*state, {}};
  ASSERT_TRUE(steps.journal(plan_for(during)));
  {
    WriteLock lock(state->db.path);
    Status committed = steps.move_and_commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "database is locked");
  }
  for (const auto& f : during) EXPECT_FALSE(entry_exists(f)) << f;
  auto restarted = start();
  ASSERT_TRUE(restarted);
  // Settled from the run's manifest as its commit would have been: quietly,
  // with its row gone.
  EXPECT_TRUE(restarted->startup_notices.empty());
  EXPECT_EQ(journal_rows(restarted->db), 0);
  std::vector<fs::path> all = before;
  all.insert(all.end(), during.begin(), during.end());
  const Tally tally = check_every_item_is_traceable(restarted->db, all);
  EXPECT_EQ(tally.records, 20u);
  EXPECT_EQ(tally.in_quarantine, 20u);
  // History shows the run with its real count.
  auto runs = list_runs(restarted->db);
  ASSERT_TRUE(runs && runs->size() == 1u);
  EXPECT_EQ((*runs)[0].itemCount, 20u);
  EXPECT_EQ((*runs)[0].reclaimedBytes, 200u);
}

// Makes the database file read-only for everyone, root included: a
// read-only bind mount of the file where the system allows it, else the
// permission bits.
struct ReadOnlyFile {
  fs::path path;
  bool mounted = false;
  bool ok = false;
  explicit ReadOnlyFile(const fs::path& p) : path(p) {
    if (::geteuid() == 0) {
      mounted = ::mount(p.c_str(), p.c_str(), nullptr, MS_BIND, nullptr) == 0;
      ok = mounted && ::mount(nullptr, p.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    } else {
      ok = ::chmod(p.c_str(), 0444) == 0;
    }
  }
  ~ReadOnlyFile() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    if (::geteuid() != 0) ::chmod(path.c_str(), 0644);
  }
};

TEST(Journal, ReadOnlyDatabaseBeforeMovesNothingAndDuringIsSettledLater) {
  IsolatedHome home;
  auto state = start();
  ASSERT_TRUE(state);
  const auto before = make_files(home.home, "before", 10);
  {
    ReadOnlyFile read_only(state->db.path);
    if (!read_only.ok) GTEST_SKIP() << "cannot make the database file read-only here";
    InvokeReply reply = handle_command(*state, "execute_plan", Json{{"plan", plan_for(before)}}.dump());
    ASSERT_EQ(reply.kind, InvokeReply::Kind::error);
    EXPECT_NE(reply.text.find("Nothing was moved"), std::string::npos) << reply.text;
  }
  for (const auto& f : before) EXPECT_TRUE(entry_exists(f)) << f;

  const auto during = make_files(home.home, "during", 10);
  Steps steps{*state, {}};
  ASSERT_TRUE(steps.journal(plan_for(during)));
  {
    ReadOnlyFile read_only(state->db.path);
    ASSERT_TRUE(read_only.ok);
    EXPECT_FALSE(steps.move_and_commit());
  }
  auto restarted = start();
  std::vector<fs::path> all = before;
  all.insert(all.end(), during.begin(), during.end());
  EXPECT_EQ(check_every_item_is_traceable(restarted->db, all).records, 10u);
}

TEST(Journal, FullFileSystemBeforeMovesNothingAndDuringIsSettledLater) {
  testing::TempDir mount_point;
  if (::mount("tmpfs", mount_point.path.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mount_point.path};
  // Home and data folder on the small file system, so moves stay inside it.
  testing::ScopedEnv home_env("HOME", (mount_point.path / "home").string());
  testing::ScopedEnv data_env("ORVANE_DATA_DIR", (mount_point.path / "data").string());
  testing::ScopedEnv xdg_env("XDG_DATA_HOME", std::nullopt);
  auto state = start();
  ASSERT_TRUE(state);
  const fs::path home = mount_point.path / "home";
  const auto before = make_files(home, "before", 10);
  const auto during = make_files(home, "during", 10);
  const fs::path filler = mount_point.path / "filler";
  auto fill = [&] {
    std::ofstream out(filler, std::ios::binary | std::ios::app);
    std::string block(4096, 'x');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
  };

  Steps steps{*state, {}};
  ASSERT_TRUE(steps.journal(plan_for(during)));  // recorded while there is room
  fill();
  InvokeReply reply = handle_command(*state, "execute_plan", Json{{"plan", plan_for(before)}}.dump());
  ASSERT_EQ(reply.kind, InvokeReply::Kind::error);
  EXPECT_NE(reply.text.find("Nothing was moved"), std::string::npos) << reply.text;
  for (const auto& f : before) EXPECT_TRUE(entry_exists(f)) << f;
  (void)steps.move_and_commit();  // may fail for want of room; the journal holds

  fs::remove(filler);
  auto restarted = start();
  std::vector<fs::path> all = before;
  all.insert(all.end(), during.begin(), during.end());
  const Tally tally = check_every_item_is_traceable(restarted->db, all);
  EXPECT_EQ(tally.unrecorded, 0u);
}

// The records written while the items move wait for the write lock; when
// they cannot get it in time, the finish stores them the plain way, and an
// item that did not move is not recorded either way.
TEST(Journal, RecordsWrittenDuringTheMovesFallBackWhenTheDatabaseStaysLocked) {
  IsolatedHome home;
  auto state = start();
  ASSERT_TRUE(state);
  const auto files = make_files(home.home, "locked", 4);
  Steps steps{*state, {}};
  ASSERT_TRUE(steps.journal(plan_for(files)));
  std::vector<JournalIntent> intents;
  for (const auto& move : steps.prepared->moves)
    intents.push_back({record_of(*steps.prepared, move), move.source, destination_of(*steps.prepared, move),
                       real_parent_of(*steps.prepared, move), to_json_text(record_of(*steps.prepared, move))});
  fs::remove(files[1]);  // gone before its move: skipped

  // Another writer, readers still allowed.
  auto lock = std::make_unique<WriteLock>(state->db.path, "BEGIN IMMEDIATE");
  MoveProgress progress(steps.prepared->moves.size());
  auto records = begin_execution_records(state->db, intents_of(intents), progress);
  auto outcome = perform_moves(*steps.prepared, SIZE_MAX, &progress);
  ASSERT_EQ(outcome.moved.size(), 3u);
  records->writer.join();  // waited the busy timeout out
  EXPECT_FALSE(records->written);
  lock.reset();
  ASSERT_TRUE(finish_execution_records(*records, outcome.response.run, outcome.moved, outcome.allocated));
  records.reset();

  auto restarted = start();
  const Tally tally = check_every_item_is_traceable(restarted->db, {files[0], files[2], files[3]});
  EXPECT_EQ(tally.records, 3u);
  EXPECT_EQ(tally.in_quarantine, 3u);
}

// Executions stopped between their moves and their commit, with the
// intents in the forms earlier versions wrote: inside the journal row, in a
// file the row names, in such a file that cannot be read, and a file no
// row names.
TEST(Journal, IntentsInTheRowOrInAFileAreSettledAndLeftoverFilesRemoved) {
  IsolatedHome home;
  auto state = start();
  ASSERT_TRUE(state);
  const fs::path journal = state->db.path.parent_path() / "journal";

  const auto inline_files = make_files(home.home, "inline", 5);
  Steps inline_steps{*state, {}};
  ASSERT_TRUE(inline_steps.journal(plan_for(inline_files)));
  inline_steps.set_row(inline_steps.earlier_intents());
  (void)perform_moves(*inline_steps.prepared);

  const auto listed_files = make_files(home.home, "listed", 5);
  Steps listed_steps{*state, {}};
  ASSERT_TRUE(listed_steps.journal(plan_for(listed_files)));
  const fs::path listed = listed_steps.journal_in_a_file();
  (void)perform_moves(*listed_steps.prepared);

  const auto damaged_files = make_files(home.home, "damaged", 5);
  Steps damaged_steps{*state, {}};
  ASSERT_TRUE(damaged_steps.journal(plan_for(damaged_files)));
  const fs::path damaged_list = damaged_steps.journal_in_a_file();
  const std::string whole = read_text(damaged_list);
  const std::string half = whole.substr(0, whole.size() / 2);
  std::ofstream(damaged_list, std::ios::binary | std::ios::trunc) << half;
  (void)perform_moves(*damaged_steps.prepared);

  // What a process stopped before writing the row leaves: a list of its own.
  const std::string stray_run = new_uuid();
  const fs::path stray = journal / (stray_run + ".json");
  std::ofstream(stray) << "{\"run\":{\"id\":\"" + stray_run + "\",\"planId\"";

  // The row-held intents are settled; the unreadable list is set aside,
  // kept as it was, and its items get their records from the run's
  // manifest; the stray file goes.
  auto restarted = start();
  ASSERT_TRUE(restarted);
  ASSERT_EQ(restarted->startup_notices.size(), 2u);
  EXPECT_NE(restarted->startup_notices[0].find(damaged_list.string() + ".unreadable"), std::string::npos)
      << restarted->startup_notices[0];
  EXPECT_EQ(restarted->startup_notices[1], "5 items in quarantine got their records back from their run's manifest.");
  EXPECT_EQ(journal_rows(restarted->db), 0);
  EXPECT_FALSE(fs::exists(listed));
  EXPECT_FALSE(fs::exists(damaged_list));
  EXPECT_EQ(read_text(damaged_list.string() + ".unreadable"), half);
  EXPECT_FALSE(fs::exists(stray));
  std::vector<fs::path> all = inline_files;
  all.insert(all.end(), listed_files.begin(), listed_files.end());
  all.insert(all.end(), damaged_files.begin(), damaged_files.end());
  const Tally tally = check_every_item_is_traceable(restarted->db, all);
  EXPECT_EQ(tally.records, 15u);
  EXPECT_EQ(tally.unrecorded, 0u);
  // Reported once: the next start finds nothing to say.
  auto again = start();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->startup_notices.empty());
  EXPECT_EQ(all_items(again->db).size(), 15u);
}

TEST(Journal, KilledRestoreIsCompletedInTheRecords) {
  IsolatedHome home;
  auto state = start();
  ASSERT_TRUE(state);
  const auto files = make_files(home.home, "restore", 2);
  auto items = quarantined(*state, files);
  ASSERT_EQ(items.size(), 2u);

  // A restore killed after its move, before its record: the intent is
  // written and the item moved back, as the command does, and nothing more.
  for (const auto& item : items) {
    JournalIntent intent;
    intent.record = item;
    intent.record.restoredAt = now_utc();
    intent.source = item.quarantinePath;
    intent.destination = item.originalPath;
    ASSERT_TRUE(journal_restore(state->db, intent));
  }
  // Only the first one actually moved back; something else now stands
  // where the second one came from.
  fs::rename(items[0].quarantinePath, items[0].originalPath);
  std::ofstream(items[1].originalPath) << "another file";

  auto restarted = start();
  auto after = all_items(restarted->db);
  std::map<std::string, RecoveryItem> by_id;
  for (auto& item : after) by_id[item.id] = item;
  EXPECT_TRUE(by_id[items[0].id].restoredAt.has_value());
  EXPECT_FALSE(by_id[items[1].id].restoredAt.has_value());
  EXPECT_TRUE(entry_exists(items[1].quarantinePath));
  fs::remove(items[1].originalPath);
  check_every_item_is_traceable(restarted->db, files);
}

// Start-up never settles the intents of a process that is still moving:
// while any process holds the moves lock, the journal stays as it is.
TEST(Journal, StartUpLeavesTheJournalOfARunningExecutionAlone) {
  IsolatedHome home;
  auto state = start();
  ASSERT_TRUE(state);
  const auto files = make_files(home.home, "running", 3);
  auto moving = hold_moves_lock(state->db, false);  // the executing process
  ASSERT_TRUE(moving);
  Steps steps{*state, {}};
  ASSERT_TRUE(steps.journal(plan_for(files)));
  (void)perform_moves(*steps.prepared);
  auto meanwhile = start();
  ASSERT_TRUE(meanwhile);
  EXPECT_EQ(journal_rows(meanwhile->db), 1);
  EXPECT_TRUE(all_items(meanwhile->db).empty());
  moving->release();
  auto after = start();
  EXPECT_EQ(check_every_item_is_traceable(after->db, files).records, 3u);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Moves into another disk's quarantine folder are journaled and settled
// like any other, and the settled items restore and purge from there.
TEST(Journal, ItemsOnAnotherDiskAreSettledAndRestoredFromItsQuarantine) {
  IsolatedHome home;
  const fs::path disk = home.home / "Downloads" / "disk";
  fs::create_directories(disk);
  if (::geteuid() != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8m") != 0)
    GTEST_SKIP() << "mounting a second file system needs root";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{disk};
  auto state = start();
  ASSERT_TRUE(state);
  const auto files = make_files(disk, "far", 3);
  Steps steps{*state, {}};
  ASSERT_TRUE(steps.journal(plan_for(files)));
  {
    WriteLock lock(state->db.path);
    ASSERT_FALSE(steps.move_and_commit());
  }
  for (const auto& f : files) EXPECT_FALSE(entry_exists(f)) << f;

  auto restarted = start();
  const auto items = all_items(restarted->db);
  ASSERT_EQ(items.size(), 3u);
  const std::string far_root = (disk / (".orvane-quarantine-" + std::to_string(::geteuid()))).string();
  for (const auto& item : items) {
    EXPECT_TRUE(item.quarantinePath.starts_with(far_root + "/")) << item.quarantinePath;
    EXPECT_TRUE(entry_exists(item.quarantinePath)) << item.quarantinePath;
  }
  InvokeReply restored = handle_command(*restarted, "restore_recovery_item", Json{{"id", items[0].id}}.dump());
  ASSERT_EQ(restored.kind, InvokeReply::Kind::ok) << restored.text;
  EXPECT_TRUE(entry_exists(items[0].originalPath));
  InvokeReply purged = handle_command(*restarted, "purge_recovery_items", Json{{"ids", {items[1].id}}}.dump());
  ASSERT_EQ(purged.kind, InvokeReply::Kind::ok) << purged.text;
  EXPECT_FALSE(entry_exists(items[1].quarantinePath));
  EXPECT_TRUE(entry_exists(items[2].quarantinePath));

  // That disk's run folder describes itself too: with the database lost,
  // the item still there gets its record back, where it is.
  fs::remove(restarted->db.path);
  auto rebuilt = start();
  ASSERT_TRUE(rebuilt);
  const auto again = all_items(rebuilt->db);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, items[2].id);
  EXPECT_EQ(again[0].originalPath, items[2].originalPath);
  EXPECT_EQ(again[0].quarantinePath, items[2].quarantinePath);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The journal folder is Orvane's: start-up removes only the lists of
// intents it wrote there, and never acts through a link.
TEST(Journal, StartUpRemovesOnlyItsOwnFilesAndNothingThroughALink) {
  IsolatedHome home;
  const fs::path journal = home.data / "journal";
  const std::string ours_by_name = new_uuid() + ".json";
  const std::string looks_ours = new_uuid();
  // A folder of notes that was there before Orvane.
  write_file(journal / "notes.txt", 3);
  write_file(journal / "todo.json", 3);
  std::ofstream(journal / ours_by_name) << "my own notes, named like a run";
  auto state = start();
  ASSERT_TRUE(state);
  for (const char* name : {"notes.txt", "todo.json"}) EXPECT_TRUE(fs::exists(journal / name)) << name;
  EXPECT_TRUE(fs::exists(journal / ours_by_name));

  // `journal` a link to another folder: nothing there is touched, not even a
  // file written exactly as the journal wrote its lists, and an execution
  // writes nothing through it.
  testing::TempDir elsewhere;
  const fs::path victim = elsewhere.path / (looks_ours + ".json");
  std::ofstream(victim) << "{\"run\":{\"id\":\"" + looks_ours + "\"}}";
  write_file(elsewhere.path / "notes.txt", 3);
  fs::remove_all(journal);
  fs::create_directory_symlink(elsewhere.path, journal);
  auto restarted = start();
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_TRUE(fs::exists(elsewhere.path / "notes.txt"));
  const auto files = make_files(home.home, "linked", 2);
  InvokeReply reply = handle_command(*restarted, "execute_plan", Json{{"plan", plan_for(files)}}.dump());
  ASSERT_EQ(reply.kind, InvokeReply::Kind::ok) << reply.text;
  for (const auto& f : files) EXPECT_FALSE(entry_exists(f)) << f;
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path), fs::directory_iterator()), 2);
}

// A process stopped after its moves and before its commit leaves a list of
// intents behind; here that list is damaged as well. Whatever its damage,
// no command fails for it, and the next start gives every quarantined entry
// its record with its original path (from the run's manifest).
TEST(Journal, DamagedJournalFilesNeverCrashAndLoseNoRecord) {
  struct Case {
    const char* name;
    std::string (*damage)(const std::string& whole);
  };
  const Case cases[] = {
      {"truncated", [](const std::string& whole) { return whole.substr(0, whole.size() * 2 / 3); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"not an object", [](const std::string&) { return std::string("[1,2,3]"); }},
      {"no moves", [](const std::string& whole) {
         Json j = Json::parse(whole);
         j["moves"] = Json::array();
         return j.dump();
       }},
      {"wrong types", [](const std::string& whole) {
         Json j = Json::parse(whole);
         j["run"] = 7;
         j["moves"][0] = "x";
         j["moves"][1]["record"] = Json::array();
         j["moves"][2]["record"]["quarantinePath"] = 12;
         j["moves"][3] = Json::object({{"record", j["moves"][3]["record"]}, {"destination", 5}, {"sourceHex", true}});
         return j.dump();
       }},
      {"bad hex", [](const std::string& whole) {
         Json j = Json::parse(whole);
         for (auto& move : j["moves"]) {
           move.erase("parent");
           move["parentHex"] = "zz-not-hex";
           move["destinationHex"] = "abc";
           move["sourceHex"] = "0g";
           move["record"].erase("quarantinePath");
         }
         return j.dump();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedHome home;
    auto state = start();
    ASSERT_TRUE(state);
    const auto files = make_files(home.home, "damaged", 6);
    Steps steps{*state, {}};
    ASSERT_TRUE(steps.journal(plan_for(files)));
    const fs::path list = steps.journal_in_a_file();  // as an earlier version wrote it
    (void)perform_moves(*steps.prepared);  // then killed: no commit
    const std::string whole = read_text(list);
    std::ofstream(list, std::ios::binary | std::ios::trunc) << c.damage(whole);

    auto restarted = start();
    ASSERT_TRUE(restarted);
    for (const char* command : {"bootstrap_payload", "usage_stats", "recovery_page", "llm_status"}) {
      InvokeReply reply = handle_command(*restarted, command, "{}");
      EXPECT_EQ(reply.kind, InvokeReply::Kind::ok) << command << ": " << reply.text;
    }
    const Tally tally = check_every_item_is_traceable(restarted->db, files);
    EXPECT_EQ(tally.in_quarantine, 6u);
    EXPECT_EQ(tally.unrecorded, 0u);
    std::set<std::string> originals;
    for (const auto& item : all_items(restarted->db)) originals.insert(item.originalPath);
    for (const auto& f : files) EXPECT_TRUE(originals.contains(f.string())) << f;
  }
}

// A complete run, then the database lost in the ways a disk or a person
// loses it: the next start lists every quarantined entry again, with its
// original path, and each one restores.
TEST(Journal, LostDatabaseIsRebuiltFromTheManifests) {
  struct Case {
    const char* name;
    void (*lose)(const fs::path& db);
  };
  const Case cases[] = {
      {"deleted", [](const fs::path& db) { fs::remove(db); }},
      {"zero length", [](const fs::path& db) { fs::resize_file(db, 0); }},
      {"emptied", [](const fs::path& db) {
         sqlite3* c = nullptr;
         sqlite3_open(db.c_str(), &c);
         sqlite3_exec(c, "DELETE FROM recovery_items; DELETE FROM runs;", nullptr, nullptr, nullptr);
         sqlite3_close(c);
       }},
      {"corrupt", [](const fs::path& db) {
         std::ofstream out(db, std::ios::binary | std::ios::trunc);
         for (int i = 0; i < 512; ++i) out << "not a database ";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedHome home;
    const auto files = make_files(home.home, "lost", 4);
    const auto restored_file = make_files(home.home, "restored", 1);
    std::vector<fs::path> every = files;
    every.push_back(restored_file[0]);
    execute_in_child(plan_for(every), std::nullopt);  // runs to the end
    {
      auto state = start();
      ASSERT_TRUE(state);
      ASSERT_EQ(all_items(state->db).size(), 5u);
      std::string restore_id;
      for (const auto& item : all_items(state->db))
        if (item.originalPath == restored_file[0].string()) restore_id = item.id;
      InvokeReply back = handle_command(*state, "restore_recovery_item", Json{{"id", restore_id}}.dump());
      ASSERT_EQ(back.kind, InvokeReply::Kind::ok) << back.text;
    }
    close_idle_connections();  // the process ends here; the file is lost before the next one starts
    c.lose(home.data / "orvane.db");

    auto restarted = start();
    ASSERT_TRUE(restarted);
    if (std::string(c.name) == "corrupt") {
      // Kept, never deleted, and said once.
      EXPECT_TRUE(fs::exists(home.data / "orvane.db.unreadable"));
      ASSERT_FALSE(restarted->startup_notices.empty());
      EXPECT_NE(restarted->startup_notices[0].find(home.data / "orvane.db.unreadable"), std::string::npos);
    }
    const auto items = all_items(restarted->db);
    ASSERT_EQ(items.size(), 4u);  // the restored one is back at its place, not in quarantine
    std::set<std::string> originals;
    for (const auto& item : items) {
      originals.insert(item.originalPath);
      EXPECT_FALSE(item.restoredAt);
      EXPECT_TRUE(entry_exists(item.quarantinePath)) << item.quarantinePath;
    }
    for (const auto& f : files) EXPECT_TRUE(originals.contains(f.string())) << f;
    check_every_item_is_traceable(restarted->db, every);
    auto runs = list_runs(restarted->db);
    ASSERT_TRUE(runs && runs->size() == 1u);
    EXPECT_EQ((*runs)[0].itemCount, 4u);
    // The rebuilt records carry the folder each item came from: they restore.
    InvokeReply restored = handle_command(*restarted, "restore_recovery_item", Json{{"id", items[0].id}}.dump());
    ASSERT_EQ(restored.kind, InvokeReply::Kind::ok) << restored.text;
    EXPECT_TRUE(entry_exists(items[0].originalPath));
    // Nothing to rebuild the next time.
    auto again = start();
    EXPECT_TRUE(again->startup_notices.empty());
  }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Items moved out of a private folder must not become readable by others
// in quarantine, nor their records in the database: made private, and
// narrowed at start-up when an earlier version made them wider.
TEST(Journal, DataFolderDatabaseAndQuarantineArePrivate) {
  IsolatedHome home;
  const fs::path old_run = home.data / "quarantine" / new_uuid();
  fs::create_directories(old_run);
  std::ofstream(home.data / "orvane.db").flush();
  for (const fs::path& p : {home.data, home.data / "quarantine", old_run}) ::chmod(p.c_str(), 0755);
  ::chmod((home.data / "orvane.db").c_str(), 0644);

  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_EQ(mode_of(home.data), 0700u);
  EXPECT_EQ(mode_of(home.data / "orvane.db"), 0600u);
  EXPECT_EQ(mode_of(home.data / "quarantine"), 0700u);
  EXPECT_EQ(mode_of(old_run), 0700u);

  const auto files = make_files(home.home, "private", 1);
  InvokeReply reply = handle_command(*state, "execute_plan", Json{{"plan", plan_for(files)}}.dump());
  ASSERT_EQ(reply.kind, InvokeReply::Kind::ok) << reply.text;
  const auto items = all_items(state->db);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(mode_of(fs::path(items[0].quarantinePath).parent_path()), 0700u);
  EXPECT_EQ(mode_of(fs::path(items[0].quarantinePath).parent_path() / kManifestName), 0600u);

  // A fresh data folder is made private from the start.
  testing::ScopedEnv fresh("ORVANE_DATA_DIR", (home.root.path / "fresh" / "Orvane").string());
  auto first = start();
  ASSERT_TRUE(first);
  EXPECT_EQ(mode_of(home.root.path / "fresh" / "Orvane"), 0700u);
  EXPECT_EQ(mode_of(home.root.path / "fresh" / "Orvane" / "orvane.db"), 0600u);
}

// An execution's log is checked into the file after its reply, on a thread
// of its own: the end of the process waits for it, and the file alone then
// holds every record.
TEST(Journal, TheLogOfAnExecutionIsCheckedInByTheEndOfTheProcess) {
  IsolatedHome home;
  auto state = start();
  ASSERT_TRUE(state);
  const auto files = make_files(home.home, "logged", 300);
  InvokeReply reply = handle_command(*state, "execute_plan", Json{{"plan", plan_for(files)}}.dump());
  ASSERT_EQ(reply.kind, InvokeReply::Kind::ok) << reply.text;
  EXPECT_EQ(all_items(state->db).size(), 300u);  // readable at once, from the log
  close_idle_connections();  // as the end of the process does
  EXPECT_FALSE(fs::exists(home.data / "orvane.db-wal"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((home.data / "orvane.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM recovery_items", -1, &count, nullptr);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 300);
  sqlite3_finalize(count);
  sqlite3_close(db);
}

// A batch restore killed midway (its intents written in one go, some items
// moved back, nothing committed) is settled item by item like a single
// restore: each file is either back with its record saying so or still in
// quarantine with its record.
TEST(Journal, KilledBatchRestoreIsSettledLikeSingleOnes) {
  IsolatedHome home;
  auto state = start();
  ASSERT_TRUE(state);
  const auto files = make_files(home.home, "batch", 4);
  auto items = quarantined(*state, files);
  ASSERT_EQ(items.size(), 4u);
  std::vector<JournalIntent> intents;
  for (const auto& item : items) {
    JournalIntent intent;
    intent.record = item;
    intent.record.restoredAt = now_utc();
    intent.source = item.quarantinePath;
    intent.destination = item.originalPath;
    intents.push_back(intent);
  }
  ASSERT_TRUE(journal_restores(state->db, intents));
  fs::rename(items[0].quarantinePath, items[0].originalPath);
  fs::rename(items[1].quarantinePath, items[1].originalPath);
  state.reset();

  auto restarted = start();
  std::map<std::string, RecoveryItem> by_id;
  for (auto& item : all_items(restarted->db)) by_id[item.id] = item;
  for (int k = 0; k < 4; ++k) {
    const RecoveryItem& item = by_id[items[k].id];
    EXPECT_EQ(item.restoredAt.has_value(), k < 2) << k;
    EXPECT_EQ(entry_exists(items[k].originalPath), k < 2) << k;
    EXPECT_EQ(entry_exists(items[k].quarantinePath), k >= 2) << k;
  }
  check_every_item_is_traceable(restarted->db, files);
}

// A batch's records are written while its items move: an item that could
// not move back keeps its record as it was, and only the moved ones count.
TEST(Journal, BatchRestoreRecordsOnlyTheItemsThatMovedBack) {
  IsolatedHome home;
  auto state = start();
  ASSERT_TRUE(state);
  const auto files = make_files(home.home, "partly", 3);
  const auto items = quarantined(*state, files);
  ASSERT_EQ(items.size(), 3u);
  std::ofstream(items[1].originalPath) << "another file";
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);

  InvokeReply restored = handle_command(*state, "restore_recovery_items", Json{{"ids", ids}}.dump());
  ASSERT_EQ(restored.kind, InvokeReply::Kind::ok) << restored.text;
  const Json answer = Json::parse(restored.text);
  EXPECT_EQ(answer["restoredCount"], 2);
  ASSERT_EQ(answer["failed"].size(), 1u);
  EXPECT_EQ(answer["failed"][0]["id"], items[1].id);
  EXPECT_EQ(answer["failed"][0]["message"], "Something else is already at the original location.");
  std::map<std::string, RecoveryItem> by_id;
  for (auto& item : all_items(state->db)) by_id[item.id] = item;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(by_id[items[k].id].restoredAt.has_value(), k != 1) << k;
  EXPECT_EQ(by_id[items[1].id], items[1]);
  EXPECT_EQ(read_text(items[1].originalPath), "another file");
  auto stats = usage_stats(state->db);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->totalRestores, 2u);
  EXPECT_EQ(journal_rows(state->db), 0);
  fs::remove(items[1].originalPath);
  check_every_item_is_traceable(state->db, files);
}

// restore_recovery_items moves every restorable item back in one call and
// answers each other id with its reason; a purge then removes the run folder
// it emptied, and only that.
TEST(Journal, BatchRestoreAndPurgeEmptyTheRunFolder) {
  IsolatedHome home;
  auto state = start();
  ASSERT_TRUE(state);
  const auto files = make_files(home.home, "many", 5);
  auto items = quarantined(*state, files);
  ASSERT_EQ(items.size(), 5u);
  const fs::path run_folder = fs::path(items[0].quarantinePath).parent_path();
  std::vector<std::string> ids;
  for (int k = 0; k < 3; ++k) ids.push_back(items[k].id);
  ids.push_back("no-such-item");
  InvokeReply restored = handle_command(*state, "restore_recovery_items", Json{{"ids", ids}}.dump());
  ASSERT_EQ(restored.kind, InvokeReply::Kind::ok) << restored.text;
  const Json answer = Json::parse(restored.text);
  EXPECT_EQ(answer["restoredCount"], 3);
  ASSERT_EQ(answer["failed"].size(), 1u);
  EXPECT_EQ(answer["failed"][0]["id"], "no-such-item");
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(entry_exists(items[k].originalPath)) << k;
  auto stats = usage_stats(state->db);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->totalRestores, 3u);
  // Restoring again refuses each one and moves nothing.
  InvokeReply again = handle_command(*state, "restore_recovery_items", Json{{"ids", {items[0].id}}}.dump());
  ASSERT_EQ(again.kind, InvokeReply::Kind::ok);
  EXPECT_EQ(Json::parse(again.text)["restoredCount"], 0);

  // Purging the last two leaves the run folder empty: it goes.
  ASSERT_TRUE(fs::is_directory(run_folder));
  InvokeReply purged =
      handle_command(*state, "purge_recovery_items", Json{{"ids", {items[3].id, items[4].id}}}.dump());
  ASSERT_EQ(purged.kind, InvokeReply::Kind::ok) << purged.text;
  EXPECT_FALSE(entry_exists(run_folder));
  EXPECT_TRUE(fs::is_directory(run_folder.parent_path()));
}

}  // namespace
}  // namespace orvane
