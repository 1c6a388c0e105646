#include "core/move_guard.h"

#include <stdlib.h>

#include "core/execution.h"
#include "core/paths.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The components of an absolute path joined by single "/", no trailing one.
std::string normal_form(const fs::path& p) {
  std::string out;
  for (const auto& part : p.lexically_normal()) {
    const std::string& s = part.native();
    if (s.empty() || s == "/") continue;
    out += "/" + s;
  }
  return out.empty() ? "/" : out;
}

std::optional<std::string> real_form(const fs::path& p) {
  if (p.empty() || p.native().find('\0') != std::string::npos) return std::nullopt;
  char* real = ::realpath(p.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out = normal_form(real);
  ::free(real);
  return out;
}

bool at_or_below(const std::string& path, const std::string& base) {
  if (base == "/") return true;
  return path.starts_with(base) && (path.size() == base.size() || path[base.size()] == '/');
}

}  // namespace

MoveGuard make_move_guard(const std::optional<std::vector<fs::path>>& allowed_roots,
                          const std::vector<fs::path>& excluded) {
  MoveGuard guard;
  if (allowed_roots) {
    guard.roots.emplace();
    for (const auto& root : *allowed_roots) {
      if (auto real = real_form(root)) guard.roots->push_back(*real);
      if (root.is_absolute()) guard.named_roots.push_back(normal_form(root));
    }
  }
  for (const auto& e : excluded)
    if (auto real = real_form(e)) guard.excluded.push_back(*real);
  guard.protected_places.push_back("/");
  if (auto home = home_dir())
    if (auto real = real_form(*home)) guard.protected_places.push_back(*real);
  const fs::path data = data_dir();
  guard.protected_places.push_back(real_form(data).value_or(normal_form(fs::absolute(data))));
  const fs::path quarantine = quarantine_root();
  guard.quarantine = real_form(quarantine).value_or(normal_form(fs::absolute(quarantine)));
  return guard;
}

std::optional<std::string_view> move_refusal(const MoveGuard& guard, const fs::path& item) {
  if (item.empty() || item.native().find('\0') != std::string::npos || !item.is_absolute()) return "invalid";
  // Among allowed roots a "." or ".." part could name a place above one;
  // without roots the system itself refuses to rename them.
  if (guard.roots)
    for (const auto& part : item)
      if (part == "." || part == "..") return "invalid";
  fs::path name = item.filename();
  fs::path parent = item.parent_path();
  if (name.empty()) {  // a trailing separator
    name = parent.filename();
    parent = parent.parent_path();
  }
  if (name.empty()) return "protected";  // "/"
  // The item's folder resolved, the item itself as named.
  auto folder = real_form(parent);
  if (!folder) return "missing";
  const std::string real = (*folder == "/" ? "" : *folder) + "/" + name.native();

  for (const auto& place : guard.protected_places)
    if (at_or_below(place, real)) return "protected";
  // Nothing inside another disk's quarantine folder either.
  for (const auto& part : fs::path(real))
    if (part.native() == disk_quarantine_name()) return "protected";
  if (at_or_below(real, guard.quarantine)) return "protected";
  for (const auto& e : guard.excluded)
    if (at_or_below(real, e) || at_or_below(e, real)) return "excluded";
  if (guard.roots) {
    bool inside = false;
    for (const auto& root : *guard.roots) inside = inside || at_or_below(real, root);
    for (const auto& root : guard.named_roots) inside = inside || normal_form(item) == root;
    if (!inside) return "outside_roots";
  }
  return std::nullopt;
}

std::string_view skip_reason_key(std::string_view reason) {
  if (reason == "outside_roots") return "execution.skip.outsideRoots";
  if (reason == "excluded") return "execution.skip.excluded";
  if (reason == "protected") return "execution.skip.protected";
  if (reason == "missing") return "execution.skip.missing";
  if (reason == "guided") return "execution.skip.guided";
  if (reason == "no_quarantine") return "execution.skip.noQuarantine";
  return "execution.skip.invalid";
}

}  // namespace orvane
