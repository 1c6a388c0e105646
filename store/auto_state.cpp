/*
 * Reads and writes single text values by key in one SQLite table of keys and values. Each call
 * opens a connection through open_with_table, which creates the table when it is missing, so the
 * first load on a new file finds no row instead of failing. It then runs one freshly prepared
 * statement and finalizes it before returning.
 */
#include "store/auto_state.h"

#include <sqlite3.h>

namespace orvane {
namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS auto_care (key TEXT PRIMARY KEY, value TEXT NOT NULL)";

Result<Connection> open_with_table(const Database& db) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  if (sqlite3_exec(conn->get(), kCreate, nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(conn->get()));
  return std::move(*conn);
}

}  // namespace

Result<std::optional<std::string>> load_auto_value(const Database& db, std::string_view key) {
  auto conn = open_with_table(db);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(c, "SELECT value FROM auto_care WHERE key = ?1", -1, &stmt, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(c));
  sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  // Stays empty when no row has the key, which the caller receives as a success rather than an
  // error.
  std::optional<std::string> value;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    value = text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0))) : std::string();
  }
  sqlite3_finalize(stmt);
  // The statement is finalized before this check, so every path frees it; any step result other
  // than a row or the end of the rows is an error.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(sqlite3_errmsg(c));
  return value;
}

Status save_auto_value(const Database& db, std::string_view key, std::string_view value) {
  auto conn = open_with_table(db);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  sqlite3_stmt* stmt = nullptr;
  // An upsert: saving again under the same key replaces the value instead of failing on the
  // primary key.
  if (sqlite3_prepare_v2(c,
                         "INSERT INTO auto_care (key, value) VALUES (?1, ?2) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                         -1, &stmt, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(c));
  sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(c));
  return Ok{};
}

}  // namespace orvane
