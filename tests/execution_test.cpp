/*
 * Tests the plan executor, which moves planned entries into a quarantine folder per run, and the
 * restore calls that put them back. Each fixture test gets its own home, so quarantine_root()
 * resolves under home.data and the work tree sits beside it. A test builds a plan with plan_item
 * and request_for and runs execute_plan, or calls prepare_execution and then perform_moves when it
 * must act between the two steps. It then checks the response, the disk and the run's manifest.
 * Restore tests feed the returned RecoveryItem records to restore_recovery_item or
 * restore_recovery_items, sometimes with a parent taken by real_parent_of before the moves ran.
 * Table-driven tests often rename moved files back so the next case starts from the same tree.
 */
#include "core/execution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/quarantine_manifest.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::entry_exists;
using testing::read_text;
using testing::write_text;

// Expected English texts, compared verbatim with what execute_plan and restore return for requests
// with no language or with "en".
constexpr std::string_view kNoneMoved =
    "No files were moved. Either the items require guided cleanup or the targets are no longer present.";
constexpr std::string_view kAlreadyRestored = "This recovery item has already been restored.";
constexpr std::string_view kSourceMissing = "Quarantine source no longer exists.";
constexpr std::string_view kDestinationExists = "Something else is already at the original location.";

// Builds the English move summary, choosing singular or plural from count: moved_summary(1) gives
// "Moved 1 item to quarantine for safe review." and moved_summary(3) gives "Moved 3 items to
// quarantine for safe review." It must match the executor's wording character for character.
std::string moved_summary(int count) {
  return "Moved " + std::to_string(count) + (count == 1 ? " item" : " items") + " to quarantine for safe review.";
}

// Makes a plan item with fresh random ids, the path's last component as its display name, and the
// planned size given in bytes (1 unless stated).
PlanItem plan_item(const std::string& path, std::uint64_t bytes = 1,
                   ActionKind action = ActionKind::quarantine) {
  PlanItem item;
  // The item id later becomes the prefix of the quarantine entry name, so every call must give a
  // distinct id to keep entries from colliding.
  item.id = new_uuid();
  item.findingId = new_uuid();
  item.name = fs::path(path).filename().string();
  item.path = path;
  item.expectedBytes = bytes;
  item.action = action;
  // Only quarantine items are marked recoverable, and only guided_cleanup items are marked as
  // needing elevation, so the flags always agree with the action.
  item.recoverable = action == ActionKind::quarantine;
  item.requiresElevation = action == ActionKind::guided_cleanup;
  return item;
}

// Wraps the items in a plan with new plan and report ids and the current time. Mode, language,
// selection, allowed roots and retention keep ExecuteRequest's defaults unless a test sets them.
ExecuteRequest request_for(std::vector<PlanItem> items) {
  ExecuteRequest request;
  request.plan.id = new_uuid();
  request.plan.reportId = new_uuid();
  request.plan.generatedAt = now_utc();
  request.plan.items = std::move(items);
  return request;
}

// Collects the original paths of the recovered items in response order, so tests can compare them
// with the expected plan order.
std::vector<std::string> original_paths(const ExecuteResponse& response) {
  std::vector<std::string> paths;
  for (const auto& item : response.recovery) paths.push_back(item.originalPath);
  return paths;
}

// Every test gets its own isolated home and therefore its own quarantine root. work is a scratch
// tree that write_text fills, making parent folders on the way.
struct ExecutionTest : ::testing::Test {
  orvane::testing::IsolatedHome home;
  fs::path work = home.root.path / "work";
};

TEST_F(ExecutionTest, MovesFilesAndFoldersIntoOneRunFolder) {
  // The quarantine root follows the isolated home's data folder, so every move in this fixture
  // stays inside the temporary tree.
  EXPECT_EQ(quarantine_root(), home.data / "quarantine");
  write_text(work / "a" / "report.txt", "alpha");
  write_text(work / "b" / "report.txt", "beta");
  write_text(work / "proj" / "build" / "out" / "main.o", "object");
  // Planned sizes count, whatever the items hold now.
  auto request = request_for({plan_item((work / "a" / "report.txt").string(), 100),
                              plan_item((work / "b" / "report.txt").string(), 200),
                              plan_item((work / "proj" / "build").string(), 4000)});
  request.mode = ScanMode::demo;
  request.automatic = true;
  // Timestamps taken around the call let run and item times be checked against a window instead of
  // an exact value.
  const Timestamp before = now_utc();
  const ExecuteOutcome outcome = execute_plan(request);
  const Timestamp after = now_utc();

  ASSERT_EQ(outcome.error, std::nullopt);
  const ExecutionRun& run = outcome.response.run;
  // 36 characters is the textual UUID form: 32 hex digits with four hyphens.
  EXPECT_EQ(run.id.size(), 36u);
  EXPECT_EQ(run.planId, request.plan.id);
  EXPECT_EQ(run.mode, ScanMode::demo);
  EXPECT_TRUE(run.automatic);
  EXPECT_GE(run.executedAt, before);
  EXPECT_EQ(run.itemCount, 3u);
  // This is the sum of the planned sizes, 100 + 200 + 4000 = 4300, not the 5 + 4 + 6 bytes
  // actually on disk.
  EXPECT_EQ(run.reclaimedBytes, 4300u);
  EXPECT_EQ(run.summary, moved_summary(3));
  EXPECT_THAT(outcome.response.skipped, IsEmpty());

  const fs::path run_folder = quarantine_root() / run.id;
  // Expected content per item. The third item is a folder, checked through a file inside it below,
  // so its empty entry is never read.
  const std::vector<std::string> contents = {"alpha", "beta", ""};
  ASSERT_EQ(outcome.response.recovery.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const PlanItem& planned = request.plan.items[i];
    const RecoveryItem& item = outcome.response.recovery[i];
    SCOPED_TRACE(planned.path);
    EXPECT_EQ(item.id.size(), 36u);
    // Position 14 of the textual UUID holds the version digit.
    EXPECT_EQ(item.id[14], '4') << "a random version-4 id";
    EXPECT_NE(item.id, planned.id);
    EXPECT_EQ(item.sourceRunId, run.id);
    EXPECT_EQ(item.displayName, planned.name);
    EXPECT_EQ(item.originalPath, planned.path);
    // The entry inside the run folder is the planned item's id, a hyphen and its name. The
    // recovery item itself gets a new id of its own.
    EXPECT_EQ(item.quarantinePath, (run_folder / (planned.id + "-" + planned.name)).string());
    EXPECT_EQ(item.sizeBytes, planned.expectedBytes);
    EXPECT_GE(item.deletedAt, run.executedAt);
    EXPECT_LE(item.deletedAt, after);
    ASSERT_TRUE(item.expiresAt.has_value());
    // With no retention set, expiry lies between deletion plus 14 days and the end of the call
    // plus 14 days.
    EXPECT_GE(*item.expiresAt, item.deletedAt + std::chrono::days(14));
    EXPECT_LE(*item.expiresAt, after + std::chrono::days(14));
    EXPECT_EQ(item.restoredAt, std::nullopt);
    EXPECT_TRUE(item.restorable);
    EXPECT_FALSE(entry_exists(planned.path));
    // Only the two plain files are read back directly.
    if (i < 2) {
      EXPECT_EQ(read_text(item.quarantinePath), contents[i]);
    }
  }
  EXPECT_EQ(read_text(fs::path(outcome.response.recovery[2].quarantinePath) / "out" / "main.o"), "object");
  // The three entries and the run's manifest, which describes each of them.
  EXPECT_EQ(std::distance(fs::directory_iterator(run_folder), fs::directory_iterator()), 4);
  // read_manifest takes an open descriptor of the run folder, which is closed as soon as the
  // manifest has been read.
  const int folder = ::open(run_folder.c_str(), O_RDONLY | O_DIRECTORY);
  const RunManifest manifest = read_manifest(folder);
  ::close(folder);
  ASSERT_EQ(manifest.state, RunManifest::State::read);
  EXPECT_EQ(manifest.run.id, run.id);
  EXPECT_TRUE(manifest.run.automatic);  // a run rebuilt from it is what it was
  EXPECT_EQ(manifest.unreadable_lines, 0u);
  ASSERT_EQ(manifest.items.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // As recorded, but for a folder's size on disk, walked once it moved.
    RecoveryItem described = manifest.items[i].record;
    described.allocatedBytes = outcome.response.recovery[i].allocatedBytes;
    // Once allocatedBytes is aligned, every other field of the manifest record equals the item in
    // the response.
    EXPECT_EQ(described, outcome.response.recovery[i]);
    EXPECT_EQ(manifest.items[i].original_path, request.plan.items[i].path);
    // The manifest keeps the entry name relative to the run folder, and the original path and its
    // parent as separate strings.
    EXPECT_EQ(run_folder / manifest.items[i].entry, fs::path(outcome.response.recovery[i].quarantinePath));
    EXPECT_EQ(manifest.items[i].original_parent, fs::path(request.plan.items[i].path).parent_path().string());
  }
}

// Runs the same plan items under four selections and checks which move and which are reported as
// skipped. Both lists follow plan order, not selection order.
TEST_F(ExecutionTest, SelectsAndSkipsItemsInPlanOrder) {
  write_text(work / "q.txt", "q");
  write_text(work / "guided.raw", "g");
  write_text(work / "analyze.img", "a");
  write_text(work / "q2.txt", "q2");
  // A symlink whose target does not exist. It is planned for quarantine yet must be skipped and
  // left in place, as checked after each case.
  fs::create_symlink(work / "nowhere", work / "dangling");
  std::map<std::string, PlanItem> items = {
      {"q", plan_item((work / "q.txt").string(), 10)},
      {"g", plan_item((work / "guided.raw").string(), 20, ActionKind::guided_cleanup)},
      {"a", plan_item((work / "analyze.img").string(), 30, ActionKind::analyze_only)},
      {"vanished", plan_item((work / "gone.txt").string(), 40)},
      {"dangling", plan_item((work / "dangling").string(), 50)},
      // An id that would lead out of the run folder, and a path the system
      // would read only up to its NUL byte (which names q2.txt).
      {"slash-id", plan_item((work / "q2.txt").string(), 60)},
      {"nul", plan_item((work / "q2.txt").string() + std::string(1, '\0') + "x", 70)},
      {"q2", plan_item((work / "q2.txt").string(), 80)},
  };
  // The slashes in this id would lead the entry name out of the run folder. The item must be
  // skipped, and no escape-q2.txt may appear in the data folder.
  items["slash-id"].id = "../../escape";
  // Another action under the id of an item to move (added last, by one case).
  items["g-twin"] = plan_item((work / "guided.raw").string(), 90, ActionKind::guided_cleanup);
  // g-twin shares q's id, so an id alone cannot tell the two apart. Only the twin case appends it
  // to the plan.
  items["g-twin"].id = items["q"].id;
  // Plan order for every case; the expected moved and skipped lists are written in this order.
  const std::vector<std::string> order = {"q", "g", "a", "vanished", "dangling", "slash-id", "nul", "q2"};

  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> selected;
    std::vector<std::string> moved;
    std::vector<std::string> skipped;
    bool twin = false;
  };
  // With no selection, every quarantine item is attempted and those failing a check are skipped,
  // while other actions are silently left out. With an explicit selection, a selected item of
  // another action is reported as skipped, and unselected items appear in neither list.
  const Case cases[] = {
      {"default: only quarantine items", std::nullopt, {"q", "q2"}, {"vanished", "dangling", "slash-id", "nul"}},
      {"default: another action sharing an id to move is refused",
       std::nullopt,
       {"q", "q2"},
       {"vanished", "dangling", "slash-id", "nul", "g-twin"},
       true},
      {"explicit guided item is skipped", std::vector<std::string>{"g", "q"}, {"q"}, {"g"}},
      {"duplicates once, unknown ids ignored",
       std::vector<std::string>{"q2", "unknown", "q2", "a", "q2"},
       {"q2"},
       {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = request_for({});
    for (const auto& key : order) request.plan.items.push_back(items[key]);
    if (c.twin) request.plan.items.push_back(items["g-twin"]);
    if (c.selected) {
      request.selected.emplace();
      // Keys naming a plan item turn into its id. Any other key, such as "unknown", passes through
      // as a raw id that matches nothing in the plan.
      for (const auto& key : *c.selected) request.selected->push_back(items.contains(key) ? items[key].id : key);
    }
    const ExecuteOutcome outcome = execute_plan(request);
    ASSERT_EQ(outcome.error, std::nullopt);

    // Expected paths and bytes come from the case's keys. In the first case, for example, the
    // reclaimed bytes are 10 + 80 = 90 from q and q2.
    std::vector<std::string> moved, skipped;
    std::uint64_t bytes = 0;
    for (const auto& key : c.moved) {
      moved.push_back(items[key].path);
      bytes += items[key].expectedBytes;
    }
    for (const auto& key : c.skipped) skipped.push_back(items[key].path);
    EXPECT_THAT(original_paths(outcome.response), ElementsAreArray(moved));
    EXPECT_THAT(outcome.response.skipped, ElementsAreArray(skipped));
    EXPECT_EQ(outcome.response.run.itemCount, c.moved.size());
    EXPECT_EQ(outcome.response.run.reclaimedBytes, bytes);
    // Whatever the selection, the guided, analyze-only and dangling entries stay where they were.
    EXPECT_TRUE(entry_exists(work / "guided.raw"));
    EXPECT_TRUE(entry_exists(work / "analyze.img"));
    EXPECT_TRUE(entry_exists(work / "dangling"));
    EXPECT_FALSE(entry_exists(home.data / "escape-q2.txt"));
    // Put the moved files back for the next case.
    for (const auto& item : outcome.response.recovery) fs::rename(item.quarantinePath, item.originalPath);
  }
}

// An empty plan and an empty (not absent) selection both return no error and the no-move summary,
// and still leave an empty run folder behind.
TEST_F(ExecutionTest, NothingSelectedStillMakesTheRunFolder) {
  write_text(work / "q.txt", "q");
  struct Case {
    const char* name;
    std::vector<PlanItem> items;
    std::optional<std::vector<std::string>> selected;
  };
  const Case cases[] = {
      {"empty plan", {}, std::nullopt},
      {"empty selection", {plan_item((work / "q.txt").string(), 5)}, std::vector<std::string>{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = request_for(c.items);
    // An empty vector differs from nullopt: it selects nothing, so even the quarantine item in the
    // second case stays in place.
    request.selected = c.selected;
    const ExecuteOutcome outcome = execute_plan(request);
    ASSERT_EQ(outcome.error, std::nullopt);
    const ExecutionRun& run = outcome.response.run;
    EXPECT_EQ(run.itemCount, 0u);
    EXPECT_EQ(run.reclaimedBytes, 0u);
    EXPECT_EQ(run.summary, kNoneMoved);
    EXPECT_THAT(outcome.response.recovery, IsEmpty());
    EXPECT_THAT(outcome.response.skipped, IsEmpty());
    EXPECT_TRUE(fs::is_directory(quarantine_root() / run.id));
    EXPECT_TRUE(fs::is_empty(quarantine_root() / run.id));
    EXPECT_TRUE(entry_exists(work / "q.txt"));
  }
}

TEST_F(ExecutionTest, RunFolderFailureMovesNothing) {
  write_text(work / "q.txt", "q");
  // The data directory is pointed at a regular file, so making the run folder fails with ENOTDIR.
  // The error is that code's system message, and the run moves nothing.
  write_text(home.root.path / "data-is-a-file", "");
  orvane::testing::ScopedEnv data("ORVANE_DATA_DIR", (home.root.path / "data-is-a-file").string());
  const ExecuteOutcome outcome = execute_plan(request_for({plan_item((work / "q.txt").string())}));
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(*outcome.error, std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(outcome.response.run.itemCount, 0u);
  EXPECT_EQ(outcome.response.run.summary, kNoneMoved);
  EXPECT_THAT(outcome.response.recovery, IsEmpty());
  EXPECT_TRUE(entry_exists(work / "q.txt"));
}

TEST_F(ExecutionTest, SummaryInJapanese) {
  write_text(work / "one", "1");
  write_text(work / "two", "2");
  auto request = request_for({plan_item((work / "one").string()), plan_item((work / "two").string())});
  // With language "ja", the summary is the Japanese form and still carries the count, 2.
  request.language = "ja";
  EXPECT_EQ(execute_plan(request).response.run.summary, "安全確認のため 2 件を隔離へ移動しました。");
}

// The entry is "<36-char id>-<name>"; names are cut to keep it within 255
// bytes, at a character boundary. Restore uses the full original path.
TEST_F(ExecutionTest, EntryNamesFitAndRestoreKeepsTheFullName) {
  std::string kana;
  for (int i = 0; i < 84; ++i) kana += "あ";  // 252 bytes
  std::string kept_kana;
  for (int i = 0; i < 72; ++i) kept_kana += "あ";  // 216 of the 218 bytes left
  struct Case {
    const char* name;
    std::string file;
    std::string path_suffix;
    std::string entry_name;
  };
  // The entry name holds 36 bytes of id and 1 hyphen, leaving 255 - 37 = 218 bytes for the name. A
  // 250-byte ASCII name keeps its first 218 bytes. "あ" takes 3 bytes, so 72 characters (216 bytes)
  // fit, while a 73rd would need 219.
  const Case cases[] = {
      {"plain", "notes.txt", "", "notes.txt"},
      {"trailing separator", "cache", "/", "cache"},
      {"250-byte name", std::string(250, 'n'), "", std::string(218, 'n')},
      {"multi-byte name cut at a character boundary", kana, "", kept_kana},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path original = work / c.name / c.file;
    // For the trailing-separator case, the original is made a folder by writing a file inside it,
    // because only a folder path can end in a separator.
    write_text(c.path_suffix.empty() ? original : original / "inside", "content");
    // The suffix goes into the planned path only, so originalPath keeps the separator while the
    // entry name drops it.
    const PlanItem planned = plan_item(original.string() + c.path_suffix, 7);
    const ExecuteOutcome outcome = execute_plan(request_for({planned}));
    ASSERT_EQ(outcome.error, std::nullopt);
    ASSERT_EQ(outcome.response.recovery.size(), 1u);
    const RecoveryItem& item = outcome.response.recovery[0];
    const fs::path quarantined(item.quarantinePath);
    EXPECT_EQ(quarantined.filename().string(), planned.id + "-" + c.entry_name);
    EXPECT_LE(quarantined.filename().string().size(), 255u);
    EXPECT_EQ(item.originalPath, planned.path);
    EXPECT_FALSE(entry_exists(original));

    // Restore goes by the full originalPath, not by the shortened entry name, so the long name
    // comes back whole.
    const auto restored = restore_recovery_item(item, "en");
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_TRUE(entry_exists(original));
    EXPECT_FALSE(entry_exists(quarantined));
  }
}

// A rename that fails after an earlier item moved stops the execution there;
// the outcome still reports the earlier item so it can be recorded.
void expect_stops_at_failing_item(const fs::path& work, const std::string& failing_path,
                                  const std::string& message) {
  // The failing item sits between two movable ones: first moves, the failing one stays, and third
  // is never attempted.
  write_text(work / "first.txt", "first");
  write_text(work / "third.txt", "third");
  const auto request = request_for({plan_item((work / "first.txt").string(), 11),
                                    plan_item(failing_path, 22), plan_item((work / "third.txt").string(), 33)});
  const ExecuteOutcome outcome = execute_plan(request);
  ASSERT_TRUE(outcome.error.has_value());
  // The error names the item and how many moved before it.
  EXPECT_EQ(*outcome.error, "Could not move " + failing_path + ": " + message +
                                ". 1 item had already been moved and is recorded.");
  const ExecuteResponse& response = outcome.response;
  EXPECT_EQ(response.run.itemCount, 1u);
  // Only the first item's planned 11 bytes are counted; the 22 and 33 of the other two are neither
  // moved nor reclaimed.
  EXPECT_EQ(response.run.reclaimedBytes, 11u);
  EXPECT_EQ(response.run.summary, moved_summary(1));
  ASSERT_EQ(response.recovery.size(), 1u);
  EXPECT_EQ(response.recovery[0].originalPath, (work / "first.txt").string());
  EXPECT_EQ(response.recovery[0].sourceRunId, response.run.id);
  EXPECT_EQ(read_text(response.recovery[0].quarantinePath), "first");
  EXPECT_TRUE(entry_exists(failing_path));
  EXPECT_TRUE(entry_exists(work / "third.txt"));
}

// A bind mount is the same file system seen through another mount: a rename
// out of it fails with EXDEV, and the run stops at that item, naming it.
TEST_F(ExecutionTest, FailureOnAnotherMountReportsWhatMoved) {
  const fs::path source = work / "source";
  const fs::path bound = work / "bound";
  fs::create_directories(source);
  fs::create_directories(bound);
  write_text(source / "other-mount.txt", "x");
  // geteuid is checked first, so mount is tried only as root. If either condition fails, the test
  // is skipped instead of failing.
  if (::geteuid() != 0 || ::mount(source.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "a bind mount needs root";
  // The expected message is the system text for EXDEV, which the executor places between the path
  // and the count of moved items.
  expect_stops_at_failing_item(work, (bound / "other-mount.txt").string(),
                               std::make_error_code(std::errc::cross_device_link).message());
  ::umount2(bound.c_str(), MNT_DETACH);
}

TEST_F(ExecutionTest, PathsThatDoNotNameOneEntryAreSkipped) {
  // "sub/.." names no entry of its own; a lossy text with U+FFFD that stands
  // for undecodable bytes could name another folder than the scanned one.
  fs::create_directories(work / "sub");
  // A folder whose name is not valid UTF-8 stands beside one named by the bytes of U+FFFD, so a
  // lossy text of the first would give the path of the second.
  fs::create_directories(work / "Projects" / "\xff" / "dist");
  fs::create_directories(work / "Projects" / "\xEF\xBF\xBD" / "dist");
  fs::create_directories(work / "Plain" / "\xEF\xBF\xBD" / "dist");
  const std::string lossy = (work / "Projects" / "\xEF\xBF\xBD" / "dist").string();
  const std::string real_fffd = (work / "Plain" / "\xEF\xBF\xBD" / "dist").string();
  // The sub/.. item resolves to work itself, yet it is skipped because it names no entry of its
  // own.
  const auto outcome = execute_plan(request_for(
      {plan_item((work / "sub" / "..").string()), plan_item(lossy), plan_item(real_fffd)}));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  // Skipped paths come back exactly as planned, in plan order.
  EXPECT_THAT(outcome.response.skipped,
              ElementsAreArray({(work / "sub" / "..").string(), lossy}));
  EXPECT_TRUE(entry_exists(lossy));
  EXPECT_TRUE(entry_exists(work / "Projects" / "\xff" / "dist"));
  // A name that really holds U+FFFD, with no look-alike beside it, moves.
  EXPECT_EQ(outcome.response.run.itemCount, 1u);
  EXPECT_FALSE(entry_exists(real_fffd));
}

// An item whose plan says what the scan found moves only while the entry is
// still that; a plan that says nothing is not compared with any scan.
TEST_F(ExecutionTest, EntriesThatChangedSinceTheScanAreSkipped) {
  struct Case {
    const char* name;
    std::optional<EntryType> scanned;
    std::uint64_t scanned_bytes;
    void (*make)(const fs::path&);
    bool moves;
  };
  // Helpers that make the entry at a case's path: a 4-byte file, or a folder with a subfolder
  // inside.
  const auto file_of_4 = [](const fs::path& p) { write_text(p, "1234"); };
  const auto folder = [](const fs::path& p) { fs::create_directories(p / "inside"); };
  // The planned size is compared for files only. The folder cases plan 0 bytes and still move,
  // while a 4-byte file planned as 5 bytes is skipped.
  const Case cases[] = {
      {"file as scanned", EntryType::file, 4, file_of_4, true},
      {"file of another size", EntryType::file, 5, file_of_4, false},
      {"file now a folder", EntryType::file, 4, folder, false},
      {"folder as scanned", EntryType::folder, 0, folder, true},
      {"folder now a file", EntryType::folder, 4, file_of_4, false},
      {"folder now a link to a folder",
       EntryType::folder,
       0,
       [](const fs::path& p) {
         fs::create_directories(p.parent_path() / "elsewhere");
         // A link to a folder counts as changed even though it leads to a folder, so the entry's
         // type is judged without following links.
         fs::create_directory_symlink(p.parent_path() / "elsewhere", p);
       },
       false},
      {"hand-made plan, any size", std::nullopt, 99, file_of_4, true},
  };
  std::vector<PlanItem> items;
  std::vector<std::string> expected_skipped, expected_moved;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case gets its own parent folder, so one case's entry cannot affect another's.
    const fs::path path = work / ("case-" + std::to_string(i)) / "entry";
    cases[i].make(path);
    PlanItem item = plan_item(path.string(), cases[i].scanned_bytes);
    item.entryType = cases[i].scanned;
    items.push_back(item);
    (cases[i].moves ? expected_moved : expected_skipped).push_back(path.string());
  }
  const auto outcome = execute_plan(request_for(items));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_THAT(original_paths(outcome.response), ElementsAreArray(expected_moved));
  EXPECT_THAT(outcome.response.skipped, ElementsAreArray(expected_skipped));
  // Every skip here carries the reason "changed" and the same English message, and the entry is
  // left where it was.
  for (const auto& skipped : outcome.response.skippedItems) {
    EXPECT_EQ(skipped.reason, "changed") << skipped.path;
    EXPECT_EQ(skipped.message, "Changed since the scan (another type or size).");
    EXPECT_TRUE(entry_exists(skipped.path)) << skipped.path;
  }
}

TEST_F(ExecutionTest, RetentionIsClampedToTheLatestInstant) {
  write_text(work / "f", "");
  struct Case {
    std::uint32_t days;
    bool clamped;
  };
  // 50'000 days still gives a real date. 106'751 days and the largest uint32 are expected to come
  // out as Timestamp::max() instead of wrapping.
  const Case cases[] = {{50'000, false}, {106'751, true}, {std::numeric_limits<std::uint32_t>::max(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    auto request = request_for({plan_item((work / "f").string())});
    request.retention_days = c.days;
    const ExecuteOutcome outcome = execute_plan(request);
    ASSERT_EQ(outcome.error, std::nullopt);
    ASSERT_EQ(outcome.response.recovery.size(), 1u);
    const RecoveryItem& item = outcome.response.recovery[0];
    if (c.clamped) {
      // Clamping yields exactly the largest Timestamp, never an earlier, wrapped time.
      EXPECT_EQ(item.expiresAt, Timestamp::max());
    } else {
      EXPECT_GE(*item.expiresAt, item.deletedAt + std::chrono::days(c.days));
      EXPECT_LT(*item.expiresAt, Timestamp::max());
    }
    // Puts the file back so the next retention case can move it again.
    fs::rename(item.quarantinePath, item.originalPath);
  }
}

TEST(AllowedRoots, JudgesRealLocations) {
  orvane::testing::TempDir dir;
  const fs::path root = dir.path / "root";
  const fs::path outside = dir.path / "outside";
  write_text(root / "inside" / "file", "");
  write_text(dir.path / "rootx" / "file", "");
  write_text(outside / "file", "");
  // Three links: one to the root from beside it, one inside the root leading out, and one outside
  // leading into the root.
  fs::create_symlink(root, dir.path / "link-root");
  fs::create_symlink(outside / "file", root / "escape");
  fs::create_symlink(root / "inside" / "file", outside / "link-in");

  struct Case {
    const char* name;
    fs::path item;
    std::vector<fs::path> roots;
    bool allowed;
  };
  // Components are judged as written: any "." or ".." refuses the item, even one that would
  // resolve back inside the root. Links in the leading folders, or in a root, are followed, while
  // the item itself is judged as the link it is. The comparison goes by whole components, so
  // "rootx" does not match "root".
  const Case cases[] = {
      {"inside", root / "inside" / "file", {root}, true},
      {"the root itself", root, {root}, true},
      {"any of several roots", root / "inside" / "file", {outside / "file", root}, true},
      {"through a linked folder", dir.path / "link-root" / "inside" / "file", {root}, true},
      {"root that is a link", root / "inside" / "file", {dir.path / "link-root"}, true},
      {"link inside pointing out is judged as the link", root / "escape", {root}, true},
      {"outside", outside / "file", {root}, false},
      {"name sharing the root's prefix", dir.path / "rootx" / "file", {root}, false},
      {"link outside pointing in", outside / "link-in", {root}, false},
      {"dot-dot component", root / "inside" / ".." / ".." / "outside" / "file", {root}, false},
      {"dot-dot back into the root", root / "inside" / ".." / "inside" / "file", {root}, false},
      {"dot component", root / "." / "inside" / "file", {root}, false},
      {"folder that does not exist", root / "missing" / "file", {root}, false},
      {"no roots", root / "inside" / "file", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(within_allowed_roots(c.item, c.roots), c.allowed) << c.name;
  }
}

TEST_F(ExecutionTest, AllowedRootsLimitWhatMoves) {
  const fs::path root = work / "root";
  write_text(root / "inside.txt", "in");
  write_text(root / "sub" / "keep", "");
  write_text(work / "outside" / "target.txt", "target");
  fs::create_symlink(work / "outside" / "target.txt", root / "link");
  fs::create_symlink(root, work / "link-root");

  // The dot-dot item names the same file as the third one.
  auto request = request_for({plan_item((root / "sub" / ".." / "inside.txt").string()),
                              plan_item((work / "outside" / "target.txt").string()),
                              plan_item((root / "inside.txt").string()),
                              plan_item((root / "link").string())});
  // The only allowed root is given through a link. Items are still matched against where that link
  // leads, the real root folder.
  request.allowed_roots = std::vector<fs::path>{work / "link-root"};
  const ExecuteOutcome outcome = execute_plan(request);
  ASSERT_EQ(outcome.error, std::nullopt);

  // The dot-dot spelling is skipped although it names the same file as the third item, which
  // moves. The link inside the root moves as a link, and its outside target stays untouched.
  EXPECT_THAT(original_paths(outcome.response),
              ElementsAreArray({(root / "inside.txt").string(), (root / "link").string()}));
  EXPECT_THAT(outcome.response.skipped, ElementsAreArray({(root / "sub" / ".." / "inside.txt").string(),
                                                          (work / "outside" / "target.txt").string()}));
  const fs::path moved_link(outcome.response.recovery[1].quarantinePath);
  EXPECT_TRUE(fs::is_symlink(moved_link));
  EXPECT_EQ(fs::read_symlink(moved_link), work / "outside" / "target.txt");
  EXPECT_EQ(read_text(work / "outside" / "target.txt"), "target");
}

TEST_F(ExecutionTest, RestoreLifecycle) {
  const fs::path original = work / "deep" / "a" / "b" / "file.txt";
  write_text(original, "payload");
  const ExecuteOutcome outcome = execute_plan(request_for({plan_item(original.string(), 9)}));
  ASSERT_EQ(outcome.response.recovery.size(), 1u);
  const RecoveryItem quarantined = outcome.response.recovery[0];
  fs::remove_all(work / "deep");  // the parents vanish meanwhile

  const Timestamp before = now_utc();
  // The original's parent folders were removed, so restore has to make them again before the file
  // can go back.
  const auto restored = restore_recovery_item(quarantined, "en");
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(read_text(original), "payload");
  EXPECT_FALSE(entry_exists(quarantined.quarantinePath));
  ASSERT_TRUE(restored->restoredAt.has_value());
  EXPECT_GE(*restored->restoredAt, before);
  // Apart from restoredAt, the returned record equals the one from quarantine.
  RecoveryItem unchanged = *restored;
  unchanged.restoredAt.reset();
  EXPECT_EQ(unchanged, quarantined);

  // The returned record is refused by its restoredAt. The older copy has no restoredAt, so it
  // passes that check and is refused because its source is gone.
  const auto again = restore_recovery_item(*restored, "en");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kAlreadyRestored);
  const auto stale = restore_recovery_item(quarantined, "en");
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), kSourceMissing);
  EXPECT_EQ(read_text(original), "payload");
}

TEST_F(ExecutionTest, RestoreNeverOverwrites) {
  struct Case {
    const char* name;
    void (*occupy)(const fs::path& original);
    std::string error;
  };
  // An occupying file and a dangling link both count as something at the destination. A file where
  // the parent folder was fails with the system's ENOTDIR text instead.
  const Case cases[] = {
      {"a new file", [](const fs::path& p) { write_text(p, "new"); }, std::string(kDestinationExists)},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); },
       std::string(kDestinationExists)},
      {"a file where the parent folder was",
       [](const fs::path& p) {
         // remove succeeds because moving the file to quarantine left its parent folder empty.
         fs::remove(p.parent_path());
         write_text(p.parent_path(), "blocker");
       },
       std::make_error_code(std::errc::not_a_directory).message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path original = work / c.name / "file.txt";
    write_text(original, "old");
    const ExecuteOutcome outcome = execute_plan(request_for({plan_item(original.string())}));
    ASSERT_EQ(outcome.response.recovery.size(), 1u);
    const RecoveryItem& item = outcome.response.recovery[0];
    c.occupy(original);
    // The type of what now stands at the original, taken without following links, shows afterwards
    // that restore left it as it was.
    const auto before = fs::symlink_status(original).type();

    const auto restored = restore_recovery_item(item, "en");
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), c.error);
    EXPECT_EQ(read_text(item.quarantinePath), "old");
    EXPECT_EQ(fs::symlink_status(original).type(), before);
    if (fs::is_regular_file(fs::symlink_status(original))) {
      EXPECT_EQ(read_text(original), "new");
    }
  }
}

// A restore puts the item back only where it came from, and only takes it
// from inside the quarantine folder.
TEST_F(ExecutionTest, RestoreRefusesSwappedParentsAndForeignSources) {
  constexpr std::string_view kParentChanged =
      "The original folder now leads somewhere else (a link was put in its place); the item stays in quarantine.";
  constexpr std::string_view kOutside =
      "This item's recorded location lies outside the quarantine folder; nothing was moved.";
  const fs::path original = work / "proj" / "dist";
  write_text(original / "a.js", "a");
  // prepare_execution and perform_moves are called separately, so the real parent can be recorded
  // before the move, as a caller would store it for later restores.
  auto prepared = prepare_execution(request_for({plan_item(original.string(), 1)}));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  const std::string recorded_parent = real_parent_of(*prepared, prepared->moves.at(0));
  const ExecuteOutcome outcome = perform_moves(*prepared);
  ASSERT_EQ(outcome.response.recovery.size(), 1u);
  const RecoveryItem item = outcome.response.recovery[0];
  // The guard is built from the quarantine root and the recorded parent; its third member stays
  // empty.
  const RestoreGuard guard{{quarantine_root()}, recorded_parent, {}};

  // The folder "proj" is replaced by a link to somewhere else.
  fs::rename(work / "proj", work / "proj-real");
  fs::create_directories(work / "elsewhere");
  // proj now leads to elsewhere. Restore must see that the parent no longer matches the recorded
  // one and keep the item in quarantine.
  fs::create_directory_symlink(work / "elsewhere", work / "proj");
  auto swapped = restore_recovery_item(item, "en", guard);
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error(), kParentChanged);
  EXPECT_TRUE(entry_exists(item.quarantinePath));
  EXPECT_FALSE(entry_exists(work / "elsewhere" / "dist"));

  // A tampered record naming an entry outside the quarantine folder, also
  // through "..", moves nothing.
  write_text(work / "victim" / "data.txt", "keep");
  // A link in the quarantine leading out is judged where it leads; a record
  // naming a whole run folder, or the run's manifest, is not an item.
  fs::create_directory_symlink(work / "victim", quarantine_root() / "run-link");
  // Every forged source must be refused, and the test accepts either the outside-quarantine
  // message or the missing-source message.
  for (const std::string& tampered : {(work / "victim").string(),
                                      (quarantine_root() / ".." / ".." / "victim").string(),
                                      (quarantine_root() / item.sourceRunId / ".." / ".." / "x").string(),
                                      (quarantine_root() / "run-link" / "data.txt").string(),
                                      (quarantine_root() / item.sourceRunId).string(),
                                      (quarantine_root() / item.sourceRunId / kManifestName).string()}) {
    RecoveryItem forged = item;
    forged.quarantinePath = tampered;
    // All forgeries aim at the same new destination, which must never appear.
    forged.originalPath = (work / "stolen").string();
    auto refused = restore_recovery_item(forged, "en", guard);
    ASSERT_FALSE(refused.ok()) << tampered;
    EXPECT_TRUE(refused.error() == kOutside || refused.error() == kSourceMissing) << refused.error();
  }
  EXPECT_EQ(read_text(work / "victim" / "data.txt"), "keep");
  EXPECT_FALSE(entry_exists(work / "stolen"));
  EXPECT_TRUE(entry_exists(item.quarantinePath));
  EXPECT_TRUE(entry_exists(quarantine_root() / item.sourceRunId / kManifestName));

  // Refused before anything is made: no folder appears where the link leads.
  fs::create_directories(work / "elsewhere2");
  // The deeper item's parent, proj/sub, does not exist yet, so its guard records the real parent
  // followed by /sub.
  RecoveryItem deeper = item;
  deeper.originalPath = (work / "proj" / "sub" / "dist").string();
  const RestoreGuard deeper_guard{{quarantine_root()}, recorded_parent + "/sub", {}};
  fs::remove(work / "proj");
  fs::create_directory_symlink(work / "elsewhere2", work / "proj");
  auto refused = restore_recovery_item(deeper, "en", deeper_guard);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kParentChanged);
  // The parent is checked before any missing folder is made, so no sub folder appears under
  // elsewhere2.
  EXPECT_FALSE(entry_exists(work / "elsewhere2" / "sub"));
  EXPECT_TRUE(entry_exists(item.quarantinePath));
  // With the real folder back, its missing folders are made and it restores.
  fs::remove(work / "proj");
  fs::rename(work / "proj-real", work / "proj");
  auto made = restore_recovery_item(deeper, "en", deeper_guard);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(read_text(work / "proj" / "sub" / "dist" / "a.js"), "a");
  // The restored folder goes back into quarantine, and a link again takes proj's place, so the
  // final check restores from the same quarantine entry.
  fs::rename(work / "proj" / "sub" / "dist", item.quarantinePath);
  fs::create_directory_symlink(work / "elsewhere", work / "proj-link");
  fs::rename(work / "proj", work / "proj-real");
  fs::rename(work / "proj-link", work / "proj");

  // With the real folder back, the same item restores.
  fs::remove(work / "proj");
  fs::rename(work / "proj-real", work / "proj");
  // Removes the now empty sub folder left by the deeper restore, leaving proj as it was at the
  // start.
  fs::remove_all(work / "proj" / "sub");
  auto restored = restore_recovery_item(item, "en", guard);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(read_text(original / "a.js"), "a");
}

// A batch restore opens each folder once for all the items it holds, and
// still judges every item as a single restore would: a refused item leaves
// the others going, and a folder swapped for a link refuses every item bound
// for it.
TEST_F(ExecutionTest, BatchRestoreJudgesEveryItemAsASingleRestoreDoes) {
  constexpr std::string_view kParentChanged =
      "The original folder now leads somewhere else (a link was put in its place); the item stays in quarantine.";
  constexpr std::string_view kOutside =
      "This item's recorded location lies outside the quarantine folder; nothing was moved.";
  std::vector<PlanItem> planned;
  // Six files, three under kept and three under swapped, each holding its folder's name.
  for (const std::string folder : {"kept", "swapped"})
    for (int i = 0; i < 3; ++i) {
      const fs::path file = work / folder / std::string("f").append(std::to_string(i)).append(".txt");
      write_text(file, folder);
      planned.push_back(plan_item(file.string()));
    }
  auto prepared = prepare_execution(request_for(planned));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  // Items 0 to 2 share the kept parent, and items 3 to 5 the swapped one, following plan order.
  const std::string kept_parent = real_parent_of(*prepared, prepared->moves.at(0));
  const std::string swapped_parent = real_parent_of(*prepared, prepared->moves.at(3));
  const ExecuteOutcome outcome = perform_moves(*prepared);
  ASSERT_EQ(outcome.response.recovery.size(), 6u);
  const std::vector<RecoveryItem>& items = outcome.response.recovery;

  // A dangling link now blocks f1's original location.
  fs::create_symlink("nowhere", work / "kept" / "f1.txt");
  fs::rename(work / "swapped", work / "swapped-real");
  fs::create_directories(work / "elsewhere");
  fs::create_directory_symlink(work / "elsewhere", work / "swapped");
  write_text(work / "victim" / "data.txt", "keep");
  RecoveryItem forged = items[0];
  forged.quarantinePath = (work / "victim" / "data.txt").string();
  forged.originalPath = (work / "kept" / "stolen.txt").string();
  // A copy of item 2 marked as already restored. It is refused, while the real item 2 later in the
  // batch still restores.
  RecoveryItem restored_before = items[2];
  restored_before.restoredAt = now_utc();

  struct Case {
    RecoveryItem item;
    std::string parent;
    std::string_view error;  // empty: restored
  };
  // Results line up with input positions, one Status per item, so later items can succeed after an
  // earlier refusal.
  const Case cases[] = {
      {items[0], kept_parent, ""},
      {forged, kept_parent, kOutside},
      {items[1], kept_parent, kDestinationExists},
      {restored_before, kept_parent, kAlreadyRestored},
      {items[2], kept_parent, ""},
      {items[3], swapped_parent, kParentChanged},
      {items[4], swapped_parent, kParentChanged},
      {items[5], swapped_parent, kParentChanged},
      {items[0], kept_parent, kSourceMissing},  // listed twice: already moved back
  };
  std::vector<RecoveryItem> batch;
  std::vector<std::optional<std::string>> parents;
  for (const Case& c : cases) {
    batch.push_back(c.item);
    parents.push_back(c.parent);
  }
  // parents[k] is the recorded real parent for batch[k].
  const std::vector<Status> done = restore_recovery_items(batch, parents, "en");
  ASSERT_EQ(done.size(), std::size(cases));
  for (std::size_t k = 0; k < done.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(done[k].ok() ? std::string() : done[k].error(), cases[k].error);
  }
  EXPECT_EQ(read_text(work / "kept" / "f0.txt"), "kept");
  EXPECT_EQ(read_text(work / "kept" / "f2.txt"), "kept");
  EXPECT_TRUE(fs::is_symlink(work / "kept" / "f1.txt"));
  EXPECT_TRUE(entry_exists(items[1].quarantinePath));
  for (int k = 3; k < 6; ++k) EXPECT_TRUE(entry_exists(items[k].quarantinePath)) << k;
  // Nothing was created through the swapped link.
  EXPECT_TRUE(fs::is_empty(work / "elsewhere"));
  EXPECT_EQ(read_text(work / "victim" / "data.txt"), "keep");
  EXPECT_FALSE(entry_exists(work / "kept" / "stolen.txt"));
}

// A batch from many folders holds only some of them open at a time: with
// few descriptors to spare, every item still goes back.
TEST_F(ExecutionTest, BatchRestoreFromManyFoldersStaysWithinFewDescriptors) {
  // 150 folders against a descriptor limit lowered to 110. A restore that kept every folder open
  // until the end would run out of descriptors.
  constexpr int kFolders = 150;
  std::vector<PlanItem> planned;
  for (int i = 0; i < kFolders; ++i) {
    const fs::path file = work / "many" / std::string("p").append(std::to_string(i)) / "cache.bin";
    write_text(file, "x");
    planned.push_back(plan_item(file.string()));
  }
  auto prepared = prepare_execution(request_for(planned));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  std::vector<std::optional<std::string>> parents;
  for (const auto& move : prepared->moves) parents.emplace_back(real_parent_of(*prepared, move));
  const ExecuteOutcome outcome = perform_moves(*prepared);
  ASSERT_EQ(outcome.response.recovery.size(), static_cast<std::size_t>(kFolders));

  rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit few = before;
  few.rlim_cur = 110;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  const std::vector<Status> done = restore_recovery_items(outcome.response.recovery, parents, "en");
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_EQ(done.size(), static_cast<std::size_t>(kFolders));
  for (int i = 0; i < kFolders; ++i) {
    EXPECT_TRUE(done[i].ok()) << i << ": " << done[i].error();
    EXPECT_TRUE(entry_exists(planned[i].path)) << i;
  }
}

// A move never replaces what stands at its destination, even when it
// appeared after the check.
TEST_F(ExecutionTest, AMoveNeverReplacesAnEntryThatAppearedAtItsDestination) {
  write_text(work / "item.txt", "item");
  auto prepared = prepare_execution(request_for({plan_item((work / "item.txt").string(), 4)}));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  // An entry is written at the exact destination after preparation but before the move, so only
  // the move itself can notice it.
  write_text(destination_of(*prepared, prepared->moves.at(0)), "already there");
  const ExecuteOutcome outcome = perform_moves(*prepared);
  // The run reports an error with nothing moved, and both the intruding file and the item keep
  // their content.
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(read_text(destination_of(*prepared, prepared->moves.at(0))), "already there");
  EXPECT_EQ(read_text(work / "item.txt"), "item");
  EXPECT_EQ(outcome.response.run.itemCount, 0u);
}

// Two executions of one plan at once: each item moves once, and the one
// that finds it gone skips it as missing instead of failing.
TEST_F(ExecutionTest, OverlappingExecutionsSkipWhatTheOtherTook) {
  std::vector<PlanItem> items;
  for (int i = 0; i < 1500; ++i) {
    std::string name = "f";
    name += std::to_string(i);  // appended: GCC 12 warns falsely on "f" + to_string in Release
    write_text(work / "many" / name, "x");
    items.push_back(plan_item((work / "many" / name).string(), 1));
  }
  // Two preparations of the same 1500 items, each with its own run, then moved at once from two
  // threads.
  auto first = prepare_execution(request_for(items));
  auto second = prepare_execution(request_for(items));
  ASSERT_TRUE(first.ok() && second.ok());
  ExecuteOutcome a, b;
  std::thread other([&] { b = perform_moves(*second); });
  a = perform_moves(*first);
  other.join();
  EXPECT_EQ(a.error, std::nullopt);
  EXPECT_EQ(b.error, std::nullopt);
  // Each item is moved by exactly one run and skipped by the other, so both the moved and the
  // skipped totals come to 1500.
  EXPECT_EQ(a.response.run.itemCount + b.response.run.itemCount, 1500u);
  EXPECT_EQ(a.response.skipped.size() + b.response.skipped.size(), 1500u);
  for (const auto& skipped : a.response.skippedItems) EXPECT_EQ(skipped.reason, "missing");
  for (const auto& skipped : b.response.skippedItems) EXPECT_EQ(skipped.reason, "missing");
}

// Another disk's quarantine folder counts as one only when it is what
// Orvane makes: a real folder of the user's, mode 0700.
TEST(QuarantineRoots, OtherDisksFoldersMustBePrivateAndReal) {
  orvane::testing::TempDir top;
  // disk_quarantine_name() gives the folder name looked for on another disk. Here the folder is
  // made under a temporary top folder, with one entry inside a run.
  const fs::path folder = top.path / disk_quarantine_name();
  write_text(folder / "run" / "entry", "x");
  fs::create_directory_symlink(folder, top.path / "link");
  struct Case {
    const char* name;
    mode_t mode;
    fs::path entry;
    bool accepted;
  };
  // Only mode 0700 reached without a link is accepted: 0755 gives others access, 0770 the group,
  // and the link case reaches the private folder by another path.
  const Case cases[] = {
      {"private", 0700, folder / "run" / "entry", true},
      {"readable by others", 0755, folder / "run" / "entry", false},
      {"open to the group", 0770, folder / "run" / "entry", false},
      {"through a link", 0700, top.path / "link" / "run" / "entry", false},
  };
  for (const Case& c : cases) {
    ::chmod(folder.c_str(), c.mode);
    const auto roots = quarantine_roots_for(c.entry.string());
    // The folder counts as accepted only when it appears among the roots returned for the entry.
    const bool accepted = std::find(roots.begin(), roots.end(), folder) != roots.end();
    EXPECT_EQ(accepted, c.accepted) << c.name;
  }
}

}  // namespace
}  // namespace orvane
