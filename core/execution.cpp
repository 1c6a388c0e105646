#include "core/execution.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/localize.h"
#include "core/move_guard.h"
#include "core/paths.h"
#include "core/text.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Longest file name most file systems accept, in bytes.
constexpr std::size_t kMaxNameBytes = 255;

constexpr std::int64_t kNanosPerDay = 86'400LL * 1'000'000'000LL;

// A path split into its folder and its last name as a reader sees it:
// trailing separators and "." components do not count, so "a/b/" and "a/b/."
// both name "b" inside "a". The name is empty for "", "/" and a path that
// ends in "..".
struct PathTail {
  fs::path parent;
  fs::path name;
};

PathTail split_tail(const fs::path& p) {
  std::vector<fs::path> parts;
  for (const auto& part : p) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  PathTail tail;
  if (parts.empty() || parts.back() == ".." || parts.back() == p.root_directory()) return tail;
  tail.name = parts.back();
  parts.pop_back();
  for (const auto& part : parts) tail.parent /= part;
  return tail;
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Metadata of the path, following links.
bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Metadata of the path itself: a dangling link is something there.
bool exists_without_following(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::string os_message(int code) { return std::generic_category().message(code); }

// One rename: a move on the same file system, never a copy. Where the system
// can, the rename itself refuses to replace anything that appeared at the
// destination after our checks.
Status move_entry(const fs::path& from, const fs::path& to) {
#ifdef __linux__
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Ok{};
  if (errno != EINVAL && errno != ENOSYS) return fail(os_message(errno));
#endif
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(os_message(errno));
  return Ok{};
}

Status make_folders(const fs::path& folder) {
  if (folder.empty()) return Ok{};
  std::error_code ec;
  fs::create_directories(folder, ec);  // 0777 reduced by the umask
  if (ec) return fail(ec.message());
  return Ok{};
}

// "<item id>-<last name>", the name shortened at a character boundary so the
// whole entry fits in one file name.
std::string entry_name(const std::string& item_id, const fs::path& item_path) {
  const PathTail tail = split_tail(item_path);
  std::string name = tail.name.empty() ? std::string("item") : path_text(tail.name);
  std::string entry = item_id + "-";
  const std::size_t room = entry.size() < kMaxNameBytes ? kMaxNameBytes - entry.size() : 0;
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return entry + name;
}

// t + days, or the latest representable instant when that is past it.
Timestamp add_days_clamped(Timestamp t, std::uint32_t days) {
  std::int64_t span = 0;
  std::int64_t sum = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(days), kNanosPerDay, &span) ||
      __builtin_add_overflow(t.time_since_epoch().count(), span, &sum)) {
    return Timestamp::max();
  }
  return Timestamp(std::chrono::nanoseconds(sum));
}

// Whether `path` equals `root` or lies inside it, component by component.
bool starts_with(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (const auto& r : root) {
    if (r.empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != r) return false;
    ++p;
  }
  return true;
}

std::string summary_text(std::string_view language, std::uint64_t moved) {
  if (moved == 0) return std::string(tr(language, "execution.noneMoved"));
  return trf(language, "execution.moved", {{"count", std::to_string(moved)}});
}

}  // namespace

fs::path quarantine_root() { return data_dir() / "quarantine"; }

bool within_allowed_roots(const fs::path& item, const std::vector<fs::path>& roots) {
  if (item.empty() || has_nul(item.native())) return false;
  for (const auto& part : item) {
    if (part == "." || part == "..") return false;
  }
  // A target root itself (a root may be a link, and is then judged as named).
  for (const auto& root : roots) {
    if (!root.empty() && item.lexically_normal() == root.lexically_normal()) return true;
  }
  const PathTail tail = split_tail(item);
  if (tail.name.empty()) return false;
  // The folder holding the item, links resolved; the item itself is taken as
  // it is, so a link is judged (and moved) as the link.
  std::error_code ec;
  const fs::path folder = fs::canonical(tail.parent.empty() ? fs::path(".") : tail.parent, ec);
  if (ec) return false;
  const fs::path real = folder / tail.name;
  for (const auto& root : roots) {
    if (root.empty() || has_nul(root.native())) continue;
    const fs::path real_root = fs::weakly_canonical(root, ec);
    if (ec || !real_root.is_absolute()) continue;
    if (starts_with(real, real_root)) return true;
  }
  return false;
}

ExecuteOutcome execute_plan(const ExecuteRequest& request) {
  ExecuteOutcome outcome;
  ExecutionRun& run = outcome.response.run;
  run.id = new_uuid();
  run.planId = request.plan.id;
  run.mode = request.mode;
  run.executedAt = now_utc();

  std::unordered_set<std::string> selection;
  if (request.selected) {
    selection.insert(request.selected->begin(), request.selected->end());
  } else {
    for (const auto& item : request.plan.items) {
      if (item.action == ActionKind::quarantine) selection.insert(item.id);
    }
  }

  const fs::path run_folder = quarantine_root() / run.id;
  if (Status made = make_folders(run_folder); !made) {
    run.summary = summary_text(request.language, 0);
    outcome.error = made.error();
    return outcome;
  }

  const MoveGuard guard = make_move_guard(request.allowed_roots, request.excluded);
  for (const auto& item : request.plan.items) {
    if (!selection.contains(item.id)) continue;
    const fs::path source(item.path);
    // An id with a separator would place the entry outside the run folder; a
    // path with a NUL byte cannot be handed to the system as it is.
    std::optional<std::string_view> refusal;
    if (item.action != ActionKind::quarantine)
      refusal = "guided";
    else if (item.id.find('/') != std::string::npos || has_nul(item.id) || has_nul(item.path))
      refusal = "invalid";
    else if (auto refused = move_refusal(guard, source))
      refusal = refused;
    else if (!exists_following_links(source))
      refusal = "missing";
    if (refusal) {
      outcome.response.skipped.push_back(item.path);
      outcome.response.skippedItems.push_back(
          {item.path, std::string(*refusal), std::string(tr(request.language, skip_reason_key(*refusal)))});
      continue;
    }

    const fs::path destination = run_folder / entry_name(item.id, source);
    Status moved = make_folders(destination.parent_path());
    if (moved) moved = move_entry(source, destination);
    if (!moved) {
      outcome.error = moved.error();
      break;
    }

    RecoveryItem recovery;
    recovery.id = new_uuid();
    recovery.sourceRunId = run.id;
    recovery.displayName = item.name;
    recovery.originalPath = item.path;
    recovery.quarantinePath = path_text(destination);
    recovery.sizeBytes = item.expectedBytes;
    recovery.deletedAt = now_utc();
    recovery.expiresAt = add_days_clamped(now_utc(), request.retention_days);
    recovery.restorable = true;
    outcome.response.recovery.push_back(std::move(recovery));
    run.reclaimedBytes += item.expectedBytes;
    run.itemCount += 1;
  }

  run.summary = summary_text(request.language, run.itemCount);
  return outcome;
}

Result<RecoveryItem> restore_recovery_item(const RecoveryItem& item, std::string_view language) {
  if (item.restoredAt) return fail(std::string(tr(language, "recovery.error.alreadyRestored")));
  const fs::path source(item.quarantinePath);
  const fs::path original(item.originalPath);
  if (!exists_following_links(source)) return fail(std::string(tr(language, "recovery.error.sourceMissing")));
  // Anything at the original place, a dangling link included, stays as it is.
  if (exists_without_following(original)) {
    return fail(std::string(tr(language, "recovery.error.destinationExists")));
  }
  if (Status made = make_folders(split_tail(original).parent); !made) return fail(made.error());
  if (Status moved = move_entry(source, original); !moved) return fail(moved.error());
  RecoveryItem restored = item;
  restored.restoredAt = now_utc();
  return restored;
}

}  // namespace orvane
