/*
 * Tests the SQLite store against a real database file in an isolated home. Raw opens that same
 * file with plain sqlite3 calls so tests can read or tamper with rows without going through the
 * code under test, and Fixture supplies a fresh home with a database from open_default. The
 * helpers at, item and run build records with fixed times and payloads, so stored text and list
 * order can be checked exactly. The tests cover opening and schema creation, settings defaults and
 * errors, upsert-by-id, list order and caps, skipping corrupt payloads, daily usage stats, keyset
 * paging under concurrent change, upgrading an older file and the held totals.
 */
#include "store/database.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::IsolatedHome;
using testing::TempDir;

// Direct access to the file, independent of the code under test.
struct Raw {
  // A failed open is recorded as a test failure rather than thrown, so later calls on this Raw
  // simply fail as well.
  explicit Raw(const fs::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  }
  ~Raw() { sqlite3_close(db); }
  // Copying is deleted because the destructor closes the handle, and a copy would close it a
  // second time.
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  // Accepts several statements separated by semicolons. SQLite allocates the error text, so it is
  // freed with sqlite3_free, and a null message is printed as empty.
  void exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  }

  // First column of every row, NULL as nullopt.
  std::vector<std::optional<std::string>> column(const std::string& sql) {
    std::vector<std::optional<std::string>> values;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // sqlite3_column_text converts numbers to text, so a COUNT(*) result comes back as the
      // string "1".
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      values.push_back(text ? std::optional<std::string>(text) : std::nullopt);
    }
    // The loop stops at the first result that is not a row, so a step error ends the list early
    // without being reported.
    sqlite3_finalize(stmt);
    return values;
  }

  sqlite3* db = nullptr;
};

// home is declared before db, so the isolated home is set up before open_default runs in the
// member initializer.
struct Fixture {
  IsolatedHome home;
  Database db = open_default().value();
};

// Seconds after a fixed UTC midnight. For example, at(3600) is stored as T01:00:00+00:00, and
// whole seconds are written without a fraction.
Timestamp at(int seconds) {
  return Timestamp(sys_days(year(2026) / 3 / 1) + std::chrono::seconds(seconds));
}

// Only the id and deletion time vary, and everything else is fixed, so two calls with the same
// arguments compare equal after a round trip.
RecoveryItem item(const std::string& id, Timestamp deleted) {
  RecoveryItem r;
  r.id = id;
  r.sourceRunId = "run-1";
  r.displayName = "target";
  r.originalPath = "/home/u/project/target";
  r.quarantinePath = "/data/quarantine/run-1/target";
  r.sizeBytes = 1234;
  r.deletedAt = deleted;
  return r;
}

ExecutionRun run(const std::string& id, Timestamp executed, const std::string& summary = "done") {
  ExecutionRun r;
  r.id = id;
  r.planId = "plan-1";
  r.executedAt = executed;
  r.summary = summary;
  r.reclaimedBytes = 42;
  r.itemCount = 1;
  return r;
}

// Today's UTC calendar date minus days_ago, as YYYY-MM-DD. floor<days> on system_clock gives the
// UTC day, which matches SQLite's date('now') used by the usage tests.
std::string utc_day(int days_ago) {
  const auto day = floor<days>(system_clock::now()) - days(days_ago);
  const year_month_day ymd(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

TEST(OpenDatabase, FirstStartCreatesFolderFileTablesAndDefaultSettings) {
  IsolatedHome home;
  ASSERT_FALSE(fs::exists(home.data));
  auto db = open_default();
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(db->path, home.data / "orvane.db");
  EXPECT_TRUE(fs::is_regular_file(db->path));
  {
    Raw raw(db->path);
    // Ordered by rowid in sqlite_master, so the expected list also fixes the order in which the
    // tables are created.
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                         "name NOT LIKE 'sqlite_%' ORDER BY rowid"),
              (std::vector<std::optional<std::string>>{"settings", "runs", "recovery_items",
                                                       "usage_events", "last_scan", "journal", "held_totals"}));
  }

  // Loading from an empty settings table writes the defaults as row id 1, which the raw read below
  // checks.
  auto settings = load_settings(*db);
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(*settings, AppSettings{});
  Raw raw(db->path);
  EXPECT_EQ(raw.column("SELECT payload FROM settings WHERE id = 1"),
            (std::vector<std::optional<std::string>>{to_json_text(AppSettings{})}));

  // A second start keeps the tables and their rows.
  AppSettings changed;
  changed.language = "ko";
  ASSERT_TRUE(save_settings(*db, changed).ok());
  // Reopening must neither reset nor duplicate rows: the changed language survives and the table
  // still holds one row.
  ASSERT_TRUE(open_default().ok());
  EXPECT_EQ(load_settings(*db).value(), changed);
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM settings"),
            (std::vector<std::optional<std::string>>{"1"}));
}

TEST(OpenDatabase, OpenInCreatesMissingParents) {
  TempDir dir;
  auto db = open_in(dir.path / "a" / "b");
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_TRUE(fs::is_regular_file(dir.path / "a" / "b" / "orvane.db"));
}

TEST(OpenDatabase, FolderThatCannotBeCreatedIsAnError) {
  TempDir dir;
  // A regular file sits where a parent folder would have to be created, so directory creation must
  // fail.
  testing::write_file(dir.path / "file");
  auto db = open_in(dir.path / "file" / "sub");
  ASSERT_FALSE(db.ok());
  EXPECT_FALSE(db.error().empty());
}

TEST(Settings, PartialPayloadIsCompletedFromDefaults) {
  Fixture f;
  // The payload names only two fields, and every other field must come from AppSettings defaults.
  Raw(f.db.path).exec(
      "INSERT INTO settings (id, payload) VALUES (1, '{\"language\":\"ja\",\"safeModeOnly\":false}')");
  auto settings = load_settings(f.db);
  ASSERT_TRUE(settings.ok()) << settings.error();
  AppSettings expected;
  expected.language = "ja";
  expected.safeModeOnly = false;
  EXPECT_EQ(*settings, expected);
}

TEST(Settings, CorruptPayloadIsReturnedAsTheReadersErrorAndKept) {
  Fixture f;
  Raw raw(f.db.path);
  raw.exec("INSERT INTO settings (id, payload) VALUES (1, '{\"language\": ')");
  auto settings = load_settings(f.db);
  ASSERT_FALSE(settings.ok());
  // The error is the JSON reader's own text, and the raw read shows that the bad row is not
  // overwritten by defaults.
  EXPECT_EQ(settings.error(), read_app_settings(std::string_view("{\"language\": ")).error());
  EXPECT_EQ(raw.column("SELECT payload FROM settings"),
            (std::vector<std::optional<std::string>>{"{\"language\": "}));
}

TEST(Settings, LockedDatabaseFailsWithoutWritingDefaults) {
  Fixture f;
  Raw holder(f.db.path);
  // The exclusive transaction blocks the reader until the busy timeout expires, so this test takes
  // that long.
  holder.exec("BEGIN EXCLUSIVE");
  auto settings = load_settings(f.db);  // waits out the 5-second busy timeout
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error(), "database is locked");
  holder.exec("ROLLBACK");
  // After rollback the table is still empty, which proves that the failed load wrote no default
  // row.
  EXPECT_EQ(holder.column("SELECT COUNT(*) FROM settings"),
            (std::vector<std::optional<std::string>>{"0"}));
}

TEST(Settings, QueryFailingWhileSteppingIsReturnedNotReplacedByDefaults) {
  Fixture f;
  Raw raw(f.db.path);
  raw.exec("DROP TABLE settings");
  // abs() of the smallest 64-bit integer raises "integer overflow" while stepping rather than
  // while preparing, so this checks that a mid-step failure is returned as an error.
  raw.exec("CREATE VIEW settings AS SELECT 1 AS id, abs(-9223372036854775808) AS payload");
  auto settings = load_settings(f.db);
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error(), "integer overflow");
}

TEST(RecoveryItems, UpsertReplacesTheRowOfTheSameId) {
  Fixture f;
  // The 500 ms part is kept as ".500" in deleted_at, and restored_at stays NULL until it is set.
  RecoveryItem r = item("item-1", at(0) + milliseconds(500));
  ASSERT_TRUE(upsert_recovery_item(f.db, r).ok());
  Raw raw(f.db.path);
  EXPECT_EQ(raw.column("SELECT deleted_at FROM recovery_items"),
            (std::vector<std::optional<std::string>>{"2026-03-01T00:00:00.500+00:00"}));
  EXPECT_EQ(raw.column("SELECT restored_at FROM recovery_items"),
            (std::vector<std::optional<std::string>>{std::nullopt}));

  r.restoredAt = at(3600);
  r.restorable = false;
  ASSERT_TRUE(upsert_recovery_item(f.db, r).ok());
  EXPECT_EQ(raw.column("SELECT restored_at FROM recovery_items"),
            (std::vector<std::optional<std::string>>{"2026-03-01T01:00:00+00:00"}));
  auto items = list_recovery_items(f.db);
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_EQ(*items, std::vector<RecoveryItem>{r});
}

TEST(Runs, SaveReplacesTheRowOfTheSameId) {
  Fixture f;
  ASSERT_TRUE(save_run(f.db, run("run-1", at(0), "first")).ok());
  const ExecutionRun second = run("run-1", at(60), "second");
  ASSERT_TRUE(save_run(f.db, second).ok());
  EXPECT_EQ(Raw(f.db.path).column("SELECT executed_at FROM runs"),
            (std::vector<std::optional<std::string>>{"2026-03-01T00:01:00+00:00"}));
  auto runs = list_runs(f.db);
  ASSERT_TRUE(runs.ok()) << runs.error();
  EXPECT_EQ(*runs, std::vector<ExecutionRun>{second});
}

TEST(Lists, NewestFirstAndCappedAt100ItemsAnd25Runs) {
  Fixture f;
  // Written out of time order, some with fractions, so order comes from the key column.
  for (int i = 0; i < 101; ++i) {
    // Because 37 and 101 are coprime, k runs over 0..100 exactly once in scrambled order. Odd k
    // gets +250 ms, which still stays below at(k+1), so newest first is item-100 down to item-1,
    // and the cap of 100 drops item-0.
    const int k = (i * 37) % 101;
    const Timestamp t = at(k) + milliseconds(k % 2 ? 250 : 0);
    ASSERT_TRUE(upsert_recovery_item(f.db, item("item-" + std::to_string(k), t)).ok());
  }
  for (int i = 0; i < 26; ++i) {
    // Because 7 and 26 are coprime, every k in 0..25 appears once, spaced 10 s apart. The cap of
    // 25 leaves run-25 down to run-1.
    const int k = (i * 7) % 26;
    ASSERT_TRUE(save_run(f.db, run("run-" + std::to_string(k), at(k * 10))).ok());
  }

  auto items = list_recovery_items(f.db);
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ((*items)[i].id, "item-" + std::to_string(100 - i));

  auto runs = list_runs(f.db);
  ASSERT_TRUE(runs.ok()) << runs.error();
  ASSERT_EQ(runs->size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ((*runs)[i].id, "run-" + std::to_string(25 - i));
}

TEST(Lists, CorruptPayloadsAreSkippedAndCounted) {
  Fixture f;
  ASSERT_TRUE(save_run(f.db, run("run-1", at(0))).ok());
  ASSERT_TRUE(upsert_recovery_item(f.db, item("item-1", at(0))).ok());
  Raw raw(f.db.path);
  // The bad rows carry a later time, so they would sort first if they were returned. Their
  // payloads ("{"id":1}" and "nope") do not parse as records.
  raw.exec("INSERT INTO runs (id, executed_at, payload) VALUES ('bad', '2030-01-01T00:00:00+00:00', '{\"id\":1}')");
  raw.exec("INSERT INTO recovery_items (id, deleted_at, restored_at, payload) "
           "VALUES ('bad', '2030-01-01T00:00:00+00:00', NULL, 'nope')");

  // The same counter is passed to two calls and reads 1 after each, so each list call sets the
  // count rather than adding to it.
  std::size_t unreadable = 0;
  auto runs = list_runs(f.db, &unreadable);
  ASSERT_TRUE(runs.ok()) << runs.error();
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].id, "run-1");
  EXPECT_EQ(unreadable, 1u);
  auto items = list_recovery_items(f.db, &unreadable);
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(unreadable, 1u);
  auto page = list_recovery_page(f.db, 0, 10);
  ASSERT_TRUE(page.ok()) << page.error();
  // total counts both stored rows, while items holds only the readable one.
  EXPECT_EQ(page->total, 2u);
  EXPECT_EQ(page->unreadable, 1u);
  ASSERT_EQ(page->items.size(), 1u);
  // The bad row itself reads as an error, the good one by its id.
  EXPECT_FALSE(find_recovery_item(f.db, "bad").ok());
  auto found = find_recovery_item(f.db, "item-1");
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->item, item("item-1", at(0)));
  auto none = find_recovery_item(f.db, "nope");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(UsageStats, EmptyLogGivesNoDaysAndZeroTotals) {
  Fixture f;
  auto stats = usage_stats(f.db);
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(*stats, UsageStats{});
}

TEST(UsageStats, FourteenUtcDaysByDateAndAllTimeTotals) {
  Fixture f;
  ASSERT_TRUE(log_usage_event(f.db, "app_open", 0).ok());
  ASSERT_TRUE(log_usage_event(f.db, "app_open", 0).ok());
  ASSERT_TRUE(log_usage_event(f.db, "scan_completed", 900).ok());
  // Five billion does not fit in 32 bits, so bytes must be stored and summed as 64-bit values.
  ASSERT_TRUE(log_usage_event(f.db, "plan_executed", 5'000'000'000).ok());
  Raw raw(f.db.path);
  // Dated by UTC calendar day, at the very start and end of the day.
  raw.exec("INSERT INTO usage_events (event_type, bytes, created_at) VALUES "
           "('plan_executed', 700, date('now', '-13 day') || ' 00:00:00'), "
           "('recovery_restored', 55, date('now', '-13 day') || ' 23:59:59'), "
           "('app_open', 0, date('now', '-3 day') || ' 12:00:00'), "
           "('scan_completed', 0, date('now', '-14 day') || ' 23:59:59'), "
           "('plan_executed', 1000, date('now', '-14 day') || ' 23:59:59'), "
           "('plan_executed', 1, date('now', '-400 day') || ' 08:00:00')");

  auto stats = usage_stats(f.db);
  ASSERT_TRUE(stats.ok()) << stats.error();
  // The columns follow the events counted: opens, scans, executions, restores and bytes. Restored
  // bytes (55) are not added to bytes. Days 14 and 400 fall outside the window but still count in
  // the totals: scans 1+1, executions 1+1+1+1, bytes 5e9+700+1000+1 = 5,000,001,701.
  const std::vector<DailyUsageStat> expected_days = {
      {utc_day(0), 2, 1, 1, 0, 5'000'000'000},
      {utc_day(3), 1, 0, 0, 0, 0},
      {utc_day(13), 0, 0, 1, 1, 700},
  };
  EXPECT_EQ(stats->last14Days, expected_days);
  EXPECT_EQ(stats->totalScans, 2u);
  EXPECT_EQ(stats->totalExecutions, 4u);
  EXPECT_EQ(stats->totalRestores, 1u);
  EXPECT_EQ(stats->totalReclaimedBytes, 5'000'001'701u);
}

// Paging by key over each order: every item stored before the first page
// comes exactly once, however many items are stored or restored meanwhile,
// and the pages follow the order.
TEST(RecoveryKeyset, EveryItemOnceWhileItemsAreAddedAndRestoredBetweenPages) {
  struct Case {
    const char* name;
    RecoverySort sort;
  };
  const Case cases[] = {{"newest", RecoverySort::newest},
                        {"largest", RecoverySort::largest},
                        {"name", RecoverySort::name},
                        {"expiry", RecoverySort::expiry}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::vector<std::string> stored;
    auto make = [&](int k) {
      // k % 7 gives shared deletion times, (k*37) % 11 gives shared sizes, and the names differ
      // only by the case of the first letter, so each sort must break ties by key to page without
      // gaps.
      RecoveryItem r = item("item-" + std::to_string(1000 + k), at(k % 7));  // ties on the time
      r.sizeBytes = static_cast<std::uint64_t>((k * 37) % 11);               // and on the size
      r.displayName = (k % 2 ? "Build-" : "build-") + std::to_string(k % 5);
      if (k % 4 != 0) r.expiresAt = at(100 + k % 3);  // every fourth has none
      return r;
    };
    for (int k = 0; k < 40; ++k) {
      ASSERT_TRUE(upsert_recovery_item(f.db, make(k)).ok());
      stored.push_back(make(k).id);
    }
    std::map<std::string, int> seen;
    std::vector<RecoveryItem> order;
    std::optional<RecoveryCursor> after;
    // The cap of 100 pages stops the loop if paging never ends. Forty items at 6 per page need
    // about seven pages, plus whatever new items are reached.
    for (int page_no = 0; page_no < 100; ++page_no) {
      auto page = list_recovery_keyset(f.db, c.sort, after, 6);
      ASSERT_TRUE(page.ok()) << page.error();
      for (const auto& r : page->items) {
        ++seen[r.id];
        order.push_back(r);
      }
      // Between pages: new items arrive and an item not yet seen is restored.
      for (int k = 0; k < 2; ++k) {
        // New ids start at item-1100, outside the stored set, so they may appear or not, but the
        // check at the end allows each to appear at most once.
        RecoveryItem fresh = make(100 + page_no * 2 + k);
        ASSERT_TRUE(upsert_recovery_item(f.db, fresh).ok());
      }
      // This restores item-(1039 - page_no), which is usually not yet seen. The check at the end
      // still expects every originally stored id exactly once, so restoring must not remove an
      // item from a paging run that has already started.
      RecoveryItem later = make(39 - page_no);
      later.restoredAt = at(500);
      ASSERT_TRUE(upsert_recovery_item(f.db, later).ok());
      // The changes between pages also run after the last page, which does no harm because nothing
      // is read afterwards.
      if (!page->next) break;
      after = page->next;
    }
    for (const auto& id : stored) EXPECT_EQ(seen[id], 1) << id;
    for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
    for (std::size_t i = 1; i < order.size(); ++i) {
      const RecoveryItem& a = order[i - 1];
      const RecoveryItem& b = order[i];
      switch (c.sort) {
        case RecoverySort::newest: EXPECT_GE(a.deletedAt, b.deletedAt); break;
        case RecoverySort::largest: EXPECT_GE(a.sizeBytes, b.sizeBytes); break;
        // OR-ing with 0x20 lowercases ASCII letters, so "Build-" and "build-" compare equal and
        // the name order is checked without regard to case.
        case RecoverySort::name: EXPECT_LE(a.displayName[0] | 0x20, b.displayName[0] | 0x20); break;
        case RecoverySort::expiry:
          // Items without an expiry come last.
          if (a.expiresAt && b.expiresAt) {
            EXPECT_LE(*a.expiresAt, *b.expiresAt);
          }
          if (!a.expiresAt) {
            EXPECT_FALSE(b.expiresAt.has_value());
          }
          break;
      }
    }
  }
}

// A file of the version before gets the sortable columns filled from its
// payloads, and the summary counts only what is still held.
TEST(RecoveryKeyset, OlderFilesGetTheirColumnsFromThePayloads) {
  IsolatedHome home;
  Database db = open_default().value();
  RecoveryItem big = item("item-big", at(1));
  big.sizeBytes = 95'000'000'000;
  big.allocatedBytes = 1'800'000;
  big.displayName = "VM disk";
  big.expiresAt = at(10);
  RecoveryItem gone = item("item-gone", at(2));
  gone.restoredAt = at(3);
  {
    Raw raw(db.path);
    // Dropping the indexes, the triggers, held_totals and the newer columns recreates the older
    // layout. user_version 1 then makes the next open run the upgrade.
    raw.exec("DROP INDEX recovery_items_held; DROP INDEX recovery_items_by_size; DROP INDEX recovery_items_by_name; "
             "DROP INDEX recovery_items_by_expiry;");
    raw.exec("DROP TRIGGER held_totals_insert; DROP TRIGGER held_totals_delete; DROP TRIGGER held_totals_update; "
             "DROP TABLE held_totals;");
    for (const char* column : {"size_bytes", "disk_bytes", "expires_ms", "purged_at", "name_key", "readable"})
      raw.exec(std::string("ALTER TABLE recovery_items DROP COLUMN ") + column);
    for (const RecoveryItem& r : {big, gone})
      raw.exec("INSERT INTO recovery_items (id, deleted_at, restored_at, payload) VALUES ('" + r.id + "', '" +
               format_timestamp_offset(r.deletedAt) + "', " +
               (r.restoredAt ? "'" + format_timestamp_offset(*r.restoredAt) + "'" : std::string("NULL")) + ", '" +
               to_json_text(r) + "')");
    raw.exec("PRAGMA user_version = 1");
  }
  db = open_default().value();
  auto largest = list_recovery_keyset(db, RecoverySort::largest, std::nullopt, 1);
  ASSERT_TRUE(largest.ok()) << largest.error();
  ASSERT_EQ(largest->items.size(), 1u);
  EXPECT_EQ(largest->items[0].id, "item-big");
  // At at(20), item-gone is restored and excluded. The held bytes come from allocatedBytes
  // (1,800,000), not from sizeBytes, and expiry at(10) is before at(20), so one item is expired.
  // At at(5) nothing is expired yet.
  auto held = quarantine_summary(db, at(20));
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_EQ(held->items, 1u);
  EXPECT_EQ(held->bytes, 1'800'000u);
  EXPECT_EQ(held->expired_items, 1u);
  auto early = quarantine_summary(db, at(5));
  ASSERT_TRUE(early.ok());
  EXPECT_EQ(early->expired_items, 0u);
}

// The summary's totals are kept as items are stored, restored, purged,
// changed in size and removed; after each step they equal a fresh count.
TEST(RecoveryKeyset, HeldTotalsFollowEveryChange) {
  IsolatedHome home;
  Database db = open_default().value();
  // Recounts directly from the columns: held means not restored, not purged and readable, and
  // bytes are the sum of disk_bytes.
  auto counted = [&] {
    Raw raw(db.path);
    const std::string held = " FROM recovery_items WHERE restored_at IS NULL AND purged_at IS NULL AND readable";
    const auto items = raw.column("SELECT COUNT(*)" + held);
    const auto bytes = raw.column("SELECT COALESCE(SUM(disk_bytes), 0)" + held);
    return std::pair<std::uint64_t, std::uint64_t>{std::stoull(*items.at(0)), std::stoull(*bytes.at(0))};
  };
  auto expect_counted = [&](const char* step) {
    SCOPED_TRACE(step);
    auto held = quarantine_summary(db, at(100));
    ASSERT_TRUE(held.ok()) << held.error();
    EXPECT_EQ((std::pair<std::uint64_t, std::uint64_t>{held->items, held->bytes}), counted());
  };
  std::vector<RecoveryItem> items;
  for (int i = 0; i < 4; ++i) {
    items.push_back(item("held-" + std::to_string(i), at(i)));
    // The allocations are 1000, 2000, 3000 and 4000.
    items.back().allocatedBytes = 1000 * (i + 1);
  }
  ASSERT_TRUE(store_recovery_items(db, items).ok());
  expect_counted("stored");
  items[0].restoredAt = at(10);
  ASSERT_TRUE(upsert_recovery_item(db, items[0]).ok());
  expect_counted("restored");
  items[1].purgedAt = at(11);
  ASSERT_TRUE(upsert_recovery_item(db, items[1]).ok());
  expect_counted("purged");
  items[1].purgedAt.reset();
  items[2].allocatedBytes = 77;
  // held-1 becomes held again and held-2 shrinks to 77, both through one batch store.
  ASSERT_TRUE(store_recovery_items(db, {items[1], items[2]}).ok());
  expect_counted("unmarked and measured again");
  {
    Raw raw(db.path);
    // These raw edits go around the library calls, yet the totals still have to match, so
    // held_totals is kept up to date inside the database itself.
    raw.exec("DELETE FROM recovery_items WHERE id = 'held-3'");
    raw.exec("UPDATE recovery_items SET readable = 0 WHERE id = 'held-2'");
  }
  expect_counted("removed and unreadable");
  auto held = quarantine_summary(db, at(100));
  ASSERT_TRUE(held.ok());
  // Only held-1 remains: held-0 is restored, held-2 is unreadable and held-3 is deleted, which
  // leaves 1 item and 2000 bytes.
  EXPECT_EQ(held->items, 1u);
  EXPECT_EQ(held->bytes, 2000u);
}

}  // namespace
}  // namespace orvane
