// Shared test fixtures: temporary folders and scoped environment variables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::testing {

// A fresh folder under the system temp folder, removed with its contents.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// Sets (or with nullopt unsets) an environment variable for the scope.
struct ScopedEnv {
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  std::string name;
  std::optional<std::string> previous;
};

// Points HOME, XDG_DATA_HOME and ORVANE_DATA_DIR into a fresh temp folder
// and unsets LOCALAPPDATA, XDG_CACHE_HOME, GOMODCACHE and GOPATH, so no test
// touches the real user's files.
struct IsolatedHome {
  IsolatedHome();
  TempDir root;
  std::filesystem::path home;
  std::filesystem::path data;
  ScopedEnv home_env;
  ScopedEnv xdg_env;
  ScopedEnv data_env;
  ScopedEnv localappdata_env;
  ScopedEnv cache_env;
  ScopedEnv gomodcache_env;
  ScopedEnv gopath_env;
};

// Writes a file of `size` bytes (sparse) with optional contents.
void write_file(const std::filesystem::path& p, std::uintmax_t size = 0);

}  // namespace orvane::testing
