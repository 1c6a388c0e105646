// The local SQLite database. A Database holds only the file path: every
// operation borrows a connection for its duration from the process's kept
// connections (opened once, statements prepared once) and hands it back, so
// the value can be shared between threads without a lock; a connection is
// used by one thread at a time. SQLite's file locking (write-ahead log, a
// 5-second busy wait) is the only coordination between threads and processes.
// An execution is recorded write-ahead: journal_execution makes one intent
// per planned move durable (a file beside the database) and stores the run
// with the file's name before anything moves; commit_execution (or
// finish_execution_records) stores the run, the moved items and the event and
// removes the intents, in one transaction. A restore works the same way with
// one intent in its row. reconcile_journal (start-up) settles whatever intents a killed
// or failed process left: see its comment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// --- the journal -------------------------------------------------------------

// One intended move. Paths are kept as the bytes handed to the system.
struct JournalIntent {
  RecoveryItem record;      // as it is stored once the move is done
  std::string source;       // where the entry is before the move
  std::string destination;  // where it is after
  std::string original_parent;  // real folder of the original path
  std::string record_text;      // the record's JSON text when already made
};

// Before anything moves: the intents, written to "journal/<run id>.json"
// beside the database and synced, then the run's row naming that file. Its
// failure means the database (or its folder) cannot be written; no file is
// left behind then.
Status journal_execution(const Database& db, const ExecutionRun& run, const std::vector<JournalIntent>& moves);

// After the moves: the run (with its real counts), the moved items and the
// "plan_executed" event are stored, and every intent of the run removed, in
// one transaction. `parents` holds the original_parent of each moved item;
// `texts`, when given, each moved record's JSON text, so it is made once.
Status commit_execution(const Database& db, const ExecutionRun& run, const std::vector<RecoveryItem>& moved,
                        const std::vector<std::string>& parents, const std::vector<std::string>& texts = {});

// Writing an execution's records while its items move. Once the intents
// are journaled, begin_execution_records stores every intended item on a
// thread of its own, inside one transaction held open (the database's write
// lock is held until the finish). finish_execution_records waits for it,
// removes the items that did not move, rewrites those whose record changed
// at the move, stores the run and its event, drops the run's intents and
// commits: all or nothing, like commit_execution, which it falls back to
// when the early writing failed. `intents` must outlive the value and stay
// unchanged until the finish. A value dropped unfinished rolls back.
struct ExecutionRecords {
  Database db;
  const std::vector<JournalIntent>* intents = nullptr;
  Connection conn;
  Status written = Ok{};  // the writer's outcome, read once it has ended
  std::jthread writer;    // declared last: joined before the connection closes
};
std::unique_ptr<ExecutionRecords> begin_execution_records(const Database& db, const std::vector<JournalIntent>& intents);
// `moved`: the index in the intents of each moved item, and `stored`, each
// one's record as it is to be stored (parallel to `moved`).
Status finish_execution_records(ExecutionRecords& records, const ExecutionRun& run,
                                const std::vector<std::size_t>& moved, const std::vector<RecoveryItem>& stored);

// Before a restore moves the item back: the restored record and its paths.
Status journal_restore(const Database& db, const JournalIntent& restore);
// After it: the item stored as restored, the event, the intent removed.
Status commit_restore(const Database& db, const RecoveryItem& restored);
// The same for many items at once: every intent in one transaction before
// anything moves; afterwards the restored items (each with its event)
// stored and every intent of the batch removed (`not_moved`: the ids of the
// items that stayed in quarantine) in one transaction. A process stopped in
// between is settled by reconcile_journal item by item, as for one.
Status journal_restores(const Database& db, const std::vector<JournalIntent>& restores);
Status commit_restores(const Database& db, const std::vector<RecoveryItem>& restored,
                       const std::vector<std::string>& not_moved);
// A restore that did not move anything: its intent removed.
Status drop_restore_intent(const Database& db, std::string_view item_id);

// What reconcile_journal did.
struct Reconciled {
  std::uint64_t runs = 0;      // executions settled
  std::uint64_t recorded = 0;  // moved items that got their record
  std::uint64_t dropped = 0;   // intents whose item never moved
  std::uint64_t restored = 0;  // restores completed in the records
  std::uint64_t missing = 0;   // intents whose item is at neither place
  // Executions found in the journal, settled or unreadable.
  std::vector<std::string> touched_runs;
  // Journal files and manifests that could not be read, renamed to these
  // paths and kept.
  std::vector<std::string> set_aside;
  // Quarantined entries that got their record back from their run's
  // manifest, and manifest lines that could not be read.
  std::uint64_t rebuilt = 0;
  std::uint64_t unreadable_manifest_lines = 0;
};

// Settles every intent left by a process that stopped between the journal
// and its commit: an execution intent whose destination exists becomes a
// normal recovery item, one whose source is still in place is dropped; an
// unfinished restore whose item is back becomes restored, else it is
// dropped. Each execution's run is stored with its real counts and summary
// (in `language`). An execution whose intents cannot be read (a damaged row
// or file) is dropped from the journal, its file set aside under another
// name, never deleted; its items get their records from the run's manifest.
// A file of the journal folder that no row names, of the journal's own name
// pattern and written by it, is a leftover and removed; nothing else there
// is touched, and nothing through a link. Logs one "journal_reconciled" event when
// anything was settled; writes nothing when the journal is empty.
// Then every quarantined entry without a record gets it back from its run
// folder's manifest (quarantine_manifest.h), with its run; only the runs
// the database does not know, or the journal just settled, are read. Runs
// without a manifest (earlier versions) are left as they are. Quarantine
// folders found with a wider mode than 0700 are narrowed to it.
Result<Reconciled> reconcile_journal(const Database& db, std::string_view language);

// An advisory lock beside the database file, held from an execution's (or
// restore's) journal until its commit: shared by every process that moves,
// exclusive for reconcile_journal, so start-up never settles the intents of
// a process that is still moving. Released with the value (or the process).
struct MovesLock {
  int fd = -1;
  MovesLock() = default;
  MovesLock(MovesLock&& o) noexcept : fd(o.fd) { o.fd = -1; }
  MovesLock& operator=(MovesLock&& o) noexcept {
    if (this != &o) {
      release();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  MovesLock(const MovesLock&) = delete;
  MovesLock& operator=(const MovesLock&) = delete;
  ~MovesLock() { release(); }
  void release();
};
// Shared: waits while a reconciliation runs. Exclusive: fails at once when
// any process holds the lock.
Result<MovesLock> hold_moves_lock(const Database& db, bool exclusive);
// Taken (waiting) around every restore and purge, so one process never
// deletes an entry another is moving back.
Result<MovesLock> hold_items_lock(const Database& db);
Result<MovesLock> hold_lock_file(const std::string& path, bool exclusive, bool wait = false);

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
