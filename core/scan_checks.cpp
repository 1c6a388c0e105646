// Checks made on findings: processes, git working trees, archive listings,
// identical copies, first bytes of disk images and core dumps.
#include "core/scan_checks.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "core/text.h"

namespace orvane {

namespace {

// A descriptor closed at the end of its scope.
struct Fd {
  // Holds -1 when the open failed; the destructor then closes nothing, so callers can build an Fd
  // straight from the result of open and test fd afterwards.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Copying is removed so that one descriptor is never closed twice by two owners.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Yields the target of a symbolic link, or nothing when readlink fails, the target is empty, or it
// fills the whole 4096-byte buffer and may be cut short.
std::optional<std::string> link_text(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  // readlink writes no terminating NUL, so the string is built from the byte count it returns.
  return std::string(buf, static_cast<std::size_t>(n));
}

// Reads up to `size` bytes from the start of a regular file (links not followed).
std::size_t read_head(const std::string& path, unsigned char* buf, std::size_t size, off_t at = 0) {
  // O_NONBLOCK keeps the open from waiting on a FIFO or device; the fstat below then turns away
  // anything that is not a regular file.
  Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (f.fd < 0) return 0;
  struct stat st;
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so it is repeated until the buffer is full, the file
  // ends or a read fails. The count reached is returned, and 0 if the open or the type check
  // failed.
  while (got < size) {
    ssize_t n = ::pread(f.fd, buf + got, size - got, at + static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Whether `path` is `base` or lies inside it. Trailing slashes on `base` are ignored. For example,
// with base "/home/u/", "/home/u/x" is inside but "/home/ux" is not, and a base of "/" covers
// every path that starts with it.
bool below_or_at(std::string_view path, std::string_view base) {
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (!path.starts_with(base)) return false;
  return path.size() == base.size() || base == "/" || path[base.size()] == '/';
}

// Lowers only ASCII letters and leaves every other byte, including the bytes of multi-byte UTF-8,
// as it is.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// ---- processes -------------------------------------------------------------

ProcessTable read_processes(const std::string& proc) {
  ProcessTable table;
  DIR* d = ::opendir(proc.c_str());
  if (!d) return table;
  const std::string self = std::to_string(::getpid());
  while (const dirent* e = ::readdir(d)) {
    const char* pid = e->d_name;
    // Only entries whose names are all digits are process folders; the scanner's own process is
    // skipped so that its open files are not taken for another program's.
    if (!*pid || std::strspn(pid, "0123456789") != std::strlen(pid) || self == pid) continue;
    const std::string base = proc + "/" + pid;
    std::string name;
    {
      unsigned char buf[64];
      std::size_t n = 0;
      Fd f(::open((base + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
      if (f.fd >= 0) {
        // A single read is enough for the short comm text, which ends in a newline that is trimmed
        // below.
        ssize_t got = ::read(f.fd, buf, sizeof buf);
        n = got > 0 ? static_cast<std::size_t>(got) : 0;
      }
      name.assign(reinterpret_cast<char*>(buf), n);
      while (!name.empty() && (name.back() == '\n' || name.back() == 0)) name.pop_back();
    }
    if (!name.empty()) table.names.push_back(lower_ascii(name));
    // The basename of the exe link is also recorded. For a program whose file has been deleted,
    // Linux shows the link target with " (deleted)" appended, and that suffix is cut off.
    if (auto exe = link_text(base + "/exe")) {
      std::string file = exe->substr(exe->rfind('/') + 1);
      if (file.ends_with(" (deleted)")) file.resize(file.size() - 10);
      if (!file.empty()) table.names.push_back(lower_ascii(file));
    }
    // Only absolute targets count as uses, which leaves out pipe and socket descriptors whose link
    // text does not start with '/'.
    if (auto cwd = link_text(base + "/cwd"); cwd && cwd->starts_with('/')) table.uses.push_back({*cwd, name});
    const std::string fds = base + "/fd";
    if (DIR* fd_dir = ::opendir(fds.c_str())) {
      while (const dirent* f = ::readdir(fd_dir)) {
        if (f->d_name[0] == '.') continue;
        auto target = link_text(fds + "/" + f->d_name);
        if (target && target->starts_with('/') && !target->ends_with(" (deleted)"))
          table.uses.push_back({std::move(*target), name});
      }
      ::closedir(fd_dir);
    }
  }
  ::closedir(d);
  // The uses are sorted by path so that process_inside can binary-search them, and the names are
  // sorted and made unique for app_running.
  std::sort(table.uses.begin(), table.uses.end(),
            [](const ProcessUse& a, const ProcessUse& b) { return a.path < b.path; });
  std::sort(table.names.begin(), table.names.end());
  table.names.erase(std::unique(table.names.begin(), table.names.end()), table.names.end());
  return table;
}

std::optional<std::string> process_inside(const ProcessTable& table, std::string_view path) {
  // Paths below `path` sort right after it: "path", "path/...", then others
  // that merely start with its text ("path-2"), which the check skips.
  auto it = std::lower_bound(table.uses.begin(), table.uses.end(), path,
                             [](const ProcessUse& u, std::string_view p) { return u.path < p; });
  // Every entry that shares the text prefix is visited, and below_or_at keeps only those that
  // really sit at or below the path, so a name such as "path-2" never counts.
  for (; it != table.uses.end() && std::string_view(it->path).starts_with(path); ++it)
    if (below_or_at(it->path, path)) return it->process;
  return std::nullopt;
}

// The name given to the function is lowered before it is compared. Linux cuts a process's comm
// name to 15 bytes, so a recorded name of exactly 15 characters also counts when the wanted name
// begins with it.
std::optional<std::string> app_running(const ProcessTable& table, std::string_view app) {
  if (app.empty()) return std::nullopt;
  const std::string want = lower_ascii(app);
  for (const std::string& n : table.names)
    if (n == want || (n.size() == 15 && want.starts_with(n))) return n;
  return std::nullopt;
}

// ---- git ---------------------------------------------------------------------

std::optional<std::string> git_worktree(const std::string& dir, const std::string& stop) {
  // Walks up from `dir` one component at a time and returns the first folder holding a ".git"
  // entry of any type. For dir "/s/p/src" with stop "/s", it checks /s/p/src, then /s/p, then /s,
  // and gives up after /s.
  std::string at = dir;
  while (!at.empty()) {
    struct stat st;
    if (::lstat((at + "/.git").c_str(), &st) == 0) return at;
    if (at == stop || at == "/" || !below_or_at(at, stop)) break;
    std::size_t slash = at.rfind('/');
    if (slash == std::string::npos) break;
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  return std::nullopt;
}

namespace {

// Reads a big-endian 32-bit value, the byte order git uses throughout its index.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The git folder of a working tree: ".git" itself, or where a ".git" file
// ("gitdir: ...") points.
std::optional<std::string> git_dir(const std::string& worktree) {
  const std::string dot = worktree + "/.git";
  struct stat st;
  if (::lstat(dot.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return dot;
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  unsigned char buf[1024];
  std::size_t n = read_head(dot, buf, sizeof buf);
  std::string text(reinterpret_cast<char*>(buf), n);
  // A ".git" file of a linked worktree or submodule names its folder after "gitdir: ". A relative
  // path is taken against the working tree.
  if (!text.starts_with("gitdir: ")) return std::nullopt;
  std::string where = text.substr(8);
  while (!where.empty() && (where.back() == '\n' || where.back() == '\r')) where.pop_back();
  if (where.empty()) return std::nullopt;
  return where.front() == '/' ? where : worktree + "/" + where;
}

// Returns up to `max` bytes from the start of a regular file; a file that cannot be read gives an
// empty string.
std::string read_small_file(const std::string& path, std::size_t max) {
  std::string out(max, '\0');
  std::size_t n = read_head(path, reinterpret_cast<unsigned char*>(out.data()), max);
  out.resize(n);
  return out;
}

}  // namespace

// Reads the git index and compares each tracked file's size and modification seconds with the
// disk, reporting true at the first difference. Every index it cannot read or parse, and every
// index over `max_files` entries or 512 MiB, gives false.
bool git_tree_dirty(const std::string& worktree, std::size_t max_files) {
  auto gd = git_dir(worktree);
  if (!gd) return false;
  const std::string index_path = *gd + "/index";
  Fd f(::open(index_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (f.fd < 0) return false;
  struct stat st;
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 12 || st.st_size > (512 << 20))
    return false;
  std::vector<unsigned char> data(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(f.fd, data.data() + got, data.size() - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  if (std::memcmp(data.data(), "DIRC", 4) != 0) return false;
  // The 12-byte header is "DIRC", then the version, then the number of entries.
  const std::uint32_t version = be32(&data[4]), count = be32(&data[8]);
  if (version < 2 || version > 4 || count > max_files) return false;
  const std::string config = read_small_file(*gd + "/config", 64 * 1024);
  // Any mention of "sha256" in the repository config is taken to mean 32-byte object ids instead
  // of 20.
  const std::size_t hash_len = config.find("sha256") != std::string::npos ? 32 : 20;
  std::size_t at = 12;
  std::string path, prev;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The fixed part of an entry is 40 bytes of stat data, the object id and 2 bytes of flags, so
    // 62 bytes with 20-byte ids. mtime seconds sit at offset 8, mode at 24 and size at 36.
    const std::size_t fixed = 40 + hash_len + 2;
    if (at + fixed > data.size()) return false;
    const unsigned char* e = &data[at];
    const std::uint32_t mtime_s = be32(e + 8), mode = be32(e + 24), size = be32(e + 36);
    const std::uint16_t flags = static_cast<std::uint16_t>((e[40 + hash_len] << 8) | e[41 + hash_len]);
    std::size_t p = at + fixed;
    bool skip_worktree = false;
    if (flags & 0x4000) {  // extended flags (version 3 and later)
      if (p + 2 > data.size()) return false;
      const std::uint16_t ext = static_cast<std::uint16_t>((data[p] << 8) | data[p + 1]);
      skip_worktree = (ext & 0x4000) || (ext & 0x2000);  // skip-worktree, intent-to-add
      p += 2;
    }
    if (version == 4) {
      std::size_t strip = 0;
      // In version 4 each path is stored as a count of bytes to drop from the previous path, then
      // the rest of the new one. Each continuation byte adds one before shifting, so the bytes
      // 0x80 0x05 mean (0+1)<<7 | 5 = 133.
      for (int shift = 0;; shift += 7) {  // git's offset varint
        if (p >= data.size() || shift > 56) return false;
        const unsigned char b = data[p++];
        strip = (strip << 7) | (b & 0x7f);
        if (!(b & 0x80)) break;
        ++strip;
      }
      if (strip > prev.size()) return false;
      const auto end = std::find(data.begin() + static_cast<long>(p), data.end(), 0);
      if (end == data.end()) return false;
      path = prev.substr(0, prev.size() - strip);
      path.append(reinterpret_cast<const char*>(&data[p]), static_cast<std::size_t>(end - data.begin()) - p);
      at = static_cast<std::size_t>(end - data.begin()) + 1;
    } else {
      const auto end = std::find(data.begin() + static_cast<long>(p), data.end(), 0);
      if (end == data.end()) return false;
      path.assign(reinterpret_cast<const char*>(&data[p]), static_cast<std::size_t>(end - data.begin()) - p);
      const std::size_t len = static_cast<std::size_t>(end - data.begin()) - at;
      // In versions 2 and 3, `len` runs from the entry's start to the path's NUL, and the entry is
      // padded with one to eight NULs to a multiple of eight. For example, len 70 gives 72 bytes,
      // and len 72 gives 80.
      at += (len + 8) & ~std::size_t(7);  // NUL padding to a multiple of eight
    }
    prev = path;
    // Submodules and files git was told to leave alone are not compared.
    if (skip_worktree || (mode & 0170000) == 0160000) continue;
    struct stat fst;
    if (::lstat((worktree + "/" + path).c_str(), &fst) != 0) return true;  // deleted
    // The index keeps only 32 bits of size and seconds, so the disk values are cut to 32 bits
    // before they are compared.
    if (static_cast<std::uint32_t>(fst.st_size) != size) return true;
    if (static_cast<std::uint32_t>(fst.st_mtim.tv_sec) != mtime_s) return true;
  }
  return false;
}

// ---- archives ------------------------------------------------------------------

namespace {

bool ends_with_one_of(std::string_view s, std::initializer_list<std::string_view> ends) {
  for (std::string_view e : ends)
    if (s.ends_with(e)) return true;
  return false;
}

enum class EntryKind { other, software, personal };

// The software extensions are tested before the personal ones, so a name such as "libx.so.1"
// counts as software even where a later list would also fit.
EntryKind entry_kind(std::string_view lower_path, bool executable) {
  if (ends_with_one_of(lower_path, {".exe", ".msi", ".dmg", ".pkg", ".deb", ".rpm", ".appimage", ".apk",
                                    ".iso", ".img", ".so", ".dll", ".dylib", ".jar", ".vmdk", ".vdi",
                                    ".qcow2", ".ova", ".vhd", ".vhdx", ".ko", ".sys", ".cab", ".run", ".a",
                                    ".bin", ".msix", ".appx", ".snap", ".flatpak"}) ||
      lower_path.find(".app/contents/") != std::string_view::npos || lower_path.find(".so.") != std::string_view::npos)
    return EntryKind::software;
  const std::size_t slash = lower_path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? lower_path : lower_path.substr(slash + 1);
  // A program without an extension in a "bin" folder.
  if (executable && file.find('.') == std::string_view::npos &&
      (lower_path.starts_with("bin/") || lower_path.find("/bin/") != std::string_view::npos))
    return EntryKind::software;
  if (ends_with_one_of(lower_path,
                       {// photos
                        ".jpg", ".jpeg", ".png", ".heic", ".heif", ".gif", ".tif", ".tiff", ".cr2", ".cr3", ".nef",
                        ".arw", ".dng", ".raf", ".orf", ".rw2", ".webp", ".bmp", ".svg", ".psd", ".xcf",
                        // videos and sound
                        ".mp4", ".mov", ".avi", ".mkv", ".m4v", ".3gp", ".wmv", ".webm", ".mts", ".m2ts", ".mp3",
                        ".m4a", ".wav", ".flac", ".aac", ".ogg", ".opus",
                        // documents
                        ".pdf", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".odt", ".ods", ".odp", ".txt",
                        ".md", ".rtf", ".csv", ".pages", ".numbers", ".key", ".epub", ".tex", ".eml", ".vcf",
                        // source
                        ".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".py", ".js", ".mjs", ".ts", ".tsx",
                        ".jsx", ".java", ".kt", ".go", ".rs", ".rb", ".php", ".cs", ".swift", ".m", ".mm",
                        ".scala", ".sh", ".html", ".css", ".scss", ".json", ".xml", ".yml", ".yaml", ".toml",
                        ".sql", ".ipynb", ".r", ".lua", ".pl", ".zig", ".dart", ".vue", ".svelte", ".cmake",
                        ".gradle", ".ini", ".cfg", ".rst", ".proto"}) ||
      file == "makefile" || file == "dockerfile" || file == "license" || file == "readme")
    return EntryKind::personal;
  return EntryKind::other;
}

}  // namespace

// Lists the regular-file entries of an archive until `max_entries` have been counted, one software
// entry is seen, or `budget_ms` runs out. Any archive that cannot be opened gives an empty result.
ArchiveLook look_into_archive(const std::string& path, std::uint64_t max_entries, unsigned budget_ms) {
  ArchiveLook look;
  // Only a regular file is opened, and never through a link.
  {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return look;
  }
  struct archive* a = archive_read_new();
  if (!a) return look;
  // Only what the library decodes itself: "all" would also start outside
  // programs for the rarer compressions.
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_lzma(a);
  archive_read_support_filter_zstd(a);
  archive_read_support_format_zip(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_tar(a);
  // 64 KiB is the block size the library reads the file in.
  if (archive_read_open_filename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    archive_read_free(a);
    return look;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
  bool software = false;
  struct archive_entry* entry = nullptr;
  while (look.entries < max_entries) {
    const int r = archive_read_next_header(a, &entry);
    // Warnings are read past; only an end of archive or a failed or fatal header read stops the
    // walk.
    if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) break;
    if (archive_entry_filetype(entry) == AE_IFREG) {
      const char* name = archive_entry_pathname(entry);
      if (name) {
        ++look.entries;
        const EntryKind k = entry_kind(lower_ascii(name), (archive_entry_perm(entry) & 0111) != 0);
        if (k == EntryKind::software) software = true;
        if (k == EntryKind::personal) ++look.personal;
      }
    }
    if (software || std::chrono::steady_clock::now() > deadline) break;
  }
  archive_read_free(a);
  // A single software entry settles the kind. Otherwise the archive counts as personal when at
  // least 60% of its counted entries are personal; for example, 6 of 10 gives 60 >= 60.
  if (software)
    look.kind = ArchiveKind::software;
  else if (look.entries > 0 && look.personal * 10 >= look.entries * 6)
    look.kind = ArchiveKind::personal;
  return look;
}

// ---- identical copies ------------------------------------------------------------

bool identical_files(const std::string& a, const std::string& b) {
  Fd fa(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  Fd fb(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fa.fd < 0 || fb.fd < 0) return false;
  struct stat sa, sb;
  if (::fstat(fa.fd, &sa) != 0 || ::fstat(fb.fd, &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode))
    return false;
  if (sa.st_size != sb.st_size) return false;
  // Two names for one inode are not two copies, so such a pair is never reported as identical.
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return false;  // one file, two names
  const off_t size = sa.st_size;
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<unsigned char> x(1 << 20), y(1 << 20);
  // Compares one range of both files in chunks of at most 1 MiB. A short read on either side
  // counts as a difference.
  auto same_range = [&](off_t from, off_t len) {
    while (len > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<off_t>(len, static_cast<off_t>(x.size())));
      ssize_t n1 = ::pread(fa.fd, x.data(), want, from), n2 = ::pread(fb.fd, y.data(), want, from);
      if (n1 != static_cast<ssize_t>(want) || n2 != n1) return false;
      if (std::memcmp(x.data(), y.data(), want) != 0) return false;
      from += static_cast<off_t>(want);
      len -= static_cast<off_t>(want);
    }
    return true;
  };
  // The first and last 64 KiB are compared before the full pass, so most files that differ are
  // ruled out cheaply. For a 100 KiB file, the tail check covers the 36 KiB that start at offset
  // 64 KiB.
  const off_t head = std::min<off_t>(size, kBlock);
  if (!same_range(0, head)) return false;
  if (size > head && !same_range(size - std::min<off_t>(size - head, kBlock), std::min<off_t>(size - head, kBlock)))
    return false;
  // The full pass compares from the start again, covering the head and tail once more.
  return same_range(0, size);
}

// ---- first bytes ---------------------------------------------------------------------

bool looks_like_disk_image(const std::string& path) {
  std::array<unsigned char, 1024> b{};
  const std::size_t n = read_head(path, b.data(), b.size());
  // Fewer than 8 bytes can match none of the signatures below.
  if (n < 8) return false;
  if (std::memcmp(b.data(), "QFI\xfb", 4) == 0) return true;   // qcow2
  if (std::memcmp(b.data(), "KDMV", 4) == 0) return true;      // sparse VMDK
  if (std::memcmp(b.data(), "vhdxfile", 8) == 0) return true;  // VHDX
  if (n >= 0x44 && b[0x40] == 0x7f && b[0x41] == 0x10 && b[0x42] == 0xda && b[0x43] == 0xbe) return true;  // VDI
  // A GPT disk and an MBR disk both end their first 512-byte sector with 0x55 0xAA.
  if (n < 512 || b[510] != 0x55 || b[511] != 0xAA) return false;
  if (n >= 520 && std::memcmp(&b[512], "EFI PART", 8) == 0) return true;  // GPT
  // An MBR: boot flags 0x00 or 0x80 and at least one partition with a type
  // and a length.
  bool any = false;
  // There are four 16-byte partition records from offset 446. Each has a boot flag at byte 0, a
  // type at byte 4 and a little-endian sector count at bytes 12 to 15. One bad boot flag rejects
  // the whole sector.
  for (int i = 0; i < 4; ++i) {
    const unsigned char* e = &b[446 + 16 * i];
    if (e[0] != 0x00 && e[0] != 0x80) return false;
    const std::uint32_t sectors = e[12] | (e[13] << 8) | (e[14] << 16) | (std::uint32_t(e[15]) << 24);
    if (e[4] != 0 && sectors > 0) any = true;
  }
  return any;
}

bool looks_like_core_dump(const std::string& path) {
  unsigned char b[18];
  if (read_head(path, b, sizeof b) != sizeof b) return false;
  if (std::memcmp(b, "\x7f" "ELF", 4) != 0) return false;
  // Byte 5 of the ELF header gives the byte order, with 2 meaning big-endian. The 16-bit object
  // type at offset 16 is read in that order.
  const unsigned type = b[5] == 2 ? (b[16] << 8) | b[17] : b[16] | (b[17] << 8);
  return type == 4;  // ET_CORE
}

}  // namespace orvane
