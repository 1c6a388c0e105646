// Drives the command handler with JSON, as the page does.
#include "desktop/commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/localize.h"
#include "core/scanner.h"
#include "llm/credentials.h"
#include "store/journal.h"
#include "tests/fake_http_server.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::plan_for;
using testing::ScopedEnv;
using testing::write_file;

// Each test gets its own home and a started app; the two LLM variables sit in optionals so a test
// can replace one mid-test, as the cancel and depth tests do with emplace.
struct Fixture : ::testing::Test {
  IsolatedHome home;
  // No provider is reachable in tests: a closed loopback port.
  std::optional<ScopedEnv> llm_url{std::in_place, "ORVANE_LLM_BASE_URL", "http://127.0.0.1:9/v1"};
  std::optional<ScopedEnv> llm_key{std::in_place, "ORVANE_LLM_API_KEY", "sk-test"};
  std::unique_ptr<AppState> state;

  void SetUp() override {
    auto started = start_app(true);
    ASSERT_TRUE(started) << started.error();
    state = std::move(*started);
    // Each test's app gets an llm_timeout of 2000 ms.
    state->llm_timeout = std::chrono::milliseconds(2000);
  }

  InvokeReply call(std::string_view command, const Json& args = Json::object()) {
    return handle_command(*state, command, args.dump());
  }
  // Expects an ok reply whose text parses as JSON and returns it; otherwise the failures are
  // recorded and a null Json is returned so the test can go on.
  Json ok(std::string_view command, const Json& args = Json::object()) {
    InvokeReply reply = call(command, args);
    EXPECT_EQ(reply.kind, InvokeReply::Kind::ok) << command << ": " << reply.text;
    auto parsed = parse_json(reply.text);
    EXPECT_TRUE(parsed) << reply.text;
    return parsed ? *parsed : Json();
  }
  // Returns the error text so tests can compare whole messages.
  std::string error(std::string_view command, const Json& args = Json::object()) {
    InvokeReply reply = call(command, args);
    EXPECT_EQ(reply.kind, InvokeReply::Kind::error) << reply.text;
    return reply.text;
  }
  int count_events(const std::string& type) {
    // A separate connection to the app's database file, so the count reads what was committed
    // rather than any state held by the app.
    auto conn = connection(state->db.path);
    EXPECT_TRUE(conn);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn->get(), "SELECT COUNT(*) FROM usage_events WHERE event_type = ?1", -1, &stmt, nullptr);
    // SQLITE_TRANSIENT makes sqlite copy the text, so the binding does not depend on `type`
    // outliving the statement.
    sqlite3_bind_text(stmt, 1, type.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    int n = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }
};

using CommandsTest = Fixture;

TEST_F(CommandsTest, FirstStartCreatesDatabaseWithDefaultsAndOneAppOpen) {
  EXPECT_TRUE(fs::exists(home.data / "orvane.db"));
  // A first start returns default settings, empty history and recovery, the single demo target and
  // three permission notes.
  Json payload = ok("bootstrap_payload");
  EXPECT_EQ(payload["settings"], to_json(AppSettings{}));
  EXPECT_EQ(payload["history"], Json::array());
  EXPECT_EQ(payload["recovery"], Json::array());
  ASSERT_EQ(payload["targets"].size(), 1u);
  EXPECT_EQ(payload["targets"][0]["id"], "demo-workspace");
  EXPECT_EQ(payload["permissions"]["notes"].size(), 3u);
  EXPECT_EQ(payload["llm"]["primaryModel"], "gpt-5.4");
  // The key from ORVANE_LLM_API_KEY must not appear anywhere in the llm section.
  EXPECT_EQ(payload["llm"].dump().find("sk-test"), std::string::npos);
  EXPECT_EQ(count_events("app_open"), 1);

  // Every start adds exactly one more.
  ASSERT_TRUE(start_app(true));
  EXPECT_EQ(count_events("app_open"), 2);
  EXPECT_EQ(ok("usage_stats")["last14Days"][0]["appOpen"], 2);
}

TEST_F(CommandsTest, UnknownCommandsAndBadArgumentsRunNothing) {
  // Command names match exactly: an unknown name and a case variant both come back as
  // unknown_command, not as an error.
  EXPECT_EQ(call("run_scan_now").kind, InvokeReply::Kind::unknown_command);
  EXPECT_EQ(call("Usage_stats").kind, InvokeReply::Kind::unknown_command);

  struct Case {
    const char* command;
    const char* args;
    // Each case names the part of the message it expects: a missing key, a wrong enum value, a
    // wrong type, a missing nested field, null, args that are not an object, malformed JSON and a
    // repeated key.
    const char* expected_part;
  } cases[] = {
      {"run_scan", "{}", "invalid args `mode` for command `run_scan`"},
      {"run_scan", R"({"mode":"Demo"})", "unknown variant"},
      {"run_scan", R"({"mode":1})", "invalid args `mode`"},
      {"execute_plan", "{}", "invalid args `plan` for command `execute_plan`"},
      {"execute_plan", R"({"plan":{"id":"x"}})", "missing field"},
      {"execute_plan", R"({"plan":null})", "invalid args `plan`"},
      {"restore_recovery_item", R"({"id":5})", "invalid args `id`"},
      {"update_settings", R"({"settings":{"safeModeOnly":null}})", "invalid args `settings`"},
      {"update_settings", "[1]", "expected a JSON object"},
      {"usage_stats", "{not json", "invalid args for command `usage_stats`"},
      {"run_scan", R"({"mode":"demo","mode":"focused"})", "duplicate"},
  };
  for (const auto& c : cases) {
    InvokeReply reply = handle_command(*state, c.command, c.args);
    EXPECT_EQ(reply.kind, InvokeReply::Kind::error) << c.command << " " << c.args;
    EXPECT_NE(reply.text.find(c.expected_part), std::string::npos) << c.args << " -> " << reply.text;
  }
  // No case reached a scan, so no scan_completed event exists.
  EXPECT_EQ(count_events("scan_completed"), 0);
}

TEST_F(CommandsTest, UpdateSettingsCompletesDefaultsAndKeepsMemoryOnFailure) {
  // Only two keys are sent; the reply is the whole settings, with defaults for every other key.
  Json stored = ok("update_settings", {{"settings", {{"language", "ko"}, {"quarantineRetentionDays", 120}}}});
  AppSettings expected;
  expected.language = "ko";
  expected.quarantineRetentionDays = 120;
  EXPECT_EQ(stored, to_json(expected));
  EXPECT_EQ(ok("bootstrap_payload")["settings"], to_json(expected));
  // The reply, the bootstrap payload and the database all hold the same settings.
  EXPECT_EQ(*load_settings(state->db), expected);

  // A database that cannot be written: the call fails, memory is unchanged.
  state->db.path = home.root.path / "missing-folder" / "orvane.db";
  error("update_settings", {{"settings", {{"language", "ja"}}}});
  // The language in memory is still ko, so memory changes only after the store succeeds.
  EXPECT_EQ(copy_settings(*state)->language, "ko");
}

// A page or script that knows fewer keys than the stored settings hold
// changes what it sends and nothing else.
TEST_F(CommandsTest, UpdateSettingsKeepsTheKeysTheCallerDidNotSend) {
  const fs::path mine = home.home / "code";
  fs::create_directories(mine / "keep");
  Json full = ok("bootstrap_payload")["settings"];
  // First stores a full settings object with one extra root and one excluded subfolder under it.
  full["extraRoots"] = Json::array({mine.string()});
  full["excludedPaths"] = Json::array({(mine / "keep").string()});
  ok("update_settings", {{"settings", full}});
  // Then sends only two keys, as an older page would.
  Json older = ok("update_settings", {{"settings", {{"language", "ja"}, {"quarantineRetentionDays", 30}}}});
  EXPECT_EQ(older["language"], "ja");
  EXPECT_EQ(older["quarantineRetentionDays"], 30);
  EXPECT_EQ(older["extraRoots"], Json::array({mine.string()}));
  EXPECT_EQ(older["excludedPaths"], Json::array({(mine / "keep").string()}));
  // The excluded path survives in the database too, not only in the reply.
  EXPECT_EQ(load_settings(state->db)->excludedPaths, std::vector<std::string>{(mine / "keep").string()});
  EXPECT_EQ(ok("bootstrap_payload")["settings"], older);
}

TEST_F(CommandsTest, ScanWithUnreachableProviderWarnsAndRecordsOneEvent) {
  Json response = ok("run_scan", {{"mode", "demo"}});
  const Json& warnings = response["report"]["warnings"];
  ASSERT_FALSE(warnings.empty());
  // The last warning is the English llm-unavailable text, as the fixture's provider URL points at
  // a closed port.
  EXPECT_EQ(warnings.back(), std::string(tr("en", "scan.warning.llmUnavailable")));
  EXPECT_EQ(response["report"]["mode"], "demo");
  // The plan returned with the scan carries that scan's id.
  EXPECT_EQ(response["plan"]["reportId"], response["report"]["scanId"]);
  EXPECT_EQ(count_events("scan_completed"), 1);
  ok("run_scan", {{"mode", "demo"}});
  // Each scan adds exactly one event.
  EXPECT_EQ(count_events("scan_completed"), 2);
}

TEST_F(CommandsTest, CancelledScanAnswersScanCancelledAndRecordsNothing) {
  // Clearing the key means no provider request, so the scan's time goes to walking the folders.
  llm_key.emplace("ORVANE_LLM_API_KEY", std::nullopt);
  // Before any scan: nothing runs, nothing to cancel.
  Json idle = ok("scan_progress");
  EXPECT_EQ(idle["running"], false);
  EXPECT_EQ(idle["entries"], 0);
  EXPECT_EQ(ok("cancel_scan")["cancelled"], 0);

  // Enough folders that the walk is still going when the cancel arrives.
  const fs::path downloads = home.home / "Downloads";
  // 150 folders of 100 empty files each: 15,150 entries counting the folders, the figure the
  // bounds below use.
  for (int d = 0; d < 150; ++d) {
    // Names appended: GCC 12 warns falsely on "d" + to_string in Release.
    const fs::path dir = downloads / std::string("d").append(std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 100; ++f) std::ofstream(dir / std::string("f").append(std::to_string(f)));
  }
  // On a busy machine the walk may end before the cancel arrives; then the
  // race is lost, not the test: try again.
  bool cancelled = false;
  for (int attempt = 0; attempt < 5 && !cancelled; ++attempt) {
    const int events_before = count_events("scan_completed");
    InvokeReply scan_reply;
    std::atomic<bool> returned{false};
    // The scan runs on its own thread while this thread polls progress and sends the cancel.
    std::jthread scanning([&] {
      scan_reply = call("run_scan", {{"mode", "focused"}});
      returned = true;
    });
    Json seen;
    // Polls until the scan has returned, or is running with more than 500 entries seen, so the
    // cancel lands in the middle of the walk.
    do {
      seen = ok("scan_progress");
    } while (!returned && !(seen["running"] == true && seen["entries"].get<std::uint64_t>() > 500));
    // A scan that returned before that point lost the race; this attempt is dropped and another
    // begins.
    if (returned) continue;
    EXPECT_GE(seen["targetsTotal"].get<std::uint64_t>(), 1u);
    EXPECT_FALSE(seen["targetLabel"].get<std::string>().empty());
    const std::uint64_t asked = ok("cancel_scan")["cancelled"].get<std::uint64_t>();
    scanning.join();
    // The scan can still finish between the cancel and the join; that attempt counts as lost too.
    if (scan_reply.kind == InvokeReply::Kind::ok) continue;  // finished just before
    cancelled = true;
    // Exactly one running scan was asked to stop, and its reply is the fixed text.
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(scan_reply.text, "Scan cancelled.");
    Json after = ok("scan_progress");
    EXPECT_EQ(after["running"], false);
    // The listing threads may have read this small tree to its end ahead of
    // the walk that the cancel stopped: never more than the whole tree.
    EXPECT_LE(after["entries"].get<std::uint64_t>(), 150u * 101u);
    // A cancelled scan records no event and leaves nothing running to cancel.
    EXPECT_EQ(count_events("scan_completed"), events_before);
    EXPECT_EQ(ok("cancel_scan")["cancelled"], 0);
  }
  ASSERT_TRUE(cancelled) << "every scan finished before the cancel arrived";

  // The next scan runs to the end and is recorded.
  const int events_before = count_events("scan_completed");
  ok("run_scan", {{"mode", "focused"}});
  // A later scan is unaffected: it completes and records one event.
  EXPECT_EQ(count_events("scan_completed"), events_before + 1);
  Json finished = ok("scan_progress");
  EXPECT_EQ(finished["running"], false);
  EXPECT_EQ(finished["targetsDone"], finished["targetsTotal"]);
  // It marks every target done and counts at least all 15,150 entries.
  EXPECT_GE(finished["entries"].get<std::uint64_t>(), 150u * 101u);
}

TEST_F(CommandsTest, ScanDepthIsEightFocusedAndTenDemo) {
  llm_key.emplace("ORVANE_LLM_API_KEY", std::nullopt);  // no key: no request at all
  // Focused: Downloads is level 0; a file at level 8 is seen, one at 9 is not.
  fs::path downloads = home.home / "Downloads";
  fs::path deep = downloads;
  for (int level = 1; level <= 7; ++level) deep /= std::string("d").append(std::to_string(level));
  // Both files are 600 MiB and differ only in depth, so depth alone decides which one is found.
  write_file(deep / "seen (1).bin", 600ull << 20);
  write_file(deep / "d8" / "unseen (1).bin", 600ull << 20);
  Json focused = ok("run_scan", {{"mode", "focused"}});
  std::string names;
  for (const auto& f : focused["report"]["findings"]) names += f["name"].get<std::string>() + ";";
  EXPECT_NE(names.find("seen (1).bin"), std::string::npos) << names;
  EXPECT_EQ(names.find("unseen (1).bin"), std::string::npos) << names;

  // Demo: its own workspace, ten levels.
  fs::path root = demo_root();
  fs::path demo_deep = root;
  for (int level = 1; level <= 9; ++level) demo_deep /= std::string("e").append(std::to_string(level));
  write_file(demo_deep / "demo-seen (copy).bin", 6ull << 20);
  write_file(demo_deep / "e10" / "demo-unseen (copy).bin", 6ull << 20);
  Json demo = ok("run_scan", {{"mode", "demo"}});
  names.clear();
  for (const auto& f : demo["report"]["findings"]) names += f["name"].get<std::string>() + ";";
  EXPECT_NE(names.find("demo-seen (copy).bin"), std::string::npos) << names;
  EXPECT_EQ(names.find("demo-unseen (copy).bin"), std::string::npos) << names;
}

TEST_F(CommandsTest, SelectionFormsAndStoredExecution) {
  fs::path downloads = home.home / "Downloads";
  // Each call writes two 10-byte files in Downloads and builds a plan that quarantines both.
  auto make_plan = [&] {
    write_file(downloads / "a.dmg", 10);
    write_file(downloads / "b.zip", 10);
    return plan_for({downloads / "a.dmg", downloads / "b.zip"});
  };

  // An empty list moves nothing.
  Json plan = make_plan();
  // An explicit empty selection is a real choice: a run with zero items, and the files stay in
  // place.
  Json empty = ok("execute_plan", {{"plan", plan}, {"selectedItemIds", Json::array()}});
  EXPECT_EQ(empty["run"]["itemCount"], 0);
  EXPECT_TRUE(fs::exists(downloads / "a.dmg"));

  // Absent and null both mean every quarantine item.
  Json absent = ok("execute_plan", {{"plan", plan}});
  EXPECT_EQ(absent["run"]["itemCount"], 2);
  EXPECT_EQ(absent["run"]["mode"], "demo");  // preferDemoData is on by default
  EXPECT_FALSE(fs::exists(downloads / "a.dmg"));
  Json again = make_plan();
  Json null_sel = ok("execute_plan", {{"plan", again}, {"selectedItemIds", nullptr}});
  // A null selection likewise moves both.
  EXPECT_EQ(null_sel["run"]["itemCount"], 2);

  Json payload = ok("bootstrap_payload");
  // Three runs in history, the empty one included, and four recovery items from the two runs that
  // moved files.
  EXPECT_EQ(payload["history"].size(), 3u);
  EXPECT_EQ(payload["recovery"].size(), 4u);
  // One plan_executed event per call, the empty run included.
  EXPECT_EQ(count_events("plan_executed"), 3);
  EXPECT_EQ(ok("usage_stats")["totalReclaimedBytes"], 4000);
}

TEST_F(CommandsTest, PlanPathsOutsideEveryTargetAreSkippedUntouched) {
  fs::path outside = home.root.path / "elsewhere" / "keep.txt";
  fs::path inside = home.home / "Downloads" / "old.zip";
  write_file(outside, 10);
  write_file(inside, 10);
  // This path names a file outside the targets through '..', and must be skipped like a plainly
  // outside one.
  fs::path sneaky = home.home / "Downloads" / ".." / "elsewhere.txt";
  write_file(home.home / "elsewhere.txt", 10);
  Json response = ok("execute_plan", {{"plan", plan_for({outside, inside, sneaky})}});
  EXPECT_EQ(response["run"]["itemCount"], 1);
  // Skipped paths come back as they were given, in plan order.
  EXPECT_EQ(response["skipped"], Json::array({outside.string(), sneaky.string()}));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(home.home / "elsewhere.txt"));
  EXPECT_FALSE(fs::exists(inside));
}

TEST_F(CommandsTest, UserFoldersAreCheckedWhenAddedAndWidenOrNarrowWhatMoves) {
  const fs::path work = home.root.path / "work";
  write_file(work / "site" / "old.zip", 10);
  write_file(work / "site" / "keep" / "a.txt", 10);
  write_file(home.root.path / "a-file", 1);
  Json settings = ok("bootstrap_payload")["settings"];

  // New entries must be absolute, existing, folders; messages in the settings' language.
  struct Case {
    std::string path;
    std::string message;
  };
  // The refusals in order: a relative path, a folder that does not exist and a file; each message
  // names the path.
  const Case refused[] = {
      {"work", "Not an absolute path: work"},
      {(home.root.path / "nowhere").string(), "Folder not found: " + (home.root.path / "nowhere").string()},
      {(home.root.path / "a-file").string(), "Not a folder: " + (home.root.path / "a-file").string()},
  };
  for (const Case& c : refused) {
    Json bad = settings;
    bad["extraRoots"] = Json::array({c.path});
    EXPECT_EQ(error("update_settings", {{"settings", bad}}), c.message);
  }
  Json bad = settings;
  bad["language"] = "ja";
  bad["excludedPaths"] = Json::array({"rel"});
  // With ja in the same request the message comes in Japanese, so the language being saved
  // decides, not the stored one.
  EXPECT_EQ(error("update_settings", {{"settings", bad}}), "絶対パスではありません: rel");

  // Stored tidied, once each.
  settings["preferDemoData"] = false;
  // A trailing slash and the plain form are the same folder and are stored once, without the
  // slash.
  settings["extraRoots"] = Json::array({work.string() + "/", work.string()});
  settings["excludedPaths"] = Json::array({(work / "site" / "keep").string()});
  Json saved = ok("update_settings", {{"settings", settings}});
  EXPECT_EQ(saved["extraRoots"], Json::array({work.string()}));

  // A folder that has gone away since does not block other changes.
  fs::remove_all(work / "site" / "keep");
  saved["safeModeOnly"] = false;
  ok("update_settings", {{"settings", saved}});
  // The excluded folder is made again so the execution below has something to protect.
  fs::create_directories(work / "site" / "keep");
  write_file(work / "site" / "keep" / "a.txt", 10);

  // The user's folder is a target, and execution may move out of it, but never
  // an excluded folder, anything holding one, or the home folder itself.
  Json targets = ok("bootstrap_payload")["targets"];
  // The extra root becomes the last target, with id custom-0.
  EXPECT_EQ(targets.back()["id"], "custom-0");
  EXPECT_EQ(targets.back()["path"], work.string());
  Json response =
      ok("execute_plan",
         {{"plan", plan_for({work / "site" / "old.zip", work / "site" / "keep", work / "site", home.home})}});
  EXPECT_EQ(response["run"]["itemCount"], 1);
  std::vector<std::string> reasons;
  for (const Json& item : response["skippedItems"]) reasons.push_back(item["reason"]);
  // Reasons for the three skipped paths, in plan order; only old.zip moves.
  EXPECT_EQ(reasons, (std::vector<std::string>{"excluded", "excluded", "protected"}));
  EXPECT_EQ(response["skippedItems"][0]["message"], "Inside an excluded folder.");
  EXPECT_TRUE(fs::exists(work / "site" / "keep" / "a.txt"));
  EXPECT_TRUE(fs::exists(home.home));
}

TEST_F(CommandsTest, ExecutionStoppedMidwayStillRecordsWhatMoved) {
  // A target folder seen through a bind mount makes its item's rename fail.
  const fs::path source = home.root.path / "source";
  const fs::path bound = home.root.path / "bound";
  fs::create_directories(source);
  fs::create_directories(bound);
  // Skipped unless the test runs as root and the bind mount succeeds.
  if (::geteuid() != 0 || ::mount(source.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "a bind mount needs root";
  struct Cleanup {
    fs::path p;
    // MNT_DETACH unmounts lazily, even if something still uses the mount.
    ~Cleanup() { ::umount2(p.c_str(), MNT_DETACH); }
  } cleanup{bound};
  // Projects is a symlink to the bind mount; rename(2) does not cross mount points, even of the
  // same file system, so the move of second.zip fails.
  fs::create_symlink(bound, home.home / "Projects");
  fs::path first = home.home / "Downloads" / "first.zip";
  fs::path second = home.home / "Projects" / "second.zip";
  write_file(first, 10);
  write_file(second, 10);

  // The call fails on second.zip, yet first.zip has already gone to quarantine.
  std::string message = error("execute_plan", {{"plan", plan_for({first, second})}});
  EXPECT_FALSE(message.empty());
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  Json payload = ok("bootstrap_payload");
  // What did move is on record: one recovery item, one run with one item, and one event.
  ASSERT_EQ(payload["recovery"].size(), 1u);
  EXPECT_EQ(payload["recovery"][0]["originalPath"], first.string());
  ASSERT_EQ(payload["history"].size(), 1u);
  EXPECT_EQ(payload["history"][0]["itemCount"], 1);
  EXPECT_EQ(count_events("plan_executed"), 1);
}

TEST_F(CommandsTest, RestoreByIdAndNotAmongTheNewestHundred) {
  fs::path file = home.home / "Downloads" / "back.zip";
  write_file(file, 10);
  Json executed = ok("execute_plan", {{"plan", plan_for({file})}});
  // The recovery id comes from the execute reply.
  std::string id = executed["recovery"][0]["id"];
  Json restored = ok("restore_recovery_item", {{"id", id}});
  EXPECT_FALSE(restored["restoredAt"].is_null());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(count_events("recovery_restored"), 1);
  EXPECT_FALSE(ok("bootstrap_payload")["recovery"][0]["restoredAt"].is_null());
  // A second restore of the same id is refused with a fixed message.
  EXPECT_EQ(error("restore_recovery_item", {{"id", id}}), "This recovery item has already been restored.");

  ok("update_settings", {{"settings", {{"language", "ko"}}}});
  // Once ko is stored, the not-found message follows it.
  EXPECT_EQ(error("restore_recovery_item", {{"id", "no-such-id"}}), std::string(tr("ko", "recovery.error.notFound")));
}

// Real data (not sparse): every block is written.
void write_real(const fs::path& p, std::size_t bytes) {
  // Writes `bytes` of real data in 1 MiB blocks, the last one cut short, then flushes and syncs,
  // so the blocks are allocated before free space is measured.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(1 << 20);
  // Each byte is computed from its index, so the block does not repeat a single value.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (std::size_t done = 0; done < bytes; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
  out.flush();
  ::sync();
}

std::uint64_t free_bytes(const fs::path& p) {
  struct statvfs vfs {};
  EXPECT_EQ(::statvfs(p.c_str(), &vfs), 0);
  // Space available to unprivileged users: f_bavail blocks of f_frsize bytes each.
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// A private tmpfs for the whole test home where the machine allows it, so
// no other process's writes blur the free-space figures.
struct PurgeTest : ::testing::Test {
  testing::TempDir base;
  // Set as the fixture is built, before SetUp: only root may mount, and only a successful mount
  // makes the strict upper bound below apply.
  bool mounted = ::geteuid() == 0 && ::mount("tmpfs", base.path.c_str(), "tmpfs", 0, "size=256m,mode=0700") == 0;
  std::optional<IsolatedHome> home;
  std::unique_ptr<AppState> state;
  std::optional<ScopedEnv> tmp_env;

  void SetUp() override {
    // TMPDIR is set before home.emplace(), so it is in effect while the home is created.
    tmp_env.emplace("TMPDIR", base.path.string());
    home.emplace();
    auto started = start_app(true);
    ASSERT_TRUE(started) << started.error();
    state = std::move(*started);
  }
  void TearDown() override {
    // Torn down in reverse order: app, home, TMPDIR, then the mount, so nothing is still held on
    // the tmpfs when it is detached.
    state.reset();
    home.reset();
    tmp_env.reset();
    if (mounted) ::umount2(base.path.c_str(), MNT_DETACH);
  }
  Json ok(std::string_view command, const Json& args = Json::object()) {
    InvokeReply reply = handle_command(*state, command, args.dump());
    EXPECT_EQ(reply.kind, InvokeReply::Kind::ok) << command << ": " << reply.text;
    auto parsed = parse_json(reply.text);
    return parsed ? *parsed : Json();
  }
  std::string error(std::string_view command, const Json& args = Json::object()) {
    InvokeReply reply = handle_command(*state, command, args.dump());
    EXPECT_EQ(reply.kind, InvokeReply::Kind::error) << reply.text;
    return reply.text;
  }
  fs::path downloads() const { return home->home / "Downloads"; }
  // Stores the retention first, so the item's expiry comes from it (0 days expires it at once);
  // returns the new recovery id, or empty if none.
  std::string move_one(const fs::path& path, std::uint32_t retention_days) {
    ok("update_settings", {{"settings", {{"quarantineRetentionDays", retention_days}}}});
    Json executed = ok("execute_plan", {{"plan", plan_for({path})}});
    EXPECT_EQ(executed["run"]["itemCount"], 1) << executed.dump();
    return executed["recovery"].empty() ? "" : executed["recovery"][0]["id"].get<std::string>();
  }
};

TEST_F(PurgeTest, PurgingARealFolderGivesItsSpaceBackAndLeavesLinkTargetsAlone) {
  if (!mounted) std::cerr << "no private tmpfs here: measuring the shared file system\n";
  const fs::path folder = downloads() / "big-folder";
  constexpr std::size_t kSize = 48u << 20;
  write_real(folder / "part1.bin", kSize / 2);
  write_real(folder / "nested" / "part2.bin", kSize / 2);
  const fs::path target = home->root.path / "keep" / "precious.txt";
  write_file(target, 100);
  const std::string id = move_one(folder, 14);

  const fs::path quarantined = ok("bootstrap_payload")["recovery"][0]["quarantinePath"].get<std::string>();
  // A symlink planted inside the quarantined folder points at a file outside it; the purge must
  // remove the link, not its target.
  fs::create_symlink(target, quarantined / "nested" / "planted-link");
  Json listed = ok("bootstrap_payload");
  // Allocated sizes and storage totals count at least the 48 MiB written.
  EXPECT_GE(listed["recovery"][0]["allocatedBytes"].get<std::uint64_t>(), kSize);
  EXPECT_EQ(listed["storage"]["quarantineItems"], 1);
  EXPECT_GE(listed["storage"]["quarantineBytes"].get<std::uint64_t>(), kSize);

  // Moving into quarantine frees nothing; the purge frees the folder.
  const std::uint64_t before = free_bytes(home->data);
  Json purged = ok("purge_recovery_items", {{"ids", {id}}});
  ::sync();
  const std::uint64_t after = free_bytes(home->data);
  std::cerr << "free space before " << before << ", after " << after << ", grew by " << (after - before)
            << " for a folder of " << kSize << " bytes\n";
  // Free space must grow by at least 90% of the folder; on the private tmpfs, where nothing else
  // writes, by at most 110% too.
  EXPECT_GE(after, before + kSize * 9 / 10);
  if (mounted) {
    EXPECT_LE(after, before + kSize * 11 / 10);
  }
  EXPECT_EQ(purged["items"][0]["status"], "purged");
  EXPECT_GE(purged["freedBytes"].get<std::uint64_t>(), kSize);
  // The reply's own before and after figures show the same gain of at least 90%.
  EXPECT_GE(purged["freeBytesAfter"].get<std::uint64_t>(), purged["freeBytesBefore"].get<std::uint64_t>() + kSize * 9 / 10);
  EXPECT_FALSE(fs::exists(quarantined));
  // The folder is gone, but the link's target is still there with its 100 bytes.
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 100u);

  // The record stays, purged, and cannot be restored.
  Json after_list = ok("bootstrap_payload");
  EXPECT_FALSE(after_list["recovery"][0]["purgedAt"].is_null());
  // The record stays with purgedAt set and counts as missing; storage no longer counts it.
  EXPECT_TRUE(after_list["recovery"][0]["missing"].get<bool>());
  EXPECT_EQ(after_list["storage"]["quarantineItems"], 0);
  EXPECT_EQ(error("restore_recovery_item", {{"id", id}}), "This item was deleted permanently and cannot be restored.");
  // usage_stats adds one purge and the freed bytes, both in the totals and in the first day entry.
  Json stats = ok("usage_stats");
  EXPECT_EQ(stats["totalPurges"], 1);
  EXPECT_EQ(stats["totalFreedBytes"], purged["freedBytes"]);
  EXPECT_EQ(stats["last14Days"][0]["freedBytes"], purged["freedBytes"]);
}

TEST_F(PurgeTest, ExpiredPurgeTouchesOnlyExpiredUnrestoredItems) {
  write_file(downloads() / "expired.zip", 4096);
  write_file(downloads() / "expired-restored.zip", 4096);
  write_file(downloads() / "fresh.zip", 4096);
  // Retention 0 makes the first two items expired at once; the second is restored before any
  // purge; fresh gets 14 days.
  const std::string expired = move_one(downloads() / "expired.zip", 0);
  const std::string restored = move_one(downloads() / "expired-restored.zip", 0);
  ok("restore_recovery_item", {{"id", restored}});
  const std::string fresh = move_one(downloads() / "fresh.zip", 14);

  Json storage = ok("bootstrap_payload")["storage"];
  // Two items remain in quarantine (the restored one has left), and one of them has expired.
  EXPECT_EQ(storage["quarantineItems"], 2);
  EXPECT_EQ(storage["expiredItems"], 1);

  Json preview = ok("purge_recovery_items", {{"expired", true}, {"preview", true}});
  EXPECT_EQ(preview["itemCount"], 1);
  EXPECT_EQ(ok("bootstrap_payload")["storage"]["expiredItems"], 1);  // a preview changes nothing

  // Only the expired, unrestored item is purged; the restored file stays in Downloads and fresh
  // can still be restored.
  Json purged = ok("purge_recovery_items", {{"expired", true}});
  ASSERT_EQ(purged["items"].size(), 1u);
  EXPECT_EQ(purged["items"][0]["id"], expired);
  EXPECT_TRUE(fs::exists(downloads() / "expired-restored.zip"));
  EXPECT_EQ(ok("restore_recovery_item", {{"id", fresh}})["displayName"], "fresh.zip");
  EXPECT_TRUE(fs::exists(downloads() / "fresh.zip"));

  // By id: a restored item is refused, an unknown one reported, nothing else changes.
  Json by_id = ok("purge_recovery_items", {{"ids", {restored, "no-such-id"}}});
  EXPECT_EQ(by_id["items"][0]["status"], "restored");
  EXPECT_EQ(by_id["items"][1]["status"], "not_found");
  EXPECT_EQ(by_id["itemCount"], 0);
  EXPECT_TRUE(fs::exists(downloads() / "expired-restored.zip"));
}

TEST_F(PurgeTest, AnEntryRemovedByHandShowsAsMissingAndPurgingOnlyMarksIt) {
  write_file(downloads() / "gone.zip", 4096);
  const std::string id = move_one(downloads() / "gone.zip", 14);
  Json item = ok("bootstrap_payload")["recovery"][0];
  EXPECT_FALSE(item["missing"].get<bool>());
  // The entry is removed by hand, not through the app.
  fs::remove(item["quarantinePath"].get<std::string>());
  // Both the bootstrap payload and the paged listing look at the disk and flag the item as
  // missing.
  EXPECT_TRUE(ok("bootstrap_payload")["recovery"][0]["missing"].get<bool>());
  EXPECT_TRUE(ok("recovery_page", {{"offset", 0}})["items"][0]["missing"].get<bool>());

  // Purging a missing item frees nothing, yet still sets purgedAt.
  Json purged = ok("purge_recovery_items", {{"ids", {id}}});
  EXPECT_EQ(purged["items"][0]["status"], "missing");
  EXPECT_EQ(purged["freedBytes"], 0);
  Json after = ok("bootstrap_payload")["recovery"][0];
  EXPECT_FALSE(after["purgedAt"].is_null());
  EXPECT_TRUE(after["missing"].get<bool>());
}

// Killed between marking the records and deleting: the record says purged,
// the entry is still there; the next purge of expired items finishes it.
TEST_F(PurgeTest, APurgeCutShortIsFinishedByTheNextOne) {
  write_file(downloads() / "half.zip", 4096);
  const std::string id = move_one(downloads() / "half.zip", 14);
  auto stored = find_recovery_item(state->db, id);
  ASSERT_TRUE(stored && *stored);
  // The record is rewritten directly through the store, leaving the quarantine entry in place.
  RecoveryItem marked = (**stored).item;
  marked.purgedAt = now_utc();
  ASSERT_TRUE(store_recovery_items(state->db, {marked}));

  Json listed = ok("bootstrap_payload")["recovery"][0];
  EXPECT_FALSE(listed["purgedAt"].is_null());
  EXPECT_FALSE(listed["missing"].get<bool>());  // left behind: offered again
  EXPECT_EQ(error("restore_recovery_item", {{"id", id}}), "This item was deleted permanently and cannot be restored.");
  // The expired purge takes up a record that is marked purged but still has its entry, although
  // this item's 14 days have not run out; a second purge finds nothing more.
  Json purged = ok("purge_recovery_items", {{"expired", true}});
  ASSERT_EQ(purged["items"].size(), 1u);
  EXPECT_EQ(purged["items"][0]["status"], "purged");
  EXPECT_FALSE(fs::exists(marked.quarantinePath));
  EXPECT_EQ(ok("purge_recovery_items", {{"expired", true}})["items"].size(), 0u);
}

TEST_F(PurgeTest, ARecordPointingOutsideTheQuarantineDeletesNothing) {
  const fs::path victim = home->root.path / "victim.txt";
  write_file(victim, 100);
  // A record whose quarantinePath is a plain file in the test root, outside every quarantine
  // folder, written straight into the store.
  RecoveryItem forged;
  forged.id = new_uuid();
  forged.sourceRunId = new_uuid();
  forged.displayName = "victim.txt";
  forged.originalPath = (downloads() / "victim.txt").string();
  forged.quarantinePath = victim.string();
  forged.deletedAt = now_utc();
  ASSERT_TRUE(upsert_recovery_item(state->db, forged));
  Json purged = ok("purge_recovery_items", {{"ids", {forged.id}}});
  // The purge reports "outside", deletes nothing and leaves purgedAt unset.
  EXPECT_EQ(purged["items"][0]["status"], "outside");
  EXPECT_TRUE(fs::exists(victim));
  // Still unpurged: the record is left as it was.
  EXPECT_TRUE(ok("bootstrap_payload")["recovery"][0]["purgedAt"].is_null());
}

TEST_F(PurgeTest, AnItemOnAnotherDiskIsQuarantinedOnItsOwnDiskAndComesBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a second file system needs root";
  const fs::path disk = downloads() / "other-disk";
  const fs::path readonly_disk = downloads() / "readonly-disk";
  fs::create_directories(disk);
  fs::create_directories(readonly_disk);
  // A 16 MB tmpfs inside Downloads: a file system separate from the data folder's.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m") != 0) GTEST_SKIP() << "no tmpfs mount here";
  struct Unmount {
    // Detaches both mounts at scope end; for a path that is not mounted the call just fails.
    fs::path a, b;
    ~Unmount() {
      ::umount2(a.c_str(), MNT_DETACH);
      ::umount2(b.c_str(), MNT_DETACH);
    }
  } unmount{disk, readonly_disk};
  // readonly_disk starts as an empty read-only tmpfs.
  ASSERT_EQ(::mount("tmpfs", readonly_disk.c_str(), "tmpfs", MS_RDONLY, "size=1m"), 0);

  const fs::path item = disk / "project" / "target";
  write_file(item / "build.bin", 65536);
  write_file(downloads() / "local.zip", 100);
  // Three paths: a folder on the other disk, a path that does not exist on the read-only disk, and
  // a local file.
  Json executed = ok("execute_plan",
                     {{"plan", plan_for({item, readonly_disk / "nothing-here", downloads() / "local.zip"})}});
  // The read-only disk's item is skipped (it is not even there); the rest moves.
  ASSERT_EQ(executed["run"]["itemCount"], 2) << executed.dump();
  const std::string run_id = executed["run"]["id"];
  // That disk's quarantine folder sits at its top, named with the user id, and each run gets a
  // subfolder named by its id.
  const fs::path qroot = disk / (".orvane-quarantine-" + std::to_string(::geteuid()));
  const fs::path quarantined = executed["recovery"][0]["quarantinePath"].get<std::string>();
  EXPECT_EQ(quarantined.parent_path(), qroot / run_id);
  EXPECT_FALSE(fs::exists(item));
  EXPECT_TRUE(fs::exists(quarantined / "build.bin"));
  struct stat st {};
  // lstat, so a symlink in that place would not pass as the folder; the folder must be mode 0700
  // and owned by the user.
  ASSERT_EQ(::lstat(qroot.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // The local file goes to the quarantine under the data folder.
  EXPECT_TRUE(fs::path(executed["recovery"][1]["quarantinePath"].get<std::string>()).string().starts_with(
      (home->data / "quarantine").string()));

  // Restore brings it back; a second move and a purge empty that disk's folder.
  ok("restore_recovery_item", {{"id", executed["recovery"][0]["id"]}});
  EXPECT_TRUE(fs::exists(item / "build.bin"));
  Json again = ok("execute_plan", {{"plan", plan_for({item})}});
  ASSERT_EQ(again["run"]["itemCount"], 1);
  Json purged = ok("purge_recovery_items", {{"ids", {again["recovery"][0]["id"]}}});
  EXPECT_EQ(purged["items"][0]["status"], "purged");
  EXPECT_FALSE(fs::exists(again["recovery"][0]["quarantinePath"].get<std::string>()));

  // A mount point itself cannot be renamed anywhere: skipped with the reason, still mounted.
  Json mount_point = ok("execute_plan", {{"plan", plan_for({disk})}});
  EXPECT_EQ(mount_point["run"]["itemCount"], 0) << mount_point.dump();
  ASSERT_EQ(mount_point["skippedItems"].size(), 1u);
  EXPECT_EQ(mount_point["skippedItems"][0]["reason"], "no_quarantine");
  EXPECT_TRUE(fs::exists(qroot));

  // A disk whose top cannot be written gets no quarantine folder: skipped with the reason.
  ASSERT_EQ(::umount2(readonly_disk.c_str(), MNT_DETACH), 0);
  ASSERT_EQ(::mount("tmpfs", readonly_disk.c_str(), "tmpfs", 0, "size=1m"), 0);
  write_file(readonly_disk / "stuck.bin", 100);
  ASSERT_EQ(::mount(nullptr, readonly_disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  Json skipped = ok("execute_plan", {{"plan", plan_for({readonly_disk / "stuck.bin"})}});
  EXPECT_EQ(skipped["run"]["itemCount"], 0);
  ASSERT_EQ(skipped["skippedItems"].size(), 1u);
  EXPECT_EQ(skipped["skippedItems"][0]["reason"], "no_quarantine");
  EXPECT_EQ(skipped["skippedItems"][0]["message"], "On another disk where no quarantine folder can be made.");
  EXPECT_TRUE(fs::exists(readonly_disk / "stuck.bin"));
}

TEST_F(PurgeTest, ArgumentsAreCheckedBeforeAnythingHappens) {
  // Three argument faults, each with an exact message: no key at all, both keys, and ids of the
  // wrong type.
  EXPECT_EQ(error("purge_recovery_items"),
            "invalid args `ids` for command `purge_recovery_items`: command purge_recovery_items missing required key ids");
  EXPECT_EQ(error("purge_recovery_items", {{"ids", {"a"}}, {"expired", true}}),
            "invalid args `ids` for command `purge_recovery_items`: give either `ids` or `expired`, not both");
  EXPECT_EQ(error("purge_recovery_items", {{"ids", "a"}}),
            "invalid args `ids` for command `purge_recovery_items`: invalid type: string, expected a sequence");
}

TEST_F(CommandsTest, RestoresAnItemFarBeyondTheNewestHundredAndPagesReachIt) {
  fs::path file = home.home / "Downloads" / "old.zip";
  write_file(file, 10);
  Json executed = ok("execute_plan", {{"plan", plan_for({file})}});
  std::string old_id = executed["recovery"][0]["id"];
  // 2,000 newer items (one batch), and one unreadable row among them.
  ExecutionRun run;
  run.id = new_uuid();
  run.executedAt = now_utc();
  std::vector<RecoveryItem> newer(2000);
  for (auto& item : newer) {
    item.id = new_uuid();
    item.sourceRunId = run.id;
    item.deletedAt = now_utc() + std::chrono::hours(1);
  }
  run.itemCount = newer.size();
  ASSERT_TRUE(commit_execution(state->db, run, newer, {}));
  auto conn = connection(state->db.path);
  ASSERT_TRUE(conn);
  // A row whose payload '{' cannot be parsed; its deleted_at in 2999 puts it first in the order.
  ASSERT_EQ(sqlite3_exec(conn->get(),
                         "INSERT INTO recovery_items (id, deleted_at, restored_at, payload) "
                         "VALUES ('bad', '2999-01-01T00:00:00+00:00', NULL, '{')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  // Paging reaches every readable item exactly once, newest first.
  std::set<std::string> seen;
  std::uint64_t unreadable = 0;
  // Compared as instants: the text drops trailing zeros of the fraction.
  Timestamp last_deleted = Timestamp::max();
  for (std::uint64_t offset = 0;; offset += 100) {
    // Pages of 100 by offset; total counts every row, 2002 with the bad one, and unreadable is
    // added up across pages.
    Json page = ok("recovery_page", {{"offset", offset}});
    EXPECT_EQ(page["total"], 2002);
    unreadable += page["unreadable"].get<std::uint64_t>();
    if (page["items"].empty()) break;
    for (const auto& item : page["items"]) {
      // insert().second is false for a repeat, so an item seen twice fails.
      EXPECT_TRUE(seen.insert(item["id"].get<std::string>()).second);
      auto deleted = parse_timestamp(item["deletedAt"].get<std::string>());
      ASSERT_TRUE(deleted);
      EXPECT_LE(*deleted, last_deleted);
      last_deleted = *deleted;
    }
  }
  // 2001 readable items, each reached once; the bootstrap payload is the first 100 rows less the
  // unreadable one.
  EXPECT_EQ(seen.size(), 2001u);
  EXPECT_EQ(unreadable, 1u);
  EXPECT_EQ(ok("bootstrap_payload")["recovery"].size(), 99u);  // the bad row is skipped

  Json restored = ok("restore_recovery_item", {{"id", old_id}});
  EXPECT_FALSE(restored["restoredAt"].is_null());
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(CommandsTest, HugeRetentionStillListsAndRestoresTheItem) {
  // The expiry is clamped to the latest representable instant; the stored
  // item must still read back, or bootstrap fails from then on.
  ok("update_settings", {{"settings", {{"quarantineRetentionDays", 4294967295u}}}});
  fs::path file = home.home / "Downloads" / "keep.zip";
  write_file(file, 10);
  Json executed = ok("execute_plan", {{"plan", plan_for({file})}});
  ASSERT_EQ(executed["recovery"].size(), 1u);
  Json payload = ok("bootstrap_payload");
  ASSERT_EQ(payload["recovery"].size(), 1u);
  EXPECT_EQ(payload["recovery"][0]["expiresAt"], "2262-04-11T23:47:16.854775807Z");
  // The item still restores with that expiry.
  ok("restore_recovery_item", {{"id", executed["recovery"][0]["id"]}});
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(CommandsTest, BrokenLockFailsEveryCommandButRestoreNotFound) {
  ok("update_settings", {{"settings", {{"language", "ja"}}}});
  // A callback that throws inside with_settings leaves the settings lock poisoned; the exception
  // itself still reaches the caller.
  EXPECT_THROW(
      (void)with_settings(*state, [](AppSettings&) { throw std::runtime_error("boom"); }), std::runtime_error);
  // From then on, every command that reads the settings fails with kPoisonedLock.
  for (const char* command : {"bootstrap_payload", "check_for_updates"})
    EXPECT_EQ(error(command), kPoisonedLock) << command;
  EXPECT_EQ(error("run_scan", {{"mode", "demo"}}), kPoisonedLock);
  EXPECT_EQ(error("update_settings", {{"settings", Json::object()}}), kPoisonedLock);
  EXPECT_EQ(error("execute_plan", {{"plan", plan_for({})}}), kPoisonedLock);
  // The one exception: an unknown id is still reported, in English.
  EXPECT_EQ(error("restore_recovery_item", {{"id", "nope"}}), "Recovery item not found.");
  // usage_stats does not touch the settings.
  ok("usage_stats");
}

// --- Settings -> Explanations ---------------------------------------------------------------

const std::string kDistinctiveKey = "sk-orvNEVERSHOWNkey0123456789abcdefghijklmnopqrst";

// A provider on 127.0.0.1 that answers every request with an empty rewrite.
// The data folder lies inside the home, as it does for real users.
struct LlmCommands : ::testing::Test {
  IsolatedHome home;
  // The data folder lies under the home, so the path modes can be checked against home-relative
  // paths.
  ScopedEnv data_env{"ORVANE_DATA_DIR", (home.home / ".local" / "share" / "Orvane").string()};
  // Key and URL are cleared from the environment, so only what llm_save_config stores is used.
  ScopedEnv no_key{"ORVANE_LLM_API_KEY", std::nullopt};
  ScopedEnv no_url{"ORVANE_LLM_BASE_URL", std::nullopt};
  testing::FakeServer provider{[](const testing::RecordedRequest&) {
    // Every request gets 200 and a chat reply whose content is an empty items list.
    return testing::Reply{200, R"({"choices":[{"message":{"content":"{\"items\":[]}"}}]})"};
  }};
  std::unique_ptr<AppState> state;
  std::vector<std::string> replies;  // every reply text, to look for the key

  void SetUp() override {
    auto started = start_app(true);
    ASSERT_TRUE(started) << started.error();
    state = std::move(*started);
    state->llm_timeout = std::chrono::milliseconds(3000);
  }
  InvokeReply call(std::string_view command, const Json& args = Json::object()) {
    InvokeReply reply = handle_command(*state, command, args.dump());
    replies.push_back(reply.text);
    return reply;
  }
  Json ok(std::string_view command, const Json& args = Json::object()) {
    InvokeReply reply = call(command, args);
    EXPECT_EQ(reply.kind, InvokeReply::Kind::ok) << command << ": " << reply.text;
    auto parsed = parse_json(reply.text);
    return parsed ? *parsed : Json();
  }
  // The base URL with /v1, as saved through llm_save_config.
  std::string provider_url() const { return provider.url() + "/v1"; }
  std::vector<std::string> sent_paths(const testing::RecordedRequest& r) {
    // The second message's content is itself JSON with an items array; its paths are what the
    // provider saw.
    auto body = *parse_json(r.body);
    auto payload = *parse_json(body["messages"][1]["content"].get<std::string>());
    std::vector<std::string> paths;
    for (const auto& item : payload["items"]) paths.push_back(item["path"]);
    return paths;
  }
};

TEST_F(LlmCommands, StoredKeyIsUsedPathsAreHomeRelativeAndThePreviewIsTheBodySent) {
  Json status = ok("llm_status");
  EXPECT_EQ(status["configured"], false);
  EXPECT_EQ(status["keyLocation"], "none");
  EXPECT_EQ(status["pathMode"], "home_relative");

  // Nothing stored yet: the scan sends nothing, and the preview says so.
  ok("run_scan", {{"mode", "demo"}});
  EXPECT_TRUE(provider.requests().empty());
  Json preview = ok("llm_request_preview");
  EXPECT_EQ(preview["hasScan"], true);
  EXPECT_EQ(preview["sent"], false);
  EXPECT_EQ(preview["message"], std::string(tr("en", "llm.preview.noKey")));
  EXPECT_TRUE(preview["body"].is_string());

  status = ok("llm_save_config", {{"baseUrl", provider_url()}, {"apiKey", kDistinctiveKey}});
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["baseUrl"], provider_url());
  EXPECT_EQ(status["keyLocation"], "file");  // no secret service in tests
  // The key file lies in the config folder, under orvane.
  EXPECT_EQ(status["keyFile"], (home.config / "orvane" / "api-key").string());

  Json scanned = ok("run_scan", {{"mode", "demo"}});
  for (const auto& w : scanned["report"]["warnings"])
    EXPECT_NE(w, std::string(tr("en", "scan.warning.llmUnavailable")));
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The saved key travels as a bearer token.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kDistinctiveKey);
  const auto paths = sent_paths(requests[0]);
  ASSERT_FALSE(paths.empty());
  // In home_relative mode each path starts with ~/, and the home path appears nowhere in the body.
  for (const auto& p : paths) EXPECT_TRUE(p.starts_with("~/.local/share/Orvane/demo-workspace/")) << p;
  EXPECT_EQ(requests[0].body.find(home.home.string()), std::string::npos);

  preview = ok("llm_request_preview");
  EXPECT_EQ(preview["sent"], true);
  EXPECT_EQ(preview["message"], std::string(tr("en", "llm.preview.sent")));
  EXPECT_EQ(preview["body"], requests[0].body);  // byte for byte
  ASSERT_TRUE(preview["payload"].is_string());
  // payload is the items JSON pretty-printed with a two-space indent.
  EXPECT_NE(preview["payload"].get<std::string>().find("\n  \"items\": ["), std::string::npos);

  // Full paths, then names only, when chosen in the settings.
  ok("update_settings", {{"settings", {{"llmPathMode", "full"}}}});
  ok("run_scan", {{"mode", "demo"}});
  for (const auto& p : sent_paths(provider.requests().back()))
    EXPECT_TRUE(p.starts_with((home.home / ".local/share/Orvane/demo-workspace/").string())) << p;
  ok("update_settings", {{"settings", {{"llmPathMode", "names_only"}}}});
  ok("run_scan", {{"mode", "demo"}});
  for (const auto& p : sent_paths(provider.requests().back())) EXPECT_EQ(p.find('/'), std::string::npos) << p;
  EXPECT_EQ(ok("llm_request_preview")["body"], provider.requests().back().body);
  EXPECT_EQ(ok("llm_status")["pathMode"], "names_only");

  // Removing the key stops every request.
  const std::size_t before = provider.requests().size();
  status = ok("llm_forget_key");
  EXPECT_EQ(status["keyLocation"], "none");
  EXPECT_EQ(status["configured"], false);
  ok("run_scan", {{"mode", "demo"}});
  Json tested = ok("llm_test_connection");
  EXPECT_EQ(tested["ok"], false);
  EXPECT_EQ(tested["message"], std::string(tr("en", "llm.test.noKey")));
  EXPECT_EQ(provider.requests().size(), before);
  EXPECT_EQ(ok("llm_request_preview")["sent"], false);
}

TEST_F(LlmCommands, TestConnectionAnswersInTheUsersLanguage) {
  // The language is set to ko, with following the system language switched off.
  ok("update_settings", {{"settings", {{"language", "ko"}, {"followSystemLanguage", false}}}});
  ok("llm_save_config", {{"baseUrl", provider_url()}, {"apiKey", kDistinctiveKey}});
  Json tested = ok("llm_test_connection");
  EXPECT_EQ(tested["ok"], true);
  EXPECT_EQ(tested["message"], std::string(tr("ko", "llm.test.ok")));
  ASSERT_EQ(provider.requests().size(), 1u);
  EXPECT_EQ(provider.requests()[0].header("Authorization"), "Bearer " + kDistinctiveKey);

  // A provider that refuses, and echoes the key back: the message carries the
  // status, never the key.
  testing::FakeServer refusing([](const testing::RecordedRequest& r) {
    // This server puts the Authorization header it received back into its error body.
    return testing::Reply{401, "{\"error\":\"bad key " + r.header("Authorization") + "\"}"};
  });
  // Only the base URL changes; the stored key stays and is sent to this server.
  ok("llm_save_config", {{"baseUrl", refusing.url() + "/v1"}});
  tested = ok("llm_test_connection");
  EXPECT_EQ(tested["ok"], false);
  // The message carries only the status line, never the echoed body with the key.
  EXPECT_EQ(tested["message"],
            trf("ko", "llm.test.failed", {{"error", "LLM provider returned 401 Unauthorized"}}));
  EXPECT_EQ(refusing.requests().size(), 2u);  // the primary model, then the fallback
}

TEST_F(LlmCommands, BadInputIsRefusedAndChangesNothing) {
  ok("llm_save_config", {{"baseUrl", provider_url()}, {"apiKey", kDistinctiveKey}});
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  // A remote plain-http URL, a key with a line break in it, and a key that is not a string.
  const std::vector<Case> cases = {
      {"remote plain http", {{"baseUrl", "http://example.com/v1"}, {"apiKey", "sk-new"}},
       std::string(tr("en", "llm.error.baseUrl"))},
      {"key with a line break", {{"apiKey", "sk-a\nX-Evil: 1"}}, std::string(tr("en", "llm.error.apiKey"))},
      {"key not text", {{"apiKey", 42}},
       "invalid args `apiKey` for command `llm_save_config`: invalid type: number, expected a string"},
  };
  for (const Case& c : cases) {
    InvokeReply reply = call("llm_save_config", c.args);
    EXPECT_EQ(reply.kind, InvokeReply::Kind::error) << c.name;
    EXPECT_EQ(reply.text, c.error) << c.name;
  }
  // After the refusals, the earlier URL and key are unchanged.
  Json status = ok("llm_status");
  EXPECT_EQ(status["baseUrl"], provider_url());
  EXPECT_EQ(status["keyLocation"], "file");
  EXPECT_EQ(find_api_key().value, kDistinctiveKey);
  // A null or empty key keeps the stored one.
  ok("llm_save_config", {{"apiKey", nullptr}});
  ok("llm_save_config", {{"apiKey", ""}});
  EXPECT_EQ(find_api_key().value, kDistinctiveKey);
}

TEST_F(LlmCommands, TheKeyIsNeverReturnedOrWrittenAnywhereElse) {
  // An old key in llm.json keeps working until the first save moves it.
  fs::create_directories(home.home / ".local/share/Orvane");
  // A key written as plain JSON in llm.json in the data folder is reported as legacy_file and used
  // for requests.
  std::ofstream(home.home / ".local/share/Orvane/llm.json")
      << R"({"baseUrl":")" << provider_url() << R"(","apiKey":")" << kDistinctiveKey << R"("})";
  EXPECT_EQ(ok("llm_status")["keyLocation"], "legacy_file");
  ok("run_scan", {{"mode", "demo"}});
  ASSERT_EQ(provider.requests().size(), 1u);
  EXPECT_EQ(provider.requests()[0].header("Authorization"), "Bearer " + kDistinctiveKey);

  // Saving the same key moves it into the key file.
  ok("llm_save_config", {{"apiKey", kDistinctiveKey}});
  EXPECT_EQ(ok("llm_status")["keyLocation"], "file");
  ok("run_scan", {{"mode", "focused"}});
  ok("llm_test_connection");
  ok("llm_request_preview");
  ok("bootstrap_payload");
  ok("usage_stats");
  // No command reply and no request body contains the key.
  for (const auto& text : replies) EXPECT_EQ(text.find(kDistinctiveKey), std::string::npos) << text;
  for (const auto& r : provider.requests()) EXPECT_EQ(r.body.find(kDistinctiveKey), std::string::npos);

  // On disk: only the private key file holds it (the database included).
  std::vector<fs::path> holding;
  // Every regular file under the test root is read whole and searched; only the api-key file in
  // the config folder may hold the key, so after the save llm.json no longer does.
  for (const auto& entry : fs::recursive_directory_iterator(home.root.path)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find(kDistinctiveKey) != std::string::npos) holding.push_back(entry.path());
  }
  EXPECT_EQ(holding, std::vector<fs::path>{home.config / "orvane" / "api-key"});
}

}  // namespace
}  // namespace orvane
