// The manifest each quarantine run folder keeps about itself, like the
// information files of a desktop trash: written and made durable before the
// run's first move, kept with the run, never needed while the database
// holds the records, and enough alone to give every entry of the folder its
// record back when the database or the journal lost it.
//
// ".orvane-manifest.jsonl" in the run folder, JSON lines:
//   {"orvaneManifest":1,"run":<ExecutionRun>}
//   {"entry":"<name in the run folder>","originalPathHex":"<bytes>",
//    "parentHex":"<real folder it came from, bytes>","record":<RecoveryItem>}
//   ... one line per planned move (an entry absent from the folder never
//   moved, or was restored or deleted since).
// A line that cannot be read costs that item only; a manifest whose first
// line cannot be read is set aside whole (own_files.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"

namespace orvane {

inline constexpr std::string_view kManifestName = ".orvane-manifest.jsonl";

// One planned move as the manifest keeps it.
struct ManifestLine {
  std::string entry;            // the entry's name in the run folder
  std::string original_path;    // bytes
  std::string original_parent;  // bytes
  std::string record_text;      // the record's compact JSON text
};

// Writes the manifest into the open run folder and makes it durable. Fails
// when one is there already. `line(i, out)` fills the i-th of `count` lines,
// made one at a time as the file is written.
Status write_manifest(int run_folder, const ExecutionRun& run, std::size_t count,
                      const std::function<void(std::size_t, ManifestLine&)>& line);

struct ManifestItem {
  std::string entry;
  std::string original_path;
  std::string original_parent;
  RecoveryItem record;
};

struct RunManifest {
  enum class State { absent, unreadable, read } state = State::absent;
  ExecutionRun run;
  std::vector<ManifestItem> items;
  std::size_t unreadable_lines = 0;
};

// The manifest of the open run folder (absent, unreadable or read).
RunManifest read_manifest(int run_folder);

}  // namespace orvane
