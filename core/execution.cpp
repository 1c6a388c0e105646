#include "core/execution.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/fd.h"
#include "core/localize.h"
#include "core/move_guard.h"
#include "core/paths.h"
#include "core/purge.h"
#include "core/quarantine_manifest.h"
#include "core/text.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Longest file name most file systems accept, in bytes.
constexpr std::size_t kMaxNameBytes = 255;

constexpr std::int64_t kNanosPerDay = 86'400LL * 1'000'000'000LL;

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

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

// A folder opened for use as the base of *at calls (links on the way followed).
Fd open_folder(const fs::path& p) {
#ifdef O_PATH
  return Fd(::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
#else
  return Fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
#endif
}

// A folder an entry left or came into made durable.
void sync_folder_at(const Fd& dir) {
  // The folders are open for lookups only: opened again for reading.
  Fd readable(::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.ok()) ::fsync(readable.fd);
}

// Moves `from` (inside folder `from_dir`) to `to` (inside `to_dir`). Never
// replaces an entry: the rename itself refuses when something is at `to`.
// Where the file system cannot rename that way, a file is linked at `to` and
// then unlinked at `from` (linking refuses an existing name too); a folder is
// not moved at all.
Status move_noreplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
#ifdef __linux__
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return Ok{};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(os_message(errno));
#elif defined(__APPLE__)
  if (::renameatx_np(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_EXCL) == 0) return Ok{};
  if (errno != ENOTSUP && errno != EINVAL) return fail(os_message(errno));
#endif
  struct stat st {};
  if (::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_message(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_message(ENOTSUP));
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return fail(os_message(errno));
  if (::unlinkat(from_dir, from.c_str(), 0) != 0) {
    const int err = errno;
    ::unlinkat(to_dir, to.c_str(), 0);  // the second name only; the item stays
    return fail(os_message(err));
  }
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
std::string entry_name(const std::string& item_id, const PathTail& tail) {
  std::string name = tail.name.empty() ? std::string("item") : lossy_utf8(tail.name);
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

// The manifest of every run folder that receives items, written before
// anything moves, one line at a time.
Status write_manifests(const PreparedExecution& prepared) {
  std::vector<std::vector<std::uint32_t>> by_folder(prepared.folders.size());
  for (std::size_t i = 0; i < prepared.moves.size(); ++i)
    by_folder[prepared.moves[i].folder].push_back(static_cast<std::uint32_t>(i));
  for (std::size_t f = 0; f < by_folder.size(); ++f) {
    const auto& indices = by_folder[f];
    if (indices.empty()) continue;
    Fd dir(::open(prepared.folders[f].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.ok())
      return fail(trf(prepared.language, "execution.error.manifestUnwritable", {{"error", os_message(errno)}}));
    Status written = write_manifest(dir.fd, prepared.run, indices.size(), [&](std::size_t k, ManifestLine& line) {
      const PlannedMove& move = prepared.moves[indices[k]];
      line.entry = move.entry;
      line.original_path = move.source;
      line.original_parent = real_parent_of(prepared, move);
      line.record_text = to_json_text(record_of(prepared, move));
    });
    if (!written)
      return fail(trf(prepared.language, "execution.error.manifestUnwritable", {{"error", written.error()}}));
  }
  return Ok{};
}

std::string summary_text(std::string_view language, std::uint64_t moved) {
  if (moved == 0) return std::string(tr(language, "execution.noneMoved"));
  return trf(language, "execution.moved", {{"count", std::to_string(moved)}});
}

// The allowed roots, resolved once per execution.
struct ResolvedRoots {
  std::vector<std::string> as_named;  // normal form, for a root named itself
  std::vector<fs::path> real;      // links resolved
};

ResolvedRoots resolve_roots(const std::vector<fs::path>& roots) {
  ResolvedRoots out;
  for (const auto& root : roots) {
    if (root.empty() || has_nul(root.native())) continue;
    if (!has_dot_component(root.native())) out.as_named.push_back(normal_form(root.native()));
    std::error_code ec;
    fs::path real = fs::weakly_canonical(root, ec);
    if (!ec && real.is_absolute()) out.real.push_back(std::move(real));
  }
  return out;
}

// The folder holding `item`, links resolved; empty when it cannot be found.
fs::path real_folder_of(const PathTail& tail) {
  std::error_code ec;
  fs::path folder = fs::canonical(tail.parent.empty() ? fs::path(".") : fs::path(tail.parent), ec);
  return ec ? fs::path() : folder;
}

// Not empty, no NUL byte and no "." or ".." component.
bool plain_components(const std::string& text) {
  return !text.empty() && !has_nul(text) && !has_dot_component(text);
}
bool plain_components(const fs::path& item) { return plain_components(item.native()); }

bool within_resolved(const fs::path& item, const PathTail& tail, const fs::path& real_folder,
                     const ResolvedRoots& roots) {
  if (!plain_components(item)) return false;
  // A target root itself (a root may be a link, and is then judged as named).
  const std::string normal = normal_form(item.native());
  for (const auto& root : roots.as_named) {
    if (normal == root) return true;
  }
  if (tail.name.empty() || real_folder.empty()) return false;
  const fs::path real = real_folder / tail.name;
  for (const auto& root : roots.real) {
    if (path_within(real.native(), root.native())) return true;
  }
  return false;
}

// The run folder on the file system `device` other than the data folder's:
// <top of that file system>/.orvane-quarantine-<uid>/<run id>, made the way
// the desktop trash makes its per-disk folders. Empty when it cannot be made
// safely: the top not writable or a link, or an existing folder that is a
// link, not the user's own or open to others.
fs::path disk_run_folder(const fs::path& real_folder, dev_t device, const std::string& run_id) {
  // The top: the highest folder above the item still on its file system.
  fs::path top = real_folder;
  for (;;) {
    const fs::path up = top.parent_path();
    struct stat st {};
    if (up == top || ::lstat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    top = up;
  }
  struct stat top_st {};
  if (::lstat(top.c_str(), &top_st) != 0 || !S_ISDIR(top_st.st_mode) || top_st.st_dev != device) return {};
  const fs::path root = top / disk_quarantine_name();
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    if (errno != ENOENT || ::access(top.c_str(), W_OK | X_OK) != 0) return {};
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (::lstat(root.c_str(), &st) != 0) return {};
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700 || st.st_dev != device)
    return {};
  const fs::path run = root / run_id;
  if (::mkdir(run.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat run_st {};
  if (::lstat(run.c_str(), &run_st) != 0 || !S_ISDIR(run_st.st_mode) || run_st.st_uid != ::geteuid()) return {};
  return run;
}

// Whether the entry (its own metadata, links not followed) is still what
// the scan found: a folder, or a regular file of the scanned size.
bool as_scanned(EntryType scanned, const struct stat& own, std::uint64_t scanned_bytes) {
  if (scanned == EntryType::folder) return S_ISDIR(own.st_mode);
  return S_ISREG(own.st_mode) && static_cast<std::uint64_t>(own.st_size) == scanned_bytes;
}

// The folder `parent` (as the record names it), which must resolve to
// `recorded` (its real path when the item was moved out). The folders that
// exist on the way are checked before anything is made: when they lead
// elsewhere, nothing is created and the answer is no folder. The missing
// ones are then made one by one inside the folder checked, never through a
// link. An error only for a failure of the system.
Result<Fd> open_recorded_folder(const std::string& parent, const std::string& recorded) {
  std::string existing = parent;
  std::vector<std::string> missing;
  for (;;) {
    struct stat st {};
    if (::stat(existing.c_str(), &st) == 0) break;
    if (errno != ENOENT) return fail(os_message(errno));
    const PathTail up = split_tail(existing);
    if (up.name.empty()) return fail(os_message(ENOENT));
    missing.push_back(up.name);
    existing = up.parent.empty() ? std::string(".") : up.parent;
  }
  Fd folder = open_folder(existing);
  if (!folder.ok()) return fail(os_message(errno));
  const auto real = real_path_of(folder.fd);
  if (!real) return Fd();
  std::string expected = *real;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!expected.ends_with('/')) expected += '/';
    expected += *it;
  }
  if (normal_form(expected) != normal_form(recorded)) return Fd();
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdirat(folder.fd, it->c_str(), 0777) != 0 && errno != EEXIST) return fail(os_message(errno));
    Fd inner(::openat(folder.fd, it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.ok()) return errno == ELOOP || errno == ENOTDIR ? Result<Fd>(Fd()) : Result<Fd>(fail(os_message(errno)));
    folder = std::move(inner);
  }
  return folder;
}

std::string moved_count_error(std::string_view language, const std::string& path, const std::string& why,
                              std::uint64_t moved) {
  return trf(language, "execution.error.moveFailed",
             {{"path", path}, {"error", why}, {"count", std::to_string(moved)}});
}

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

fs::path quarantine_root() { return data_dir() / "quarantine"; }

std::string disk_quarantine_name() { return std::string(".orvane-quarantine-").append(std::to_string(::geteuid())); }

std::vector<fs::path> quarantine_roots_for(const std::string& quarantine_path) {
  std::vector<fs::path> roots{quarantine_root()};
  if (has_nul(quarantine_path)) return roots;
  const std::string name = disk_quarantine_name();
  fs::path prefix;
  for (const auto& part : fs::path(quarantine_path)) {
    prefix /= part;
    if (part.native() != name) continue;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) == 0700)
      roots.push_back(prefix);
    break;
  }
  return roots;
}

bool within_allowed_roots(const fs::path& item, const std::vector<fs::path>& roots) {
  if (!plain_components(item)) return false;
  const PathTail tail = split_tail(item.native());
  return within_resolved(item, tail, tail.name.empty() ? fs::path() : real_folder_of(tail), resolve_roots(roots));
}

bool lossy_path_ambiguous(const fs::path& item) {
  const std::string& bytes = item.native();
  if (bytes.find(kReplacementChar) == std::string::npos) return false;
  fs::path folder = item.is_absolute() ? item.root_path() : fs::path(".");
  for (const auto& part : item.relative_path()) {
    const std::string& name = part.native();
    if (name.find(kReplacementChar) != std::string::npos) {
      DIR* dir = ::opendir(folder.c_str());
      if (dir == nullptr) return true;  // cannot tell: do not act on it
      bool ambiguous = false;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view other(entry->d_name);
        if (other != name && lossy_utf8(other) == name) {
          ambiguous = true;
          break;
        }
      }
      ::closedir(dir);
      if (ambiguous) return true;
    }
    folder /= part;
  }
  return false;
}

Result<PreparedExecution> prepare_execution(const ExecuteRequest& request) {
  PreparedExecution prepared;
  prepared.language = request.language;
  prepared.retention_days = request.retention_days;
  ExecutionRun& run = prepared.run;
  run.id = new_uuid();
  run.planId = request.plan.id;
  run.mode = request.mode;
  run.executedAt = now_utc();
  run.automatic = request.automatic;
  run.summary = summary_text(request.language, 0);

  // What is taken: the items whose ids are given, or else every item to
  // move, and any other item sharing an id with one (it is then refused as
  // guided). Without a list the set holds only those shared ids, not one
  // per item; it points into the request, which outlives it.
  std::unordered_set<std::string_view> selection;
  std::size_t taken = 0;
  if (request.selected) {
    for (const std::string& id : *request.selected) selection.insert(id);
    taken = selection.size();
  } else {
    std::unordered_set<std::string_view> others;
    for (const auto& item : request.plan.items)
      if (item.action != ActionKind::quarantine) others.insert(item.id);
    for (const auto& item : request.plan.items) {
      if (item.action != ActionKind::quarantine) continue;
      ++taken;
      if (others.contains(item.id)) selection.insert(item.id);
    }
  }
  auto is_taken = [&](const PlanItem& item) {
    return (!request.selected && item.action == ActionKind::quarantine) || selection.contains(item.id);
  };

  prepared.run_folder = quarantine_root() / run.id;
  // The quarantine and each run folder are the user's alone: items from a
  // private folder must not become reachable by others once moved.
  if (Status made = make_folders(data_dir()); !made) return fail(made.error());
  for (const fs::path& folder : {quarantine_root(), prepared.run_folder})
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_message(errno));

  prepared.guard = make_move_guard(request.allowed_roots, request.excluded);
  struct stat run_st {};
  const dev_t home_device = ::stat(prepared.run_folder.c_str(), &run_st) == 0 ? run_st.st_dev : 0;
  prepared.folders.push_back(prepared.run_folder.native());
  // Items on another file system go to a quarantine folder on their own one:
  // a rename never crosses file systems, and nothing is ever copied. Each
  // file system's: its index in prepared.folders, or none.
  std::unordered_map<dev_t, std::optional<std::uint32_t>> disk_folders;

  // Each folder of the plan: its real path, that path's index in
  // prepared.parents and its file system (no path when it does not resolve
  // to a folder).
  struct RealFolder {
    fs::path real;
    std::uint32_t index = 0;
    dev_t device = 0;
  };
  std::unordered_map<std::string, RealFolder> real_folders;
  std::unordered_map<std::string, std::uint32_t> parent_index;
  prepared.planned_at = now_utc();
  prepared.expires = add_days_clamped(prepared.planned_at, request.retention_days);
  prepared.moves.reserve(taken);
  for (std::size_t index = 0; index < request.plan.items.size(); ++index) {
    const PlanItem& item = request.plan.items[index];
    if (!is_taken(item)) continue;
    const fs::path source(item.path);
    PathTail tail = split_tail(source.native());
    // An id with a separator would place the entry outside the run folder; a
    // path with a NUL byte cannot be handed to the system as it is.
    std::optional<std::string_view> refusal;
    const RealFolder* real = nullptr;
    if (item.action != ActionKind::quarantine) {
      refusal = "guided";
    } else if (item.id.find('/') != std::string::npos || has_nul(item.id) || !plain_components(source) ||
               tail.name.empty()) {
      refusal = "invalid";
    } else {
      // Plans list many items of one folder: resolve each folder once.
      auto known = real_folders.find(tail.parent);
      if (known == real_folders.end()) {
        RealFolder found{real_folder_of(tail)};
        struct stat folder_st {};
        if (!found.real.empty() && ::stat(found.real.c_str(), &folder_st) == 0 && S_ISDIR(folder_st.st_mode))
          found.device = folder_st.st_dev;
        else
          found.real.clear();
        if (!found.real.empty()) {
          auto [at, added] = parent_index.emplace(found.real.native(), static_cast<std::uint32_t>(prepared.parents.size()));
          if (added) prepared.parents.push_back(found.real.native());
          found.index = at->second;
        }
        known = real_folders.emplace(tail.parent, std::move(found)).first;
      }
      real = &known->second;
      // The entry itself is looked at once, just before it moves.
      if (auto refused = move_refusal_in(prepared.guard, source, real->real.native()))
        refusal = refused;
      else if (real->real.empty())
        refusal = "missing";
      else if (lossy_path_ambiguous(source))
        refusal = "invalid";
    }
    std::uint32_t folder = 0;
    if (!refusal && real->device != home_device) {
      auto known = disk_folders.find(real->device);
      if (known == disk_folders.end()) {
        std::optional<std::uint32_t> index;
        fs::path made = disk_run_folder(real->real, real->device, run.id);
        if (!made.empty()) {
          index = static_cast<std::uint32_t>(prepared.folders.size());
          prepared.folders.push_back(std::move(made).native());
        }
        known = disk_folders.emplace(real->device, index).first;
      }
      if (known->second) folder = *known->second;
      else refusal = "no_quarantine";
    }
    if (refusal) {
      prepared.skipped.push_back({index, item.path, std::string(*refusal)});
      continue;
    }

    PlannedMove move;
    move.plan_index = index;
    move.source = item.path;
    move.entry = entry_name(item.id, tail);
    move.name = std::move(tail.name);
    move.record_id = new_uuid();
    move.display_name = item.name;
    move.folder = folder;
    move.parent = real->index;
    move.size_bytes = item.expectedBytes;
    move.scanned_type = item.entryType;
    move.device = static_cast<std::uint64_t>(real->device);
    prepared.moves.push_back(std::move(move));
  }
  // The records' fresh ids handed out in their own sorted order: the rows
  // then go into the id-keyed indexes one after another instead of all
  // over them, which at thousands of items is most of what storing them
  // costs.
  std::vector<std::string> ids;
  ids.reserve(prepared.moves.size());
  for (PlannedMove& move : prepared.moves) ids.push_back(std::move(move.record_id));
  std::sort(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) prepared.moves[i].record_id = std::move(ids[i]);
  if (Status written = write_manifests(prepared); !written) return fail(written.error());
  return prepared;
}

std::string destination_of(const PreparedExecution& prepared, const PlannedMove& move) {
  std::string destination = prepared.folders.at(move.folder);
  if (!destination.ends_with('/')) destination += '/';
  destination += move.entry;
  return destination;
}

const std::string& real_parent_of(const PreparedExecution& prepared, const PlannedMove& move) {
  return prepared.parents.at(move.parent);
}

RecoveryItem record_of(const PreparedExecution& prepared, const PlannedMove& move) {
  RecoveryItem record;
  record.id = move.record_id;
  record.sourceRunId = prepared.run.id;
  record.displayName = move.display_name;
  record.originalPath = move.source;
  record.quarantinePath = destination_of(prepared, move);
  if (!valid_utf8(record.quarantinePath)) record.quarantinePath = lossy_utf8(record.quarantinePath);
  record.sizeBytes = move.size_bytes;
  record.deletedAt = prepared.planned_at;
  record.expiresAt = prepared.expires;
  record.restorable = true;
  return record;
}

ExecuteOutcome perform_moves(const PreparedExecution& prepared, std::size_t kept_records, MoveProgress* progress) {
  // However the moves end, every planned move is final for the reader.
  struct Finish {
    MoveProgress* progress;
    ~Finish() {
      if (!progress) return;
      progress->done.store(progress->moved.size(), std::memory_order_release);
      progress->done.notify_all();
    }
  } finish{progress};
  // The reader is woken every so many moves, not at each.
  constexpr std::size_t kWakeEvery = 64;
  ExecuteOutcome outcome;
  ExecutionRun& run = outcome.response.run;
  run = prepared.run;
  auto skipped = prepared.skipped;

  // The run folders (the data folder's, and one per other file system), each
  // opened once.
  std::vector<Fd> run_dirs(prepared.folders.size());
  std::vector<bool> opened(prepared.folders.size(), false);
  // Items of one folder usually follow one another: keep that folder open.
  std::optional<std::uint32_t> open_parent;
  Fd parent_dir;
  for (std::size_t i = 0; i < prepared.moves.size() && !outcome.error; ++i) {
    if (progress) {
      progress->done.store(i, std::memory_order_release);
      if (i % kWakeEvery == 0) progress->done.notify_all();
    }
    const PlannedMove& move = prepared.moves[i];
    if (move.parent != open_parent) {
      // The folder is opened once and confirmed to be the one checked; the
      // moves below act on that open folder, so a link swapped in for any
      // part of its path afterwards changes nothing.
      const std::string& real_parent = real_parent_of(prepared, move);
      parent_dir = open_folder(real_parent);
      open_parent = move.parent;
      const auto where = parent_dir.ok() ? real_path_of(parent_dir.fd) : std::nullopt;
      if (!where || *where != real_parent) parent_dir.reset();
    }
    const std::string& name = move.name;
    // The entry, in the folder that was checked: there (a link only when
    // its target is; the test follows links), still what the scan found,
    // and not a mount point (which cannot be renamed anywhere); else it is
    // left alone.
    struct stat own {};
    struct stat followed {};
    const bool there = parent_dir.ok() && ::fstatat(parent_dir.fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                       (!S_ISLNK(own.st_mode) || ::fstatat(parent_dir.fd, name.c_str(), &followed, 0) == 0);
    // The guard's answer depends only on the item's text and its real folder.
    // A folder confirmed to be the checked one gets the answer given at the
    // check; one that no longer opens as its real path is asked again where
    // its path leads now.
    if (!parent_dir.ok())
      if (auto refused = move_refusal(prepared.guard, fs::path(move.source))) {
        skipped.push_back({move.plan_index, move.source, std::string(*refused)});
        continue;
      }
    const char* left = !there ? "missing"
                       : move.scanned_type && !as_scanned(*move.scanned_type, own, move.size_bytes) ? "changed"
                       : static_cast<std::uint64_t>(own.st_dev) != move.device ? "no_quarantine"
                                                                               : nullptr;
    if (left) {
      skipped.push_back({move.plan_index, move.source, left});
      continue;
    }
    if (!opened[move.folder]) {
      run_dirs[move.folder] = open_folder(prepared.folders[move.folder]);
      opened[move.folder] = true;
    }
    const Fd& run_dir = run_dirs[move.folder];
    if (!run_dir.ok()) {
      outcome.error = moved_count_error(prepared.language, move.source, os_message(ENOENT), run.itemCount);
      break;
    }
    if (Status moved = move_noreplace(parent_dir.fd, name, run_dir.fd, move.entry); !moved) {
      // Gone since its check (another execution took it): a skip, not a failure.
      struct stat now {};
      if (::fstatat(parent_dir.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        skipped.push_back({move.plan_index, move.source, "missing"});
        continue;
      }
      outcome.error = moved_count_error(prepared.language, move.source, moved.error(), run.itemCount);
      break;
    }
    // What the entry occupies on disk now that it sits in quarantine (the
    // only key of the record not known before it moved). A file's blocks
    // are those stat reported just before the rename; only a folder needs
    // walking.
    const std::uint64_t allocated = S_ISDIR(own.st_mode) ? allocated_size(destination_of(prepared, move))
                                                         : static_cast<std::uint64_t>(own.st_blocks) * 512U;
    if (outcome.response.recovery.size() < kept_records) {
      outcome.response.recovery.push_back(record_of(prepared, move));
      outcome.response.recovery.back().allocatedBytes = allocated;
    }
    outcome.moved.push_back(i);
    outcome.allocated.push_back(allocated);
    if (progress) {
      progress->moved[i] = 1;
      progress->allocated[i] = allocated;
    }
    run.reclaimedBytes = saturating_add(run.reclaimedBytes, move.size_bytes);
    run.itemCount += 1;
  }
  // The moved entries' new names are durable before anyone records them.
  if (run.itemCount > 0) {
    for (const Fd& dir : run_dirs)
      if (dir.ok()) sync_folder_at(dir);
  }

  std::sort(skipped.begin(), skipped.end(),
            [](const SkippedPlanItem& a, const SkippedPlanItem& b) { return a.plan_index < b.plan_index; });
  for (auto& skip : skipped) {
    outcome.response.skipped.push_back(skip.path);
    outcome.response.skippedItems.push_back(
        {std::move(skip.path), skip.reason, std::string(tr(prepared.language, skip_reason_key(skip.reason)))});
  }
  run.summary = summary_text(prepared.language, run.itemCount);
  return outcome;
}

void discard_manifests(const PreparedExecution& prepared) {
  std::vector<bool> used(prepared.folders.size(), false);
  for (const auto& move : prepared.moves) used[move.folder] = true;
  for (std::size_t f = 0; f < prepared.folders.size(); ++f) {
    if (!used[f]) continue;
    Fd dir(::open(prepared.folders[f].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.ok()) ::unlinkat(dir.fd, std::string(kManifestName).c_str(), 0);
  }
}

ExecuteOutcome execute_plan(const ExecuteRequest& request) {
  auto prepared = prepare_execution(request);
  if (!prepared) {
    ExecuteOutcome outcome;
    outcome.response.run.id = new_uuid();
    outcome.response.run.planId = request.plan.id;
    outcome.response.run.mode = request.mode;
    outcome.response.run.executedAt = now_utc();
    outcome.response.run.summary = summary_text(request.language, 0);
    outcome.error = prepared.error();
    return outcome;
  }
  return perform_moves(*prepared);
}

std::vector<std::string> resolve_quarantine_roots(const std::vector<fs::path>& roots) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    std::error_code ec;
    fs::path real = fs::canonical(root, ec);
    if (!ec) out.push_back(std::move(real).native());
  }
  return out;
}

namespace {

// The folders a run of restores moves entries out of and back into, each
// opened and checked once however many items share it: restoring whole runs
// means a few run folders and a few original folders for many items. The
// moves act on these open folders, so a link swapped in for a part of a path
// after its check changes nothing.
struct RestoreFolders {
  struct Source {
    Fd dir;
    bool inside = false;  // strictly below a quarantine root, on its real path
    bool used = false;    // an entry left it
  };
  struct Target {
    Fd dir;
    std::optional<std::string> error;  // the system's, when it could not be opened or made
    bool changed = false;              // no longer resolves to the recorded real folder
    bool used = false;                 // an entry came back into it
  };
  // By the quarantined entry's folder, as recorded.
  std::unordered_map<std::string, Source> sources;
  // By the original folder as recorded, a NUL, and its recorded real path
  // ("-" for none: records of earlier versions).
  std::unordered_map<std::string, Target> targets;
  // Each quarantine root's real path (none when it does not resolve).
  std::unordered_map<std::string, std::optional<std::string>> real_roots;
};

// At most this many folders of each kind are held open: a batch whose items
// come from thousands of folders must not run out of descriptors.
constexpr std::size_t kKeptFolders = 64;

// Makes room for one more folder: when the map is full, its folders that
// were used are synced now and all are closed.
template <class Map>
void make_room(Map& folders) {
  if (folders.size() < kKeptFolders) return;
  for (const auto& [key, folder] : folders)
    if (folder.used) sync_folder_at(folder.dir);
  folders.clear();
}

std::string target_key(const std::string& parent, const std::optional<std::string>& recorded) {
  std::string key = parent;
  key += '\0';
  key += recorded ? "+" + *recorded : std::string("-");
  return key;
}

RestoreFolders::Source& source_folder(RestoreFolders& folders, const PathTail& from, const RecoveryItem& item,
                                      const RestoreGuard* guard) {
  auto known = folders.sources.find(from.parent);
  if (known != folders.sources.end()) return known->second;
  make_room(folders.sources);
  RestoreFolders::Source source;
  source.dir = open_folder(from.parent.empty() ? fs::path(".") : fs::path(from.parent));
  const auto real = source.dir.ok() ? real_path_of(source.dir.fd) : std::nullopt;
  std::vector<std::string> real_roots;
  if (guard && !guard->real_roots.empty()) {
    real_roots = guard->real_roots;
  } else {
    // The roots an entry of this folder may lie in depend only on the
    // folder's own path (the other disk's quarantine folder it names).
    for (const auto& root : guard ? guard->quarantine_roots : quarantine_roots_for(item.quarantinePath)) {
      auto resolved = folders.real_roots.find(root.native());
      if (resolved == folders.real_roots.end()) {
        auto found = resolve_quarantine_roots({root});
        resolved = folders.real_roots
                       .emplace(root.native(), found.empty() ? std::nullopt : std::optional<std::string>(found[0]))
                       .first;
      }
      if (resolved->second) real_roots.push_back(*resolved->second);
    }
  }
  // Strictly below the root: the entry's folder is a run folder (or inside
  // one), never the root itself, so a whole run folder is never moved.
  for (const auto& real_root : real_roots)
    if (real && path_strictly_below(*real, real_root)) source.inside = true;
  return folders.sources.emplace(from.parent, std::move(source)).first->second;
}

RestoreFolders::Target& target_folder(RestoreFolders& folders, const PathTail& to,
                                      const std::optional<std::string>& recorded) {
  const std::string key = target_key(to.parent, recorded);
  auto known = folders.targets.find(key);
  if (known != folders.targets.end()) return known->second;
  make_room(folders.targets);
  RestoreFolders::Target target;
  if (recorded) {
    auto opened = open_recorded_folder(to.parent.empty() ? std::string(".") : to.parent, *recorded);
    if (!opened) target.error = opened.error();
    else if (!opened->ok()) target.changed = true;
    else target.dir = std::move(*opened);
  } else if (Status made = make_folders(to.parent); !made) {
    target.error = made.error();
  } else {
    target.dir = open_folder(to.parent.empty() ? fs::path(".") : fs::path(to.parent));
    if (!target.dir.ok()) target.error = os_message(errno);
  }
  return folders.targets.emplace(key, std::move(target)).first->second;
}

// One item moved back, with the checks of restore_recovery_item in their
// order; the folders come from `folders` and stay there for the next items.
// `guard`: null for the item's own quarantine roots (quarantine_roots_for).
Status restore_entry(const RecoveryItem& item, std::string_view language, const RestoreGuard* guard,
                     const std::optional<std::string>& recorded_parent, RestoreFolders& folders) {
  auto refuse = [&](const char* key) { return fail(std::string(tr(language, key))); };
  if (item.restoredAt) return refuse("recovery.error.alreadyRestored");
  if (item.purgedAt) return refuse("recovery.error.purged");
  if (has_nul(item.quarantinePath) || has_nul(item.originalPath)) return refuse("recovery.error.sourceMissing");
  const PathTail from = split_tail(item.quarantinePath);
  const PathTail to = split_tail(item.originalPath);

  // The entry must be there (a link counts only when its target is); it is
  // looked up in its folder, opened once for all the items it holds.
  RestoreFolders::Source* source = nullptr;
  struct stat st {};
  if (from.name.empty()) {
    if (!exists_following_links(fs::path(item.quarantinePath))) return refuse("recovery.error.sourceMissing");
  } else {
    source = &source_folder(folders, from, item, guard);
    if (!source->dir.ok() || ::fstatat(source->dir.fd, from.name.c_str(), &st, 0) != 0)
      return refuse("recovery.error.sourceMissing");
  }
  // Anything at the original place, a dangling link included, stays as it
  // is. Once its folder is open and checked (an earlier item of the batch),
  // the move itself refuses to replace anything there, and says so below.
  const auto opened = folders.targets.find(target_key(to.parent, recorded_parent));
  const bool checked = !to.name.empty() && opened != folders.targets.end() && opened->second.dir.ok();
  if (!checked && exists_without_following(fs::path(item.originalPath)))
    return refuse("recovery.error.destinationExists");

  // The quarantined entry must lie inside a quarantine folder, judged on
  // the folder that really holds it.
  if (source == nullptr || to.name.empty() || !plain_components(item.quarantinePath) ||
      !plain_components(item.originalPath) || !source->inside)
    return refuse("recovery.error.outsideQuarantine");
  // Orvane's own description of the run is not an item.
  if (from.name.starts_with(kManifestName)) return refuse("recovery.error.outsideQuarantine");

  RestoreFolders::Target& target = target_folder(folders, to, recorded_parent);
  if (target.error) return fail(*target.error);
  if (target.changed) return refuse("recovery.error.parentChanged");
  if (Status moved = move_noreplace(source->dir.fd, from.name, target.dir.fd, to.name); !moved) {
    if (::fstatat(target.dir.fd, to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return refuse("recovery.error.destinationExists");
    return fail(moved.error());
  }
  source->used = true;
  target.used = true;
  return Ok{};
}

// Each folder still open that an entry left or came back into made durable,
// once.
void sync_restore_folders(const RestoreFolders& folders) {
  for (const auto& [key, source] : folders.sources)
    if (source.used) sync_folder_at(source.dir);
  for (const auto& [key, target] : folders.targets)
    if (target.used) sync_folder_at(target.dir);
}

}  // namespace

Result<RecoveryItem> restore_recovery_item(const RecoveryItem& item, std::string_view language,
                                           const RestoreGuard& guard) {
  RestoreFolders folders;
  if (Status moved = restore_entry(item, language, &guard, guard.recorded_parent, folders); !moved)
    return fail(moved.error());
  sync_restore_folders(folders);
  RecoveryItem restored = item;
  restored.restoredAt = now_utc();
  return restored;
}

Result<RecoveryItem> restore_recovery_item(const RecoveryItem& item, std::string_view language) {
  return restore_recovery_item(item, language, RestoreGuard{{quarantine_root()}, std::nullopt, {}});
}

std::vector<Status> restore_recovery_items(const std::vector<RecoveryItem>& items,
                                           const std::vector<std::optional<std::string>>& recorded_parents,
                                           std::string_view language) {
  RestoreFolders folders;
  std::vector<Status> done;
  done.reserve(items.size());
  static const std::optional<std::string> unknown;
  for (std::size_t i = 0; i < items.size(); ++i)
    done.push_back(restore_entry(items[i], language, nullptr,
                                 i < recorded_parents.size() ? recorded_parents[i] : unknown, folders));
  sync_restore_folders(folders);
  return done;
}

}  // namespace orvane
