// Carrying out a plan with its records, write-ahead:
//   1. the moves lock (locks.h), shared, held to the end, so no start-up
//      settles this execution's intents while it is still moving;
//   2. the executor's preparation (execution.h): run folder, checks, and
//      the manifests, which hold every planned move durably;
//   3. the run journaled (journal.h) before anything moves; a failure here
//      moves nothing and removes the manifests again;
//   4. the moves, with the records written alongside and committed once
//      they are done, in one transaction with the run and its event;
//   5. the remembered scan (last_scan.h) forgets what moved.
// A failure after step 3 leaves what moved in quarantine: the journal's
// row and the manifests give it its records at the next start, and the error says
// how many moved.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/execution.h"
#include "core/models.h"
#include "store/database.h"

namespace orvane {

// The moved records an execution's answer carries; the rest are read by page.
inline constexpr std::size_t kExecuteReplyRecords = 100;

struct RecordedExecution {
  // As the executor made it, with the first kExecuteReplyRecords moved
  // records (run.itemCount says how many moved).
  ExecuteResponse response;
  // Each of those records' JSON text (parallel to response.recovery).
  std::vector<std::string> record_texts;
};

// `automatic`: the run is recorded as the automatic care's. Fails with the
// failing step's message (translated in request.language where it is
// Orvane's own), or with the executor's error when the moves stopped early
// (everything moved before it is recorded all the same).
Result<RecordedExecution> execute_recorded(const Database& db, ExecuteRequest request, bool automatic);

}  // namespace orvane
