// The quarantine executor and restore. Nothing here ever deletes anything
// (permanent deletion is purge.h's, on request):
// items are moved with a single rename that never replaces anything into
// <quarantine>/<run id>/ and moved back by restore.
//
// An execution runs in three steps so the caller can keep a write-ahead
// record of every move:
//   1. prepare_execution: make the run id and executedAt, create the run
//      folder (failure: error, nothing moved) and look at every selected
//      item in plan order. Not "quarantine", outside the allowed roots,
//      excluded, a protected place (move_guard.h), in a folder that is not
//      there, an id holding "/", a path holding a NUL byte or a path whose
//      text is ambiguous (a U+FFFD that stands for undecodable bytes on
//      disk) -> `skipped` with its reason. Every other item becomes a
//      PlannedMove with its final destination "<run folder>/<item id>-<name>"
//      (name cut to 255 bytes). An item in a folder on another file system
//      than the data folder gets a run folder on its own one,
//      "<top of it>/.orvane-quarantine-<uid>/<run id>/" (0700, the user's
//      own; made only where the top can be written and the folder is not a
//      link); where none can be made it is skipped ("no_quarantine").
//      Nothing is ever copied across file systems.
//      Each run folder that receives items gets its manifest
//      (quarantine_manifest.h), made durable before anything moves; a
//      failure to write it is an error, nothing moved.
//   2. the caller records that the run is under way (the journal);
//   3. perform_moves: move each planned item in order. The entry itself is
//      looked at just before its rename, in its folder held open: if the
//      guard now refuses it, it is missing (links followed), no longer what
//      the scan found (the item's entryType: a folder, or a regular file of
//      expectedBytes bytes; "changed") or a mount point ("no_quarantine"),
//      it is skipped. A failing rename stops at that item; the items moved
//      before it stay in quarantine and are listed in the outcome, so the
//      caller can record them; the items after it are untouched.
// execute_plan runs all three steps without a journal.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "core/move_guard.h"

namespace orvane {

// The folder "quarantine" inside the data folder (paths.h). Creates nothing.
std::filesystem::path quarantine_root();

// The name of the quarantine folder at the top of another file system:
// ".orvane-quarantine-<uid>".
std::string disk_quarantine_name();

// The quarantine roots a recorded entry may lie in: the data folder's, and
// the other-disk folder its path names when that folder is what Orvane makes
// (a real folder, not a link, owned by the user, mode 0700).
std::vector<std::filesystem::path> quarantine_roots_for(const std::string& quarantine_path);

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
  // The run is the automatic care's: its record and its manifests say so.
  bool automatic = false;
};

// One item that is about to move, kept small: a plan can hold many
// thousand. What every item of the run shares (its folders, times, run)
// is the PreparedExecution's; destination_of, real_parent_of and record_of
// give the rest.
struct PlannedMove {
  std::size_t plan_index = 0;     // position in the plan
  std::string source;             // the item's path, bytes as the plan gives them
  std::string name;               // its last name in its folder
  std::string entry;              // the destination's name in the run folder
  std::string record_id;          // the id its record is stored under
  std::string display_name;       // the plan's name for it
  std::uint32_t folder = 0;       // its run folder: PreparedExecution::folders[folder]
  std::uint32_t parent = 0;       // the folder holding it, links resolved: PreparedExecution::parents[parent]
  std::uint64_t size_bytes = 0;   // as the plan gives it
  std::optional<EntryType> scanned_type;  // as the plan gives it: what the move confirms
  std::uint64_t device = 0;       // the file system of its folder, which the entry must share
};

struct SkippedPlanItem {
  std::size_t plan_index = 0;
  std::string path;
  std::string reason;  // move_guard.h's reasons, "guided", "missing", "invalid", "changed", "no_quarantine"
};

struct PreparedExecution {
  ExecutionRun run;  // itemCount and reclaimedBytes are 0 until moved
  std::filesystem::path run_folder;
  // The run folders that receive items (the data folder's first, then one
  // per other file system) and the real folders the items are in.
  std::vector<std::string> folders;
  std::vector<std::string> parents;
  // Every record's deletedAt (when the run was planned) and expiresAt.
  Timestamp planned_at{};
  std::optional<Timestamp> expires;
  std::vector<PlannedMove> moves;
  std::vector<SkippedPlanItem> skipped;
  MoveGuard guard;
  std::string language = "en";
  std::uint32_t retention_days = 14;
};

Result<PreparedExecution> prepare_execution(const ExecuteRequest& request);

// A planned move's entry in quarantine: "<run folder>/<entry>".
std::string destination_of(const PreparedExecution& prepared, const PlannedMove& move);
// The real folder it is moved out of.
const std::string& real_parent_of(const PreparedExecution& prepared, const PlannedMove& move);
// Its record as it is intended: deletedAt is when it was planned;
// allocatedBytes is known only once it has moved.
RecoveryItem record_of(const PreparedExecution& prepared, const PlannedMove& move);

// How far perform_moves has got, for a reader on another thread (the
// records' writer): once `done` has passed a planned move, its `moved` and
// `allocated` are final. `done` reaches the number of moves however the
// moves end.
struct MoveProgress {
  explicit MoveProgress(std::size_t count) : moved(count, 0), allocated(count, 0) {}
  std::vector<unsigned char> moved;
  std::vector<std::uint64_t> allocated;  // what each moved entry occupies in quarantine
  std::atomic<std::size_t> done{0};
  // Waits until the i-th planned move is final.
  void wait_for(std::size_t i) const {
    for (std::size_t seen = done.load(std::memory_order_acquire); seen <= i;
         seen = done.load(std::memory_order_acquire))
      done.wait(seen, std::memory_order_acquire);
  }
};

struct ExecuteOutcome {
  // Always filled: on failure it describes what was moved before it.
  ExecuteResponse response;
  // The index in `moves` of each moved item, in order, and what each
  // occupies in quarantine (response.recovery holds the first of their
  // records, as many as perform_moves was asked to keep).
  std::vector<std::size_t> moved;
  std::vector<std::uint64_t> allocated;
  // Why the execution stopped early: the failing item's path, the operating
  // system's message and how many items were moved before it.
  std::optional<std::string> error;
};

// `kept_records`: how many moved records response.recovery holds (the
// first ones); the rest are known by `moved` and `allocated`. `progress`,
// when given (sized for the planned moves), follows the moves as they go.
ExecuteOutcome perform_moves(const PreparedExecution& prepared, std::size_t kept_records = SIZE_MAX,
                             MoveProgress* progress = nullptr);

// For an execution given up before anything moved: its manifests go again
// (they describe moves that never happened).
void discard_manifests(const PreparedExecution& prepared);

ExecuteOutcome execute_plan(const ExecuteRequest& request);

// The allowed-roots test of execute_plan: `item` has no "." or ".." component
// and its folder (links resolved) joined with its last name is one of the
// roots (links resolved) or lies inside one. The item itself is not resolved:
// a link is judged, and moved, as the link.
bool within_allowed_roots(const std::filesystem::path& item, const std::vector<std::filesystem::path>& roots);

// Whether the text of a path cannot be trusted to name what was scanned: a
// component holds U+FFFD and its folder holds an entry whose name is not
// valid UTF-8 but reads as that same text.
bool lossy_path_ambiguous(const std::filesystem::path& item);

// What a restore must hold to. `quarantine_roots`: the item's quarantined
// entry must lie inside one of them (real paths). `recorded_parent`: the real
// path of the folder the item was moved out of; when known, the folder of the
// original path must resolve to exactly it (no link swapped in since). Items
// recorded by earlier versions have none; they are moved into the folder the
// path names at the time of the restore.
struct RestoreGuard {
  std::vector<std::filesystem::path> quarantine_roots;
  std::optional<std::string> recorded_parent;
  // The roots' real paths, when the caller has resolved them already (a
  // batch resolves each root once); empty: they are resolved here.
  std::vector<std::string> real_roots;
};
// The real paths of quarantine roots (those that resolve).
std::vector<std::string> resolve_quarantine_roots(const std::vector<std::filesystem::path>& roots);

// Moves one quarantined item back to its original path. Never overwrites:
// anything at the original path, a dangling link included, refuses the
// restore; the move itself refuses to replace anything that appeared since.
// Both folders are synced once the entry has moved.
Result<RecoveryItem> restore_recovery_item(const RecoveryItem& item, std::string_view language,
                                           const RestoreGuard& guard);
// Same, guarded by the quarantine root and the original path's own text.
Result<RecoveryItem> restore_recovery_item(const RecoveryItem& item, std::string_view language);

// Restores many items at once, each as restore_recovery_item does with the
// guard of its own quarantine roots (quarantine_roots_for) and the real
// folder it was moved out of (`recorded_parents[i]`, when known). Each
// folder is opened and checked once for the whole batch (a few dozen are
// held open at a time), and every folder an entry left or came back into is
// synced once, after its last move and before this returns. One
// status per item, in order: a refused or failed item stays where it was and
// the others go on. The records are the caller's (restoredAt is not set).
std::vector<Status> restore_recovery_items(const std::vector<RecoveryItem>& items,
                                           const std::vector<std::optional<std::string>>& recorded_parents,
                                           std::string_view language);

// Sum that stays at the largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace orvane
