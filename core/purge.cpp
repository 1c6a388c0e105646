#include "core/purge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <system_error>
#include <utility>

#include "core/execution.h"
#include "core/fd.h"
#include "core/own_files.h"
#include "core/paths.h"
#include "core/quarantine_manifest.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

std::string os_message(int code) { return std::generic_category().message(code); }

std::uint64_t allocated(const struct stat& st) { return static_cast<std::uint64_t>(st.st_blocks) * 512U; }

// Removes trees below one open folder, staying on one file system.
struct Remover {
  dev_t device = 0;
  RemovalOutcome& out;

  void failed(const std::string& path, int code) { out.failures.push_back({path, os_message(code)}); }

  // Opens the folder `name` (checked to be the entry `st` describes) for
  // reading and removing its entries; a folder of the user's own without
  // write or search permission (read-only module caches) is opened up first.
  Fd open_for_removal(int parent, const char* name, const struct stat& st) {
    Fd handle(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat now {};
    if (!handle.ok() || ::fstat(handle.fd, &now) != 0) return Fd();
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      errno = ESTALE;
      return Fd();
    }
    if ((now.st_mode & 0700) != 0700 && now.st_uid == ::geteuid()) {
      // Through the open handle: the folder checked, never what a name now points to.
      const std::string self = std::string("/proc/self/fd/").append(std::to_string(handle.fd));
      ::chmod(self.c_str(), (now.st_mode & 07777) | 0700);
    }
    return Fd(::openat(handle.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  void remove(int parent, const std::string& name, const std::string& shown) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) failed(shown, errno);
      return;
    }
    if (st.st_dev != device) {
      failed(shown, EXDEV);  // a mount point: never entered
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      // Files, links, sockets and the like: the name goes, a link's target stays.
      if (::unlinkat(parent, name.c_str(), 0) != 0) {
        failed(shown, errno);
        return;
      }
      if (st.st_nlink <= 1) out.freed_bytes += allocated(st);
      ++out.removed_entries;
      return;
    }
    Fd folder = open_for_removal(parent, name.c_str(), st);
    if (!folder.ok()) {
      failed(shown, errno);
      return;
    }
    const std::size_t failures_before = out.failures.size();
    std::vector<std::string> names;
    {
      const int listing = ::dup(folder.fd);
      DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
      if (dir == nullptr) {
        if (listing >= 0) ::close(listing);
        failed(shown, errno);
        return;
      }
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view n(entry->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
      }
      ::closedir(dir);
    }
    for (const auto& child : names) remove(folder.fd, child, std::string(shown).append("/").append(child));
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
      // A folder left non-empty by a failure inside is already reported.
      if (out.failures.size() == failures_before) failed(shown, errno);
      return;
    }
    out.freed_bytes += allocated(st);
    ++out.removed_entries;
  }
};

}  // namespace

RemovalOutcome remove_quarantined_entry(const std::string& entry, const std::vector<fs::path>& roots) {
  RemovalOutcome out;
  const PathTail tail = split_tail(entry);
  const fs::path folder_path(tail.parent);
  const std::string& name = tail.name;
  // Orvane's own description of a run is not an entry.
  if (name.empty() || entry.find('\0') != std::string::npos || !fs::path(entry).is_absolute() ||
      has_dot_component(entry) || name.starts_with(kManifestName)) {
    out.outside = true;
    return out;
  }
  Fd folder(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) {
    if (errno == ENOENT) {
      out.absent = true;
      return out;
    }
    out.failures.push_back({entry, os_message(errno)});
    return out;
  }
  // Judged on where the open folder really is: a link anywhere on the way
  // cannot lead the removal out of the quarantine.
  const auto real = real_path_of(folder.fd);
  bool inside = false;
  for (const auto& root : roots) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    // Entries live in run folders: the root itself and a run folder as a
    // whole are never removed.
    if (!ec && real && path_strictly_below(*real, real_root.native())) inside = true;
  }
  if (!inside) {
    out.outside = true;
    return out;
  }
  struct stat here {};
  if (::fstat(folder.fd, &here) != 0) {
    out.failures.push_back({entry, os_message(errno)});
    return out;
  }
  struct stat st {};
  if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      out.absent = true;
    else
      out.failures.push_back({entry, os_message(errno)});
    return out;
  }
  Remover remover{here.st_dev, out};
  remover.remove(folder.fd, name, entry);
  out.removed = ::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  return out;
}

namespace {

struct Sizer {
  dev_t device = 0;
  std::set<std::pair<dev_t, ino_t>> linked;  // files with several links, counted once
  std::uint64_t total = 0;

  void add(const struct stat& st) {
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && !linked.insert({st.st_dev, st.st_ino}).second) return;
    total += allocated(st);
  }

  void walk(int folder) {
    const int listing = ::dup(folder);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
      if (listing >= 0) ::close(listing);
      return;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view n(entry->d_name);
      if (n == "." || n == "..") continue;
      struct stat st {};
      if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device) continue;
      add(st);
      if (S_ISDIR(st.st_mode)) {
        Fd child(::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.ok()) walk(child.fd);
      }
    }
    ::closedir(dir);
  }
};

}  // namespace

std::uint64_t allocated_size(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0) return 0;
  Sizer sizer{st.st_dev, {}, 0};
  sizer.add(st);
  if (S_ISDIR(st.st_mode)) {
    Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.ok()) sizer.walk(folder.fd);
  }
  return sizer.total;
}

std::optional<DiskSpace> disk_space(const fs::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  return DiskSpace{static_cast<std::uint64_t>(vfs.f_bavail) * unit, static_cast<std::uint64_t>(vfs.f_blocks) * unit};
}

// After a purge: each run folder that held a purged entry and now holds
// nothing but the run's manifest goes, manifest and all. Only a folder
// directly inside a quarantine root, named like a run and the user's own,
// is looked at; the folder itself is removed only if it is empty by then.
void remove_emptied_run_folders(const std::vector<std::string>& quarantine_paths) {
  std::set<std::string> folders;
  for (const auto& path : quarantine_paths) folders.insert(fs::path(path).parent_path().string());
  for (const auto& folder : folders) {
    const fs::path run(folder);
    const std::string run_id = run.filename().string();
    if (!is_uuid_text(run_id)) continue;
    bool in_root = false;
    for (const auto& root : quarantine_roots_for((run / "x").string())) {
      std::error_code ec;
      const fs::path real_root = fs::canonical(root, ec);
      const fs::path real_parent = fs::canonical(run.parent_path(), ec);
      if (!ec && real_parent == real_root) in_root = true;
    }
    if (!in_root) continue;
    Fd parent(::open(run.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent.ok()) continue;
    Fd dir(::openat(parent.fd, run_id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir.ok() || ::fstat(dir.fd, &st) != 0 || st.st_uid != ::geteuid()) continue;
    bool only_manifest = true, has_manifest = false;
    const int listing = ::dup(dir.fd);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
      if (listing >= 0) ::close(listing);
      continue;
    }
    while (const dirent* entry = ::readdir(entries)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name == kManifestName) has_manifest = true;
      else only_manifest = false;
    }
    ::closedir(entries);
    if (!only_manifest) continue;
    if (has_manifest) ::unlinkat(dir.fd, std::string(kManifestName).c_str(), 0);
    // Fails, and leaves everything, when anything appeared meanwhile.
    if (::unlinkat(parent.fd, run_id.c_str(), AT_REMOVEDIR) == 0) ::fsync(parent.fd);
  }
}

}  // namespace orvane
