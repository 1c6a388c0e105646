/*
 * Runs the scan command line in-process through run_scan_cli under an IsolatedHome, capturing
 * stdout and stderr. It checks argument errors, the one-line JSON output, and the table with its
 * totals and warnings. It also tests the formatting helpers on their own: held-back finding lines
 * in several languages, the scanned-ago text, and the progress line cut to a terminal width.
 */
#include "desktop/scan_cli.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/localize.h"
#include "core/models.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::write_file;

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

// Prepends "scan" as argv[0]. The char pointers point into args, which lives until run returns.
// Both streams are captured around the call only.
CliResult run(std::vector<std::string> args) {
  args.insert(args.begin(), "scan");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = run_scan_cli(static_cast<int>(argv.size()), argv.data());
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return {status, out, err};
}

// Each of these ends with status 2, nothing on stdout and the usage text on stderr: an unknown
// flag, a flag missing its value, a non-number, a negative depth, or thread counts of 0 and 65. A
// count of 3 is accepted in the next test.
TEST(ScanCli, BadArgumentsGiveUsageAndStatus2) {
  IsolatedHome home;
  for (std::vector<std::string> args : {std::vector<std::string>{"--frobnicate"},
                                        {"--max-depth"},
                                        {"--max-depth", "ten"},
                                        {"--max-depth", "-1"},
                                        {"--threads", "0"},
                                        {"--threads", "many"},
                                        {"--threads", "65"},
                                        {"--lang"}}) {
    SCOPED_TRACE(args[0]);
    CliResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("usage: orvane scan"), std::string::npos);
  }
}

// With --json, stdout is exactly one line holding an object with "report" as its first key and
// "plan" as its second. The 9 MiB dist folder is the only finding. The missing target is still
// listed, with exists false. The plan refers to the report through reportId.
TEST(ScanCli, JsonIsOneScanResponse) {
  IsolatedHome home;
  write_file(home.home / "p" / "dist" / "a.js", 9 * 1024 * 1024);
  CliResult r = run(
      {"--json", "--demo", "--threads", "3", (home.home / "p").string(), (home.home / "missing").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = Json::parse(r.out);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j.size(), 2u);
  EXPECT_EQ(j.begin().key(), "report");
  const Json& report = j["report"];
  EXPECT_EQ(report["mode"], "demo");
  ASSERT_EQ(report["findings"].size(), 1u);
  EXPECT_EQ(report["findings"][0]["name"], "dist");
  EXPECT_EQ(report["scanTargets"].size(), 2u);
  EXPECT_EQ(report["scanTargets"][1]["exists"], false);
  EXPECT_EQ(j["plan"]["reportId"], report["scanId"]);
  EXPECT_EQ(j["plan"]["items"].size(), 1u);
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // one line
}

// Demo findings are listed largest first, so the 16 MiB entry comes before the 12 MiB one. The
// plan holds 7 items, and --all widens it to 10. A target with nothing found still exits 0 and
// prints the warning.
TEST(ScanCli, TableListsLargestFirstWithTotalsAndWarnings) {
  IsolatedHome home;
  CliResult r = run({"--demo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("SIZE"), std::string::npos);
  std::size_t docker = r.out.find("Docker data"), pvm = r.out.find("Windows 11.pvm");
  ASSERT_NE(docker, std::string::npos);
  ASSERT_NE(pvm, std::string::npos);
  EXPECT_LT(pvm, docker);  // 16 MiB before 12 MiB
  EXPECT_NE(r.out.find("16 MiB"), std::string::npos);
  EXPECT_NE(r.out.find("Plan: 7 items"), std::string::npos);

  CliResult all = run({"--demo", "--all"});
  EXPECT_NE(all.out.find("Plan: 10 items"), std::string::npos);

  CliResult empty = run({(home.home / "nothing-here").string()});
  ASSERT_EQ(empty.status, 0);
  EXPECT_NE(empty.out.find("Warning: No high-yield cleanup candidates were found in the selected targets."),
            std::string::npos);
}

TEST(ScanCli, HeldBackFindingsShowTheirBadgeAndReasonInTheLanguage) {
  Finding f;
  f.name = "node_modules";
  f.path = "/home/u/work/app/node_modules";
  // 300 << 20 bytes is 300 MiB, the size expected in the line below.
  f.expectedBytes = 300 << 20;
  f.reclaimableBytes = 4096;
  Finding store = f;
  store.name = "1.70.0";
  store.cleanCommand = "rustup toolchain uninstall 1.70.0";
  struct Row {
    FindingStatus status;
    const char* language;
    const char* label;
  } rows[] = {{FindingStatus::in_use, "en", "status.inUse"},
              {FindingStatus::in_use, "ja", "status.inUse"},
              {FindingStatus::personal_archive, "ar", "status.personalArchive"},
              {FindingStatus::personal_archive, "hi", "status.personalArchive"},
              {FindingStatus::unverified_copy, "zh-CN", "status.unverifiedCopy"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    f.status = row.status;
    f.statusReason = "why (" + std::string(row.language) + ")";
    ScanResponse response;
    response.report.findings = {f, store};
    std::ostringstream out;
    // Each language must print the localized status label and the reason on an indented line. The
    // size line shows expected bytes first, then what a purge frees (4096 bytes as 4.0 KiB). A
    // finding with a clean command prints that command after "$ ".
    print_scan_response(to_json(response), out, row.language);
    EXPECT_NE(out.str().find("    " + std::string(tr(row.language, row.label)) + ": why (" + row.language + ")\n"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("\n300 MiB  4.0 KiB  "), std::string::npos);  // the size and what a purge frees
    EXPECT_NE(out.str().find("    $ rustup toolchain uninstall 1.70.0\n"), std::string::npos);
  }
}

// Time is counted in whole units, rounded down. Under a minute, or a completion time in the
// future, reads "just now". 47 h 59 min 59 s is still shown as 47 hours, and exactly 48 hours
// becomes 2 days.
TEST(ScanCli, ScannedAgoCountsWholeUnits) {
  const Timestamp now = *parse_timestamp("2026-12-15T12:00:00Z");
  const struct {
    const char* completed;
    const char* text;
  } cases[] = {
      {"2026-12-15T11:59:31Z", "Scanned just now"},
      {"2026-12-15T12:10:00Z", "Scanned just now"},  // a clock set back
      {"2026-12-15T11:59:00Z", "Scanned 1 minute ago"},
      {"2026-12-15T11:01:00Z", "Scanned 59 minutes ago"},
      {"2026-12-15T10:00:00Z", "Scanned 2 hours ago"},
      {"2026-12-13T12:00:01Z", "Scanned 47 hours ago"},
      {"2026-12-13T12:00:00Z", "Scanned 2 days ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(scanned_ago(*parse_timestamp(c.completed), now), c.text) << c.completed;
}

// The zero-based target_index 1 is shown as "2/7". Entries get thousands separators, and 4150 ms
// is shown as 4.2 s. Width counts letters, not bytes: width 15 fits "Té" even though é takes two
// bytes, and width 14 stops before it.
TEST(ScanCli, ProgressLineFitsTheTerminal) {
  ScanProgressSnapshot p;
  p.running = true;
  p.entries = 1234567;
  p.bytes = 3u << 20;
  p.findings = 1;
  p.target_index = 1;
  p.targets_total = 7;
  p.target_label = "Téléchargements";
  p.elapsed_ms = 4150;
  struct Case {
    const char* name;
    std::size_t width;
    std::string expected;
  } cases[] = {
      {"whole", 200, "Scanning 2/7 Téléchargements: 1,234,567 entries, 3.0 MiB, 1 finding, 4.2 s"},
      {"cut before a two-byte letter", 14, "Scanning 2/7 T"},
      {"cut after a two-byte letter", 15, "Scanning 2/7 Té"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_line(p, c.width), c.expected) << c.name;
  // With no target count, the position and label are left out. Cancelling appends a note, and zero
  // findings takes the plural.
  p.targets_total = 0;
  p.cancelling = true;
  p.findings = 0;
  p.entries = 12;
  EXPECT_EQ(progress_line(p, 200), "Scanning: 12 entries, 3.0 MiB, 0 findings, 4.2 s (cancelling)");
}

// Because stderr is captured rather than a terminal, no progress is written, even while a folder
// holding a 6 MiB file is scanned.
TEST(ScanCli, NoProgressWhenStandardErrorIsNotATerminal) {
  IsolatedHome home;
  write_file(home.home / "r" / "big (1).bin", 6u << 20);
  CliResult r = run({"--demo", "--json", (home.home / "r").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("Scanning"), std::string::npos);
}

}  // namespace
}  // namespace orvane
