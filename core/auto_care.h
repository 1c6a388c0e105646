// What the automatic care may move on its own. Unlike a plan the user
// reviews, nothing here is asked: a finding moves only when it is plainly
// rebuildable and nobody has touched it or its project for a while.
//
// choose_automatic is pure: it reads the findings' own fields and flags.
// The disk checks (a keep marker above the item, a running process inside
// it, recent work in its project) come after it and can only refuse more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"

namespace orvane {

// The least confidence of a rule the automatic care trusts: rules that
// verified a project's marker or a tool's own folder name. A folder matched
// by its name alone ("build", "dist", "out") may be checked in and is left
// for the user.
inline constexpr float kAutoMinConfidence = 0.93f;

// One finding's verdict. `reason` is "move" or why it stays:
//   "kind"      not dependencies, build output or a project cache;
//   "risk"      not of safe risk;
//   "action"    not a quarantine item;
//   "uncertain" matched by its name only (confidence below the minimum);
//   "personal"  flagged personal by the scanner;
//   "in_use"    flagged in use by the scanner, or held by a running process;
//   "no_time"   no modification time known;
//   "recent"    something inside changed within the last days;
//   "project_active" the project's own files changed within the last days;
//   "kept"      a folder holding it has a .orvane-keep file;
//   "cap"       moving it would take the quarantine past its cap.
struct AutoChoice {
  std::size_t finding = 0;  // index in the report's findings
  std::string reason;
  bool moves() const { return reason == "move"; }
};

// Every finding of the report in order, each with its verdict.
std::vector<AutoChoice> choose_automatic(const ScanReport& report, std::uint32_t older_than_days, Timestamp now);

// Whether the scanner held the finding back as in use, or as personal (a
// personal archive, a copy not shown identical), by its status or its tags.
bool flagged_in_use(const Finding& finding);
bool flagged_personal(const Finding& finding);

// Whether the item or any folder above it holds a .orvane-keep entry.
bool under_keep_marker(const std::filesystem::path& item);

// The newest change of the project's own files beside `item` (its folder's
// regular files and their sub-folders' down to a few levels, leaving out the
// item, hidden folders and the usual dependency and build folders). Absent
// when there is none.
std::optional<Timestamp> project_activity(const std::filesystem::path& item);

// Of `items`, those a running process of this user has its working folder,
// its program or an open file at or inside (read from /proc).
std::vector<bool> held_by_processes(const std::vector<std::string>& items);

}  // namespace orvane
