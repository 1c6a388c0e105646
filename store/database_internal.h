// What the store's own files share (database.cpp, connection.cpp,
// journal.cpp): prepared statements kept by their connection, binding and
// reading columns, write transactions, and the writers of the rows both the
// store and the journal write (recovery items, runs, usage events). Not a
// contract for anyone outside store/.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/models.h"
#include "store/database.h"

namespace orvane {

// A prepared statement, finalized when dropped or, when it is one the
// connection keeps, reset and handed back to it.
struct StatementFinalizer {
  bool kept = false;
  void operator()(sqlite3_stmt* stmt) const;
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Error sqlite_error(sqlite3* db);

// `sql` must be a constant: the connection keeps the statement by the
// text's address.
Result<Statement> prepare(sqlite3* db, const char* sql);

Status bind_text(sqlite3* db, sqlite3_stmt* stmt, int index, std::string_view text);
Status bind_int64(sqlite3* db, sqlite3_stmt* stmt, int index, std::int64_t value);
Status bind_null(sqlite3* db, sqlite3_stmt* stmt, int index);
Status bind_blob_or_null(sqlite3* db, sqlite3_stmt* stmt, int index, const std::optional<std::string>& bytes);

// Steps a statement that yields no rows.
Status run(sqlite3* db, sqlite3_stmt* stmt);
// Steps one prepared write with its parameters already bound, then resets it
// for the next use.
Status step_reset(sqlite3* c, sqlite3_stmt* stmt);

std::string column_text(sqlite3_stmt* stmt, int column);
std::int64_t column_int_or_zero(sqlite3_stmt* stmt, int column);
std::optional<std::string> column_blob(sqlite3_stmt* stmt, int column);

Status exec(sqlite3* c, const char* sql);

// Settings for a connection about to write a large transaction, and back.
void prepare_for_large_writes(sqlite3* c);
void end_large_writes(sqlite3* c);

// For a connection that committed a large write with its automatic
// checkpoint off: the log (megabytes of it) is checked into the file on a
// thread of the process's own, and the connection goes back to the kept
// ones with its automatic checkpoint on again. The caller's reply does not
// wait for it. A later call, close_idle_connections and the end of the
// process wait for the one before; a process killed meanwhile leaves the
// log, which the next connection to the file reads as before.
void checkpoint_later(Connection conn);

// Runs `body` inside one write transaction (taken at once, so a locked
// database is found before any work); anything failing rolls it all back.
template <class Body>
Status in_transaction(sqlite3* c, Body body) {
  prepare_for_large_writes(c);
  if (Status begun = exec(c, "BEGIN IMMEDIATE"); !begun) return begun;
  Status done = body();
  if (done) done = exec(c, "COMMIT");
  if (!done) sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
  end_large_writes(c);
  return done;
}

// The JSON writer refuses text that is not valid UTF-8; its message is the
// error, so no exception leaves the store.
template <class T>
Result<std::string> json_text(const T& record) {
  try {
    return to_json_text(record);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Stores one recovery item with its list columns (insert or replace by id).
extern const char* const kStoreRecoveryItem;
// Adds a recovery item that is not stored yet; a row with its id already
// there is an error. The statement never undoes a part of itself (FAIL
// instead of ABORT), so unlike the upsert it needs no statement journal
// for the totals trigger: adding thousands costs about a third less. It is
// for writes inside a transaction that any error rolls back whole.
extern const char* const kAddRecoveryItem;
// Binds `item` to a prepared kStoreRecoveryItem (or kAddRecoveryItem) and
// steps it; `text`, when given and not empty, is the item's JSON text
// already made.
Status store_item(sqlite3* c, sqlite3_stmt* s, const RecoveryItem& item, const std::optional<std::string>& parent,
                  const std::string* text = nullptr);
Status store_run(sqlite3* c, const ExecutionRun& run_record);
Status store_event(sqlite3* c, std::string_view event_type, std::int64_t bytes);

}  // namespace orvane
