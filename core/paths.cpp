/*
 * Finds the home and data folders and provides text-only path helpers. home_dir prefers HOME and
 * falls back to the account database, and data_dir builds on it. normal_form, normal_within,
 * path_within and path_strictly_below compare paths component by component without touching the
 * file system; any ".." makes a path fail the within checks, because it cannot be resolved from
 * text alone. split_tail, final_component and parent_text take apart the last component of a path.
 */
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
  // An empty value is treated the same as an unset variable.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> account_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 when it has no limit to give, so 16384 bytes are used as the starting
  // size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    // On ERANGE the buffer doubles until it reaches 1 MiB; beyond that, the ERANGE leads to the
    // nullopt below.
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
  // With no home folder at all, the result is the relative path "./Orvane".
  return fs::path(".") / "Orvane";
}

std::string normal_form(std::string_view p) {
  std::string out;
  const bool absolute = !p.empty() && p.front() == '/';
  if (absolute) out.push_back('/');
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view seg = p.substr(i, j - i);
    // Empty and "." segments are dropped, except a leading "." on a relative path. ".." is kept.
    // For example, "/a//./b/" gives "/a/b" and "./x/./y" gives "./x/y".
    if (!seg.empty() && (seg != "." || (i == 0 && !absolute))) {
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(seg);
    }
    i = j + 1;
  }
  return out;
}

bool normal_within(std::string_view path, std::string_view base) {
  if (base.empty() || !path.starts_with(base)) return false;
  // A base that ends in '/' (only "/" once normalized) holds every path that starts with it.
  return path.size() == base.size() || base.back() == '/' || path[base.size()] == '/';
}

bool has_dot_component(std::string_view path) {
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view seg = path.substr(i, j - i);
    if (seg == "." || seg == "..") return true;
    i = j + 1;
  }
  return false;
}

namespace {

bool has_dot_dot(std::string_view path) {
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (path.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

bool path_within(std::string_view path, std::string_view base) {
  // ".." cannot be resolved from text alone, so any path containing it is never treated as within.
  if (has_dot_dot(path) || has_dot_dot(base)) return false;
  return normal_within(normal_form(path), normal_form(base));
}

bool path_strictly_below(std::string_view path, std::string_view base) {
  if (has_dot_dot(path) || has_dot_dot(base)) return false;
  const std::string p = normal_form(path);
  const std::string b = normal_form(base);
  // Both strings are normalized and the shorter one is a prefix, so equal lengths would mean equal
  // paths.
  return p.size() != b.size() && normal_within(p, b);
}

PathTail split_tail(std::string_view s) {
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    if (s == "." || s == "/.") return {};
    // Trailing "/." parts are peeled off one at a time: "/a/b/./" gives parent "/a" and name "b",
    // "b" gives parent "" and name "b", and "/b" gives parent "/" and name "b".
    if (s.size() > 2 && s.ends_with("/.")) {
      s.remove_suffix(2);
      continue;
    }
    break;
  }
  if (s.empty() || s == "/") return {};
  const std::size_t slash = s.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name == "..") return {};
  std::string_view parent = slash == std::string_view::npos ? std::string_view() : s.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty() && slash == 0) parent = "/";
  return {std::string(parent), std::string(name)};
}

std::optional<std::string_view> final_component(std::string_view p) {
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p.size() >= 2 && p.ends_with("/.")) {
      p.remove_suffix(2);
      // "/." shrinks to an empty string; it is turned back into "/", whose last component is
      // empty, so the result is nullopt.
      if (p.empty()) p = "/";
      continue;
    }
    break;
  }
  std::size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

std::string parent_text(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  // A path without a slash has no parent text ("a" gives ""); "/a" gives "/" and "/a/b/" gives
  // "/a".
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(p.substr(0, slash));
}

}  // namespace orvane
