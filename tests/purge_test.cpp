/*
 * Checks remove_quarantined_entry, which deletes one entry found below a quarantine root and
 * reports the result as a RemovalOutcome. It also checks allocated_size and disk_space. The
 * fixture makes a temp folder holding quarantine/run-1 and a sibling "outside" folder. The tests
 * cover removing a tree with links and a read-only folder, refusing anything that is not an entry
 * below a run folder, an entry already gone, a file system mounted inside the entry, and how sizes
 * count hard links and sparse files.
 */
#include "core/purge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::entry_exists;
using testing::TempDir;
using testing::write_file;

// Real data (not sparse): every block is written.
void write_real(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(65536);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  // The last write is cut short with min. For 200000 bytes, three full blocks make 196608 bytes,
  // and a final write adds 3392.
  for (std::size_t done = 0; done < bytes; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
}

struct PurgeTest : ::testing::Test {
  TempDir tmp;
  fs::path root = tmp.path / "quarantine";
  fs::path run = root / "run-1";
  fs::path outside = tmp.path / "outside";
  void SetUp() override {
    fs::create_directories(run);
    fs::create_directories(outside);
  }
};

TEST_F(PurgeTest, RemovesATreeLinksAsLinksAndReadOnlyFoldersToo) {
  const fs::path entry = run / "item-node_modules";
  write_real(entry / "a" / "b" / "data.bin", 200000);
  write_file(outside / "precious.txt", 10);
  write_file(outside / "dir" / "inner.txt", 10);
  fs::create_symlink(outside / "precious.txt", entry / "link-to-file");
  fs::create_symlink(outside / "dir", entry / "a" / "link-to-dir");
  // A module cache style folder: read-only for its owner.
  write_file(entry / "ro" / "x.go", 10);
  ::chmod((entry / "ro").c_str(), 0555);

  // Only the entry's path and the allowed quarantine roots are passed; here the one root.
  RemovalOutcome out = remove_quarantined_entry(entry.string(), {root});
  EXPECT_TRUE(out.removed);
  // gtest builds the streamed message only when the check fails, so front() is reached only when
  // failures is not empty.
  EXPECT_TRUE(out.failures.empty()) << out.failures.front().path << ": " << out.failures.front().message;
  EXPECT_FALSE(entry_exists(entry));
  // write_real allocates every block, so at least the 200000 bytes written must be freed.
  EXPECT_GE(out.freed_bytes, 200000u);
  // Both links were removed as links: the file and folder they point to outside survive.
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_TRUE(fs::exists(outside / "dir" / "inner.txt"));
  EXPECT_TRUE(fs::exists(run));
}

TEST_F(PurgeTest, NothingOutsideAQuarantineRootIsEverRemoved) {
  write_file(outside / "keep.txt", 10);
  write_file(run / "ok.txt", 10);
  // A link inside the run folder leading out: the folder it names is judged
  // on its real path.
  fs::create_symlink(outside, run / "escape");
  fs::create_symlink(outside, root / "run-link");
  struct Case {
    const char* name;
    std::string entry;
  };
  // Each case is either a path outside the root, a path that reaches outside through a link or
  // "..", the root or a whole run folder instead of an entry in one, or a relative path. Each must
  // be marked outside and remove nothing.
  const std::vector<Case> cases = {
      {"a path outside", (outside / "keep.txt").string()},
      {"through a link in the run folder", (run / "escape" / "keep.txt").string()},
      {"through a linked run folder", (root / "run-link" / "keep.txt").string()},
      {"with dot-dot", (run / ".." / ".." / "outside" / "keep.txt").string()},
      {"the root itself", root.string()},
      {"a whole run folder", run.string()},
      {"relative", "quarantine/run-1/ok.txt"},
  };
  for (const auto& c : cases) {
    RemovalOutcome out = remove_quarantined_entry(c.entry, {root});
    EXPECT_TRUE(out.outside) << c.name;
    EXPECT_EQ(out.removed_entries, 0u) << c.name;
  }
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(run / "ok.txt"));

  // The link itself, as an entry of the run folder, goes as a link.
  RemovalOutcome link = remove_quarantined_entry((run / "escape").string(), {root});
  // Named directly as the entry, the link goes, and the file it led to stays.
  EXPECT_TRUE(link.removed);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(PurgeTest, AnEntryAlreadyGoneIsAbsentNotAFailure) {
  RemovalOutcome gone = remove_quarantined_entry((run / "never-there").string(), {root});
  EXPECT_TRUE(gone.absent);
  EXPECT_FALSE(gone.outside);
  EXPECT_TRUE(gone.failures.empty());
}

TEST_F(PurgeTest, AnotherFileSystemInsideIsNeverEntered) {
  // Mounting needs root, so the test is skipped rather than failed for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path entry = run / "item";
  const fs::path mounted = entry / "mnt";
  fs::create_directories(mounted);
  write_file(entry / "plain.txt", 10);
  if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs mount here";
  write_file(mounted / "other-disk.txt", 10);
  RemovalOutcome out = remove_quarantined_entry(entry.string(), {root});
  // Read before unmounting, because after the detach the mount point shows the folder underneath
  // and the tmpfs file can no longer be seen there.
  const bool other_disk_kept = entry_exists(mounted / "other-disk.txt");
  ::umount2(mounted.c_str(), MNT_DETACH);
  EXPECT_TRUE(other_disk_kept) << "a file on the other file system was deleted";
  // The mount point gives exactly one failure, so the entry is not reported removed. The plain
  // file beside it is still deleted, and the mount point folder stays.
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_EQ(out.failures[0].path, mounted.string());
  EXPECT_FALSE(out.removed);
  EXPECT_FALSE(entry_exists(entry / "plain.txt"));
  EXPECT_TRUE(entry_exists(mounted));
}

TEST_F(PurgeTest, AllocatedSizeCountsBlocksOnceAndSparseFilesByWhatTheyUse) {
  const fs::path tree = tmp.path / "tree";
  write_real(tree / "real.bin", 1 << 20);
  fs::create_hard_link(tree / "real.bin", tree / "same.bin");
  {
    const int fd = ::open((tree / "sparse.bin").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file to 1 GiB with ftruncate writes no data, so the file holds almost no
    // blocks.
    ASSERT_EQ(::ftruncate(fd, 1 << 30), 0);
    ::close(fd);
  }
  const std::uint64_t size = allocated_size(tree.string());
  EXPECT_GE(size, 1u << 20);
  // The 1 MiB of real data is counted once even though two names share it. The 1 GiB sparse file
  // adds almost nothing, so the total falls between 1 MiB and 2 MiB.
  EXPECT_LT(size, 2u << 20);  // hard link once, sparse file almost nothing
  // A path that does not exist gives 0, not an error.
  EXPECT_EQ(allocated_size((tmp.path / "none").string()), 0u);
  auto space = disk_space(tmp.path);
  ASSERT_TRUE(space);
  EXPECT_GT(space->total_bytes, space->free_bytes);
}

}  // namespace
}  // namespace orvane
