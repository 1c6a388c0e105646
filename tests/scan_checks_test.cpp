/*
 * Checks the scan's file inspections against real files built in a TempDir. Archive listings read
 * through libarchive are sorted into personal, software or unknown, and files are compared byte by
 * byte. Disk images and core dumps are told apart by their first bytes. A process table is read
 * from /proc or from a hand-made proc tree, and working-tree state is read from a repository built
 * with the git command. The process test needs its Sleeper helpers alive while read_processes
 * runs, and the git test skips itself when git is missing.
 */
#include "core/scan_checks.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::Sleeper;
using testing::TempDir;
using testing::write_text;

// An archive of the given entries (name, executable), written by libarchive
// in the format its file name asks for.
void make_archive(const fs::path& p, std::initializer_list<std::pair<const char*, bool>> entries) {
  archive* a = archive_write_new();
  // The format and filter follow the file extension, so the ".tar.gz", ".tar.xz" and ".7z" rows
  // become real archives of those kinds. A failed assertion returns from this function early.
  ASSERT_EQ(archive_write_set_format_filter_by_ext(a, p.c_str()), ARCHIVE_OK) << p;
  ASSERT_EQ(archive_write_open_filename(a, p.c_str()), ARCHIVE_OK);
  const std::string body = "bytes";
  for (const auto& [name, executable] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_filetype(e, AE_IFREG);
    // The executable flag becomes mode 0755, as in the sdk row, which must come out as software.
    archive_entry_set_perm(e, executable ? 0755 : 0644);
    // Every entry holds the same five bytes, so rows differ only in names and modes.
    archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
    archive_write_header(a, e);
    archive_write_data(a, body.data(), body.size());
    archive_entry_free(e);
  }
  // Closing writes the archive's final data; the archive handle is freed only after that.
  archive_write_close(a);
  archive_write_free(a);
}

// Any one executable, .exe or shared library makes the archive software, even among photos. Mostly
// photos, documents or source files make it personal. Anything else stays unknown.
TEST(ScanChecks, ArchiveListingsTellPersonalFromSoftware) {
  TempDir tmp;
  struct Row {
    const char* file;
    std::initializer_list<std::pair<const char*, bool>> entries;
    ArchiveKind kind;
  };
  const Row rows[] = {
      {"wedding-photos.zip", {{"IMG_0001.JPG", false}, {"IMG_0002.heic", false}, {"clip.mov", false}},
       ArchiveKind::personal},
      {"thesis.tar.gz", {{"thesis/main.tex", false}, {"thesis/fig.png", false}, {"thesis/notes", false}},
       ArchiveKind::personal},
      {"project.7z", {{"src/main.rs", false}, {"src/lib.rs", false}, {"Cargo.lock", false}}, ArchiveKind::personal},
      // One installer among photos keeps it an installer.
      {"tools.zip", {{"a.jpg", false}, {"b.jpg", false}, {"setup.exe", false}}, ArchiveKind::software},
      {"sdk.tar.xz", {{"sdk/bin/tool", true}, {"sdk/README.md", false}}, ArchiveKind::software},
      {"libs.zip", {{"lib/libfoo.so.1", false}, {"doc.pdf", false}}, ArchiveKind::software},
      // Mostly neither: nothing to say.
      {"data.zip", {{"a.dat", false}, {"b.dat", false}, {"c.jpg", false}}, ArchiveKind::unknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    make_archive(tmp.path / row.file, row.entries);
    EXPECT_EQ(look_into_archive((tmp.path / row.file).string()).kind, row.kind);
  }
  // Bytes that are no archive, a missing path and a symlink to a real archive all give unknown,
  // not an error.
  write_text(tmp.path / "fake.zip", std::string(4096, 'x'));
  EXPECT_EQ(look_into_archive((tmp.path / "fake.zip").string()).kind, ArchiveKind::unknown);
  EXPECT_EQ(look_into_archive((tmp.path / "missing.zip").string()).kind, ArchiveKind::unknown);
  // A link is never followed.
  fs::create_symlink(tmp.path / "wedding-photos.zip", tmp.path / "link.zip");
  EXPECT_EQ(look_into_archive((tmp.path / "link.zip").string()).kind, ArchiveKind::unknown);
  // The entry bound cuts the listing short; what was seen still decides.
  ArchiveLook first = look_into_archive((tmp.path / "wedding-photos.zip").string(), 1);
  EXPECT_EQ(first.entries, 1u);
  EXPECT_EQ(first.kind, ArchiveKind::personal);
}

// Only two distinct files with equal bytes count as identical. A change only in the middle of 300
// KiB, only in the last byte, or a length one byte short must each be caught. A hard link or
// symlink to the original does not count.
TEST(ScanChecks, IdenticalFilesNeedEveryByteEqual) {
  TempDir tmp;
  const std::string big(300 * 1024, 'a');
  std::string middle = big;
  middle[150 * 1024] = 'b';  // first and last blocks equal, the middle not
  std::string tail = big;
  tail.back() = 'z';
  write_text(tmp.path / "orig", big);
  write_text(tmp.path / "same", big);
  write_text(tmp.path / "middle", middle);
  write_text(tmp.path / "tail", tail);
  write_text(tmp.path / "short", big.substr(1));
  fs::create_hard_link(tmp.path / "orig", tmp.path / "hard");
  fs::create_symlink(tmp.path / "orig", tmp.path / "soft");
  struct Row {
    const char* other;
    bool same;
  } rows[] = {{"same", true},  {"middle", false}, {"tail", false}, {"short", false},
              {"hard", false},  // one file under two names is no copy
              {"soft", false},  {"missing", false}};
  for (const Row& row : rows)
    EXPECT_EQ(identical_files((tmp.path / "orig").string(), (tmp.path / row.other).string()), row.same) << row.other;
}

// Only the header bytes decide. A boot signature alone is not a disk. The MBR row needs a
// partition entry with a type and a size, and setting that entry's first byte to 0x42 makes it
// "odd-mbr", which is not a disk. The "EFI PART" text at offset 512 is enough on its own. All
// zeros is neither.
TEST(ScanChecks, DiskImagesAndCoreDumpsByTheirFirstBytes) {
  TempDir tmp;
  std::string mbr(1024, '\0');
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  std::string gpt = mbr;
  gpt.replace(512, 8, "EFI PART");
  std::string partition = mbr;
  partition[446 + 4] = '\x83';   // Linux
  partition[446 + 12] = '\x10';  // 16 sectors
  std::string bad_flags = partition;
  bad_flags[446] = '\x42';
  std::string core(64, '\0');
  core.replace(0, 4, "\x7f" "ELF");
  core[5] = 1;  // little-endian
  core[16] = 4;  // ET_CORE
  // Same ELF header with only the type changed, so the type byte is what tells a dump from a
  // program.
  std::string program = core;
  program[16] = 2;  // ET_EXEC
  struct Row {
    const char* name;
    std::string bytes;
    bool disk, dump;
  } rows[] = {
      {"qcow", std::string("QFI\xfb") + std::string(100, '\0'), true, false},
      {"vmdk", "KDMV" + std::string(100, '\0'), true, false},
      {"gpt", gpt, true, false},
      {"mbr", partition, true, false},
      {"empty-mbr", mbr, false, false},  // a boot signature but no partition
      {"odd-mbr", bad_flags, false, false},
      {"zeros", std::string(2048, '\0'), false, false},
      {"core", core, false, true},
      {"program", program, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_text(tmp.path / row.name, row.bytes);
    EXPECT_EQ(looks_like_disk_image((tmp.path / row.name).string()), row.disk);
    EXPECT_EQ(looks_like_core_dump((tmp.path / row.name).string()), row.dump);
  }
}

// A process is reported for a path when its working directory is at or below that path, or when it
// holds that path open. The holding Sleeper's directory is tmp.path, which is above proj, so proj
// is reported only through the Sleeper working in proj/src.
TEST(ScanChecks, ProcessesHoldTheirFolderAndOpenFiles) {
  TempDir tmp;
  fs::create_directories(tmp.path / "proj" / "src");
  fs::create_directories(tmp.path / "proj-2");
  write_text(tmp.path / "vm" / "disk", "x");
  Sleeper in_project(tmp.path / "proj" / "src");
  Sleeper holding(tmp.path, tmp.path / "vm" / "disk");
  ProcessTable table = read_processes();
  EXPECT_EQ(process_inside(table, (tmp.path / "proj").string()), std::optional<std::string>("sleep"));
  EXPECT_EQ(process_inside(table, (tmp.path / "vm" / "disk").string()), std::optional<std::string>("sleep"));
  EXPECT_EQ(process_inside(table, (tmp.path / "proj-2").string()), std::nullopt);  // a name prefix is not inside
  EXPECT_EQ(process_inside(table, (tmp.path / "vm" / "other").string()), std::nullopt);
  // Names are matched in full and case-insensitively, and an empty name matches nothing.
  EXPECT_TRUE(app_running(table, "sleep"));
  EXPECT_TRUE(app_running(table, "Sleep"));
  EXPECT_FALSE(app_running(table, "sleeper"));
  EXPECT_FALSE(app_running(table, ""));
  // The calling process itself is never counted.
  write_text(tmp.path / "mine", "x");
  // The test process itself holds this file open, yet read_processes must leave it out.
  std::ifstream held(tmp.path / "mine");
  ASSERT_TRUE(held.is_open());
  EXPECT_EQ(process_inside(read_processes(), (tmp.path / "mine").string()), std::nullopt);
}

// read_processes takes the proc root as an argument, so a hand-built tree can stand in for one
// process. Its name comes from comm with the newline dropped. Its uses come from the cwd link and
// the fd links, where socket links and "(deleted)" targets are skipped, which leaves two. A
// directory with a non-numeric name is not read as a process.
TEST(ScanChecks, ProcessTableFromAFakeProc) {
  TempDir tmp;
  const fs::path proc = tmp.path / "proc";
  fs::create_directories(proc / "4242" / "fd");
  write_text(proc / "4242" / "comm", "discord\n");
  fs::create_symlink("/usr/share/discord/Discord", proc / "4242" / "exe");
  fs::create_symlink("/home/u/work/app", proc / "4242" / "cwd");
  fs::create_symlink("/home/u/vm/disk.img", proc / "4242" / "fd" / "3");
  fs::create_symlink("socket:[123]", proc / "4242" / "fd" / "4");
  fs::create_symlink("/home/u/gone (deleted)", proc / "4242" / "fd" / "5");
  fs::create_directories(proc / "self-ish");  // not a process
  ProcessTable t = read_processes(proc.string());
  EXPECT_EQ(t.uses.size(), 2u);
  EXPECT_EQ(process_inside(t, "/home/u/work"), std::optional<std::string>("discord"));
  EXPECT_EQ(process_inside(t, "/home/u/vm/disk.img"), std::optional<std::string>("discord"));
  EXPECT_EQ(process_inside(t, "/home/u/gone"), std::nullopt);
  // Upper-case "Discord" matches because names compare case-insensitively.
  EXPECT_TRUE(app_running(t, "Discord"));
}

// Returns std::system's raw status, so 0 means the shell command succeeded.
int run(const std::string& command) { return std::system(command.c_str()); }

// git_worktree walks up from a path to the working-tree top, staying within the given bound.
// git_tree_dirty reads the index to tell whether tracked files changed. Untracked files do not
// count, while an edit or a deletion does. A version 4 index gives the same answers, and an index
// it cannot read gives false.
TEST(ScanChecks, GitWorkingTreesWithUncommittedChanges) {
  if (run("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  TempDir tmp;
  const fs::path repo = tmp.path / "repo";
  write_text(repo / "src" / "main.c", "int main(void) { return 0; }\n");
  write_text(repo / "README.md", "hello\n");
  // Identity and signing are set on each command, so the commit works without any user git
  // settings.
  const std::string git = "git -C '" + repo.string() + "' -c user.name=t -c user.email=t@t -c commit.gpgsign=false ";
  ASSERT_EQ(run(git + "init -q && " + git + "add . && " + git + "commit -qm init"), 0);
  EXPECT_EQ(git_worktree((repo / "src").string(), tmp.path.string()), std::optional<std::string>(repo.string()));
  // Starting at the bound, which holds no repository, finds nothing.
  EXPECT_EQ(git_worktree(tmp.path.string(), tmp.path.string()), std::nullopt);
  EXPECT_FALSE(git_tree_dirty(repo.string()));
  write_text(repo / "untracked.txt", "new");  // not tracked: not a change of the tree git knows
  EXPECT_FALSE(git_tree_dirty(repo.string()));
  // (Sizes change here: within the second of the commit, an edit that keeps
  // the size looks the same by its metadata, as it does to git.)
  write_text(repo / "src" / "main.c", "int main(void) { return 10; }\n");
  EXPECT_TRUE(git_tree_dirty(repo.string()));
  ASSERT_EQ(run(git + "checkout -q -- src/main.c"), 0);
  EXPECT_FALSE(git_tree_dirty(repo.string()));
  fs::remove(repo / "README.md");
  EXPECT_TRUE(git_tree_dirty(repo.string()));
  ASSERT_EQ(run(git + "checkout -q -- README.md"), 0);
  // The index of version 4 (paths compressed) reads the same.
  ASSERT_EQ(run(git + "update-index --index-version 4"), 0);
  EXPECT_FALSE(git_tree_dirty(repo.string()));
  write_text(repo / "README.md", "changed\n");
  EXPECT_TRUE(git_tree_dirty(repo.string()));
  // An index that is not one answers "not known to be dirty".
  write_text(repo / ".git" / "index", "garbage");
  EXPECT_FALSE(git_tree_dirty(repo.string()));
}

}  // namespace
}  // namespace orvane
