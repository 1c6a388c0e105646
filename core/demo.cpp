/*
 * Turns a compiled-in, tab-separated description of folders, files and links into a real tree on
 * disk. parse_manifest checks every line and yields Items. build_tree creates those items under a
 * new folder, then sets their ages. materialize_demo_workspace builds the tree in a uniquely named
 * sibling and renames it into place. demo_root builds it only when nothing exists at its path.
 */
#include "core/demo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/demo_manifest.h"  // generated: kDemoManifest
#include "core/models.h"
#include "core/paths.h"
#include "core/scanner.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

enum class Kind { dir, file, link };

// One manifest entry: size applies only to files, target only to links, and path is relative to
// the workspace root.
struct Item {
  Kind kind;
  std::uint64_t size = 0;
  std::uint64_t age_days = 0;
  std::string path;
  std::string target;
};

Error os_error(std::string_view what, const fs::path& p, int err) {
  return fail(std::string(what) + " " + p.string() + ": " + std::strerror(err));
}

// Keeps empty fields: "a\t\tb" yields "a", "", "b", and an empty line yields one empty field.
std::vector<std::string_view> split(std::string_view line, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = line.find(sep, start);
    out.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Decimal digits with an optional K or M suffix, scaled by 1024 or 1048576: "4K" gives 4096. A
// bare "K", a sign or any other character fails.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  std::uint64_t unit = 1;
  if (text.back() == 'K') unit = 1024;
  if (text.back() == 'M') unit = 1024 * 1024;
  if (unit != 1) text.remove_suffix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = value * unit;
  return true;
}

// Relative, without "." or ".." components: nothing may land outside the
// workspace.
bool safe_relative(std::string_view p) {
  if (p.empty() || p.front() == '/') return false;
  for (std::string_view part : split(p, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// Fields are kind, size, age in days, path and, for links only, a target. Any malformed line
// rejects the whole manifest, reporting its 1-based line number; blank lines and lines starting
// with '#' are skipped.
Result<std::vector<Item>> parse_manifest(std::string_view text) {
  std::vector<Item> items;
  int line_no = 0;
  for (std::string_view line : split(text, '\n')) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    auto fields = split(line, '\t');
    auto bad = [&] { return fail("demo manifest line " + std::to_string(line_no) + ": malformed entry"); };
    if (fields.size() < 4) return bad();
    Item item;
    if (fields[0] == "dir")
      item.kind = Kind::dir;
    else if (fields[0] == "file")
      item.kind = Kind::file;
    else if (fields[0] == "link")
      item.kind = Kind::link;
    else
      return bad();
    // A file needs a number in the size column; a dir or link needs exactly "-".
    if (item.kind == Kind::file ? !parse_number(fields[1], item.size) : fields[1] != "-") return bad();
    if (!parse_number(fields[2], item.age_days)) return bad();
    if (!safe_relative(fields[3])) return bad();
    item.path = std::string(fields[3]);
    if (item.kind == Kind::link) {
      // A link needs exactly five fields with a non-empty target; the other kinds need exactly
      // four.
      if (fields.size() != 5 || fields[4].empty()) return bad();
      item.target = std::string(fields[4]);
    } else if (fields.size() != 4) {
      return bad();
    }
    items.push_back(std::move(item));
  }
  return items;
}

Status make_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fail("create " + p.string() + ": " + ec.message());
  return Ok{};
}

Status create_item(const fs::path& root, const Item& item) {
  const fs::path p = root / item.path;
  if (item.kind == Kind::dir) return make_dirs(p);
  if (Status s = make_dirs(p.parent_path()); !s) return s;
  if (item.kind == Kind::link) {
    if (::symlink(item.target.c_str(), p.c_str()) != 0) return os_error("link", p, errno);
    return Ok{};
  }
  // O_EXCL makes creation fail if anything is already at the path. ftruncate then sets the length
  // without writing data, and errno is saved before close can change it.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return os_error("create", p, errno);
  int rc = ::ftruncate(fd, static_cast<off_t>(item.size));
  int err = errno;
  ::close(fd);
  if (rc != 0) return os_error("size", p, err);
  return Ok{};
}

Status set_age(const fs::path& root, const Item& item, std::chrono::system_clock::time_point now) {
  const fs::path p = root / item.path;
  // With age_days 3 this is now minus 72 hours, used as both access and modification time.
  // AT_SYMLINK_NOFOLLOW stamps a link itself, not its target.
  auto when = now - std::chrono::hours(24) * static_cast<long>(item.age_days);
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = since_epoch / 1'000'000'000;
  times[0].tv_nsec = since_epoch % 1'000'000'000;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return os_error("set time of", p, errno);
  return Ok{};
}

Status build_tree(const fs::path& root, const std::vector<Item>& items) {
  // Plain mkdir, so the parent must already exist and an existing root fails.
  if (::mkdir(root.c_str(), 0755) != 0) return os_error("create", root, errno);
  for (const Item& item : items)
    if (Status s = create_item(root, item); !s) return s;
  // Times last: creating an entry changes its folder's time.
  const auto now = std::chrono::system_clock::now();
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (Status s = set_age(root, *it, now); !s) return s;
  return Ok{};
}

}  // namespace

Status materialize_demo_workspace(const fs::path& folder) {
  auto items = parse_manifest(kDemoManifest);
  if (!items) return fail(items.error());
  if (Status s = make_dirs(folder.parent_path()); !s) return s;

  fs::path partial = folder;
  // A sibling with a fresh uuid suffix, so concurrent builders never share a partial folder.
  partial += ".partial-" + new_uuid();
  Status built = build_tree(partial, *items);
  // errno is read right after a failed rename; when the build itself failed it is never used,
  // because built is returned first.
  if (built && ::rename(partial.c_str(), folder.c_str()) == 0) return Ok{};
  const int err = errno;
  std::error_code ignored;
  fs::remove_all(partial, ignored);
  if (!built) return built;
  // Someone else created it first: keep theirs.
  struct stat st;
  // Anything now at folder, of any kind, counts as success.
  if (::lstat(folder.c_str(), &st) == 0) return Ok{};
  return os_error("rename to", folder, err);
}

fs::path demo_root() {
  std::error_code ec;
  fs::path root = fs::absolute(data_dir() / "demo-workspace", ec);
  // If the absolute form cannot be computed, the relative path is used as is.
  if (ec) root = data_dir() / "demo-workspace";
  struct stat st;
  // Only ENOENT triggers creation; an existing entry, or any other lstat error, is left untouched.
  if (::lstat(root.c_str(), &st) != 0 && errno == ENOENT) {
    // A failure leaves the folder missing; the target then shows it.
    (void)materialize_demo_workspace(root);
  }
  return root;
}

}  // namespace orvane
