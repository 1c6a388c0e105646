// Permanent deletion of quarantined entries, and the disk figures around it.
//
// remove_quarantined_entry deletes one entry only when the folder holding it
// (its real path) lies inside one of the given quarantine roots, below the
// root itself. The tree is removed with calls relative to open folders that
// never follow a symbolic link (a link is removed as the link, its target
// untouched) and never enter another file system (a mount point inside is
// left in place and reported). What cannot be removed is reported by path and
// the rest goes on; a partly removed entry stays partly there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct RemovalFailure {
  std::string path;
  std::string message;
};

struct RemovalOutcome {
  bool absent = false;    // nothing was there to remove
  bool removed = false;   // the entry is gone
  bool outside = false;   // refused: not inside a quarantine root
  // Allocated blocks given back: entries removed whose last link was this one.
  std::uint64_t freed_bytes = 0;
  std::uint64_t removed_entries = 0;
  std::vector<RemovalFailure> failures;
};

RemovalOutcome remove_quarantined_entry(const std::string& entry, const std::vector<std::filesystem::path>& roots);

// What a file or folder tree occupies on disk: allocated blocks of every
// entry, links not followed, other file systems not entered, a file with
// several links inside the tree counted once. 0 when it cannot be read.
std::uint64_t allocated_size(const std::string& path);

struct DiskSpace {
  std::uint64_t free_bytes = 0;   // available to the user
  std::uint64_t total_bytes = 0;
};
std::optional<DiskSpace> disk_space(const std::filesystem::path& path);

// After a purge: each run folder that held one of these entries and now
// holds nothing but the run's manifest goes, manifest and all. Only a folder
// directly inside a quarantine root, named like a run and the user's own,
// is looked at; the folder itself is removed only if it is empty by then.
void remove_emptied_run_folders(const std::vector<std::string>& quarantine_paths);

}  // namespace orvane
