// The journal of moves. An execution is recorded write-ahead: its intents,
// one per planned move, are its run folders' manifests, made durable before
// journal_execution stores the row naming the run, and both come before
// anything moves; commit_execution (or finish_execution_records) stores the
// run, the moved items and the event and removes the row, in one
// transaction. A restore works the same way with one intent in its row, a
// batch of restores with one row naming every item. reconcile_journal
// (start-up) settles whatever intents a killed or failed process left: see
// its comment. Callers hold the moves lock (store/locks.h) from the journal
// to the commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/execution.h"
#include "core/models.h"
#include "store/database.h"

namespace orvane {

// One intended move. Paths are kept as the bytes handed to the system.
struct JournalIntent {
  RecoveryItem record;      // as it is stored once the move is done
  std::string source;       // where the entry is before the move
  std::string destination;  // where it is after
  std::string original_parent;  // real folder of the original path
  std::string record_text;      // the record's JSON text when already made
};

// An execution's intents as its caller holds them: `count` of them, the
// i-th made by `at(i)` when needed (also on the records' writer thread, so
// `at` only reads). A large execution never holds them all made at once.
struct Intents {
  std::size_t count = 0;
  std::function<JournalIntent(std::size_t)> at;
};
// The intents of a list (which must outlive their use).
Intents intents_of(const std::vector<JournalIntent>& list);

// Before anything moves, once the run's manifests are durable: the run's
// row, which says its intents are those manifests. Its failure means the
// database cannot be written.
Status journal_execution(const Database& db, const ExecutionRun& run);

// After the moves: the run (with its real counts), the moved items and the
// "plan_executed" event are stored, and every intent of the run removed, in
// one transaction. `parents` holds the original_parent of each moved item;
// `texts`, when given, each moved record's JSON text, so it is made once.
Status commit_execution(const Database& db, const ExecutionRun& run, const std::vector<RecoveryItem>& moved,
                        const std::vector<std::string>& parents, const std::vector<std::string>& texts = {});

// Writing an execution's records while its items move. Once the intents
// are journaled, begin_execution_records stores the records on a thread of
// its own, inside one transaction held open (the database's write lock is
// held until the finish): it follows the moves by `progress` (which
// perform_moves fills), and stores each item that moved as it was moved,
// with what it occupies in quarantine. finish_execution_records waits for
// it, stores the run and its event, drops the run's intents and commits:
// all or nothing, like commit_execution, which it falls back to when the
// early writing failed. The intents and `progress` must outlive the value
// and stay unchanged until the finish, and perform_moves must have been
// given `progress` before the value goes (the writer waits for it). A value
// dropped unfinished rolls back.
struct ExecutionRecords {
  Database db;
  Intents intents;
  const MoveProgress* progress = nullptr;
  Connection conn;
  Status written = Ok{};  // the writer's outcome, read once it has ended
  std::jthread writer;    // declared last: joined before the connection closes
};
std::unique_ptr<ExecutionRecords> begin_execution_records(const Database& db, Intents intents,
                                                          const MoveProgress& progress);
// `moved`: the index in the intents of each moved item, and `allocated`,
// what each occupies in quarantine (parallel to `moved`), as perform_moves
// gives them.
Status finish_execution_records(ExecutionRecords& records, const ExecutionRun& run,
                                const std::vector<std::size_t>& moved, const std::vector<std::uint64_t>& allocated);

// Before a restore moves the item back: the restored record and its paths.
Status journal_restore(const Database& db, const JournalIntent& restore);
// After it: the item stored as restored, the event, the intent removed.
Status commit_restore(const Database& db, const RecoveryItem& restored);
// The same for many items at once: one intent for the whole batch (each
// item by its id, its record staying as stored until the commit), in one
// transaction before anything moves; its id is the answer. Afterwards
// commit_restores stores the items that moved (`moved`: their indexes in
// `restores`) as restored, each with its event, and removes the batch's
// intent, in one transaction; each stored record's text is its record_text,
// made there where it is missing. A process stopped in between is settled by
// reconcile_journal item by item, as for single restores.
Result<std::string> journal_restores(const Database& db, const std::vector<JournalIntent>& restores);
Status commit_restores(const Database& db, std::string_view batch, std::vector<JournalIntent>& restores,
                       const std::vector<std::size_t>& moved);

// Writing a batch's records while its items move back, as for an execution:
// once the batch is journaled, begin_restore_records marks every item of
// `restores` restored on a thread of its own (making each record_text that
// is missing), inside one transaction held open (the database's write lock
// is held until the finish). finish_restore_records waits for it, stores again as they were
// the records of the items that did not move (`unmoved`), adds the events of
// those that did (`moved`: their indexes), drops the batch's intent and
// commits: all or nothing, like commit_restores, which it falls back to when
// the early writing failed. `restores` must outlive the value and is not
// to be touched until the finish. A value dropped unfinished rolls back.
struct RestoreRecords {
  Database db;
  std::vector<JournalIntent>* restores = nullptr;
  Connection conn;
  Status written = Ok{};  // the writer's outcome, read once it has ended
  std::jthread writer;    // declared last: joined before the connection closes
};
std::unique_ptr<RestoreRecords> begin_restore_records(const Database& db, std::vector<JournalIntent>& restores);
Status finish_restore_records(RestoreRecords& records, std::string_view batch, const std::vector<std::size_t>& moved,
                              const std::vector<RecoveryItem>& unmoved);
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
// and its commit: an execution's planned move (a line of its run folder's
// manifest, or an intent of the row or file earlier versions wrote) whose
// entry is in quarantine becomes a normal recovery item, one that never
// moved is dropped; an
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

}  // namespace orvane
