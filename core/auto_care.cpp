/*
 * Decides which scan findings the automatic care may move without asking, and supplies the disk
 * checks that can refuse more. choose_automatic walks the report in order and gives each finding
 * one reason string, trying its checks in a fixed sequence so that the first failing check names
 * the verdict. under_keep_marker climbs from the item towards the root looking for a .orvane-keep
 * entry. project_activity walks the item's siblings a few levels down for the newest regular file.
 * held_by_processes matches items against the working folders, programs and open files listed
 * under /proc.
 */
#include "core/auto_care.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Exact, case-sensitive comparison of every finding tag against every wanted tag; an empty list on
// either side gives false.
bool has_tag(const Finding& f, std::initializer_list<std::string_view> tags) {
  for (const auto& tag : f.tags)
    for (std::string_view t : tags)
      if (tag == t) return true;
  return false;
}

// Folders a project's own work never happens in: what tools write.
constexpr std::array<std::string_view, 30> kGenerated = {
    "node_modules", "target",     "build",      "dist",         "out",          ".venv",    "venv",     "env",
    "vendor",       "Pods",       ".dart_tool", ".gradle",      ".stack-work",  "_build",   ".next",    ".nuxt",
    ".svelte-kit",  ".turbo",     ".parcel-cache", ".angular",  "__pycache__",  ".pytest_cache", ".mypy_cache",
    ".ruff_cache",  ".tox",       ".nox",       ".zig-cache",   "zig-out",      "bin",      "obj"};

// Exact, case-sensitive lookup, so "Build" or "Node_modules" are not treated as generated.
bool generated(std::string_view name) {
  return std::find(kGenerated.begin(), kGenerated.end(), name) != kGenerated.end();
}

Timestamp mtime_of(const struct stat& st) {
  // Keeps the nanoseconds, so two changes within the same second still compare in the right order.
  return Timestamp(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// Newest regular file below the open folder `fd`, `depth` more levels down,
// within a budget of entries.
void newest_in(int fd, std::string_view skip, int depth, std::size_t& budget, std::optional<Timestamp>& newest) {
  // On success the DIR owns `fd` and closedir releases it; on failure nothing owns it yet, so it
  // is closed here to avoid leaking it.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    // `budget` is shared by reference across the whole recursion, and every entry read costs one,
    // "." and ".." included. A large tree stops early, so the result is the newest file seen, not
    // necessarily the newest one present.
    if (budget == 0) break;
    --budget;
    const std::string_view name(e->d_name);
    if (name == "." || name == ".." || name == skip) continue;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a symlink is neither regular nor a folder, so links are ignored and
    // the walk cannot leave the tree through them.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if (!newest || mtime_of(st) > *newest) newest = mtime_of(st);
    } else if (S_ISDIR(st.st_mode) && depth > 0 && name.front() != '.' && !generated(name)) {
      // The recursion's fdopendir takes over `sub`. `skip` is only passed at the top level, so
      // only the item itself is left out, not same-named folders deeper down.
      const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) newest_in(sub, {}, depth - 1, budget, newest);
    }
  }
  ::closedir(d);
}

// `path` equals `base` or lies inside it (both absolute, normal).
bool at_or_inside(std::string_view path, std::string_view base) {
  if (!path.starts_with(base)) return false;
  // Checks the boundary: "/a/b" lies inside "/a", but "/a/bc" does not. A base of "/" contains
  // every path.
  return path.size() == base.size() || base == "/" || path[base.size()] == '/';
}

std::optional<std::string> link_target(const std::string& link) {
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // A length that fills the buffer may be truncated, so it is treated as unreadable rather than
  // used as a partial path.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  std::string out(buf, static_cast<std::size_t>(n));
  // A deleted file reads "PATH (deleted)": it no longer names the item.
  if (out.ends_with(" (deleted)")) return std::nullopt;
  return out;
}

}  // namespace

bool flagged_in_use(const Finding& finding) {
  return finding.status == FindingStatus::in_use || has_tag(finding, {"in_use", "in-use", "inuse"});
}

bool flagged_personal(const Finding& finding) {
  return finding.status == FindingStatus::personal_archive || finding.status == FindingStatus::unverified_copy ||
         has_tag(finding, {"personal"});
}

std::vector<AutoChoice> choose_automatic(const ScanReport& report, std::uint32_t older_than_days, Timestamp now) {
  // For example, with 7 days the cutoff is now minus 168 hours. With 0 days the cutoff is `now`,
  // so only times in the future count as recent.
  const Timestamp cutoff = now - std::chrono::hours(24) * static_cast<std::int64_t>(older_than_days);
  std::vector<AutoChoice> out;
  out.reserve(report.findings.size());
  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const Finding& f = report.findings[i];
    const char* reason = "move";
    // Prefers the newest change found inside the item over the item's own modification time.
    const auto& changed = f.newestModifiedAt ? f.newestModifiedAt : f.modifiedAt;
    // The order of this chain matters, because the first failing test wins: a personal cache with
    // low confidence reports "personal", not "uncertain". The negated confidence test also refuses
    // a NaN confidence.
    if (f.category != FindingCategory::build_artifact && f.category != FindingCategory::cache)
      reason = "kind";
    else if (f.action != ActionKind::quarantine)
      reason = "action";
    else if (f.risk != RiskLevel::safe)
      reason = "risk";
    else if (flagged_personal(f))
      reason = "personal";
    else if (flagged_in_use(f))
      reason = "in_use";
    else if (!(f.confidence >= kAutoMinConfidence))
      reason = "uncertain";
    else if (!changed)
      reason = "no_time";
    else if (*changed > cutoff)
      reason = "recent";
    // Exactly one entry per finding, so the output index matches the finding index as well as
    // `finding`.
    out.push_back({i, reason});
  }
  return out;
}

bool under_keep_marker(const fs::path& item) {
  // lexically_normal resolves "." and ".." without touching the disk. The item itself is checked
  // first, then each parent in turn. lstat also counts a .orvane-keep that is a dangling symlink.
  fs::path at = item.lexically_normal();
  for (;;) {
    struct stat st {};
    if (::lstat((at / ".orvane-keep").c_str(), &st) == 0) return true;
    // Stops once only the root remains. For a relative path, climbing ends at an empty path; the
    // `up == at` test guards against looping forever.
    if (!at.has_relative_path()) return false;
    fs::path up = at.parent_path();
    if (up == at) return false;
    at = std::move(up);
  }
}

std::optional<Timestamp> project_activity(const fs::path& item) {
  const fs::path folder = item.parent_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<Timestamp> newest;
  // Covers the parent's own files plus sub-folders down to three levels more, capped at 20000
  // directory entries in total.
  std::size_t budget = 20000;
  newest_in(fd, item.filename().native(), 3, budget, newest);
  return newest;
}

std::vector<bool> held_by_processes(const std::vector<std::string>& items) {
  std::vector<bool> held(items.size(), false);
  std::vector<std::string> real(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // /proc link targets are resolved absolute paths, so items are resolved the same way before
    // comparing. An item that cannot be resolved keeps an empty entry and is never marked.
    char* r = ::realpath(items[i].c_str(), nullptr);
    if (r) {
      real[i] = r;
      std::free(r);
    }
  }
  auto mark = [&](const std::string& target) {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (!held[i] && !real[i].empty() && at_or_inside(target, real[i])) held[i] = true;
  };
  DIR* proc = ::opendir("/proc");
  if (!proc) return held;
  // Skips the scanner's own process so that its open folders do not hold the items.
  const std::string self = std::to_string(::getpid());
  while (const dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    // Only all-digit entries of /proc are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string base = "/proc/" + pid;
    for (const char* what : {"/cwd", "/exe"})
      if (auto target = link_target(base + what)) mark(*target);
    // Processes whose fd folder cannot be opened (typically other users' processes) are skipped,
    // although their cwd and exe have already been checked.
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) continue;
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      // Only targets starting with '/' are file paths; sockets, pipes and anonymous handles are
      // passed over.
      if (auto target = link_target(base + "/fd/" + fd->d_name); target && target->front() == '/') mark(*target);
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return held;
}

}  // namespace orvane
