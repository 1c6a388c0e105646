/*
 * Copies a scan's shared progress into a snapshot for display: run flags, counters, elapsed time,
 * and the current target's label and path, which are read under the targets mutex.
 */
#include "core/scan_progress.h"

namespace orvane {

std::int64_t progress_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ScanProgressSnapshot read_progress(const ScanProgress& progress) {
  constexpr auto relaxed = std::memory_order_relaxed;
  ScanProgressSnapshot s;
  const std::int64_t started = progress.started_ns.load(std::memory_order_acquire);
  const std::int64_t finished = progress.finished_ns.load(std::memory_order_acquire);
  s.running = started != 0 && finished == 0;
  s.cancelling = s.running && progress.cancel.load(relaxed);
  s.entries = progress.entries.load(relaxed);
  s.bytes = progress.bytes.load(relaxed);
  s.findings = progress.findings.load(relaxed);
  s.target_index = progress.target_index.load(relaxed);
  s.targets_done = progress.targets_done.load(relaxed);
  s.targets_total = progress.targets_total.load(relaxed);
  if (started != 0) {
    // Elapsed runs up to the finish, or up to now while running; started at 2,000,000,000 ns and
    // now at 3,500,000,000 ns gives 1500 ms.
    const std::int64_t end = finished != 0 ? finished : progress_clock_ns();
    s.elapsed_ms = end > started ? static_cast<std::uint64_t>((end - started) / 1'000'000) : 0;
  }
  std::lock_guard lock(progress.targets_mutex);
  // The index was read before locking, and the lists stay empty until the target list is written,
  // so an index out of range leaves the label and path empty.
  if (s.target_index < progress.target_labels.size()) {
    s.target_label = progress.target_labels[s.target_index];
    s.target_path = progress.target_paths[s.target_index];
  }
  return s;
}

}  // namespace orvane
