/*
 * Test helpers. TempDir makes a randomly named folder under the system temp path and deletes it on
 * destruction. ScopedEnv sets or unsets one environment variable and restores its earlier state on
 * destruction. IsolatedHome combines these so HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
 * ORVANE_DATA_DIR point inside one TempDir, while LOCALAPPDATA, XDG_CACHE_HOME, GOMODCACHE and
 * GOPATH are unset. The remaining functions write, read, inspect and backdate files, poll for a
 * condition, hold a child process open, and build plan JSON.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace orvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  // create_directory returns false when the name already exists, so a clash just tries a new
  // random name; after 100 failures construction throws.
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
    // Symlinked directories are skipped, so permissions are changed only on folders inside the
    // tree and never on a link's target.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  // Errors are collected in ec and ignored, so a destructor never throws even if some entries
  // cannot be removed.
  fs::remove_all(path, ec);
}

ScopedEnv::ScopedEnv(const char* n, std::optional<std::string> value) : name(n) {
  // previous stays empty when the variable was unset, which tells the destructor to unset it again
  // rather than set it to an empty string.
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

// The comma expression creates root/home before home is stored. The data, config and xdg folders
// are only named here, not created.
IsolatedHome::IsolatedHome()
    : home((fs::create_directories(root.path / "home"), root.path / "home")),
      data(root.path / "data"),
      config(root.path / "config"),
      home_env("HOME", home.string()),
      xdg_env("XDG_DATA_HOME", (root.path / "xdg").string()),
      data_env("ORVANE_DATA_DIR", data.string()),
      localappdata_env("LOCALAPPDATA", std::nullopt),
      cache_env("XDG_CACHE_HOME", std::nullopt),
      gomodcache_env("GOMODCACHE", std::nullopt),
      gopath_env("GOPATH", std::nullopt),
      config_env("XDG_CONFIG_HOME", config.string()),
      keyring_env("ORVANE_KEYRING", "off") {}

void write_file(const fs::path& p, std::uintmax_t size) {
  fs::create_directories(p.parent_path());
  { std::ofstream out(p, std::ios::binary | std::ios::trunc); }
  if (size) fs::resize_file(p, size);
}

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat does not follow links, so a dangling symlink still counts as existing.
bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Sets both access and modification times to now minus 24 hours per day, so 3 days means 72 hours
// back. AT_SYMLINK_NOFOLLOW changes a symlink's own times, not its target's.
void set_age_days(const fs::path& p, int days) {
  const auto when = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec t[2];
  t[0].tv_sec = ns / 1'000'000'000;
  t[0].tv_nsec = ns % 1'000'000'000;
  t[1] = t[0];
  EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

void age_tree(const fs::path& p, int days) {
  if (!entry_exists(p)) return;
  // Recurses only into real directories, never through symlinks; each entry's children are aged
  // before the entry itself.
  if (fs::is_directory(fs::symlink_status(p)))
    for (const auto& e : fs::directory_iterator(p)) age_tree(e.path(), days);
  set_age_days(p, days);
}

std::size_t running_threads() {
  std::size_t n = 0;
  // /proc/self/task holds one entry per thread of this process.
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    // Once the deadline passes, the result of one last check is returned.
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Sleeper::Sleeper(const fs::path& cwd, const fs::path& open) {
  pid = ::fork();
  if (pid == 0) {
    // In the child, any failure exits with status 1; otherwise sleep runs for 120 seconds with the
    // chosen working directory and, if a path was given, that file held open.
    if (::chdir(cwd.c_str()) != 0) ::_exit(1);
    if (!open.empty() && ::open(open.c_str(), O_RDONLY) < 0) ::_exit(1);
    ::execlp("sleep", "sleep", "120", static_cast<char*>(nullptr));
    ::_exit(1);
  }
  // The parent polls until /proc/<pid>/exe names sleep, so the exec is complete, and the cwd and
  // open file are in place, before the test continues.
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  EXPECT_TRUE(wait_until([&] {
    std::error_code ec;
    return fs::read_symlink(exe, ec).filename() == "sleep";
  })) << "the child never ran sleep";
}

Sleeper::~Sleeper() {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Builds a plan with fresh ids and one item per path, using the file name as the item name. An
// item is marked recoverable only when the action is quarantine.
Json plan_for(const std::vector<fs::path>& paths, const PlanShape& shape) {
  Plan plan;
  plan.id = new_uuid();
  plan.reportId = new_uuid();
  plan.generatedAt = now_utc();
  for (const auto& p : paths) {
    PlanItem item;
    item.id = new_uuid();
    item.findingId = new_uuid();
    item.name = p.filename().string();
    item.path = p.string();
    item.expectedBytes = shape.expected_bytes;
    item.action = shape.action;
    item.recoverable = shape.action == ActionKind::quarantine;
    item.explanation = shape.explanation;
    plan.items.push_back(item);
  }
  return to_json(plan);
}

}  // namespace orvane::testing
