// SQLite access: statements with bound parameters (the connections and
// their kept statements are connection.cpp's), records kept as their JSON text in a `payload` column beside the plain
// columns that lists sort and sum by.
//
// Durability. The file is kept in write-ahead-log mode with synchronous=NORMAL:
// a commit is durable against the process being killed at any instant (the
// log is in the system's hands before COMMIT returns); only a power loss or a
// system crash can take back the last commits. That is enough because the
// database is an index, never the only record of a move:
//   - an execution writes its intents to each run folder's manifest,
//     synced, before anything moves; at start-up an
//     entry in quarantine without a record gets it back from the manifest,
//     whether the journal row, the run or its items were lost;
//   - a restore or purge whose records were lost leaves the file either back
//     at its place (the record then reads as missing from quarantine, and no
//     purge touches the place it went back to) or still in quarantine with its
//     record saying so; nothing is ever deleted on the strength of a record
//     that might be lost, since purge deletes only entries inside a
//     quarantine root and marks them first.
// A file whose folder cannot hold the log's companion files keeps the
// rollback journal, and with it SQLite's default (FULL) syncing.
#include "store/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "core/fd.h"
#include "core/own_files.h"
#include "core/recovery_text.h"
#include "core/paths.h"
#include "store/database_internal.h"

namespace orvane {

namespace {

namespace fs = std::filesystem;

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
    "created_at TEXT NOT NULL);"
    // The last scan's report and plan (store/last_scan.h).
    "CREATE TABLE IF NOT EXISTS last_scan ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "scanned_at TEXT NOT NULL, "
    "payload TEXT NOT NULL);";

// Version 1: the write-ahead journal, the real folder each item was moved
// out of, and indexes for the newest-first lists. Older files are brought
// up to date once; their rows stay as they are.
constexpr const char* kMigrateTo1 =
    "ALTER TABLE recovery_items ADD COLUMN original_parent BLOB NULL;"
    "CREATE TABLE IF NOT EXISTS journal ("
    "id TEXT PRIMARY KEY, "
    "run_id TEXT NOT NULL, "
    "kind TEXT NOT NULL, "
    "source BLOB NULL, "
    "destination BLOB NULL, "
    "original_parent BLOB NULL, "
    "payload TEXT NOT NULL, "
    "created_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS recovery_items_by_deleted_at ON recovery_items (deleted_at DESC, id DESC);"
    "CREATE INDEX IF NOT EXISTS runs_by_executed_at ON runs (executed_at DESC);"
    "PRAGMA user_version = 1;";

// Recovery items get plain columns for what the lists sort by and the
// summary adds up (filled from the payloads of the rows already there), with
// an index for each order and one over the items still held.
constexpr const char* kRecoveryColumns =
    "ALTER TABLE recovery_items ADD COLUMN size_bytes INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE recovery_items ADD COLUMN disk_bytes INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE recovery_items ADD COLUMN expires_ms INTEGER NOT NULL DEFAULT 9223372036854775807;"
    "ALTER TABLE recovery_items ADD COLUMN purged_at TEXT NULL;"
    "ALTER TABLE recovery_items ADD COLUMN name_key TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE recovery_items ADD COLUMN readable INTEGER NOT NULL DEFAULT 1;"
    "UPDATE recovery_items SET readable = json_valid(payload);"
    "UPDATE recovery_items SET "
    "size_bytes = COALESCE(CAST(json_extract(payload, '$.sizeBytes') AS INTEGER), 0), "
    "disk_bytes = COALESCE(CAST(json_extract(payload, '$.allocatedBytes') AS INTEGER), "
    "CAST(json_extract(payload, '$.sizeBytes') AS INTEGER), 0), "
    "expires_ms = COALESCE(CAST(round((julianday(json_extract(payload, '$.expiresAt')) - 2440587.5) * 86400000) "
    "AS INTEGER), 9223372036854775807), "
    "purged_at = json_extract(payload, '$.purgedAt'), "
    "name_key = lower(COALESCE(json_extract(payload, '$.displayName'), '')) "
    "WHERE readable;"
    "CREATE INDEX IF NOT EXISTS recovery_items_by_size ON recovery_items (size_bytes DESC, id DESC);"
    "CREATE INDEX IF NOT EXISTS recovery_items_by_name ON recovery_items (name_key, id);"
    "CREATE INDEX IF NOT EXISTS recovery_items_by_expiry ON recovery_items (expires_ms, id);"
    "CREATE INDEX IF NOT EXISTS recovery_items_held ON recovery_items (expires_ms, disk_bytes) "
    "WHERE restored_at IS NULL AND purged_at IS NULL AND readable;";

// What the quarantine holds (items neither restored nor purged, readable,
// and their size on disk), kept in one row by triggers as items are stored,
// changed or removed, so the summary reads one row however long the history.
// Triggers fire for every writer of the file, this program's older versions
// included.
#define ORVANE_HELD(row) "(" row ".restored_at IS NULL AND " row ".purged_at IS NULL AND " row ".readable)"
constexpr const char* kHeldTotals =
    "CREATE TABLE IF NOT EXISTS held_totals ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "items INTEGER NOT NULL, "
    "bytes INTEGER NOT NULL);"
    "INSERT OR REPLACE INTO held_totals (id, items, bytes) "
    "SELECT 1, COUNT(*), COALESCE(SUM(disk_bytes), 0) FROM recovery_items "
    "WHERE " ORVANE_HELD("recovery_items") ";"
    "CREATE TRIGGER IF NOT EXISTS held_totals_insert AFTER INSERT ON recovery_items "
    "WHEN " ORVANE_HELD("NEW") " BEGIN "
    "UPDATE held_totals SET items = items + 1, bytes = bytes + NEW.disk_bytes WHERE id = 1; END;"
    "CREATE TRIGGER IF NOT EXISTS held_totals_delete AFTER DELETE ON recovery_items "
    "WHEN " ORVANE_HELD("OLD") " BEGIN "
    "UPDATE held_totals SET items = items - 1, bytes = bytes - OLD.disk_bytes WHERE id = 1; END;"
    "CREATE TRIGGER IF NOT EXISTS held_totals_update AFTER UPDATE OF restored_at, purged_at, readable, disk_bytes "
    "ON recovery_items WHEN " ORVANE_HELD("OLD") " OR " ORVANE_HELD("NEW") " BEGIN "
    "UPDATE held_totals SET "
    "items = items - (CASE WHEN " ORVANE_HELD("OLD") " THEN 1 ELSE 0 END) "
    "+ (CASE WHEN " ORVANE_HELD("NEW") " THEN 1 ELSE 0 END), "
    "bytes = bytes - (CASE WHEN " ORVANE_HELD("OLD") " THEN OLD.disk_bytes ELSE 0 END) "
    "+ (CASE WHEN " ORVANE_HELD("NEW") " THEN NEW.disk_bytes ELSE 0 END) WHERE id = 1; END;";
#undef ORVANE_HELD

// Each step brings the file from the version before it; a file is taken
// through every step above its user_version, in order.
struct Migration {
  int version;
  const char* sql;
};
constexpr Migration kMigrations[] = {
    {1, kMigrateTo1},
    {2, kRecoveryColumns},
    {3, kHeldTotals},
};
constexpr int kSchemaVersion = kMigrations[std::size(kMigrations) - 1].version;

constexpr const char* kLoadSettings = "SELECT payload FROM settings WHERE id = 1 LIMIT 1";
constexpr const char* kSaveSettings =
    "INSERT INTO settings (id, payload) VALUES (1, ?1) "
    "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload";
constexpr const char* kLogUsageEvent =
    "INSERT INTO usage_events (event_type, bytes, created_at) VALUES (?1, ?2, datetime('now'))";
constexpr const char* kListRecoveryItems =
    "SELECT payload FROM recovery_items ORDER BY deleted_at DESC, id DESC LIMIT 100";
constexpr const char* kRecoveryPage =
    "SELECT payload FROM recovery_items ORDER BY deleted_at DESC, id DESC LIMIT ?1 OFFSET ?2";
constexpr const char* kCountRecoveryItems = "SELECT COUNT(*) FROM recovery_items";
constexpr const char* kFindRecoveryItem =
    "SELECT payload, original_parent FROM recovery_items WHERE id = ?1";
constexpr const char* kUpsertRecoveryItem =
    "INSERT INTO recovery_items (id, deleted_at, restored_at, payload) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(id) DO UPDATE SET deleted_at = excluded.deleted_at, "
    "restored_at = excluded.restored_at, payload = excluded.payload";
constexpr const char* kSaveRun =
    "INSERT INTO runs (id, executed_at, payload) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(id) DO UPDATE SET executed_at = excluded.executed_at, payload = excluded.payload";
constexpr const char* kListRuns = "SELECT payload FROM runs ORDER BY executed_at DESC, id DESC LIMIT 25";
constexpr const char* kDailyUsage =
    "SELECT date(created_at) AS day, "
    "SUM(CASE WHEN event_type = 'app_open' THEN 1 ELSE 0 END) AS app_open, "
    "SUM(CASE WHEN event_type = 'scan_completed' THEN 1 ELSE 0 END) AS scan_completed, "
    "SUM(CASE WHEN event_type = 'plan_executed' THEN 1 ELSE 0 END) AS plan_executed, "
    "SUM(CASE WHEN event_type = 'recovery_restored' THEN 1 ELSE 0 END) AS recovery_restored, "
    "COALESCE(SUM(CASE WHEN event_type = 'plan_executed' THEN bytes ELSE 0 END), 0) "
    "AS reclaimed_bytes, "
    "COALESCE(SUM(CASE WHEN event_type = 'recovery_purged' THEN bytes ELSE 0 END), 0) AS freed_bytes "
    "FROM usage_events "
    "WHERE date(created_at) >= date('now', '-13 day') "
    "GROUP BY date(created_at) "
    "ORDER BY day DESC";
constexpr const char* kTotalUsage =
    "SELECT SUM(CASE WHEN event_type = 'scan_completed' THEN 1 ELSE 0 END) AS total_scans, "
    "SUM(CASE WHEN event_type = 'plan_executed' THEN 1 ELSE 0 END) AS total_executions, "
    "SUM(CASE WHEN event_type = 'recovery_restored' THEN 1 ELSE 0 END) AS total_restores, "
    "COALESCE(SUM(CASE WHEN event_type = 'plan_executed' THEN bytes ELSE 0 END), 0) "
    "AS total_reclaimed_bytes, "
    "SUM(CASE WHEN event_type = 'recovery_purged' THEN 1 ELSE 0 END) AS total_purges, "
    "COALESCE(SUM(CASE WHEN event_type = 'recovery_purged' THEN bytes ELSE 0 END), 0) AS total_freed_bytes "
    "FROM usage_events";
// Items still in quarantine (neither restored nor purged), their size on
// disk (the planned size for items measured by no one) and those past their
// expiry; ?1 is the current instant. The totals are held_totals' row (counted
// afresh only when it is gone); the expired ones are read from the held
// items' index up to the current instant.
constexpr const char* kQuarantineSummary =
    "SELECT COALESCE((SELECT items FROM held_totals WHERE id = 1), "
    "(SELECT COUNT(*) FROM recovery_items WHERE restored_at IS NULL AND purged_at IS NULL AND readable)), "
    "COALESCE((SELECT bytes FROM held_totals WHERE id = 1), "
    "(SELECT COALESCE(SUM(disk_bytes), 0) FROM recovery_items WHERE restored_at IS NULL AND purged_at IS NULL "
    "AND readable)), "
    "COUNT(*), COALESCE(SUM(disk_bytes), 0) "
    "FROM recovery_items WHERE restored_at IS NULL AND purged_at IS NULL AND readable AND expires_ms <= ?1";
constexpr const char* kExpiredItems =
    "SELECT payload FROM recovery_items WHERE restored_at IS NULL "
    "AND (purged_at IS NOT NULL OR expires_ms <= ?1) ORDER BY deleted_at, id";

// The keyset pages of the recovery list, one pair per order: the first page,
// and the page after a cursor (the last row's key and id).
struct SortQueries {
  const char* first;
  const char* after;
};
constexpr SortQueries kSortQueries[] = {
    {"SELECT payload, deleted_at, id FROM recovery_items ORDER BY deleted_at DESC, id DESC LIMIT ?3",
     "SELECT payload, deleted_at, id FROM recovery_items WHERE (deleted_at, id) < (?1, ?2) "
     "ORDER BY deleted_at DESC, id DESC LIMIT ?3"},
    {"SELECT payload, size_bytes, id FROM recovery_items ORDER BY size_bytes DESC, id DESC LIMIT ?3",
     "SELECT payload, size_bytes, id FROM recovery_items WHERE (size_bytes, id) < (?1, ?2) "
     "ORDER BY size_bytes DESC, id DESC LIMIT ?3"},
    {"SELECT payload, name_key, id FROM recovery_items ORDER BY name_key, id LIMIT ?3",
     "SELECT payload, name_key, id FROM recovery_items WHERE (name_key, id) > (?1, ?2) "
     "ORDER BY name_key, id LIMIT ?3"},
    {"SELECT payload, expires_ms, id FROM recovery_items ORDER BY expires_ms, id LIMIT ?3",
     "SELECT payload, expires_ms, id FROM recovery_items WHERE (expires_ms, id) > (?1, ?2) "
     "ORDER BY expires_ms, id LIMIT ?3"},
};

}  // namespace

// --- what the store's files share (store/database_internal.h) ---------------

Error sqlite_error(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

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

Status exec(sqlite3* c, const char* sql) {
  if (sqlite3_exec(c, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite_error(c);
  return Ok{};
}

// Settings for a connection about to write a large transaction.
void prepare_for_large_writes(sqlite3* c) {
  // A large execution writes megabytes in one transaction. The cache stays
  // within a bound that keeps the process small: beyond it SQLite spills
  // pages to the write-ahead log half-way (a plain write, no sync).
  sqlite3_exec(c, "PRAGMA cache_size = -2048", nullptr, nullptr, nullptr);
  // Freed pages are not overwritten with zeros: removing thousands of
  // records would write them all twice more. The records hold paths, no
  // secrets.
  sqlite3_exec(c, "PRAGMA secure_delete = OFF", nullptr, nullptr, nullptr);
  // Each record's statement (its upsert and the totals' trigger) keeps the
  // pages it changes in a statement journal, to undo that one statement on
  // an error. In memory it is a few pages, emptied after every statement;
  // in a temporary file it costs a dozen writes per record. It only ever
  // undoes a statement inside the open transaction: the durability of the
  // commit is the write-ahead log's, as before.
  sqlite3_exec(c, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
}

// The kept connection goes back to SQLite's small default cache and its
// temporary files. The pages it holds (no more than that cache) stay with
// it: the next write finds the indexes' upper pages there instead of
// reading each again (an execution of 1,000 items spends about 6 ms doing
// that).
void end_large_writes(sqlite3* c) {
  sqlite3_exec(c, "PRAGMA cache_size = -2000", nullptr, nullptr, nullptr);
  sqlite3_exec(c, "PRAGMA temp_store = DEFAULT", nullptr, nullptr, nullptr);
}

Status bind_blob_or_null(sqlite3* db, sqlite3_stmt* stmt, int index, const std::optional<std::string>& bytes) {
  if (!bytes) return bind_null(db, stmt, index);
  if (sqlite3_bind_blob64(stmt, index, bytes->data(), bytes->size(), SQLITE_TRANSIENT) != SQLITE_OK)
    return sqlite_error(db);
  return Ok{};
}

std::optional<std::string> column_blob(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  const void* data = sqlite3_column_blob(stmt, column);
  const int size = sqlite3_column_bytes(stmt, column);
  if (data == nullptr || size <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Steps one prepared write with its parameters already bound, then resets it
// for the next use.
Status step_reset(sqlite3* c, sqlite3_stmt* stmt) {
  Status done = run(c, stmt);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return done;
}

#define ORVANE_INSERT_ITEM(verb)                                                                              \
  verb " INTO recovery_items (id, deleted_at, restored_at, payload, original_parent, size_bytes, disk_bytes, " \
       "expires_ms, purged_at, name_key, readable) "                                                         \
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1)"
const char* const kAddRecoveryItem = ORVANE_INSERT_ITEM("INSERT OR FAIL");
const char* const kStoreRecoveryItem =
    ORVANE_INSERT_ITEM("INSERT") " ON CONFLICT(id) DO UPDATE SET deleted_at = excluded.deleted_at, "
    "restored_at = excluded.restored_at, payload = excluded.payload, "
    "size_bytes = excluded.size_bytes, disk_bytes = excluded.disk_bytes, expires_ms = excluded.expires_ms, "
    "purged_at = excluded.purged_at, name_key = excluded.name_key, readable = 1, "
    "original_parent = COALESCE(excluded.original_parent, recovery_items.original_parent)";

namespace {

// Steps a payload query and reads every row with `read`. A payload that
// cannot be read is skipped and counted, so one bad row never hides the
// others.
template <class T, class Reader>
Result<std::vector<T>> read_payloads(sqlite3* c, sqlite3_stmt* stmt, Reader read, std::size_t* unreadable) {
  std::vector<T> records;
  std::size_t bad = 0;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return sqlite_error(c);
    Result<T> record = read(std::string_view(column_text(stmt, 0)));
    if (record) {
      records.push_back(std::move(record).value());
    } else {
      ++bad;
    }
  }
  if (unreadable) *unreadable = bad;
  return records;
}

template <class T, class Reader>
Result<std::vector<T>> list_payloads(const Database& db, const char* sql, Reader read, std::size_t* unreadable) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  auto stmt = prepare(conn->get(), sql);
  if (!stmt) return fail(stmt.error());
  return read_payloads<T>(conn->get(), stmt->get(), read, unreadable);
}

std::int64_t epoch_ms(Timestamp t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The name as the list sorts it: ASCII letters folded, as SQL's lower() does
// for the rows filled by the migration.
std::string name_key(std::string_view name) {
  std::string key(name);
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return key;
}

}  // namespace

Status store_item(sqlite3* c, sqlite3_stmt* s, const RecoveryItem& item, const std::optional<std::string>& parent,
                  const std::string* text) {
  Result<std::string> payload = text && !text->empty() ? Result<std::string>(*text) : json_text(item);
  if (!payload) return fail(payload.error());
  if (Status b = bind_text(c, s, 1, item.id); !b) return b;
  if (Status b = bind_text(c, s, 2, format_timestamp_offset(item.deletedAt)); !b) return b;
  Status restored = item.restoredAt ? bind_text(c, s, 3, format_timestamp_offset(*item.restoredAt))
                                    : bind_null(c, s, 3);
  if (!restored) return restored;
  if (Status b = bind_text(c, s, 4, *payload); !b) return b;
  if (Status b = bind_blob_or_null(c, s, 5, parent); !b) return b;
  if (Status b = bind_int64(c, s, 6, static_cast<std::int64_t>(item.sizeBytes)); !b) return b;
  if (Status b = bind_int64(c, s, 7, static_cast<std::int64_t>(item.allocatedBytes.value_or(item.sizeBytes))); !b)
    return b;
  if (Status b = bind_int64(c, s, 8, item.expiresAt ? epoch_ms(*item.expiresAt) : INT64_MAX); !b) return b;
  Status purged = item.purgedAt ? bind_text(c, s, 9, format_timestamp(*item.purgedAt)) : bind_null(c, s, 9);
  if (!purged) return purged;
  if (Status b = bind_text(c, s, 10, name_key(item.displayName)); !b) return b;
  return step_reset(c, s);
}

namespace {

int user_version(sqlite3* c) {
  sqlite3_stmt* raw = nullptr;
  int version = -1;
  if (sqlite3_prepare_v2(c, "PRAGMA user_version", -1, &raw, nullptr) == SQLITE_OK &&
      sqlite3_step(raw) == SQLITE_ROW)
    version = sqlite3_column_int(raw, 0);
  sqlite3_finalize(raw);
  return version;
}

// Brings the file to kSchemaVersion once; two processes starting together
// take turns through the write lock.
Status migrate(sqlite3* c) {
  if (user_version(c) >= kSchemaVersion) return Ok{};
  return in_transaction(c, [&]() -> Status {
    const int version = user_version(c);
    if (version < 0) return sqlite_error(c);
    for (const Migration& step : kMigrations) {
      if (version >= step.version) continue;
      if (Status done = exec(c, step.sql); !done) return done;
      const std::string mark = "PRAGMA user_version = " + std::to_string(step.version);
      if (Status done = exec(c, mark.c_str()); !done) return done;
    }
    return Ok{};
  });
}

}  // namespace

namespace {

// The data folder and the database file are the user's alone: made 0700
// and 0600, and narrowed to that when found wider (made by earlier versions).
Status make_private(const fs::path& folder, const fs::path& file) {
  std::error_code ec;
  if (!folder.parent_path().empty()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return fail(ec.message());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::generic_category().message(errno));
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return fail(std::generic_category().message(errno));
  struct stat st {};
  if (::fstat(dir.fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(dir.fd, st.st_mode & 0700);
  Fd db(::openat(dir.fd, file.filename().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (db.ok() && ::fstat(db.fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    ::fchmod(db.fd, st.st_mode & 0600);
  return Ok{};
}

}  // namespace

namespace {

// A file SQLite says is no database at all, or a damaged one, and what it
// left beside it: renamed, never deleted. The new name, or nullopt.
std::optional<std::string> set_aside_database(const fs::path& folder, const fs::path& file) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return std::nullopt;
  const std::string name = file.filename().string();
  auto aside = set_aside(dir.fd, name);
  if (!aside) return std::nullopt;
  for (const char* companion : {"-journal", "-wal", "-shm"}) {
    struct stat st {};
    if (::fstatat(dir.fd, (name + companion).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      (void)set_aside(dir.fd, name + companion);
  }
  ::fsync(dir.fd);
  return (folder / *aside).string();
}

bool unreadable_database(sqlite3* c) {
  const int code = sqlite3_errcode(c) & 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

}  // namespace

Result<Database> open_in(const fs::path& folder, std::string* set_aside_as) {
  Database db{folder / "orvane.db"};
  if (Status made = make_private(folder, db.path); !made) return fail(made.error());
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  if (sqlite3_exec(conn->get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    if (!unreadable_database(conn->get())) return sqlite_error(conn->get());
    // Records can be rebuilt from the quarantine's manifests; the damaged
    // file is kept for a person to look at.
    Error damaged = sqlite_error(conn->get());
    conn->reset();
    auto aside = set_aside_database(folder, db.path);
    if (!aside) return damaged;
    if (set_aside_as) *set_aside_as = *aside;
    if (Status made = make_private(folder, db.path); !made) return fail(made.error());
    conn = connection(db.path);
    if (!conn) return fail(conn.error());
    if (sqlite3_exec(conn->get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite_error(conn->get());
  }
  if (Status migrated = migrate(conn->get()); !migrated) return fail(migrated.error());
  // The write-ahead log (see the top of this file); a file that cannot take
  // it (its folder read-only, say) stays as it is and says so on writing.
  sqlite3_stmt* mode = nullptr;
  if (sqlite3_prepare_v2(conn->get(), "PRAGMA journal_mode = WAL", -1, &mode, nullptr) == SQLITE_OK &&
      sqlite3_step(mode) == SQLITE_ROW && column_text(mode, 0) == "wal")
    sqlite3_exec(conn->get(), "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  sqlite3_finalize(mode);
  return db;
}

Result<Database> open_default(std::string* set_aside_as) { return open_in(data_dir(), set_aside_as); }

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

Status store_event(sqlite3* c, std::string_view event_type, std::int64_t bytes) {
  auto stmt = prepare(c, kLogUsageEvent);
  if (!stmt) return fail(stmt.error());
  if (Status s = bind_text(c, stmt->get(), 1, event_type); !s) return s;
  if (Status s = bind_int64(c, stmt->get(), 2, bytes); !s) return s;
  return run(c, stmt->get());
}

Status store_run(sqlite3* c, const ExecutionRun& run_record) {
  auto payload = json_text(run_record);
  if (!payload) return fail(payload.error());
  auto stmt = prepare(c, kSaveRun);
  if (!stmt) return fail(stmt.error());
  sqlite3_stmt* s = stmt->get();
  if (Status b = bind_text(c, s, 1, run_record.id); !b) return b;
  if (Status b = bind_text(c, s, 2, format_timestamp_offset(run_record.executedAt)); !b) return b;
  if (Status b = bind_text(c, s, 3, *payload); !b) return b;
  return run(c, s);
}

Status log_usage_event(const Database& db, std::string_view event_type, std::int64_t bytes) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  return store_event(conn->get(), event_type, bytes);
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
    day.freedBytes = static_cast<std::uint64_t>(sqlite3_column_int64(row, 6));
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
  stats.totalPurges = static_cast<std::uint32_t>(column_int_or_zero(row, 4));
  stats.totalFreedBytes = static_cast<std::uint64_t>(column_int_or_zero(row, 5));
  return stats;
}

Result<QuarantineSummary> quarantine_summary(const Database& db, Timestamp now) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  auto stmt = prepare(c, kQuarantineSummary);
  if (!stmt) return fail(stmt.error());
  if (Status b = bind_int64(c, stmt->get(), 1, epoch_ms(now)); !b) return fail(b.error());
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return sqlite_error(c);
  sqlite3_stmt* row = stmt->get();
  QuarantineSummary out;
  out.items = static_cast<std::uint64_t>(column_int_or_zero(row, 0));
  out.bytes = static_cast<std::uint64_t>(column_int_or_zero(row, 1));
  out.expired_items = static_cast<std::uint64_t>(column_int_or_zero(row, 2));
  out.expired_bytes = static_cast<std::uint64_t>(column_int_or_zero(row, 3));
  return out;
}

Result<std::vector<RecoveryItem>> list_expired_items(const Database& db, Timestamp now) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  auto stmt = prepare(conn->get(), kExpiredItems);
  if (!stmt) return fail(stmt.error());
  if (Status b = bind_int64(conn->get(), stmt->get(), 1, epoch_ms(now)); !b) return fail(b.error());
  auto all = read_payloads<RecoveryItem>(
      conn->get(), stmt->get(), [](std::string_view text) { return read_stored_recovery_item(text); }, nullptr);
  if (!all) return fail(all.error());
  std::vector<RecoveryItem> expired;
  for (auto& item : *all)
    if (!item.restoredAt && (item.purgedAt || (item.expiresAt && *item.expiresAt <= now))) expired.push_back(std::move(item));
  return expired;
}

Status store_recovery_items(const Database& db, const std::vector<RecoveryItem>& items) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  return in_transaction(c, [&]() -> Status {
    auto stmt = prepare(c, kStoreRecoveryItem);
    if (!stmt) return fail(stmt.error());
    for (const auto& item : items)
      if (Status r = store_item(c, stmt->get(), item, std::nullopt); !r) return r;
    return Ok{};
  });
}

Result<std::vector<RecoveryItem>> list_recovery_items(const Database& db, std::size_t* unreadable) {
  return list_payloads<RecoveryItem>(
      db, kListRecoveryItems, [](std::string_view text) { return read_stored_recovery_item(text); }, unreadable);
}

Status upsert_recovery_item(const Database& db, const RecoveryItem& item) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  auto stmt = prepare(c, kStoreRecoveryItem);
  if (!stmt) return fail(stmt.error());
  return store_item(c, stmt->get(), item, std::nullopt);
}

Status save_run(const Database& db, const ExecutionRun& run_record) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  return store_run(conn->get(), run_record);
}

Result<std::vector<ExecutionRun>> list_runs(const Database& db, std::size_t* unreadable) {
  return list_payloads<ExecutionRun>(
      db, kListRuns, [](std::string_view text) { return read_execution_run(text); }, unreadable);
}

Result<RecoveryPage> list_recovery_page(const Database& db, std::uint64_t offset, std::uint64_t limit) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  RecoveryPage page;
  {
    auto count = prepare(c, kCountRecoveryItems);
    if (!count) return fail(count.error());
    if (sqlite3_step(count->get()) != SQLITE_ROW) return sqlite_error(c);
    page.total = static_cast<std::uint64_t>(sqlite3_column_int64(count->get(), 0));
  }
  auto stmt = prepare(c, kRecoveryPage);
  if (!stmt) return fail(stmt.error());
  const auto clamp = [](std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)); };
  if (Status b = bind_int64(c, stmt->get(), 1, clamp(limit)); !b) return fail(b.error());
  if (Status b = bind_int64(c, stmt->get(), 2, clamp(offset)); !b) return fail(b.error());
  std::size_t bad = 0;
  auto items = read_payloads<RecoveryItem>(
      c, stmt->get(), [](std::string_view text) { return read_stored_recovery_item(text); }, &bad);
  if (!items) return fail(items.error());
  page.items = std::move(*items);
  page.unreadable = bad;
  return page;
}

std::optional<RecoverySort> recovery_sort_from(std::string_view text) {
  static constexpr std::pair<std::string_view, RecoverySort> kNames[] = {
      {"newest", RecoverySort::newest}, {"largest", RecoverySort::largest},
      {"name", RecoverySort::name},     {"expiry", RecoverySort::expiry}};
  for (const auto& [name, sort] : kNames)
    if (name == text) return sort;
  return std::nullopt;
}

namespace {

// Steps one keyset page, handing each row's payload to `on_row` (the text
// lives until the next step); the cursor after the page's last row when the
// page was full.
template <class OnRow>
Result<std::optional<RecoveryCursor>> keyset_rows(const Database& db, RecoverySort sort,
                                                  const std::optional<RecoveryCursor>& after, std::uint64_t limit,
                                                  OnRow on_row) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  const SortQueries& queries = kSortQueries[static_cast<int>(sort)];
  const bool by_text = sort == RecoverySort::newest || sort == RecoverySort::name;
  auto stmt = prepare(c, after ? queries.after : queries.first);
  if (!stmt) return fail(stmt.error());
  sqlite3_stmt* s = stmt->get();
  if (after) {
    Status key = by_text ? bind_text(c, s, 1, after->text_key) : bind_int64(c, s, 1, after->int_key);
    if (!key) return fail(key.error());
    if (Status b = bind_text(c, s, 2, after->id); !b) return fail(b.error());
  }
  const std::uint64_t wanted = std::clamp<std::uint64_t>(limit, 1, 100000);
  if (Status b = bind_int64(c, s, 3, static_cast<std::int64_t>(wanted)); !b) return fail(b.error());
  std::uint64_t rows = 0;
  RecoveryCursor last;
  for (;;) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return sqlite_error(c);
    ++rows;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    on_row(std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0))));
    if (rows < wanted) continue;
    if (by_text) last.text_key = column_text(s, 1);
    else last.int_key = sqlite3_column_int64(s, 1);
    last.id = column_text(s, 2);
  }
  if (rows == wanted) return std::optional<RecoveryCursor>(std::move(last));
  return std::optional<RecoveryCursor>();
}

}  // namespace

Result<RecoveryKeysetPage> list_recovery_keyset(const Database& db, RecoverySort sort,
                                                const std::optional<RecoveryCursor>& after, std::uint64_t limit) {
  RecoveryKeysetPage page;
  page.items.reserve(static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, 1000)));
  auto next = keyset_rows(db, sort, after, limit, [&](std::string_view payload) {
    if (auto item = read_stored_recovery_item(payload)) {
      page.items.push_back(std::move(*item));
    } else {
      ++page.unreadable;
    }
  });
  if (!next) return fail(next.error());
  page.next = std::move(*next);
  return page;
}

Result<std::optional<RecoveryCursor>> visit_recovery_keyset(const Database& db, RecoverySort sort,
                                                            const std::optional<RecoveryCursor>& after,
                                                            std::uint64_t limit,
                                                            const std::function<void(std::string_view)>& row) {
  return keyset_rows(db, sort, after, limit, row);
}

Result<std::uint64_t> count_recovery_items(const Database& db) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  auto stmt = prepare(conn->get(), kCountRecoveryItems);
  if (!stmt) return fail(stmt.error());
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return sqlite_error(conn->get());
  return static_cast<std::uint64_t>(sqlite3_column_int64(stmt->get(), 0));
}

Result<std::optional<StoredRecoveryItem>> find_recovery_item(const Database& db, std::string_view id) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  auto stmt = prepare(c, kFindRecoveryItem);
  if (!stmt) return fail(stmt.error());
  if (Status b = bind_text(c, stmt->get(), 1, id); !b) return fail(b.error());
  const int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return std::optional<StoredRecoveryItem>();
  if (rc != SQLITE_ROW) return sqlite_error(c);
  auto item = read_stored_recovery_item(std::string_view(column_text(stmt->get(), 0)));
  if (!item) return fail(item.error());
  StoredRecoveryItem stored{std::move(*item), column_blob(stmt->get(), 1)};
  return std::optional<StoredRecoveryItem>(std::move(stored));
}

Result<std::vector<std::optional<StoredRecoveryItem>>> find_recovery_items(const Database& db,
                                                                           const std::vector<std::string>& ids) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  // One snapshot for every lookup (the connection rolls back what is left open).
  if (Status begun = exec(c, "BEGIN"); !begun) return fail(begun.error());
  auto stmt = prepare(c, kFindRecoveryItem);
  if (!stmt) return fail(stmt.error());
  std::vector<std::optional<StoredRecoveryItem>> found;
  found.reserve(ids.size());
  for (const auto& id : ids) {
    if (Status b = bind_text(c, stmt->get(), 1, id); !b) return fail(b.error());
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) {
      found.emplace_back();
    } else if (rc != SQLITE_ROW) {
      return sqlite_error(c);
    } else {
      auto item = read_stored_recovery_item(std::string_view(column_text(stmt->get(), 0)));
      if (!item) return fail(item.error());
      found.emplace_back(StoredRecoveryItem{std::move(*item), column_blob(stmt->get(), 1)});
    }
    sqlite3_reset(stmt->get());
  }
  stmt->reset();
  if (Status ended = exec(c, "COMMIT"); !ended) return fail(ended.error());
  return found;
}
}  // namespace orvane
