// What a running scan has done so far, and the way to stop it.
//
// The scanning thread owns the counters and publishes them with relaxed
// atomic stores and adds, a directory at a time (never a lock per entry), so
// any thread may read them at any moment without slowing the walk. The
// readings are a little behind and not mutually consistent to the entry;
// that is all a progress display needs.
//
// Cancelling is a flag: `request_cancel` may be called from any thread and
// from a signal handler. The walk looks at it once per directory and, once
// it sees it, closes what it opened and `scan` fails with the translated
// "Scan cancelled." text; nothing of the partial walk is returned.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orvane {

struct ScanProgress {
  std::atomic<std::uint64_t> entries{0};   // directory entries met
  std::atomic<std::uint64_t> bytes{0};     // sizes of the regular files among them
  std::atomic<std::uint64_t> findings{0};  // findings so far (may shrink when a folder takes over its contents)
  std::atomic<std::uint32_t> target_index{0};   // the target being walked, counted from 0
  std::atomic<std::uint32_t> targets_done{0};
  std::atomic<std::uint32_t> targets_total{0};
  std::atomic<std::int64_t> started_ns{0};   // steady clock; 0 until the scan starts
  std::atomic<std::int64_t> finished_ns{0};  // steady clock; 0 while running
  std::atomic<bool> cancel{false};
  static_assert(std::atomic<bool>::is_always_lock_free);  // set from signal handlers

  // Labels and paths of the targets, written once when the scan has built its
  // list; read under the mutex.
  mutable std::mutex targets_mutex;
  std::vector<std::string> target_labels;
  std::vector<std::string> target_paths;
};

// A consistent-enough copy for display.
struct ScanProgressSnapshot {
  bool running = false;  // started and not finished
  bool cancelling = false;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t findings = 0;
  std::uint32_t target_index = 0;
  std::uint32_t targets_done = 0;
  std::uint32_t targets_total = 0;
  std::string target_label;  // empty before the list is known
  std::string target_path;
  std::uint64_t elapsed_ms = 0;
};

inline void request_cancel(ScanProgress& progress) { progress.cancel.store(true, std::memory_order_relaxed); }

inline bool cancel_requested(const ScanProgress& progress) {
  return progress.cancel.load(std::memory_order_relaxed);
}

ScanProgressSnapshot read_progress(const ScanProgress& progress);

// Steady-clock nanoseconds, as kept in started_ns / finished_ns.
std::int64_t progress_clock_ns();

}  // namespace orvane
