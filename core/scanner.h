// Scan targets and the scanner. The scanner only lists folders and reads
// metadata; it never opens a file's contents and never changes the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"

namespace orvane {

struct ScanProgress;

struct ScanConfig {
  std::string language;
  std::optional<std::vector<std::filesystem::path>> roots;
  unsigned max_depth = 8;
  bool demo = false;
  // Scanned after the default targets, as "custom" targets (not with `roots`).
  std::vector<std::filesystem::path> extra_roots;
  // Never entered nor counted, compared component-wise on real paths; a
  // folder holding one is never a finding itself. The quarantine folder is
  // always excluded.
  std::vector<std::filesystem::path> excluded;
  // Folders listed at once, at most kMaxScanThreads; 0 chooses from the
  // machine and the disk (see scan_threads in listing_pool.h), or takes the
  // ORVANE_SCAN_THREADS environment variable when set. The report does not
  // depend on it.
  unsigned threads = 0;
  // When set, the scan publishes its progress here and stops early, failing
  // with the translated "Scan cancelled.", once it is asked to (see
  // scan_progress.h). It must outlive the call.
  ScanProgress* progress = nullptr;
  // Normal mode's size minimums (the demo's are fixed): folders and files
  // below them are reported only by the precise rules. Values below 1 MiB
  // count as 1 MiB.
  std::uint64_t folder_minimum = 268'435'456;
  std::uint64_t file_minimum = 536'870'912;
  // A project whose own files changed within this many days is in use; 0
  // leaves age out of it.
  std::uint32_t active_days = 14;
  // Whether running processes, git working trees, archive listings and
  // copies are looked at to hold findings back (see scan_checks.h).
  bool check_use = true;
};

// The normal target set (home-relative folders, then the two Windows
// locations when LOCALAPPDATA is set), or only the demo workspace.
std::vector<ScanTarget> default_targets(bool demo, std::string_view language);

// The demo workspace folder (materialised on demand, see demo.h).
std::filesystem::path demo_root();

// Walks every target and classifies what it finds. Unreadable entries are
// skipped; the only failure is a cancelled scan (ScanConfig::progress).
Result<ScanReport> scan(ScanConfig config);

Finding build_finding(const std::filesystem::path& path, std::string name, FindingCategory category,
                      RiskLevel risk, ActionKind action, std::string reason, std::string impact,
                      std::uint64_t expected_bytes, std::optional<Timestamp> modified,
                      std::vector<std::string> tags, std::string access_hint, float confidence);

// The "custom-<index>" target of an explicitly given root.
ScanTarget make_custom_target(std::size_t index, const std::filesystem::path& root);

// Keeps only the findings untouched for `days` days (by their newest
// modification time inside, else their own); totals and hotspots follow.
void keep_older_than(ScanReport& report, std::uint32_t days, Timestamp now);

bool is_vm_dir(const std::filesystem::path& path, std::string_view match_text);

}  // namespace orvane
