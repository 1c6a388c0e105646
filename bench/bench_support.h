// What the in-process benches share: timing, medians, folder syncs and a
// program started on a home and data folder of the bench's own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "desktop/app.h"

namespace orvane::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(fd);
  ::close(fd);
}

// The program, with its home in DIR/home and its data in DIR/data; the
// bench ends with the error when it cannot start.
inline std::unique_ptr<AppState> start_in(const std::filesystem::path& dir) {
  const std::filesystem::path home = dir / "home";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("ORVANE_DATA_DIR", (dir / "data").c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  auto state = start_app(false);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    std::exit(1);
  }
  return std::move(*state);
}

}  // namespace orvane::bench
