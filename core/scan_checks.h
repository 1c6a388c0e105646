// Checks the scanner makes on a finding once it is one: who is using it,
// what an archive holds, whether a copy has an identical original, what a
// file's first bytes say. Each reads only what it needs, never writes, and
// answers "no" (or "unknown") when it cannot tell. None of them runs per
// entry of the walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What the running processes hold: each one's working folder and open files,
// and its name. Read once per scan from /proc; processes of other users are
// mostly unreadable and simply missing.
struct ProcessUse {
  std::string path;  // a working folder or an open file
  std::string process;
};
struct ProcessTable {
  std::vector<ProcessUse> uses;  // sorted by path
  std::vector<std::string> names;  // lower-case command names and program file names
};
// Leaves out the calling process itself. `proc` is the mount of /proc.
ProcessTable read_processes(const std::string& proc = "/proc");

// The process holding `path` or something below it, if any.
std::optional<std::string> process_inside(const ProcessTable& table, std::string_view path);

// Whether a process of this (lower-case) application name runs: its command
// name or program file name equals it, or the command name is its first 15
// characters (the kernel cuts longer names).
std::optional<std::string> app_running(const ProcessTable& table, std::string_view app);

// The folder of the git working tree holding `dir` (walking up at most to
// `stop`, a prefix of `dir`), if any.
std::optional<std::string> git_worktree(const std::string& dir, const std::string& stop);

// Whether a git working tree has changes not committed: a tracked file whose
// size or modification time differs from what the index recorded, or that is
// gone. Reads the index (versions 2 to 4) and stats the tracked files, at
// most `max_files` of them; no git program is run. Unknown (an unreadable or
// unfamiliar index, too many files) answers false.
bool git_tree_dirty(const std::string& worktree, std::size_t max_files = 200000);

// What an archive's listing says it holds. Only headers are read, never an
// entry's contents; at most `max_entries` entries, for about `budget_ms`.
enum class ArchiveKind { unknown, software, personal };
struct ArchiveLook {
  ArchiveKind kind = ArchiveKind::unknown;
  std::uint64_t entries = 0;   // files looked at
  std::uint64_t personal = 0;  // of them photos, videos, documents or source
};
ArchiveLook look_into_archive(const std::string& path, std::uint64_t max_entries = 20000,
                              unsigned budget_ms = 2000);

// Whether two regular files hold the same bytes: equal sizes, then equal
// first and last blocks, then equal contents throughout.
bool identical_files(const std::string& a, const std::string& b);

// A virtual-machine disk by its first bytes: a qcow2, VMDK, VDI or VHDX
// header, or a partition table (MBR signature with a GPT header or a valid
// partition entry). Reads at most the first 1 KiB.
bool looks_like_disk_image(const std::string& path);

// An ELF core file (a crashed program's memory image).
bool looks_like_core_dump(const std::string& path);

}  // namespace orvane
