// SQLite access: one connection per operation, statements with bound
// parameters, records kept as their JSON text in a `payload` column.
#include "store/database.h"

#include <sqlite3.h>

#include <string>
#include <system_error>
#include <utility>

#include "core/paths.h"

namespace orvane {

void ConnectionCloser::operator()(sqlite3* db) const { sqlite3_close(db); }

namespace {

namespace fs = std::filesystem;

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS settings ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "payload TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS runs ("
    "id TEXT PRIMARY KEY, "
    "executed_at TEXT NOT NULL, "
    "payload TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS recovery_items ("
    "id TEXT PRIMARY KEY, "
    "deleted_at TEXT NOT NULL, "
    "restored_at TEXT NULL, "
    "payload TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS usage_events ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "event_type TEXT NOT NULL, "
    "bytes INTEGER NOT NULL DEFAULT 0, "
    "created_at TEXT NOT NULL);";

constexpr const char* kLoadSettings = "SELECT payload FROM settings WHERE id = 1 LIMIT 1";
constexpr const char* kSaveSettings =
    "INSERT INTO settings (id, payload) VALUES (1, ?1) "
    "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload";
constexpr const char* kLogUsageEvent =
    "INSERT INTO usage_events (event_type, bytes, created_at) VALUES (?1, ?2, datetime('now'))";
constexpr const char* kListRecoveryItems =
    "SELECT payload FROM recovery_items ORDER BY deleted_at DESC LIMIT 100";
constexpr const char* kUpsertRecoveryItem =
    "INSERT INTO recovery_items (id, deleted_at, restored_at, payload) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(id) DO UPDATE SET deleted_at = excluded.deleted_at, "
    "restored_at = excluded.restored_at, payload = excluded.payload";
constexpr const char* kSaveRun =
    "INSERT INTO runs (id, executed_at, payload) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(id) DO UPDATE SET executed_at = excluded.executed_at, payload = excluded.payload";
constexpr const char* kListRuns = "SELECT payload FROM runs ORDER BY executed_at DESC LIMIT 25";
constexpr const char* kDailyUsage =
    "SELECT date(created_at) AS day, "
    "SUM(CASE WHEN event_type = 'app_open' THEN 1 ELSE 0 END) AS app_open, "
    "SUM(CASE WHEN event_type = 'scan_completed' THEN 1 ELSE 0 END) AS scan_completed, "
    "SUM(CASE WHEN event_type = 'plan_executed' THEN 1 ELSE 0 END) AS plan_executed, "
    "SUM(CASE WHEN event_type = 'recovery_restored' THEN 1 ELSE 0 END) AS recovery_restored, "
    "COALESCE(SUM(CASE WHEN event_type = 'plan_executed' THEN bytes ELSE 0 END), 0) "
    "AS reclaimed_bytes "
    "FROM usage_events "
    "WHERE date(created_at) >= date('now', '-13 day') "
    "GROUP BY date(created_at) "
    "ORDER BY day DESC";
constexpr const char* kTotalUsage =
    "SELECT SUM(CASE WHEN event_type = 'scan_completed' THEN 1 ELSE 0 END) AS total_scans, "
    "SUM(CASE WHEN event_type = 'plan_executed' THEN 1 ELSE 0 END) AS total_executions, "
    "SUM(CASE WHEN event_type = 'recovery_restored' THEN 1 ELSE 0 END) AS total_restores, "
    "COALESCE(SUM(CASE WHEN event_type = 'plan_executed' THEN bytes ELSE 0 END), 0) "
    "AS total_reclaimed_bytes "
    "FROM usage_events";

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Error sqlite_error(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

Result<Statement> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return sqlite_error(db);
  }
  return Statement(raw);
}

Status bind_text(sqlite3* db, sqlite3_stmt* stmt, int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return sqlite_error(db);
  }
  return Ok{};
}

Status bind_int64(sqlite3* db, sqlite3_stmt* stmt, int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt, index, value) != SQLITE_OK) return sqlite_error(db);
  return Ok{};
}

Status bind_null(sqlite3* db, sqlite3_stmt* stmt, int index) {
  if (sqlite3_bind_null(stmt, index) != SQLITE_OK) return sqlite_error(db);
  return Ok{};
}

// Steps a statement that yields no rows.
Status run(sqlite3* db, sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) return sqlite_error(db);
  return Ok{};
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

std::int64_t column_int_or_zero(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return 0;
  return sqlite3_column_int64(stmt, column);
}

// The JSON writer refuses text that is not valid UTF-8; its message is the
// error, so no exception leaves this module.
template <class T>
Result<std::string> json_text(const T& record) {
  try {
    return to_json_text(record);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Runs a payload query and reads every row with `read`; the first payload
// that cannot be read fails the whole list.
template <class T, class Reader>
Result<std::vector<T>> list_payloads(const Database& db, const char* sql, Reader read) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  auto stmt = prepare(conn->get(), sql);
  if (!stmt) return fail(stmt.error());
  std::vector<T> records;
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return sqlite_error(conn->get());
    Result<T> record = read(std::string_view(column_text(stmt->get(), 0)));
    if (!record) return fail(record.error());
    records.push_back(std::move(record).value());
  }
  return records;
}

}  // namespace

Result<Connection> connection(const fs::path& db_path) {
  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(db_path.c_str(), &raw, flags, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    return fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return conn;
}

Result<Database> open_in(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  Database db{folder / "orvane.db"};
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  if (sqlite3_exec(conn->get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return sqlite_error(conn->get());
  }
  return db;
}

Result<Database> open_default() { return open_in(data_dir()); }

Result<AppSettings> load_settings(const Database& db) {
  {
    auto conn = connection(db.path);
    if (!conn) return fail(conn.error());
    auto stmt = prepare(conn->get(), kLoadSettings);
    if (!stmt) return fail(stmt.error());
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_ROW) return read_app_settings(std::string_view(column_text(stmt->get(), 0)));
    // Only a missing row means "first start"; a busy or broken database
    // must not have its settings overwritten with the defaults.
    if (rc != SQLITE_DONE) return sqlite_error(conn->get());
  }
  AppSettings defaults;
  if (Status saved = save_settings(db, defaults); !saved) return fail(saved.error());
  return defaults;
}

Status save_settings(const Database& db, const AppSettings& settings) {
  auto payload = json_text(settings);
  if (!payload) return fail(payload.error());
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  auto stmt = prepare(c, kSaveSettings);
  if (!stmt) return fail(stmt.error());
  if (Status s = bind_text(c, stmt->get(), 1, *payload); !s) return s;
  return run(c, stmt->get());
}

Status log_usage_event(const Database& db, std::string_view event_type, std::int64_t bytes) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  auto stmt = prepare(c, kLogUsageEvent);
  if (!stmt) return fail(stmt.error());
  if (Status s = bind_text(c, stmt->get(), 1, event_type); !s) return s;
  if (Status s = bind_int64(c, stmt->get(), 2, bytes); !s) return s;
  return run(c, stmt->get());
}

Result<UsageStats> usage_stats(const Database& db) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  UsageStats stats;

  auto daily = prepare(c, kDailyUsage);
  if (!daily) return fail(daily.error());
  for (;;) {
    const int rc = sqlite3_step(daily->get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return sqlite_error(c);
    sqlite3_stmt* row = daily->get();
    DailyUsageStat day;
    day.day = column_text(row, 0);
    day.appOpen = static_cast<std::uint32_t>(sqlite3_column_int64(row, 1));
    day.scanCompleted = static_cast<std::uint32_t>(sqlite3_column_int64(row, 2));
    day.planExecuted = static_cast<std::uint32_t>(sqlite3_column_int64(row, 3));
    day.recoveryRestored = static_cast<std::uint32_t>(sqlite3_column_int64(row, 4));
    day.reclaimedBytes = static_cast<std::uint64_t>(sqlite3_column_int64(row, 5));
    stats.last14Days.push_back(std::move(day));
  }

  auto totals = prepare(c, kTotalUsage);
  if (!totals) return fail(totals.error());
  if (sqlite3_step(totals->get()) != SQLITE_ROW) return sqlite_error(c);
  sqlite3_stmt* row = totals->get();
  stats.totalScans = static_cast<std::uint32_t>(column_int_or_zero(row, 0));
  stats.totalExecutions = static_cast<std::uint32_t>(column_int_or_zero(row, 1));
  stats.totalRestores = static_cast<std::uint32_t>(column_int_or_zero(row, 2));
  stats.totalReclaimedBytes = static_cast<std::uint64_t>(column_int_or_zero(row, 3));
  return stats;
}

Result<std::vector<RecoveryItem>> list_recovery_items(const Database& db) {
  return list_payloads<RecoveryItem>(
      db, kListRecoveryItems, [](std::string_view text) { return read_recovery_item(text); });
}

Status upsert_recovery_item(const Database& db, const RecoveryItem& item) {
  auto payload = json_text(item);
  if (!payload) return fail(payload.error());
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  auto stmt = prepare(c, kUpsertRecoveryItem);
  if (!stmt) return fail(stmt.error());
  sqlite3_stmt* s = stmt->get();
  if (Status b = bind_text(c, s, 1, item.id); !b) return b;
  if (Status b = bind_text(c, s, 2, format_timestamp_offset(item.deletedAt)); !b) return b;
  Status restored = item.restoredAt ? bind_text(c, s, 3, format_timestamp_offset(*item.restoredAt))
                                    : bind_null(c, s, 3);
  if (!restored) return restored;
  if (Status b = bind_text(c, s, 4, *payload); !b) return b;
  return run(c, s);
}

Status save_run(const Database& db, const ExecutionRun& run_record) {
  auto payload = json_text(run_record);
  if (!payload) return fail(payload.error());
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  auto stmt = prepare(c, kSaveRun);
  if (!stmt) return fail(stmt.error());
  sqlite3_stmt* s = stmt->get();
  if (Status b = bind_text(c, s, 1, run_record.id); !b) return b;
  if (Status b = bind_text(c, s, 2, format_timestamp_offset(run_record.executedAt)); !b) return b;
  if (Status b = bind_text(c, s, 3, *payload); !b) return b;
  return run(c, s);
}

Result<std::vector<ExecutionRun>> list_runs(const Database& db) {
  return list_payloads<ExecutionRun>(
      db, kListRuns, [](std::string_view text) { return read_execution_run(text); });
}

}  // namespace orvane
