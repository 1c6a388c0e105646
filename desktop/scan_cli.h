// `orvane scan`: a read-only scan from the command line. Runs the scanner and
// the planner and prints the result; writes nothing (except creating the demo
// workspace when --demo needs it) and never uses the network.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/models.h"
#include "core/scan_progress.h"

namespace orvane {

// "1.5 MiB": sizes for people, in binary units.
std::string human_size(std::uint64_t bytes);

// The readable table of a scan answer ({"report": ..., "plan": ...}).
// Held-back findings carry their badge in `language` and their reason on a
// line of their own.
void print_scan_response(const Json& response, std::ostream& out, std::string_view language = "en");

// "Scanned 2 hours ago": how long before `now` a scan ended, in whole
// minutes, hours or days ("just now" under a minute; a time in the future,
// from a clock set back, counts as just now).
std::string scanned_ago(Timestamp completed, Timestamp now);

// The one-line progress shown on a terminal while scanning, cut to `width`
// characters: "Scanning 2/7 Downloads: 12,345 entries, 1.2 GiB, 3 findings, 4.1 s".
std::string progress_line(const ScanProgressSnapshot& progress, std::size_t width);

// The user's own folders (scanned when no ROOT is given) and exclusions.
struct UserFolders {
  std::vector<std::filesystem::path> extra_roots;
  std::vector<std::filesystem::path> excluded;
  // The size minimums and the active-project period from the settings.
  std::uint64_t folder_minimum = 268'435'456;
  std::uint64_t file_minimum = 536'870'912;
  std::uint32_t active_days = 14;
  // Data roots of the container engines that answer: a scan leaves them to
  // the engines (`orvane containers`).
  std::vector<std::string> engine_storage;
  // The stored language of the texts; `--lang` overrides it.
  std::string language = "en";
};

// Called for `--show-llm-request` instead of printing the plan: prints the
// request the explanation rewrite would send for `response.report`.
using ShowLlmRequest = int (*)(const ScanResponse& response, const std::string& language, bool json);

// argv[0] is the word "scan". Exit status 0, or 2 with a usage message on
// standard error for an unknown option or a bad value. When standard error is
// a terminal it shows the progress on one line, rewritten at most ten times
// a second and cleared at the end. Ctrl+C (SIGINT) cancels the scan: "Scan
// cancelled." on standard error, nothing on standard output, status 130. Without `show`,
// --show-llm-request is an unknown option.
int run_scan_cli(int argc, char** argv, const UserFolders& folders = {}, ShowLlmRequest show = nullptr);

}  // namespace orvane
