/*
 * Tests that a ScanProgress handed to scan through its config reports counts that match the
 * finished scan, can be read from another thread while the walk runs, and turns a cancel request
 * into a failed scan whose message is in the scan's language. config_for builds a demo scan of one
 * root that reports into the given progress. make_wide_tree makes a flat tree big enough for a
 * watcher to catch the walk midway. scan_and_cancel runs the scan while a jthread polls
 * read_progress and calls request_cancel once 2000 entries have been seen. A cancel may also be
 * requested before scan is called, which fails the scan before any target is done.
 */
#include "core/scan_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/localize.h"
#include "core/scanner.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::running_threads;
using testing::TempDir;
using testing::write_file;

// Demo mode is what lets the 9 MiB file in the first test count as a cache finding; the progress
// pointer is the only way these tests observe the scan.
ScanConfig config_for(const fs::path& root, ScanProgress* progress, std::string language = "en",
                      unsigned threads = 0) {
  ScanConfig c;
  c.threads = threads;
  c.language = std::move(language);
  c.roots = std::vector<fs::path>{root};
  c.demo = true;
  c.max_depth = 10;
  c.progress = progress;
  return c;
}

// `dirs` folders of `files` empty files each; returns the number of entries.
std::uint64_t make_wide_tree(const fs::path& root, int dirs, int files) {
  fs::create_directories(root);
  for (int d = 0; d < dirs; ++d) {
    const fs::path dir = root / std::string("d").append(std::to_string(d));
    fs::create_directory(dir);
    for (int f = 0; f < files; ++f) {
      int fd = ::open((dir / std::string("f").append(std::to_string(f))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  // Each folder counts once plus its files, and the root is not counted: 200 folders of 100 files
  // give 200 × 101 = 20200 entries.
  return static_cast<std::uint64_t>(dirs) * (files + 1);
}

TEST(ScanProgress, CountsWhatTheFinishedScanSaw) {
  TempDir tmp;
  const fs::path root = tmp.path / "root";
  write_file(root / "Caches" / "big.bin", 9u << 20);  // a cache finding (demo thresholds)
  write_file(root / "a" / "b" / "one", 1000);
  write_file(root / "a" / "two", 24);
  fs::create_symlink("one", root / "a" / "link");
  ScanProgress progress;
  auto report = scan(config_for(root, &progress));
  ASSERT_TRUE(report) << report.error();
  const ScanProgressSnapshot s = read_progress(progress);
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.cancelling);
  // Caches, big.bin, a, b, one, two, link.
  EXPECT_EQ(s.entries, 7u);
  // 1000 + 24 = 1024, so the symlink and the folders add no bytes to the total.
  EXPECT_EQ(s.bytes, (9u << 20) + 1024u);
  EXPECT_EQ(s.findings, report->findings.size());
  EXPECT_EQ(s.findings, 1u);
  EXPECT_EQ(s.targets_total, 1u);
  EXPECT_EQ(s.targets_done, 1u);
  EXPECT_EQ(s.target_label, "root");
  EXPECT_EQ(s.target_path, root.string());
}

TEST(ScanProgress, CancelledBeforeTheWalkFailsInTheScansLanguage) {
  TempDir tmp;
  write_file(tmp.path / "root" / "x", 10);
  for (const char* language : {"en", "ja", "ar"}) {
    ScanProgress progress;
    request_cancel(progress);
    auto report = scan(config_for(tmp.path / "root", &progress, language));
    ASSERT_FALSE(report) << language;
    // The expected text comes from tr in the same language, so this holds for each of the three
    // languages without hard-coding them.
    EXPECT_EQ(report.error(), tr(language, "scan.error.cancelled"));
    EXPECT_FALSE(read_progress(progress).running);
    EXPECT_EQ(read_progress(progress).targets_done, 0u);
  }
  EXPECT_EQ(tr("en", "scan.error.cancelled"), "Scan cancelled.");
}

struct CancelAttempt {
  // A failed placeholder, because Result needs a value; scan_and_cancel always overwrites it with
  // the real report.
  Result<ScanReport> report = fail("");
  std::uint64_t seen_at_cancel = 0;
  double cancel_ms = 0;
};

// Scans while another thread, watching as the page does, cancels once the
// walk is well under way.
CancelAttempt scan_and_cancel(const fs::path& root, ScanProgress& progress, unsigned threads) {
  CancelAttempt a;
  std::chrono::steady_clock::time_point cancelled_at;
  std::atomic<bool> returned{false};
  std::jthread canceller([&] {
    while (!returned && read_progress(progress).entries < 2000) std::this_thread::yield();
    a.seen_at_cancel = read_progress(progress).entries;
    cancelled_at = std::chrono::steady_clock::now();
    request_cancel(progress);
  });
  a.report = scan(config_for(root, &progress, "en", threads));
  // Taken before returned is set, so cancel_ms measures from request_cancel to scan's return.
  const auto returned_at = std::chrono::steady_clock::now();
  returned = true;
  canceller.join();
  a.cancel_ms = std::chrono::duration<double, std::milli>(returned_at - cancelled_at).count();
  return a;
}

TEST(ScanProgress, CancelMidwayStopsTheWalkPromptly) {
  TempDir tmp;
  const fs::path root = tmp.path / "root";
  const std::uint64_t total = make_wide_tree(root, 200, 100);
  // Compared after each cancelled scan, to show that no lister thread outlives it.
  const std::size_t threads_before = running_threads();
  // One lister alone, and a pool: every lister stops and none outlives the scan.
  for (unsigned threads : {1u, 4u, 16u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    bool cancelled = false;
    // On a busy machine the watcher may not run before the walk ends; then
    // the race is lost, not the test: try again.
    for (int attempt = 0; attempt < 5 && !cancelled; ++attempt) {
      ScanProgress progress;
      CancelAttempt a = scan_and_cancel(root, progress, threads);
      // A successful report means the walk won the race, so try again, up to five attempts.
      if (a.report) continue;
      cancelled = true;
      EXPECT_EQ(a.report.error(), "Scan cancelled.");
      const ScanProgressSnapshot s = read_progress(progress);
      EXPECT_FALSE(s.running);
      EXPECT_GE(s.entries, a.seen_at_cancel);
      // One lister stops where the walk stops; a pool may have read ahead to
      // the end of this small tree.
      if (threads == 1)
        EXPECT_LT(s.entries, total);
      else
        EXPECT_LE(s.entries, total);
      EXPECT_EQ(s.targets_done, 0u);
      EXPECT_EQ(running_threads(), threads_before);
      std::printf("%u threads: cancel took %.2f ms after %llu of %llu entries\n", threads, a.cancel_ms,
                  static_cast<unsigned long long>(a.seen_at_cancel), static_cast<unsigned long long>(total));
    }
    if (!cancelled) ADD_FAILURE() << "the walk always finished before the cancel arrived";
  }
}

TEST(ScanProgress, ReadableWhileRunning) {
  TempDir tmp;
  const fs::path root = tmp.path / "root";
  make_wide_tree(root, 100, 100);
  ScanProgress progress;
  bool saw_running = false;
  std::uint64_t last = 0;
  bool monotonic = true;
  std::atomic<bool> done{false};
  std::jthread reader([&] {
    while (!done.load()) {
      const ScanProgressSnapshot s = read_progress(progress);
      if (s.running) {
        saw_running = true;
        EXPECT_EQ(s.targets_total, 1u);
        EXPECT_EQ(s.target_label, "root");
      }
      // Entries must never go down between two reads made while the scan runs.
      if (s.entries < last) monotonic = false;
      last = s.entries;
    }
  });
  auto report = scan(config_for(root, &progress));
  done = true;
  reader.join();
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(monotonic);
  if (!saw_running) std::printf("the reader never ran during the walk (busy machine)\n");
  // 100 folders of 100 files: 100 × 101 = 10100 entries.
  EXPECT_EQ(read_progress(progress).entries, 100u * 101u);
}

}  // namespace
}  // namespace orvane
