// Carrying out a plan with its records (see execute.h).
#include "store/execute.h"

#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/localize.h"
#include "store/journal.h"
#include "store/last_scan.h"
#include "store/locks.h"

namespace orvane {

Result<RecordedExecution> execute_recorded(const Database& db, ExecuteRequest request, bool automatic) {
  const std::string& language = request.language;
  // Held from the journal to the commit, so no start-up elsewhere settles
  // this execution's intents while it is still moving.
  auto lock = hold_moves_lock(db, false);
  if (!lock)
    return fail(trf(language, "execution.error.databaseUnwritable", {{"error", lock.error()}}));
  // Before the manifests are written: a run rebuilt from them is the
  // automatic care's too.
  request.automatic = automatic;
  auto prepared = prepare_execution(request);
  if (!prepared) return fail(prepared.error());
  // The moves hold all they need of the plan: it goes before they start,
  // and the memory it took goes back to the system (the records' writer
  // works in memory of its own).
  request.plan = Plan();
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif

  // Intent before action: nothing moves unless every planned move is on
  // record first, in its run folder's manifest (written by the preparation),
  // and the run's row says so. Each record to store is made from its planned
  // move when the records' writer needs it, never all at once.
  const PreparedExecution& ready = *prepared;
  // The records' writer reads the record and the real folder only: where
  // each entry goes is the record's own quarantinePath.
  Intents intents{ready.moves.size(), [&ready](std::size_t i) {
                    const PlannedMove& move = ready.moves[i];
                    return JournalIntent{record_of(ready, move), {}, {}, real_parent_of(ready, move), {}};
                  }};
  if (auto journaled = journal_execution(db, prepared->run); !journaled) {
    discard_manifests(*prepared);
    return fail(trf(language, "execution.error.databaseUnwritable", {{"error", journaled.error()}}));
  }

  // The records are written while the items move; they count only once the
  // moves are done and the transaction is committed. The reply stays small
  // whatever the run's size: the counts, the skipped items and the first
  // records (run.itemCount says how many moved; the rest come by
  // recovery_page).
  MoveProgress progress(ready.moves.size());
  auto records = begin_execution_records(db, intents, progress);
  auto outcome = perform_moves(ready, kExecuteReplyRecords, &progress);
  const Status committed = finish_execution_records(*records, outcome.response.run, outcome.moved, outcome.allocated);
  records.reset();
  std::vector<std::string> texts;
  texts.reserve(outcome.response.recovery.size());
  for (const auto& stored : outcome.response.recovery) texts.push_back(to_json_text(stored));
  if (!committed) {
    std::string message = trf(language, "execution.error.notConfirmed",
                              {{"count", std::to_string(outcome.response.run.itemCount)}, {"error", committed.error()}});
    if (outcome.error) message = *outcome.error + "\n" + message;
    return fail(std::move(message));
  }
  // The remembered scan no longer offers what has just moved (all of it,
  // not only the records of the reply).
  std::vector<std::string> moved_paths;
  moved_paths.reserve(outcome.moved.size());
  for (std::size_t index : outcome.moved) moved_paths.push_back(prepared->moves[index].source);
  (void)forget_moved_paths(db, moved_paths);
  if (outcome.error) return fail(*outcome.error);
  return RecordedExecution{std::move(outcome.response), std::move(texts)};
}

}  // namespace orvane
