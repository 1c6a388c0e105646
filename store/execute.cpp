// Carrying out a plan with its records (see execute.h).
#include "store/execute.h"

#include <utility>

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
  auto prepared = prepare_execution(request);
  if (!prepared) return fail(prepared.error());
  prepared->run.automatic = automatic;
  // The moves hold all they need of the plan: it goes before they start.
  request.plan = Plan();

  // Intent before action: nothing moves unless every planned move is on
  // record first.
  std::vector<JournalIntent> intents;
  intents.reserve(prepared->moves.size());
  // Each record's text is made once, for the journal, the records and the
  // reply; the moves need it no more once their manifests are written.
  for (auto& move : prepared->moves)
    intents.push_back({move.record, move.source, move.destination, move.real_parent, std::move(move.record_text)});
  if (auto journaled = journal_execution(db, prepared->run, intents); !journaled) {
    discard_manifests(*prepared);
    return fail(trf(language, "execution.error.databaseUnwritable", {{"error", journaled.error()}}));
  }

  // The records are written while the items move; they count only once the
  // moves are done and the transaction is committed.
  auto records = begin_execution_records(db, intents);
  auto outcome = perform_moves(*prepared);
  const Status committed =
      finish_execution_records(*records, outcome.response.run, outcome.moved, outcome.response.recovery);
  records.reset();
  // The reply stays small whatever the run's size: the counts, the skipped
  // items and the first records (run.itemCount says how many moved; the
  // rest come by recovery_page).
  if (outcome.response.recovery.size() > kExecuteReplyRecords) {
    outcome.response.recovery.resize(kExecuteReplyRecords);
    outcome.moved.resize(kExecuteReplyRecords);
  }
  std::vector<std::string> texts;
  texts.reserve(outcome.moved.size());
  for (std::size_t k = 0; k < outcome.moved.size(); ++k) {
    JournalIntent& intent = intents[outcome.moved[k]];
    const RecoveryItem& stored = outcome.response.recovery[k];
    texts.push_back(stored == intent.record ? std::move(intent.record_text) : to_json_text(stored));
  }
  if (!committed) {
    std::string message = trf(language, "execution.error.notConfirmed",
                              {{"count", std::to_string(outcome.response.run.itemCount)}, {"error", committed.error()}});
    if (outcome.error) message = *outcome.error + "\n" + message;
    return fail(std::move(message));
  }
  // The remembered scan no longer offers what has just moved.
  std::vector<std::string> moved_paths;
  moved_paths.reserve(outcome.response.recovery.size());
  for (const auto& item : outcome.response.recovery) moved_paths.push_back(item.originalPath);
  (void)forget_moved_paths(db, moved_paths);
  if (outcome.error) return fail(*outcome.error);
  return RecordedExecution{std::move(outcome.response), std::move(texts)};
}

}  // namespace orvane
