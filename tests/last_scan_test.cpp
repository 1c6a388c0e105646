// The remembered scan: stored by run_scan, read back strictly, trimmed after
// an execution; and settings changed by another process seen at once.
#include "store/last_scan.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "desktop/commands.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::ScopedEnv;
using testing::write_file;

// Each test gets an isolated home, environment variables pointing the language model at a closed
// loopback port, and a fresh AppState built by SetUp; several tests start a second AppState on the
// same home to stand in for a restart or another process.
struct LastScanTest : ::testing::Test {
  IsolatedHome home;
  // No provider is reachable in tests: a closed loopback port.
  ScopedEnv llm_url{"ORVANE_LLM_BASE_URL", "http://127.0.0.1:9/v1"};
  ScopedEnv llm_key{"ORVANE_LLM_API_KEY", "sk-test"};
  std::unique_ptr<AppState> state;

  void SetUp() override { state = start(); }

  // Returns nullptr after recording a non-fatal failure if the app cannot start; the 500 ms
  // llm_timeout keeps requests to the unreachable provider short.
  static std::unique_ptr<AppState> start() {
    auto started = start_app(false);
    EXPECT_TRUE(started) << started.error();
    if (!started) return nullptr;
    (*started)->llm_timeout = std::chrono::milliseconds(500);
    return std::move(*started);
  }

  // Sends the args as JSON text through handle_command, expects an ok reply and parses its text; a
  // reply that does not parse yields a null Json, so later field checks fail instead of the helper
  // throwing.
  static Json ok(AppState& s, std::string_view command, const Json& args = Json::object()) {
    InvokeReply reply = handle_command(s, command, args.dump());
    EXPECT_EQ(reply.kind, InvokeReply::Kind::ok) << command << ": " << reply.text;
    auto parsed = parse_json(reply.text);
    return parsed ? *parsed : Json();
  }
  Json ok(std::string_view command, const Json& args = Json::object()) { return ok(*state, command, args); }

  // Writes the payload straight into row 1 of last_scan, bypassing save_last_scan, so tests can
  // plant malformed or hand-edited rows; INSERT OR REPLACE overwrites whatever row is there.
  void store_raw(const std::string& payload) {
    auto conn = connection(state->db.path);
    ASSERT_TRUE(conn);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(conn->get(),
                       "INSERT OR REPLACE INTO last_scan (id, scanned_at, payload) VALUES (1, 'x', ?1)", -1, &st,
                       nullptr);
    // SQLITE_TRANSIENT makes SQLite copy the text before the statement runs.
    sqlite3_bind_text(st, 1, payload.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
};

TEST_F(LastScanTest, ScanComesBackAfterARestartAndNothingBeforeTheFirst) {
  // Before any scan both fields are null: no scan remembered and nothing dropped.
  Json none = ok("last_scan");
  EXPECT_TRUE(none["scan"].is_null());
  EXPECT_TRUE(none["dropped"].is_null());

  Json scanned = ok("run_scan", {{"mode", "demo"}});
  ASSERT_FALSE(scanned["report"]["findings"].empty());
  EXPECT_EQ(ok("last_scan")["scan"], scanned);

  // The first state is destroyed before the second start, so the scan that comes back can only
  // have been read from the database.
  state.reset();
  auto again = start();
  ASSERT_TRUE(again);
  EXPECT_EQ(ok(*again, "last_scan")["scan"], scanned);
}

TEST_F(LastScanTest, ADatabaseWithoutTheTableOpensAndRemembersNothing) {
  {
    auto conn = connection(state->db.path);
    ASSERT_TRUE(conn);
    ASSERT_EQ(sqlite3_exec(conn->get(), "DROP TABLE last_scan", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // A missing table is not an error: the load succeeds with an empty scan, and a fresh start also
  // reports none.
  auto loaded = load_last_scan(state->db);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->scan);
  auto reopened = start();
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(ok(*reopened, "last_scan")["scan"].is_null());
}

TEST_F(LastScanTest, AnUnreadableRowIsRemovedWithItsReason) {
  Json good = ok("run_scan", {{"mode", "demo"}});
  ASSERT_FALSE(good["plan"]["items"].empty());
  // Copies the valid scan, applies one change and serializes it, so each case differs from a
  // readable row in a single field.
  auto with = [&](auto change) {
    Json j = good;
    change(j);
    return j.dump();
  };
  const struct {
    const char* name;
    std::string payload;
    const char* reason;  // part of the message
  } cases[] = {
      {"not JSON", "{\"report\": ", "line 1"},
      {"wrong shape", R"({"report": 1, "plan": 2})", "invalid type"},
      {"unknown risk", with([](Json& j) { j["report"]["findings"][0]["risk"] = "harmless"; }), "unknown variant"},
      {"negative size", with([](Json& j) { j["report"]["findings"][0]["expectedBytes"] = -5; }), "expected u64"},
      {"plan of another report", with([](Json& j) { j["plan"]["reportId"] = "other"; }), "does not belong"},
      {"item without its finding", with([](Json& j) { j["plan"]["items"][0]["path"] = "/etc"; }), "names no finding"},
  };
  // Each case overwrites the row; the first last_scan must report the removal with its reason, the
  // second must find nothing left to report.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_raw(c.payload);
    Json answer = ok("last_scan");
    EXPECT_TRUE(answer["scan"].is_null());
    ASSERT_TRUE(answer["dropped"].is_string());
    EXPECT_NE(answer["dropped"].get<std::string>().find("could not be read and was removed"), std::string::npos);
    EXPECT_NE(answer["dropped"].get<std::string>().find(c.reason), std::string::npos) << answer["dropped"];
    // Removed: the next start hears nothing more of it.
    EXPECT_TRUE(ok("last_scan")["dropped"].is_null());
  }
}

// A stored row changed by hand to name a file outside every scanned place is
// read (it is well formed), but moving it is refused as for any plan.
TEST_F(LastScanTest, ATamperedPlanMovesNothingOutsideTheAllowedPlaces) {
  Json scanned = ok("run_scan", {{"mode", "demo"}});
  const fs::path outside = home.root.path / "elsewhere" / "precious.txt";
  write_file(outside, 4096);
  // The item becomes a quarantine of a file outside the home's scanned places.
  Json tampered = scanned;
  Json& item = tampered["plan"]["items"][0];
  item["action"] = "quarantine";
  item["path"] = outside.string();
  for (Json& f : tampered["report"]["findings"])
    if (f["id"] == item["findingId"]) f["path"] = outside.string();
  store_raw(tampered.dump());

  Json remembered = ok("last_scan")["scan"];
  ASSERT_EQ(remembered["plan"]["items"][0]["path"], outside.string());
  Json ids = Json::array({remembered["plan"]["items"][0]["id"]});
  // Only the tampered item is selected; the run must move nothing, list the path as skipped and
  // leave the file in place.
  Json answer = ok("execute_plan", {{"plan", remembered["plan"]}, {"selectedItemIds", ids}});
  EXPECT_EQ(answer["run"]["itemCount"], 0);
  EXPECT_EQ(answer["skipped"], Json::array({outside.string()}));
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(LastScanTest, MovedItemsLeaveTheRememberedPlan) {
  Json scanned = ok("run_scan", {{"mode", "demo"}});
  Json chosen;
  // Takes the first quarantine item of the demo plan; the test fails if the plan has none.
  for (const Json& item : scanned["plan"]["items"])
    if (item["action"] == "quarantine") {
      chosen = item;
      break;
    }
  ASSERT_TRUE(chosen.is_object());
  // Executing just that one item is expected to report exactly one moved item.
  Json answer = ok("execute_plan", {{"plan", scanned["plan"]}, {"selectedItemIds", Json::array({chosen["id"]})}});
  ASSERT_EQ(answer["run"]["itemCount"], 1);

  Json remembered = ok("last_scan")["scan"];
  ASSERT_TRUE(remembered.is_object());
  // The remembered plan keeps its id but loses the moved item and its finding.
  EXPECT_EQ(remembered["plan"]["id"], scanned["plan"]["id"]);
  EXPECT_EQ(remembered["plan"]["items"].size(), scanned["plan"]["items"].size() - 1);
  for (const Json& item : remembered["plan"]["items"]) EXPECT_NE(item["path"], chosen["path"]);
  for (const Json& f : remembered["report"]["findings"]) EXPECT_NE(f["id"], chosen["findingId"]);
  // The total drops by exactly the moved item's bytes, e.g. a total of 10000 with a 4096-byte item
  // leaves 5904.
  EXPECT_EQ(remembered["plan"]["totalRecoverableBytes"].get<std::uint64_t>(),
            scanned["plan"]["totalRecoverableBytes"].get<std::uint64_t>() - chosen["expectedBytes"].get<std::uint64_t>());
}

// A run larger than the records its answer carries: every item it moved
// leaves the remembered plan, not only those the answer lists.
TEST_F(LastScanTest, EveryItemOfALargeRunLeavesTheRememberedPlan) {
  std::vector<fs::path> files;
  // 150 one-byte files in Downloads, a count the test expects to exceed the records the execute
  // answer carries.
  for (int i = 0; i < 150; ++i) {
    std::string name = "setup-";
    name += std::to_string(i);
    name += ".zip";
    files.push_back(home.home / "Downloads" / name);
    write_file(files.back(), 1);
  }
  const Json plan = testing::plan_for(files, {.expected_bytes = 1});
  // The scan is built by hand: each plan item gets a finding with the same id, name, path and
  // size, so every item names a finding, and save_last_scan stores it.
  ScanResponse scan;
  auto read = read_plan(plan);
  ASSERT_TRUE(read) << read.error();
  scan.plan = std::move(*read);
  scan.report.scanId = scan.plan.reportId;
  for (const PlanItem& item : scan.plan.items) {
    Finding f;
    f.id = item.findingId;
    f.name = item.name;
    f.path = item.path;
    f.expectedBytes = item.expectedBytes;
    scan.report.findings.push_back(f);
  }
  ASSERT_TRUE(save_last_scan(state->db, scan));
  ASSERT_EQ(ok("last_scan")["scan"]["plan"]["items"].size(), files.size());

  // No selectedItemIds are given, and the run is expected to move all 150 items.
  Json answer = ok("execute_plan", {{"plan", plan}});
  ASSERT_EQ(answer["run"]["itemCount"], files.size());
  // The trimming must therefore come from the whole run, not from the recovery records in the
  // answer.
  ASSERT_LT(answer["recovery"].size(), files.size());  // the answer carries only the first records
  const Json remembered = ok("last_scan")["scan"];
  EXPECT_TRUE(remembered["plan"]["items"].empty()) << remembered["plan"]["items"].size() << " left";
  EXPECT_TRUE(remembered["report"]["findings"].empty());
}

// `orvane settings` and `orvane folders` run in a process of their own while
// the server (or window) keeps its state: the next command there sees them.
TEST_F(LastScanTest, SettingsChangedByAnotherProcessAreSeenByTheNextCommand) {
  Json before = ok("bootstrap_payload");
  ASSERT_EQ(before["settings"]["language"], "en");
  // A second AppState on the same home plays the other process; its update must be visible to the
  // first state's next command without a restart.
  auto other = start();
  ASSERT_TRUE(other);
  const fs::path mine = home.home / "mine";
  fs::create_directories(mine);
  // Starts from the current settings so only the three changed fields differ.
  Json settings = before["settings"];
  settings["language"] = "ko";
  settings["extraRoots"] = Json::array({mine.string()});
  settings["preferDemoData"] = false;  // the targets then list the user's folders
  ok(*other, "update_settings", {{"settings", settings}});

  Json after = ok("bootstrap_payload");
  EXPECT_EQ(after["settings"]["language"], "ko");
  EXPECT_EQ(after["settings"]["extraRoots"], Json::array({mine.string()}));
  bool listed = false;
  // The new extra root has to appear among the targets, not only in the stored settings.
  for (const Json& t : after["targets"]) listed = listed || t["path"] == mine.string();
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace orvane
