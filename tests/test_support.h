// Shared test fixtures: temporary folders and scoped environment variables.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"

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

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and ORVANE_DATA_DIR into a
// fresh temp folder, unsets LOCALAPPDATA, XDG_CACHE_HOME, GOMODCACHE and
// GOPATH, and turns the secret service off (ORVANE_KEYRING=off), so no test
// touches the real user's files or keyring.
struct IsolatedHome {
  IsolatedHome();
  TempDir root;
  std::filesystem::path home;
  std::filesystem::path data;
  std::filesystem::path config;  // $XDG_CONFIG_HOME
  ScopedEnv home_env;
  ScopedEnv xdg_env;
  ScopedEnv data_env;
  ScopedEnv localappdata_env;
  ScopedEnv cache_env;
  ScopedEnv gomodcache_env;
  ScopedEnv gopath_env;
  ScopedEnv config_env;
  ScopedEnv keyring_env;
};

// Writes a file of `size` bytes (sparse) with optional contents.
void write_file(const std::filesystem::path& p, std::uintmax_t size = 0);

// Writes `text` to `p`, creating the missing parent folders.
void write_text(const std::filesystem::path& p, std::string_view text);

// The whole contents of `p` ("" when it cannot be read).
std::string read_text(const std::filesystem::path& p);

// True when anything is at `p`, a dangling link included (lstat).
bool entry_exists(const std::filesystem::path& p);

// Sets the access and modification times of `p` (not following a link) to
// `days` ago; a failure is a test failure.
void set_age_days(const std::filesystem::path& p, int days);

// `p` and everything below it `days` old (folders after their contents);
// nothing when there is nothing at `p`.
void age_tree(const std::filesystem::path& p, int days);

// Threads of this process now.
std::size_t running_threads();

// Asks `done` until it answers true or `deadline` has passed; answers its
// last word. For waiting on something another thread or process does,
// instead of sleeping a fixed time: the deadline only bounds a failing run.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds deadline = std::chrono::seconds(30));

// A child process running `sleep` in `cwd`, holding `open` open when given;
// ready once the child runs sleep (it is then in `cwd` with `open` open),
// killed at the end of the scope.
struct Sleeper {
  explicit Sleeper(const std::filesystem::path& cwd, const std::filesystem::path& open = {});
  ~Sleeper();
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  pid_t pid = -1;
};

// How plan_for() fills each item besides its path and name.
struct PlanShape {
  ActionKind action = ActionKind::quarantine;
  std::uint64_t expected_bytes = 1000;
  std::string explanation = "why impact";
};

// A plan in the page's JSON form with one item per path: fresh ids, made
// now, recoverable when the action is quarantine.
Json plan_for(const std::vector<std::filesystem::path>& paths, const PlanShape& shape = {});

}  // namespace orvane::testing
