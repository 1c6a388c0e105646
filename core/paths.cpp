#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> account_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
      return std::nullopt;
    return fs::path(found->pw_dir);
  }
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto home = env("HOME")) return fs::path(*home);
  return account_home();
}

fs::path data_dir() {
  if (auto dir = env("ORVANE_DATA_DIR")) return fs::path(*dir);
#ifdef __APPLE__
  if (auto home = home_dir()) return *home / "Library" / "Application Support" / "Orvane";
#else
  // The XDG base-directory rules ignore relative values.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg) / "Orvane";
  if (auto home = home_dir()) return *home / ".local" / "share" / "Orvane";
#endif
  return fs::path(".") / "Orvane";
}

}  // namespace orvane
