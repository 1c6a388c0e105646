// Listing folders for a walk: a small pool of threads lists the folders of
// one target ahead of the walk, earliest in the walk's order first and at
// most a bounded number ahead, while the walk takes each listing in its own
// order. When no lister has taken a folder yet the walk lists it itself, so
// one thread alone walks the whole tree. The pool starts small and adds
// threads only while listings wait on the disk (a cold cache).
//
// A listing keeps only what the walk looks at one by one: the sub-folders
// and the entries big enough for the file rules, in listing order, plus the
// sums over the folder's plain files. Its size therefore follows the number
// of sub-folders and big files, never the number of files.
//
// Call order, for one target:
//   pool.cx = {...};          the open root and what the listers share
//   pool.obtain(root);        the root folder's listing
//   pool.start(threads);      the pool threads, when the root has sub-folders
//   pool.obtain(folder) ...   each sub-folder in the walk's order: a folder
//                             before its contents, the contents of an earlier
//                             entry before a later entry
//   pool.forget(folder)       for a listed folder whose sub-folders will
//                             never be obtained, before it is freed
//   pool.stop();              before any folder is freed
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/models.h"

namespace orvane {

struct ScanProgress;

constexpr unsigned kMaxScanThreads = 64;

// How many folders a scan lists at once: `start` from the beginning, and
// more, up to `most`, only while listings keep waiting on the disk (a cold
// cache); a warm cache is listed fastest by one thread per processor.
struct ScanThreads {
  unsigned start = 1;
  unsigned most = 1;
};

// The listing threads of a scan asking for `requested`: a count given (or
// taken from ORVANE_SCAN_THREADS) fixes both figures; 0 starts with one per
// processor and may grow.
ScanThreads scan_threads(unsigned requested);

// For tests: `waits` decides whether a listing counts as having waited on the
// disk: as the kernel says (`measured`), always (the pool grows as on a cold
// cache) or never (a warm cache, whatever a busy machine does to the
// threads). `most_listers` is the largest number of threads (the calling one
// included) that any pool has listed with since it was last reset.
enum class ListingWaits { measured, always, never };
struct ListingProbe {
  std::atomic<ListingWaits> waits{ListingWaits::measured};
  std::atomic<unsigned> most_listers{0};
};
ListingProbe& listing_probe();

// No modification time.
constexpr std::int64_t kNoTime = INT64_MIN;

inline std::int64_t nanos(const Timestamp& t) { return t.time_since_epoch().count(); }

inline Timestamp modified_of(const struct stat& st) {
#if defined(__APPLE__)
  const auto& ts = st.st_mtimespec;
#else
  const auto& ts = st.st_mtim;
#endif
  return Timestamp(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

// Byte totals stop at the largest value instead of wrapping around.
inline std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// A folder holding an entry of this name is the user's to keep: it is never
// entered nor counted, and neither it nor any folder holding it is a finding.
constexpr std::string_view kKeepMarker = ".orvane-keep";

// A file with several links, counted only where all its links are.
struct Link {
  dev_t dev;
  ino_t ino;
  nlink_t links;
  std::uint64_t bytes;  // allocated
};

struct Folder;

// One listed entry the walk looks at.
struct Item {
  std::string name;
  std::unique_ptr<Folder> folder;  // sub-folders: to be listed in turn
  std::uint64_t size = 0;          // the others: their metadata
  std::int64_t mtime = kNoTime;
  std::uint64_t alloc = 0;  // allocated bytes, 0 when other links exist
};

struct Folder {
  std::string rel;                 // path below the target's root ("" for the root)
  std::vector<std::uint32_t> key;  // place in the walk's order (compared as a sequence)
  enum class State { queued, listing, listed } state = State::queued;
  bool opened = false;          // false: could not be opened, left out
  bool denied = false;          // ... for lack of permission
  bool excluded_below = false;  // an excluded path may lie directly inside
  bool keep = false;            // holds a keep marker (kKeepMarker)
  std::int64_t own_mtime = kNoTime;
  std::uint64_t files_total = 0;  // lengths of the plain files directly inside
  std::int64_t files_newest = kNoTime;
  // Allocated bytes of the folder itself and of its plain files with one
  // link; the files with more links are listed instead.
  std::uint64_t files_alloc = 0;
  std::vector<Link> linked;
  std::vector<Item> items;
};

// What every lister of one target shares (read-only while the walk runs).
// Excluded paths are relative to the root; they are never entered nor
// counted. A cancelled scan leaves folders unopened or cut short.
struct ListContext {
  int root_fd = -1;
  std::uint64_t file_min = 0;  // entries at least this long are items
  const std::unordered_set<std::string>* excluded_rel = nullptr;
  const std::unordered_set<std::string>* excluded_trail = nullptr;  // the folders leading to them
  ScanProgress* progress = nullptr;                                 // listed counts published here
};

// A lister's scratch space, reused for every folder it lists.
struct ListBuffer {
  std::vector<char> bytes = std::vector<char>(64 * 1024);
  std::string rel;
  // This lister's listings since the last one measured for disk reads, and
  // whether that one read from the disk.
  unsigned unmeasured = 0;
  bool last_read = false;
};

struct ListingPool {
  ListContext cx;

  // Starts the pool threads (the calling thread lists too, so one fewer),
  // when the folders listed so far left any sub-folder queued.
  void start(ScanThreads count);
  // The folder's listing, once the walk has reached it.
  void obtain(Folder& f);
  // The walk leaves a listed folder out as a whole: none of its sub-folders
  // will be obtained. Those being listed are waited for, and every one
  // queued or listed ahead is let go; the folder may be freed afterwards.
  void forget(Folder& top);
  // Ends every pool thread; nothing is listed afterwards.
  void stop();
  ~ListingPool() { stop(); }

 private:
  std::mutex mutex;
  std::condition_variable work;    // a folder was queued, or room ahead was made
  std::condition_variable listed;  // a folder was listed
  std::vector<Folder*> queue;      // a heap: the earliest folder on top
  std::size_t ahead = 0;           // listed or being listed by the pool, not yet obtained
  std::size_t limit = 0;
  std::size_t idle = 0;                  // pool threads waiting for work
  const Folder* awaited = nullptr;       // what the calling thread waits for
  bool forgetting = false;               // the calling thread waits in forget()
  std::vector<const Folder*> in_flight;  // being listed by pool threads
  bool stopping = false;
  std::vector<std::thread> threads;
  std::size_t most = 0;  // pool threads at most
  unsigned window = 0;   // listings in the current window
  unsigned waited = 0;   // ... of which waited on the disk
  ListBuffer own_buffer;  // the calling thread's

  bool add_thread();
  std::optional<bool> list(Folder& f, ListBuffer& buf);
  void count_listing(std::optional<bool> waited_on_disk);
  void serve();
  void finish(Folder& f);
};

}  // namespace orvane
