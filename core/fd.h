// A file descriptor closed with its scope, and where an open folder really is.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace orvane {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool ok() const { return fd >= 0; }
};

// Where an open folder really is, whatever path was used to open it.
inline std::optional<std::string> real_path_of(int fd) {
#ifdef __linux__
  char buf[PATH_MAX + 1];
  std::string link = "/proc/self/fd/";
  link.append(std::to_string(fd));
  const ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
#elif defined(__APPLE__)
  char buf[PATH_MAX];
  if (::fcntl(fd, F_GETPATH, buf) != 0) return std::nullopt;
  return std::string(buf);
#else
  (void)fd;
  return std::nullopt;
#endif
}

}  // namespace orvane
