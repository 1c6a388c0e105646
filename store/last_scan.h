// The last scan the app ran (its report and plan), kept in the one-row table
// "last_scan" so the page, a restart and `orvane scan --last` find it again.
//
// The stored row is read back as strictly as a plan from outside: a row that
// cannot be read, or whose plan does not belong to its report, is removed
// and the reason handed back; nothing is guessed. A remembered plan never
// widens what can be moved: an execution checks every item again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/database.h"

namespace orvane {

// Replaces the remembered scan.
Status save_last_scan(const Database& db, const ScanResponse& scan);

struct LoadedLastScan {
  std::optional<ScanResponse> scan;  // nullopt: none remembered (or dropped)
  std::optional<std::string> dropped;  // why a stored row was unreadable and removed
};
Result<LoadedLastScan> load_last_scan(const Database& db);

// After an execution: the items moved from these paths leave the remembered
// plan (and their findings the report), so it does not offer them again.
// Nothing happens when no remembered item has one of these paths.
Status forget_moved_paths(const Database& db, const std::vector<std::string>& moved_paths);

}  // namespace orvane
