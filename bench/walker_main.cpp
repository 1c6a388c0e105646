// `scan_walker_bench [--threads N] ROOT`: the least a scan must do, as a floor
// to time the scanner against. Lists every folder below ROOT (getdents64),
// reads the metadata of every entry that is not a folder (fstatat, links not
// followed) and prints the total of the plain files' lengths. With N > 1 the
// folders are shared out to N threads through one queue.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <dirent.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Lists one open folder: adds its plain files' lengths and calls sub(name)
// for each sub-folder.
template <class F>
std::uint64_t list(int fd, std::vector<char>& buf, F&& sub) {
  std::uint64_t total = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf.data() + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = e->d_type;
      if (type == DT_LNK) continue;
      if (type != DT_DIR) {
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
        if (!S_ISDIR(st.st_mode)) continue;
      }
      sub(name);
    }
  }
  return total;
}

std::uint64_t walk_one(int fd, std::vector<char>& buf) {
  std::vector<std::string> subs;
  std::uint64_t total = list(fd, buf, [&](const char* name) { subs.emplace_back(name); });
  for (const std::string& s : subs) {
    int child = ::openat(fd, s.c_str(), kDirFlags);
    if (child < 0) continue;
    total += walk_one(child, buf);
    ::close(child);
  }
  return total;
}

struct Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> queue;
  std::size_t busy = 0;
  std::atomic<std::uint64_t> total{0};

  void work() {
    std::vector<char> buf(64 * 1024);
    std::vector<std::string> found;
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return !queue.empty() || busy == 0; });
      if (queue.empty()) return;
      std::string dir = std::move(queue.back());
      queue.pop_back();
      ++busy;
      lock.unlock();
      found.clear();
      int fd = ::open(dir.c_str(), kDirFlags);
      if (fd >= 0) {
        total += list(fd, buf, [&](const char* name) { found.push_back(dir + "/" + name); });
        ::close(fd);
      }
      lock.lock();
      --busy;
      for (std::string& f : found) queue.push_back(std::move(f));
      if (!found.empty() || busy == 0) cv.notify_all();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 1;
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      const char* v = argv[++i];
      std::from_chars(v, v + std::strlen(v), threads);
    } else {
      root = argv[i];
    }
  }
  if (!root || threads == 0) {
    std::cerr << "usage: scan_walker_bench [--threads N] ROOT\n";
    return 2;
  }
  if (threads == 1) {
    int fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 1;
    std::vector<char> buf(64 * 1024);
    std::cout << walk_one(fd, buf) << "\n";
    ::close(fd);
    return 0;
  }
  Shared shared;
  shared.queue.emplace_back(root);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back([&] { shared.work(); });
  for (std::thread& t : pool) t.join();
  std::cout << shared.total.load() << "\n";
  return 0;
}
