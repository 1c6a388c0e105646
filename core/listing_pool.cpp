// The pool of listing threads. See listing_pool.h for the call order.
#include "core/listing_pool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/scan_progress.h"

namespace orvane {

namespace {

// Earlier in the walk's order: a folder comes before its contents, and the
// contents of an earlier entry before a later entry.
bool walks_before(const Folder* a, const Folder* b) {
  return std::lexicographical_compare(a->key.begin(), a->key.end(), b->key.begin(), b->key.end());
}

bool later(const Folder* a, const Folder* b) { return walks_before(b, a); }

// Whether `f` lies below `top`.
bool below(const Folder& top, const Folder& f) {
  return f.key.size() > top.key.size() && std::equal(top.key.begin(), top.key.end(), f.key.begin());
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder `rel` below the open root without following any link on
// the way (as opening it step by step with O_NOFOLLOW would).
int open_below(int root_fd, const std::string& rel) {
#if defined(__linux__) && defined(SYS_openat2)
  static std::atomic<bool> no_openat2{false};
  if (!no_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(kDirFlags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    no_openat2.store(true, std::memory_order_relaxed);
  }
#endif
  return ::openat(root_fd, rel.c_str(), kDirFlags);
}

// Calls f(name, type) for each entry of the open folder but "." and "..",
// until it returns false.
template <class F>
void each_entry(int fd, ListBuffer& buf, F&& f) {
#if defined(__linux__)
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf.bytes.data(), buf.bytes.size());
    if (n <= 0) return;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf.bytes.data() + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (!f(name, e->d_type)) return;
    }
  }
#else
  int own = ::dup(fd);
  DIR* d = own >= 0 ? ::fdopendir(own) : nullptr;
  if (!d) {
    if (own >= 0) ::close(own);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    if (!f(name, e->d_type)) break;
  }
  ::closedir(d);
#endif
}

// Entries between two publications inside one long listing.
constexpr std::uint64_t kPublishEvery = 4096;

// Hands a lister's counts to the progress record (relaxed adds, no lock) and
// tells whether the scan was cancelled.
bool publish_listed(ScanProgress* p, std::uint64_t& entries, std::uint64_t& bytes) {
  if (!p) return false;
  constexpr auto relaxed = std::memory_order_relaxed;
  if (entries) p->entries.fetch_add(entries, relaxed);
  if (bytes) p->bytes.fetch_add(bytes, relaxed);
  entries = bytes = 0;
  return cancel_requested(*p);
}

// Lists one folder: its own metadata, its plain files' sums and its items.
// A cancelled scan leaves it unopened or cut short.
void list_folder(Folder& folder, const ListContext& cx, ListBuffer& buf) {
  if (cx.progress && cancel_requested(*cx.progress)) return;
  int fd = folder.rel.empty() ? ::dup(cx.root_fd) : open_below(cx.root_fd, folder.rel);
  if (fd < 0) {
    folder.denied = errno == EACCES || errno == EPERM;
    return;
  }
  folder.opened = true;
  struct stat own;
  if (::fstat(fd, &own) == 0) {
    folder.own_mtime = nanos(modified_of(own));
    folder.files_alloc = static_cast<std::uint64_t>(own.st_blocks) * 512;
  }
  std::uint32_t index = 0;
  std::uint64_t entries = 0, bytes = 0;  // not yet published
  each_entry(fd, buf, [&](const char* name, unsigned char type) {
    if (++entries >= kPublishEvery && publish_listed(cx.progress, entries, bytes)) return false;
    if (name == kKeepMarker) folder.keep = true;
    if (folder.excluded_below) {
      // Excluded paths are never entered nor measured.
      buf.rel.assign(folder.rel);
      if (!buf.rel.empty()) buf.rel.push_back('/');
      buf.rel.append(name);
      if (cx.excluded_rel->contains(buf.rel)) return true;
    }
    struct stat st;
    // Links are never followed and are far shorter than any minimum.
    if (type != DT_DIR && type != DT_LNK) {
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
    }
    if (type == DT_LNK) return true;
    if (type == DT_DIR) {
      // Another disk's quarantine folder holds what was already moved: never scanned.
      if (std::strncmp(name, ".orvane-quarantine-", 19) == 0) return true;
      Item& item = folder.items.emplace_back();
      item.name = name;
      item.folder = std::make_unique<Folder>();
      Folder& child = *item.folder;
      child.rel.reserve(folder.rel.size() + 1 + item.name.size());
      child.rel = folder.rel;
      if (!child.rel.empty()) child.rel.push_back('/');
      child.rel += item.name;
      child.key.reserve(folder.key.size() + 1);
      child.key = folder.key;
      child.key.push_back(index++);
      child.excluded_below = folder.excluded_below && cx.excluded_trail->contains(child.rel);
      return true;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto alloc = static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (type == DT_REG) {
      bytes += size;
      folder.files_total = add_bytes(folder.files_total, size);
      folder.files_newest = std::max(folder.files_newest, nanos(modified_of(st)));
      if (st.st_nlink > 1)
        folder.linked.push_back({st.st_dev, st.st_ino, st.st_nlink, alloc});
      else
        folder.files_alloc = add_bytes(folder.files_alloc, alloc);
    }
    if (size >= cx.file_min) {
      Item& item = folder.items.emplace_back();
      item.name = name;
      item.size = size;
      item.mtime = nanos(modified_of(st));
      item.alloc = st.st_nlink > 1 ? 0 : alloc;
    }
    return true;
  });
  ::close(fd);
  publish_listed(cx.progress, entries, bytes);
}

// Listings made ahead of the classification: at most this many per lister,
// and never fewer than kAheadLeast in all: with one or two listers a small
// allowance runs out whenever the walk dwells on a folder of many entries,
// and the listers sit idle while there is more to list.
constexpr std::size_t kAheadPerLister = 256;
constexpr std::size_t kAheadLeast = 1024;

std::size_t ahead_limit(std::size_t listers) { return std::max(kAheadLeast, kAheadPerLister * listers); }

// How much this thread has read from the disk so far (in 512-byte blocks).
// A listing during which it went up waited for the disk (a cold cache). A
// thread can also sleep on a warm cache (on the allocator's locks, on the
// memory map while another thread faults pages in), more often the busier
// the machine: those sleeps read nothing, and must not grow the pool.
long disk_reads() {
#if defined(RUSAGE_THREAD)
  struct rusage use;
  if (::getrusage(RUSAGE_THREAD, &use) == 0) return use.ru_inblock;
#endif
  return 0;
}

// The pool grows by one lister when this many of the last kWaitWindow
// measured listings read from the disk while folders were queued and every
// lister was busy. A stray read (a folder the cache had let go) never adds
// up to that on a warm cache; on a cold one nearly every listing reads.
constexpr unsigned kWaitsToGrow = 4;
constexpr unsigned kWaitWindow = 64;

}  // namespace

ListingProbe& listing_probe() {
  static ListingProbe probe;
  return probe;
}

ScanThreads scan_threads(unsigned requested) {
  auto fixed = [](unsigned n) {
    n = std::min(n, kMaxScanThreads);
    return ScanThreads{n, n};
  };
  if (requested > 0) return fixed(requested);
  if (const char* env = std::getenv("ORVANE_SCAN_THREADS")) {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(env, env + std::strlen(env), n);
    if (ec == std::errc() && *end == 0 && n > 0) return fixed(n);
  }
  // The processors this process may run on.
  unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  cores = std::max(1u, cores);
  // A warm cache is listed at processor speed: more threads than processors
  // only switch and contend. A cold one is listed at the disk's speed, where
  // several requests in flight per processor pay off.
  const unsigned most = std::clamp(16 * cores, 8u, 32u);
#if defined(RUSAGE_THREAD)
  return {std::min(cores, most), most};
#else
  return {most, most};  // no way to see listings wait: keep the cold cache's count
#endif
}

void ListingPool::start(ScanThreads count) {
  std::lock_guard lock(mutex);
  if (queue.empty()) return;  // nothing to share out
  most = count.most > 0 ? count.most - 1 : 0;
  limit = ahead_limit(1);
  const std::size_t first = count.start > 0 ? std::min<std::size_t>(count.start - 1, most) : 0;
  while (threads.size() < first && add_thread()) {
  }
}

// Under the lock: one more pool thread, when one can be made.
bool ListingPool::add_thread() {
  try {
    threads.emplace_back([this] { serve(); });
  } catch (const std::system_error&) {
    // Fewer threads (none at all) still make the same report.
    most = threads.size();
    return false;
  }
  limit = ahead_limit(threads.size());
  std::atomic<unsigned>& seen = listing_probe().most_listers;
  const auto now = static_cast<unsigned>(threads.size() + 1);
  for (unsigned was = seen.load(); was < now && !seen.compare_exchange_weak(was, now);) {
  }
  return true;
}

// Measuring a listing takes two system calls, as many as listing a small
// folder: on a warm cache one listing in this many is measured. Once one
// has read from the disk every listing is, so a cold pool grows as fast.
constexpr unsigned kMeasureEvery = 16;

// Lists the folder outside the lock; tells whether the listing waited on
// the disk, when it was measured.
std::optional<bool> ListingPool::list(Folder& f, ListBuffer& buf) {
  switch (listing_probe().waits.load(std::memory_order_relaxed)) {
    case ListingWaits::always:
      list_folder(f, cx, buf);
      return true;
    case ListingWaits::never:
      list_folder(f, cx, buf);
      return false;
    case ListingWaits::measured:
      break;
  }
  if (!buf.last_read && ++buf.unmeasured < kMeasureEvery) {
    list_folder(f, cx, buf);
    return std::nullopt;
  }
  buf.unmeasured = 0;
  const long before = disk_reads();
  list_folder(f, cx, buf);
  buf.last_read = disk_reads() != before;
  return buf.last_read;
}

// Under the lock, after each listing: grows the pool while listings wait
// on the disk and there is more to list than busy listers.
void ListingPool::count_listing(std::optional<bool> waited_on_disk) {
  if (!waited_on_disk) return;
  if (*waited_on_disk) ++waited;
  if (++window >= kWaitWindow) window = waited = 0;
  if (waited >= kWaitsToGrow && threads.size() < most && !stopping && idle == 0 && !queue.empty()) {
    waited = 0;
    add_thread();
  }
}

void ListingPool::serve() {
  ListBuffer buf;
  std::unique_lock lock(mutex);
  for (;;) {
    ++idle;
    work.wait(lock, [&] { return stopping || (!queue.empty() && ahead < limit); });
    --idle;
    if (stopping) return;
    std::pop_heap(queue.begin(), queue.end(), later);
    Folder* f = queue.back();
    queue.pop_back();
    f->state = Folder::State::listing;
    ++ahead;
    in_flight.push_back(f);
    lock.unlock();
    const auto waited_on_disk = list(*f, buf);
    lock.lock();
    std::erase(in_flight, f);
    finish(*f);
    count_listing(waited_on_disk);
  }
}

// The walk leaves a listed folder out as a whole (it holds a keep marker):
// none of its sub-folders will be obtained. Those a pool thread is listing
// are waited for, and every one queued or listed ahead is let go, before
// the folder and its sub-folders are freed.
void ListingPool::forget(Folder& top) {
  std::unique_lock lock(mutex);
  forgetting = true;
  listed.wait(lock, [&] {
    return std::none_of(in_flight.begin(), in_flight.end(), [&](const Folder* f) { return below(top, *f); });
  });
  forgetting = false;
  std::erase_if(queue, [&](const Folder* f) { return below(top, *f); });
  std::make_heap(queue.begin(), queue.end(), later);
  std::vector<Folder*> pending{&top};
  std::size_t let_go = 0;
  while (!pending.empty()) {
    Folder* f = pending.back();
    pending.pop_back();
    for (Item& item : f->items) {
      if (!item.folder) continue;
      if (item.folder->state == Folder::State::listed) {
        ++let_go;  // listed ahead by the pool, never to be obtained
        pending.push_back(item.folder.get());
      }
    }
  }
  const bool had_room = ahead < limit;
  ahead -= std::min(ahead, let_go);
  if (!had_room && ahead < limit && idle > 0) work.notify_all();
}

// Under the lock: the folder is listed; its sub-folders wait their turn.
void ListingPool::finish(Folder& f) {
  f.state = Folder::State::listed;
  std::size_t added = 0;
  for (Item& item : f.items)
    if (item.folder) {
      queue.push_back(item.folder.get());
      std::push_heap(queue.begin(), queue.end(), later);
      ++added;
    }
  for (std::size_t i = 0; i < std::min(added, idle); ++i) work.notify_one();
  if (forgetting)
    listed.notify_all();
  else if (awaited == &f)
    listed.notify_one();
}

// The folder's listing, once the walk has reached it. Every folder before
// it has been obtained, so when it is still queued it is on top.
void ListingPool::obtain(Folder& f) {
  std::unique_lock lock(mutex);
  if (f.state == Folder::State::queued) {
    if (!queue.empty() && queue.front() == &f) {
      std::pop_heap(queue.begin(), queue.end(), later);
      queue.pop_back();
    } else if (auto at = std::find(queue.begin(), queue.end(), &f); at != queue.end()) {
      queue.erase(at);  // never so in practice; the root is not queued at all
      std::make_heap(queue.begin(), queue.end(), later);
    }
    f.state = Folder::State::listing;
    lock.unlock();
    const auto waited_on_disk = list(f, own_buffer);
    lock.lock();
    finish(f);
    count_listing(waited_on_disk);
    return;
  }
  // Taken by a pool thread: meanwhile help with the next ones.
  while (f.state != Folder::State::listed && !queue.empty() && ahead < limit) {
    std::pop_heap(queue.begin(), queue.end(), later);
    Folder* next = queue.back();
    queue.pop_back();
    next->state = Folder::State::listing;
    ++ahead;
    lock.unlock();
    const auto waited_on_disk = list(*next, own_buffer);
    lock.lock();
    finish(*next);
    count_listing(waited_on_disk);
  }
  awaited = &f;
  listed.wait(lock, [&] { return f.state == Folder::State::listed; });
  awaited = nullptr;
  if (ahead-- == limit && idle > 0) work.notify_one();
}

// Ends every pool thread. No thread is added once `stopping` is set, so
// the list is not changed while it is joined.
void ListingPool::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    queue.clear();
  }
  work.notify_all();
  for (std::thread& t : threads) t.join();
  threads.clear();
}

}  // namespace orvane
