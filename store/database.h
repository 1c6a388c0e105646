// The local SQLite database. A Database holds only the file path: every
// operation borrows a connection for its duration from the process's kept
// connections (opened once, statements prepared once) and hands it back, so
// the value can be shared between threads without a lock; a connection is
// used by one thread at a time. SQLite's file locking (write-ahead log, a
// 5-second busy wait) is the only coordination between threads and processes.
// The journal of moves (store/journal.h) and the locks around moving
// (store/locks.h) build on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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

// Opens (creating if needed) "orvane.db" in the data folder (paths.h),
// creates the tables and brings an older file up to date (new columns, the
// journal table and the list indexes; old rows stay as they are).
// A file that is not a database or is damaged is renamed to
// "orvane.db.unreadable" (its journal files with it), never deleted, and a
// new one made; `set_aside_as`, when given, receives the new name. The
// records come back from the quarantine's manifests (reconcile_journal).
Result<Database> open_default(std::string* set_aside_as = nullptr);
// Same, in the given folder.
Result<Database> open_in(const std::filesystem::path& folder, std::string* set_aside_as = nullptr);

Result<Connection> connection(const std::filesystem::path& db_path);
// Closes this process's idle connections (the last one to close checks the
// log into the file), as the end of the process would.
void close_idle_connections();

// The stored settings; the defaults (stored on the way) when there is no row.
Result<AppSettings> load_settings(const Database& db);
Status save_settings(const Database& db, const AppSettings& settings);
Status log_usage_event(const Database& db, std::string_view event_type, std::int64_t bytes);
Result<UsageStats> usage_stats(const Database& db);
// The newest 100 items / 25 runs. A row whose payload cannot be read is
// skipped; `unreadable`, when given, receives how many were.
Result<std::vector<RecoveryItem>> list_recovery_items(const Database& db, std::size_t* unreadable = nullptr);
Status upsert_recovery_item(const Database& db, const RecoveryItem& item);
Status save_run(const Database& db, const ExecutionRun& run);
Result<std::vector<ExecutionRun>> list_runs(const Database& db, std::size_t* unreadable = nullptr);

// One page of recovery items, newest first (then by id), from `offset`.
struct RecoveryPage {
  std::vector<RecoveryItem> items;
  std::uint64_t total = 0;       // rows stored, readable or not
  std::uint64_t unreadable = 0;  // rows of this page skipped
};
Result<RecoveryPage> list_recovery_page(const Database& db, std::uint64_t offset, std::uint64_t limit);

// The recovery list in one of its orders, a page at a time by key: each
// page starts after the last row of the one before (its `next` cursor), so
// items stored or changed between pages neither repeat nor push others out.
// newest: deletedAt, newest first; largest: sizeBytes (the size moved),
// largest first; name: displayName (ASCII letters folded), A to Z; expiry:
// expiresAt, soonest first, items without one last. Ties go by id.
enum class RecoverySort { newest, largest, name, expiry };
std::optional<RecoverySort> recovery_sort_from(std::string_view text);
struct RecoveryCursor {
  std::string text_key;       // newest, name
  std::int64_t int_key = 0;   // largest, expiry
  std::string id;
};
struct RecoveryKeysetPage {
  std::vector<RecoveryItem> items;
  std::optional<RecoveryCursor> next;  // absent after the last page
  std::uint64_t unreadable = 0;        // rows of this page skipped
};
Result<RecoveryKeysetPage> list_recovery_keyset(const Database& db, RecoverySort sort,
                                                const std::optional<RecoveryCursor>& after, std::uint64_t limit);
// The same pages as stored text: each row's payload handed to `row` as it is
// (valid during the call only), nothing read. Answers the cursor after the
// page, absent after the last.
Result<std::optional<RecoveryCursor>> visit_recovery_keyset(const Database& db, RecoverySort sort,
                                                            const std::optional<RecoveryCursor>& after,
                                                            std::uint64_t limit,
                                                            const std::function<void(std::string_view)>& row);
// How many items are stored, readable or not.
Result<std::uint64_t> count_recovery_items(const Database& db);

// One stored item by id, wherever it is in the list; nullopt when there is
// none. `original_parent` is the real folder it was moved out of, when known.
struct StoredRecoveryItem {
  RecoveryItem item;
  std::optional<std::string> original_parent;
};
Result<std::optional<StoredRecoveryItem>> find_recovery_item(const Database& db, std::string_view id);
// Several stored items by id, read in one go (one read transaction): one
// entry per id, in order, nullopt where there is none.
Result<std::vector<std::optional<StoredRecoveryItem>>> find_recovery_items(const Database& db,
                                                                           const std::vector<std::string>& ids);

// --- permanent deletion --------------------------------------------------------

// Over every stored item: those neither restored nor purged, with their size
// on disk (allocatedBytes, else sizeBytes), and of those the ones whose
// expiresAt is at or before `now`.
struct QuarantineSummary {
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  std::uint64_t expired_items = 0;
  std::uint64_t expired_bytes = 0;
};
Result<QuarantineSummary> quarantine_summary(const Database& db, Timestamp now);
// Every stored item neither restored nor purged whose expiresAt is at or
// before `now`, and every purged one (a purge cut short may have left part of
// its entry behind), oldest first. Unreadable rows are left out.
Result<std::vector<RecoveryItem>> list_expired_items(const Database& db, Timestamp now);
// Stores the items (replacing the rows of the same ids) in one transaction.
Status store_recovery_items(const Database& db, const std::vector<RecoveryItem>& items);

}  // namespace orvane
