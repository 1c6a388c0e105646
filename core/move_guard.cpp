/*
 * Decides whether the executor may move a given absolute path. make_move_guard resolves the
 * allowed roots, exclusions, protected places, quarantine folder and container-engine storage once
 * into normalized path strings. move_refusal and move_refusal_in then check each item against that
 * guard. Both run the text-only checks in lexical_refusal first, then resolve the item's folder
 * (or take it already resolved) and pass folder and name to judge, which answers with the first
 * reason that applies. skip_reason_key turns a reason into a localized text key.
 */
#include "core/move_guard.h"

#include <stdlib.h>

#include <cstdlib>

#include "core/containers.h"
#include "core/execution.h"
#include "core/paths.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The components of an absolute path joined by single "/", no trailing one.
std::string normal_form(const fs::path& p) {
  // Lexical normalization collapses "." and doubled separators, and a trailing separator leaves an
  // empty last part, so "/a//b/./c/" yields "/a/b/c".
  std::string out;
  for (const auto& part : p.lexically_normal()) {
    const std::string& s = part.native();
    if (s.empty() || s == "/") continue;
    out += "/" + s;
  }
  return out.empty() ? "/" : out;
}

std::optional<std::string> real_form(const fs::path& p) {
  // c_str() would cut the path at an embedded NUL and resolve a different path, so such a path is
  // refused here. A path that does not exist also gives nullopt, because realpath fails on it.
  if (p.empty() || p.native().find('\0') != std::string::npos) return std::nullopt;
  // With a null buffer, realpath allocates the result itself, and it is released with free below.
  char* real = ::realpath(p.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out = normal_form(real);
  ::free(real);
  return out;
}

bool at_or_below(const std::string& path, const std::string& base) {
  if (base == "/") return true;
  // The check works on whole components: with base "/home/a", "/home/a/x" matches but "/home/ab"
  // does not, because the character after the prefix is 'b' and not '/'.
  return path.starts_with(base) && (path.size() == base.size() || path[base.size()] == '/');
}

}  // namespace

MoveGuard make_move_guard(const std::optional<std::vector<fs::path>>& allowed_roots,
                          const std::vector<fs::path>& excluded) {
  MoveGuard guard;
  // Without roots, the guard's roots stay empty (nullopt), meaning any place is allowed. With a
  // list whose entries all fail to resolve, roots is an empty vector, and only items named exactly
  // as a named root are inside.
  if (allowed_roots) {
    guard.roots.emplace();
    for (const auto& root : *allowed_roots) {
      if (auto real = real_form(root)) guard.roots->push_back(*real);
      // A root is kept as named too, so that a root that is a link can still be matched by its own
      // name in judge.
      if (root.is_absolute()) guard.named_roots.push_back(normal_form(root));
    }
  }
  for (const auto& e : excluded)
    if (auto real = real_form(e)) guard.excluded.push_back(*real);
  guard.protected_places.push_back("/");
  if (auto home = home_dir())
    if (auto real = real_form(*home)) guard.protected_places.push_back(*real);
  const fs::path data = data_dir();
  // The data folder is protected even before it exists: its absolute, normalized form is used when
  // realpath fails.
  guard.protected_places.push_back(real_form(data).value_or(normal_form(fs::absolute(data))));
  const fs::path quarantine = quarantine_root();
  guard.quarantine = real_form(quarantine).value_or(normal_form(fs::absolute(quarantine)));
  std::string data_home;
  // Only an absolute XDG_DATA_HOME counts; otherwise the home folder's .local/share is used, and
  // without a home the data home stays empty.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    data_home = xdg;
  else if (auto home = home_dir())
    data_home = (*home / ".local" / "share").native();
  for (const auto& place : engine_storage_places(data_home)) {
    guard.engine_storage.push_back(normal_form(place));
    // Both the named form and the resolved form are kept when they differ, so storage reached
    // through a link is caught either way.
    if (auto real = real_form(place); real && *real != guard.engine_storage.back()) guard.engine_storage.push_back(*real);
  }
  return guard;
}

namespace {

// The checks that need no file system: "invalid" or "protected" ("/"), or
// none with the item split into its folder and name. Worked on the text: an
// execution asks this for every item.
std::optional<std::string_view> lexical_refusal(const MoveGuard& guard, const fs::path& item, fs::path& parent,
                                                fs::path& name) {
  std::string_view s = item.native();
  if (s.empty() || s.find('\0') != std::string_view::npos || s.front() != '/') return "invalid";
  // Among allowed roots a "." or ".." part could name a place above one;
  // without roots the system itself refuses to rename them.
  if (guard.roots) {
    // The bound includes s.size(), so the text after the last '/' is checked as a part as well.
    for (std::size_t at = 0; at <= s.size();) {
      std::size_t end = s.find('/', at);
      if (end == std::string_view::npos) end = s.size();
      const std::string_view part = s.substr(at, end - at);
      if (part == "." || part == "..") return "invalid";
      at = end + 1;
    }
  }
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);  // a trailing separator
  if (s == "/") return "protected";
  // s starts with '/', so a slash is always found: "/a/b/" becomes folder "/a" and name "b", "/a"
  // becomes folder "" (turned into "/" below), and "//a" becomes folder "/".
  const std::size_t slash = s.rfind('/');
  std::string_view folder = s.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  name = fs::path(std::string(s.substr(slash + 1)));
  parent = fs::path(folder.empty() ? std::string("/") : std::string(folder));
  return std::nullopt;
}

std::optional<std::string_view> judge(const MoveGuard& guard, const fs::path& item, const std::string& folder,
                                      const fs::path& name) {
  // The item's folder resolved, the item itself as named.
  const std::string real = (folder == "/" ? "" : folder) + "/" + name.native();
  for (const auto& place : guard.protected_places)
    if (at_or_below(place, real)) return "protected";
  // Nothing inside another disk's quarantine folder either.
  static const std::string component = std::string("/").append(disk_quarantine_name());
  // The component starts with '/', so each match begins at a component boundary. The end test then
  // rules out a longer name that merely begins the same way.
  for (std::size_t at = real.find(component); at != std::string::npos; at = real.find(component, at + 1)) {
    const std::size_t end = at + component.size();
    if (end == real.size() || real[end] == '/') return "protected";
  }
  if (at_or_below(real, guard.quarantine)) return "protected";
  for (const auto& place : guard.engine_storage)
    if (at_or_below(real, place) || at_or_below(place, real)) return "protected";
  for (const auto& e : guard.excluded)
    if (at_or_below(real, e) || at_or_below(e, real)) return "excluded";
  if (guard.roots) {
    bool inside = false;
    // Membership is tested on the real path first. The literal name is compared only when no
    // resolved root holds the item.
    for (const auto& root : *guard.roots) inside = inside || at_or_below(real, root);
    if (!inside && !guard.named_roots.empty()) {
      const std::string named = normal_form(item);
      for (const auto& root : guard.named_roots) inside = inside || named == root;
    }
    if (!inside) return "outside_roots";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> move_refusal(const MoveGuard& guard, const fs::path& item) {
  fs::path parent, name;
  if (auto refused = lexical_refusal(guard, item, parent, name)) return refused;
  auto folder = real_form(parent);
  // A folder that cannot be resolved, for example because it was removed since the scan, is
  // reported as missing rather than judged on stale text.
  if (!folder) return "missing";
  return judge(guard, item, *folder, name);
}

std::optional<std::string_view> move_refusal_in(const MoveGuard& guard, const fs::path& item,
                                                const std::string& real_folder) {
  fs::path parent, name;
  if (auto refused = lexical_refusal(guard, item, parent, name)) return refused;
  // An empty folder string stands for a folder that could not be resolved.
  if (real_folder.empty()) return "missing";
  // A real path is already in normal form unless it is the root itself.
  return judge(guard, item, real_folder.size() > 1 && real_folder.back() == '/' ? normal_form(real_folder) : real_folder,
               name);
}

std::string_view skip_reason_key(std::string_view reason) {
  if (reason == "outside_roots") return "execution.skip.outsideRoots";
  if (reason == "excluded") return "execution.skip.excluded";
  if (reason == "protected") return "execution.skip.protected";
  if (reason == "missing") return "execution.skip.missing";
  if (reason == "guided") return "execution.skip.guided";
  if (reason == "no_quarantine") return "execution.skip.noQuarantine";
  if (reason == "changed") return "execution.skip.changed";
  // Any reason not listed here, including "invalid" itself, maps to the invalid key.
  return "execution.skip.invalid";
}

}  // namespace orvane
