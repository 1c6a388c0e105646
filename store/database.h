// The local SQLite database. A Database holds only the file path: every
// operation opens its own connection, runs its statements and closes it, so
// the value can be shared between threads without a lock. SQLite's file
// locking with a 5-second busy wait is the only coordination between calls.
// Each statement is its own transaction: a run, its items and its event are
// written by separate calls with no atomicity across them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/models.h"

struct sqlite3;

namespace orvane {

struct Database {
  std::filesystem::path path;
};

struct ConnectionCloser {
  void operator()(sqlite3* db) const;
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Opens (creating if needed) "orvane.db" in the data folder (paths.h) and
// creates the four tables.
Result<Database> open_default();
// Same, in the given folder.
Result<Database> open_in(const std::filesystem::path& folder);

Result<Connection> connection(const std::filesystem::path& db_path);

// The stored settings; the defaults (stored on the way) when there is no row.
Result<AppSettings> load_settings(const Database& db);
Status save_settings(const Database& db, const AppSettings& settings);
Status log_usage_event(const Database& db, std::string_view event_type, std::int64_t bytes);
Result<UsageStats> usage_stats(const Database& db);
Result<std::vector<RecoveryItem>> list_recovery_items(const Database& db);
Status upsert_recovery_item(const Database& db, const RecoveryItem& item);
Status save_run(const Database& db, const ExecutionRun& run);
Result<std::vector<ExecutionRun>> list_runs(const Database& db);

}  // namespace orvane
