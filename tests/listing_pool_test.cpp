// The listing pool on its own: a walk of a real folder tree taking every
// listing in its order, with folders left out as a whole and the pool
// stopped half way.
#include "core/listing_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

std::size_t running_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// `wide` folders below `base`, each holding `deep` folders, each folder with
// one file of 10 bytes. Returns the number of folders made.
std::size_t make_tree(const fs::path& base, int wide, int deep) {
  std::size_t n = 0;
  for (int i = 0; i < wide; ++i) {
    const fs::path top = base / std::string("d").append(std::to_string(i));
    fs::create_directories(top);
    write_file(top / "f", 10);
    ++n;
    for (int j = 0; j < deep; ++j) {
      fs::create_directory(top / std::string("s").append(std::to_string(j)));
      write_file(top / std::string("s").append(std::to_string(j)) / "f", 10);
      ++n;
    }
  }
  return n;
}

// Every folder below `root` by its path relative to it, none below `skip`.
std::multiset<std::string> folders_below(const fs::path& root, const std::string& skip = {}) {
  std::multiset<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory()) out.insert(rel);
    if (!skip.empty() && rel == skip) it.disable_recursion_pending();
  }
  return out;
}

// Folders below `top` not yet listed, reached through the listed ones.
std::vector<const Folder*> queued_below(const Folder& top) {
  std::vector<const Folder*> queued;
  std::vector<const Folder*> pending{&top};
  while (!pending.empty()) {
    const Folder* f = pending.back();
    pending.pop_back();
    for (const Item& item : f->items) {
      if (!item.folder) continue;
      if (item.folder->state == Folder::State::listed)
        pending.push_back(item.folder.get());
      else
        queued.push_back(item.folder.get());
    }
  }
  return queued;
}

// Walks as the scanner does: each sub-folder obtained in the walk's order.
// With `leave_first`, the first folder below the root is forgotten instead
// of entered (and kept in `left` for inspection, with what was still queued
// below it when forget() returned).
struct Walker {
  Walker(ListingPool& p, bool leave) : pool(p), leave_first(leave) {}
  ListingPool& pool;
  bool leave_first;
  std::multiset<std::string> seen;
  std::uint64_t bytes = 0;
  std::unique_ptr<Folder> left;
  std::vector<const Folder*> queued_when_left;

  void enter(Folder& f) {
    bytes += f.files_total;
    for (Item& item : f.items) {
      if (!item.folder) continue;
      std::unique_ptr<Folder> child = std::move(item.folder);
      pool.obtain(*child);
      EXPECT_EQ(child->state, Folder::State::listed) << child->rel;
      EXPECT_TRUE(child->opened) << child->rel;
      seen.insert(child->rel);
      if (leave_first && !left) {
        pool.forget(*child);
        queued_when_left = queued_below(*child);
        left = std::move(child);
        continue;
      }
      enter(*child);
    }
  }
};

struct Opened {
  explicit Opened(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Opened() { ::close(fd); }
  int fd;
};

// Every folder is listed exactly once (a second listing would repeat its
// sub-folders and double its files' total), with one thread or many, and a
// pool told that every listing waits on the disk grows up to its most.
TEST(ListingPool, ListsEveryFolderOnceInTheWalksOrder) {
  TempDir tmp;
  const std::size_t made = make_tree(tmp.path, 40, 15);
  const auto expected = folders_below(tmp.path);
  ASSERT_EQ(expected.size(), made);
  struct Case {
    const char* name;
    ScanThreads threads;
    ListingWaits waits;
  };
  const Case cases[] = {
      {"the walk alone", {1, 1}, ListingWaits::measured},
      {"two", {2, 2}, ListingWaits::measured},
      {"eight", {8, 8}, ListingWaits::measured},
      {"growing from one to four", {1, 4}, ListingWaits::always},
  };
  const std::size_t before = running_threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListingProbe& probe = listing_probe();
    probe.waits = c.waits;
    probe.most_listers = 0;
    Opened root(tmp.path);
    ListingPool pool;
    pool.cx.root_fd = root.fd;
    pool.cx.file_min = UINT64_MAX;
    Folder top;
    pool.obtain(top);
    pool.start(c.threads);
    Walker walk(pool, false);
    walk.enter(top);
    pool.stop();
    probe.waits = ListingWaits::measured;
    EXPECT_EQ(walk.seen, expected);
    EXPECT_EQ(walk.bytes, 10 * made);
    EXPECT_LE(probe.most_listers.load(), c.threads.most);
    if (c.threads.most > c.threads.start) {
      EXPECT_GT(probe.most_listers.load(), c.threads.start);
    }
    EXPECT_EQ(running_threads(), before);
  }
}

// A folder the walk leaves out is let go: what was queued below it when
// forget() returned is never listed (so it can be freed at once), and the
// rest of the tree is still listed. The first folder of the walk is left
// out, so a pool that kept its queue would list what is below it first.
TEST(ListingPool, ForgottenFoldersAreNeverListedAfterwards) {
  TempDir tmp;
  // Below each top folder (the walk leaves whichever comes first) more
  // folders than all the listers may list ahead (1,024 for up to four), so
  // some are still queued when the walk leaves it, however far ahead they ran.
  for (int i = 0; i < 3; ++i) make_tree(tmp.path / ("top" + std::to_string(i)), 128, 15);
  for (unsigned threads : {2u, 4u}) {
    SCOPED_TRACE(threads);
    Opened root(tmp.path);
    ListingPool pool;
    pool.cx.root_fd = root.fd;
    pool.cx.file_min = UINT64_MAX;
    Folder top;
    pool.obtain(top);
    pool.start({threads, threads});
    Walker walk(pool, true);
    walk.enter(top);
    pool.stop();
    ASSERT_TRUE(walk.left);
    ASSERT_FALSE(walk.queued_when_left.empty());
    for (const Folder* f : walk.queued_when_left) {
      EXPECT_EQ(f->state, Folder::State::queued) << f->rel;
      EXPECT_FALSE(f->opened) << f->rel;
    }
    EXPECT_EQ(walk.seen, folders_below(tmp.path, walk.left->rel));
  }
}

// Stopping with folders queued and listers busy ends every thread; the
// folders can be freed right after, and a pool never started or ended by
// its destructor alone is fine too.
TEST(ListingPool, StopsCleanlyHalfWay) {
  TempDir tmp;
  make_tree(tmp.path, 50, 20);
  const std::size_t before = running_threads();
  for (bool explicit_stop : {true, false}) {
    SCOPED_TRACE(explicit_stop ? "stop()" : "destructor");
    Opened root(tmp.path);
    auto top = std::make_unique<Folder>();
    {
      ListingPool pool;
      pool.cx.root_fd = root.fd;
      pool.cx.file_min = UINT64_MAX;
      pool.obtain(*top);
      pool.start({8, 8});
      // Two folders into the walk, the rest queued or being listed.
      for (Item& item : top->items)
        if (item.folder) {
          pool.obtain(*item.folder);
          break;
        }
      if (explicit_stop) {
        pool.stop();
        EXPECT_EQ(running_threads(), before);
        top.reset();
      }
    }
    EXPECT_EQ(running_threads(), before);
  }
  Opened root(tmp.path);
  ListingPool never_started;
  never_started.cx.root_fd = root.fd;
  Folder alone;
  never_started.obtain(alone);
  EXPECT_TRUE(alone.opened);
  EXPECT_EQ(alone.items.size(), 50u);
}

}  // namespace
}  // namespace orvane
