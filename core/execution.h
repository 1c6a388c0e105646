// The quarantine executor and restore. Nothing here ever deletes anything:
// items are moved with a single rename into <quarantine>/<run id>/ and moved
// back by restore.
//
// execute_plan call sequence:
//   1. make the run id, take executedAt;
//   2. create the run folder (failure: error, nothing moved);
//   3. for each selected item in plan order: not "quarantine", outside the
//      allowed roots, excluded, a protected place (move_guard.h), missing
//      (links followed), an id holding "/" or a path holding a NUL byte ->
//      `skipped` with its reason; else create the parent and rename it
//      into the run folder as "<item id>-<name>" (name cut to fit 255 bytes).
//   A failing rename stops the execution at that item. Items moved before it
//   stay in quarantine, and the outcome still carries their run and recovery
//   items together with the error, so the caller can record them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"

namespace orvane {

// The folder "quarantine" inside the data folder (paths.h). Creates nothing.
std::filesystem::path quarantine_root();

struct ExecuteRequest {
  Plan plan;
  ScanMode mode = ScanMode::focused;
  std::uint32_t retention_days = 14;
  // Absent: every "quarantine" item. Present (possibly empty): these ids only.
  std::optional<std::vector<std::string>> selected;
  std::string language = "en";
  // When present, an item moves only if its path is one of these roots or
  // lies inside one (compared on real paths, no "." or ".." components);
  // any other selected item goes to `skipped` untouched.
  std::optional<std::vector<std::filesystem::path>> allowed_roots;
  // Never moved, nor anything holding one of them (checked again just before
  // each move; see move_guard.h, which also names the places never moved).
  std::vector<std::filesystem::path> excluded;
};

struct ExecuteOutcome {
  // Always filled: on failure it describes what was moved before it.
  ExecuteResponse response;
  // The operating system's message when the execution stopped early.
  std::optional<std::string> error;
};

ExecuteOutcome execute_plan(const ExecuteRequest& request);

// The allowed-roots test of execute_plan: `item` has no "." or ".." component
// and its folder (links resolved) joined with its last name is one of the
// roots (links resolved) or lies inside one. The item itself is not resolved:
// a link is judged, and moved, as the link.
bool within_allowed_roots(const std::filesystem::path& item, const std::vector<std::filesystem::path>& roots);

// Moves one quarantined item back to its original path. Never overwrites:
// anything at the original path, a dangling link included, refuses the restore.
Result<RecoveryItem> restore_recovery_item(const RecoveryItem& item, std::string_view language);

}  // namespace orvane
