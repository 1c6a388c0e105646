#include "tests/test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace orvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = fs::temp_directory_path() / ("orvane-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

ScopedEnv::ScopedEnv(const char* n, std::optional<std::string> value) : name(n) {
  if (const char* old = std::getenv(n)) previous = old;
  if (value)
    ::setenv(n, value->c_str(), 1);
  else
    ::unsetenv(n);
}

ScopedEnv::~ScopedEnv() {
  if (previous)
    ::setenv(name.c_str(), previous->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

IsolatedHome::IsolatedHome()
    : home((fs::create_directories(root.path / "home"), root.path / "home")),
      data(root.path / "data"),
      home_env("HOME", home.string()),
      xdg_env("XDG_DATA_HOME", (root.path / "xdg").string()),
      data_env("ORVANE_DATA_DIR", data.string()),
      localappdata_env("LOCALAPPDATA", std::nullopt),
      cache_env("XDG_CACHE_HOME", std::nullopt),
      gomodcache_env("GOMODCACHE", std::nullopt),
      gopath_env("GOPATH", std::nullopt) {}

void write_file(const fs::path& p, std::uintmax_t size) {
  fs::create_directories(p.parent_path());
  { std::ofstream out(p, std::ios::binary | std::ios::trunc); }
  if (size) fs::resize_file(p, size);
}

}  // namespace orvane::testing
