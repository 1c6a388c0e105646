/*
 * Computes a scan report the slow, literal way, so tests can compare the real scanner against it.
 * reference_scan builds the target list, then drives one Reference across every existing target:
 * walk lists folders depth-first down to max_depth, and visit examines each entry. Each folder
 * examined is measured by a fresh walk of its own subtree. Recorded folders go into pruned, which
 * visit checks first, so their contents are never examined again. Small project caches wait in
 * small until settle_small decides per target; at the end, findings inside a folder finding are
 * folded away and the rest are sorted by size and totalled.
 */
#include "tests/scan_reference.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "core/localize.h"
#include "core/targets.h"
#include "core/text.h"

namespace orvane::testing {

namespace fs = std::filesystem;

namespace {

// Result of one lstat. Links are not followed, so a symlink is neither dir nor regular. When lstat
// fails, ok stays false and the rest keeps its defaults.
struct Meta {
  bool ok = false;
  bool dir = false;
  bool regular = false;
  std::uint64_t size = 0;
  std::optional<Timestamp> modified;
};

Meta read_meta(const fs::path& p) {
  struct stat st;
  Meta m;
  if (::lstat(p.c_str(), &st) != 0) return m;
  m.ok = true;
  m.dir = S_ISDIR(st.st_mode);
  m.regular = S_ISREG(st.st_mode);
  m.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds plus nanoseconds, built the same way the tests build the mtime they expect.
  m.modified =
      Timestamp(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return m;
}

// Path components: the root "/" first for absolute paths, a leading "." kept,
// other "." and empty parts dropped.
std::vector<std::string> components(const std::string& p) {
  std::vector<std::string> out;
  if (!p.empty() && p[0] == '/') out.push_back("/");
  std::size_t i = 0;
  bool first = true;
  // Running up to i == size lets the text after the last slash be read; j is clamped because find
  // returns npos there.
  while (i <= p.size()) {
    std::size_t j = std::min(p.find('/', i), p.size());
    std::string part = p.substr(i, j - i);
    // A "." survives only as the very first part of a relative path: "./a//b/." gives [".", "a",
    // "b"] and "/x/" gives ["/", "x"]. ".." is kept as it stands.
    if (!part.empty() && (part != "." || (first && out.empty()))) out.push_back(part);
    first = false;
    i = j + 1;
  }
  return out;
}

// Matches whole components, so "/a/bc" does not start with "/a/b", "p/" equals "p", and a path
// counts as starting with itself.
bool starts_with_components(const fs::path& entry, const fs::path& base) {
  auto e = components(entry.native());
  auto b = components(base.native());
  return b.size() <= e.size() && std::equal(b.begin(), b.end(), e.begin());
}

// The last component, or nothing for "", "/" and paths ending in "." or "..": "p/" gives "p" and
// "/" gives nullopt.
std::optional<std::string> file_name(const std::string& p) {
  auto c = components(p);
  if (c.empty() || c.back() == "/" || c.back() == "." || c.back() == "..") return std::nullopt;
  return c.back();
}

// Rejoins every component but the last, and the root "/" takes no extra slash: "/a/b" gives "/a",
// "/a" gives "/", and a bare "a" gives an empty path. p needs at least one component, because the
// last is popped unconditionally.
fs::path parent_of(const std::string& p) {
  auto c = components(p);
  c.pop_back();
  std::string out;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (i > 0 && out != "/") out += "/";
    out += c[i];
  }
  return out;
}

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// total adds st_size of regular files, so a sparse file counts at its apparent size.
struct Measure {
  std::uint64_t total = 0;
  std::optional<Timestamp> newest;  // of the folder itself, its files and its subfolders
};

// Keeps the later of two optional times; an empty b leaves a as it is.
void take_newer(std::optional<Timestamp>& a, const std::optional<Timestamp>& b) {
  if (b && (!a || *b > *a)) a = b;
}

// Each call walks the whole subtree again, recursing through folders. Entries are read with lstat,
// so links count neither as files nor as folders and are never followed. The folder's own time
// comes from stat, which does follow a link, so a root given as a link takes its target's time. A
// listing error ends that folder's loop quietly, keeping what was summed so far.
Measure measure(const fs::path& dir) {
  Measure out;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0)
    out.newest =
        Timestamp(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    Meta m = read_meta(it->path());
    if (!m.ok) continue;
    if (m.regular) {
      out.total += m.size;
      take_newer(out.newest, m.modified);
    }
    if (m.dir) {
      Measure sub = measure(it->path());
      out.total += sub.total;
      take_newer(out.newest, sub.newest);
    }
  }
  return out;
}

// What deleting a tree gives back, worked out plainly: the allocated blocks
// of every folder and regular file in it, a file with several links only
// when all of them are inside.
std::uint64_t freed_by(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return 0;
  // A file with one name gives its blocks in 512-byte units. A file with several names is taken to
  // have one outside, so it frees nothing on its own.
  if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? 0 : static_cast<std::uint64_t>(st.st_blocks) * 512;
  // Symlinks and other kinds free nothing, and that includes a root that is itself a link.
  if (!S_ISDIR(st.st_mode)) return 0;
  // For files with several names: how many of those names the walk met, and their blocks. links
  // keeps st_nlink to compare against at the end.
  std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, std::uint64_t>> seen;  // links met, blocks
  std::map<std::pair<dev_t, ino_t>, nlink_t> links;
  std::uint64_t total = 0;
  // An explicit stack of folders still to list; the order does not matter, since only sums and
  // counts come out.
  std::vector<fs::path> todo{p};
  while (!todo.empty()) {
    fs::path dir = todo.back();
    todo.pop_back();
    struct stat d;
    if (::lstat(dir.c_str(), &d) != 0) continue;
    // A folder that cannot be listed is left out, its own blocks too.
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    total += static_cast<std::uint64_t>(d.st_blocks) * 512;
    for (; !ec && it != end; it.increment(ec)) {
      struct stat e;
      if (::lstat(it->path().c_str(), &e) != 0) continue;
      if (S_ISDIR(e.st_mode)) {
        todo.push_back(it->path());
      } else if (S_ISREG(e.st_mode)) {
        if (e.st_nlink <= 1) {
          total += static_cast<std::uint64_t>(e.st_blocks) * 512;
        } else {
          auto& s = seen[{e.st_dev, e.st_ino}];
          s.first += 1;
          s.second = static_cast<std::uint64_t>(e.st_blocks) * 512;
          links[{e.st_dev, e.st_ino}] = e.st_nlink;
        }
      }
    }
  }
  // Example: a file with st_nlink 2 whose two names both sit inside is met twice and counted once.
  // With one name outside it is met once, 1 < 2, and adds nothing.
  for (const auto& [key, s] : seen)
    if (s.first >= links[key]) total += s.second;
  return total;
}

// stat follows links, so a dangling link does not count while a folder does; any kind of entry can
// serve as a marker.
bool exists_at(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// State of one reference scan across all targets. findings and finding_paths are parallel vectors.
// pruned holds recorded folders. recorded holds finding paths as text, so two on-disk names that
// give the same text are recorded once.
struct Reference {
  const ScanConfig& config;
  std::uint64_t dir_min;
  std::uint64_t file_min;
  std::vector<Finding> findings;
  std::vector<fs::path> finding_paths;  // the findings' paths as on disk
  std::vector<fs::path> pruned;
  std::set<std::string> recorded;
  std::optional<Timestamp> newest;  // of the directory being judged

  // Texts come from tr under "finding.<texts>" plus ".reason", ".impact" and ".access", in the
  // configured language. size is the caller's measured total or file size.
  Finding make(const fs::path& p, std::string name, FindingCategory c, RiskLevel r, ActionKind a,
               const char* texts, std::uint64_t size, const Meta& m, std::vector<std::string> tags,
               float confidence) {
    std::string base = std::string("finding.") + texts;
    auto t = [&](const char* key) { return std::string(tr(config.language, base + key)); };
    Finding f = build_finding(p, std::move(name), c, r, a, t(".reason"), t(".impact"), size, m.modified,
                              std::move(tags), t(".access"), confidence);
    // newest is whatever the last measure left, so a folder's finding must be made right after
    // that folder was measured.
    f.newestModifiedAt = m.dir ? newest : m.modified;
    f.entryType = m.dir ? EntryType::folder : EntryType::file;
    // Worked out by its own walk, apart from the size measure.
    f.reclaimableBytes = freed_by(p);
    return f;
  }

  // name is the raw name, lowercased here; match is the lowercased path with forward slashes. Any
  // .vdi, .vmdk or .vhd name is a disk, but .qcow2 and .img count only under libvirt's or GNOME
  // Boxes' image folders.
  bool vm_disk(const std::string& name, const std::string& match) {
    std::string n = unicode_lower(name);
    if (n.ends_with(".vdi") || n.ends_with(".vmdk") || n.ends_with(".vhd")) return true;
    return (n.ends_with(".qcow2") || n.ends_with(".img")) &&
           (has(match, "/libvirt/images/") || has(match, "/gnome-boxes/images/"));
  }

  // A bundle extension in the name, or a vendor folder anywhere above in the path. Each pattern
  // ends in a slash, so a folder named exactly vmware is not matched itself, only what it holds:
  // root v/VMware yields v/VMware/x.
  bool vm(const std::optional<std::string>& name, const std::string& match) {
    if (name) {
      std::string n = unicode_lower(lossy_utf8(*name));
      if (n.ends_with(".pvm") || n.ends_with(".vhdx") || n.ends_with(".qcow2")) return true;
    }
    return has(match, "/parallels/") || has(match, "/virtualbox/") || has(match, "/vmware/") ||
           has(match, "/hyper-v/");
  }

  // The rules after the first six, each spelled out on its own.
  std::optional<Finding> later_rule(const fs::path& p, const std::string& name, std::uint64_t total,
                                    const Meta& m) {
    const fs::path parent = parent_of(p.native());
    // near looks beside the folder and in looks inside it. Both use exists_at, so a dangling
    // marker link does not count.
    auto near = [&](const char* marker) { return exists_at(parent / marker); };
    auto in = [&](const char* marker) { return exists_at(p / marker); };
    // In normal mode, marker-guarded rules need only 64 MiB (fair) and the others need the folder
    // minimum (big); in demo mode both are dir_min. Example: a 70 MiB .gradle beside
    // build.gradle.kts qualifies in normal mode although it is under 256 MiB.
    const std::uint64_t precise = config.demo ? dir_min : 64 * 1024 * 1024;
    const bool big = total >= dir_min, fair = total >= precise;
    using C = FindingCategory;
    using R = RiskLevel;
    using A = ActionKind;
    auto f = [&](C c, R r, const char* texts, std::vector<std::string> tags, float conf) {
      return make(p, name, c, r, A::quarantine, texts, total, m, std::move(tags), conf);
    };
    auto any = [&](std::initializer_list<const char*> names) {
      for (const char* n : names)
        if (name == n) return true;
      return false;
    };
    // The first rule that matches wins, so the order of these checks is part of the result.
    if (fair && name == "node_modules" && near("package.json"))
      return f(C::build_artifact, R::safe, "nodeModules", {"node", "dependencies"}, 0.97f);
    if (fair && any({".venv", "venv", "env"}) && in("pyvenv.cfg"))
      return f(C::build_artifact, R::safe, "pythonVenv", {"python", "dependencies"}, 0.96f);
    if (fair && name == "vendor" && near("composer.json"))
      return f(C::build_artifact, R::safe, "composerVendor", {"php", "dependencies"}, 0.95f);
    if (fair && name == "Pods" && near("Podfile"))
      return f(C::build_artifact, R::safe, "cocoaPods", {"cocoapods", "dependencies"}, 0.95f);
    if (fair && name == ".dart_tool" && near("pubspec.yaml"))
      return f(C::build_artifact, R::safe, "dartTool", {"dart", "dependencies"}, 0.96f);
    if (fair && any({".gradle", "build"}) &&
        (near("build.gradle") || near("build.gradle.kts") || near("settings.gradle") ||
         near("settings.gradle.kts")))
      return f(C::build_artifact, R::safe, "gradle", {"gradle", "build"}, 0.95f);
    if (fair && name == "target" && near("pom.xml"))
      return f(C::build_artifact, R::safe, "maven", {"maven", "build"}, 0.97f);
    if (big && name == ".stack-work")
      return f(C::build_artifact, R::safe, "stackWork", {"haskell", "build"}, 0.93f);
    if (fair && name == "_build" && near("mix.exs"))
      return f(C::build_artifact, R::safe, "elixirBuild", {"elixir", "build"}, 0.96f);
    if (fair && any({".next", ".nuxt", ".svelte-kit"}) && near("package.json"))
      return f(C::build_artifact, R::safe, "jsBuild", {"javascript", "build"}, 0.95f);
    if (fair && any({".turbo", ".parcel-cache", ".angular"}) && near("package.json"))
      return f(C::cache, R::safe, "jsCache", {"javascript", "cache"}, 0.95f);
    if (big && any({"__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache", ".tox", ".nox"}))
      return f(C::cache, R::safe, "pythonCache", {"python", "cache"}, 0.93f);
    if (big && any({".zig-cache", "zig-cache", "zig-out"}))
      return f(C::build_artifact, R::safe, "zig", {"zig", "build"}, 0.93f);
    // The parent is searched for a project file. The length test keeps a name that is only
    // ".csproj" or ".fsproj" from counting.
    if (fair && any({"bin", "obj"})) {
      std::error_code ec;
      for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().native();
        if (n.size() > 7 && (n.ends_with(".csproj") || n.ends_with(".fsproj")))
          return f(C::build_artifact, R::safe, "dotnet", {"dotnet", "build"}, 0.94f);
      }
    }
    if (fair && (name.starts_with("cmake-build-") || in("CMakeCache.txt")))
      return f(C::build_artifact, R::safe, "cmakeBuild", {"cmake", "build"}, 0.94f);
    // Matches a CACHEDIR.TAG that is a regular file, not a link, whose first 43 bytes equal the
    // fixed signature line; a shorter file fails the read. These folders get archive risk, not
    // safe.
    if (fair) {
      std::ifstream tag(p / "CACHEDIR.TAG", std::ios::binary);
      std::string head(43, '\0');
      if (fs::is_regular_file(fs::symlink_status(p / "CACHEDIR.TAG")) && tag.read(head.data(), 43) &&
          head == "Signature: 8a477f597d28d172789f06886806bc55")
        return f(C::cache, R::archive, "cacheTag", {"cache", "tagged"}, 0.95f);
    }
    return std::nullopt;
  }

  // A second finding with the same path text is dropped. A recorded folder is pruned, so visit
  // skips everything under it from then on.
  void record(Finding f, const fs::path& p, bool dir) {
    if (recorded.count(f.path)) return;
    recorded.insert(f.path);
    if (dir) pruned.push_back(p);
    findings.push_back(std::move(f));
    finding_paths.push_back(p);
  }

  // Small pieces of project output, with the project each belongs to: the
  // nearest folder above, up to the root, with a project marker, else the parent.
  struct Small {
    Finding finding;
    fs::path path;
    std::string project;
  };
  // Pieces waiting for settle_small; it empties the list after each target.
  std::vector<Small> small;
  // The target being scanned. directory() never treats it as a small piece, and the project search
  // does not climb above it.
  fs::path root;

  // Runs the ordinary rules first. Only when they record nothing, and p is not the target itself,
  // can a folder with a small-output name become a candidate piece. The folder is measured again
  // here, and an empty one is dropped. The .next-like and .turbo-like names also need a
  // package.json beside them.
  void directory(const fs::path& p, const Meta& m, const std::string& match) {
    const std::size_t before = findings.size();
    directory_rules(p, m, match);
    auto raw = file_name(p.native());
    if (findings.size() != before || !raw || p == root) return;
    const std::string name = lossy_utf8(*raw);
    static const std::set<std::string> kPython{"__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache"},
        kZig{".zig-cache", "zig-cache"}, kJsBuild{".next", ".nuxt", ".svelte-kit"}, kJsCache{".turbo", ".parcel-cache"};
    const bool js = exists_at(parent_of(p.native()) / "package.json");
    std::optional<Finding> f;
    Measure measured = measure(p);
    newest = measured.newest;
    using C = FindingCategory;
    using R = RiskLevel;
    using A = ActionKind;
    if (measured.total == 0) return;
    if (kJsBuild.count(name) && js)
      f = make(p, name, C::build_artifact, R::safe, A::quarantine, "jsBuild", measured.total, m, {"javascript", "build"}, 0.95f);
    else if (kJsCache.count(name) && js)
      f = make(p, name, C::cache, R::safe, A::quarantine, "jsCache", measured.total, m, {"javascript", "cache"}, 0.95f);
    else if (kPython.count(name))
      f = make(p, name, C::cache, R::safe, A::quarantine, "pythonCache", measured.total, m, {"python", "cache"}, 0.93f);
    else if (kZig.count(name))
      f = make(p, name, C::build_artifact, R::safe, A::quarantine, "zig", measured.total, m, {"zig", "build"}, 0.93f);
    // A piece whose path text is already recorded is not queued.
    if (!f || recorded.count(f->path)) return;
    std::string project = parent_of(p.native()).native();
    // Climbs from the parent while still under root, stopping at the first folder that holds a
    // project marker. Example: for p/b/c/__pycache__ under root p with p/pyproject.toml, it checks
    // p/b/c, then p/b, then p, which becomes the project.
    for (fs::path at = parent_of(p.native()); starts_with_components(at, root); at = parent_of(at.native())) {
      bool marked = false;
      for (const char* marker : {".git", "pyproject.toml", "setup.py", "package.json", "build.zig", "Cargo.toml"})
        marked = marked || exists_at(at / marker);
      if (marked) {
        project = at.native();
        break;
      }
      // A single component, "/" or a bare relative name, has nowhere further up to go.
      if (components(at.native()).size() <= 1) break;
    }
    f->tags.push_back("project-group");
    // Queued, not recorded: the piece is neither a finding nor pruned until its group is settled,
    // so the walk still enters it.
    small.push_back({std::move(*f), p, project});
  }

  // Groups whose pieces reach the folder minimum together are reported.
  void settle_small() {
    std::map<std::string, std::uint64_t> sums;
    // Example in demo mode: pieces of 3 MiB, 3 MiB + 1 and 3 MiB + 2 in one project sum to 9 MiB +
    // 3, over the 8 MiB minimum, so all three are recorded. Two projects of 6 MiB each record
    // nothing.
    for (const Small& s : small) sums[s.project] += s.finding.expectedBytes;
    for (Small& s : small)
      if (sums[s.project] >= dir_min) record(std::move(s.finding), s.path, true);
    small.clear();
  }

  // Ordered folder rules. A folder under the smaller of dir_min and the 64 MiB precise minimum is
  // left alone. Between that and dir_min, only the marker rules of later_rule can match. From
  // dir_min up, the chain below runs in order and the first match is recorded.
  void directory_rules(const fs::path& p, const Meta& m, const std::string& match) {
    auto raw = file_name(p.native());
    if (!raw) return;
    Measure measured = measure(p);
    const std::uint64_t total = measured.total;
    // Set before any make, so the finding's newestModifiedAt is this folder's.
    newest = measured.newest;
    if (total < std::min<std::uint64_t>(dir_min, config.demo ? dir_min : 64 * 1024 * 1024)) return;
    std::string name = lossy_utf8(*raw);
    std::string lower = unicode_lower(name);
    struct stat st;
    // Checked with stat, so Cargo.toml may be a folder but not a dangling link. name is compared
    // with "target" case-sensitively, unlike the build names, which use lower.
    const std::string cargo = (parent_of(p.native()) / "Cargo.toml").native();
    using C = FindingCategory;
    using R = RiskLevel;
    using A = ActionKind;
    // Docker matches "docker" anywhere in the lowercased path, a parent's name too, unless the
    // path ends with ".dockerignore". Rust and Docker findings take a translated name instead of
    // the folder's.
    if (total < dir_min) {
      if (auto later = later_rule(p, name, total, m)) record(std::move(*later), p, true);
    } else if (has(match, "/.codex/backup/") || has(match, "/.claude/backup/"))
      record(make(p, name, C::ai_backup, R::archive, A::quarantine, "ai", total, m, {"ai", "backup"}, 0.97f),
             p, true);
    else if (name == "target" && ::stat(cargo.c_str(), &st) == 0)
      record(make(p, std::string(tr(config.language, "finding.rust.name")), C::build_artifact, R::safe,
                  A::quarantine, "rust", total, m, {"rust", "build"}, 0.99f),
             p, true);
    else if (lower == "out" || lower == "dist" || lower == "build" || lower == "coverage" ||
             lower == "deriveddata")
      record(make(p, name, C::build_artifact, R::safe, A::quarantine, "build", total, m,
                  {"build", "rebuildable"}, 0.92f),
             p, true);
    else if (lower == "temp" || lower == "caches" || has(match, "/library/caches/") ||
             has(match, "/appdata/local/temp/"))
      record(make(p, name, C::cache, R::archive, A::quarantine, "cache", total, m, {"cache"}, 0.90f), p,
             true);
    else if (has(match, "docker") && !match.ends_with(".dockerignore"))
      record(make(p, std::string(tr(config.language, "finding.docker.name")), C::docker_data, R::cautious,
                  A::guided_cleanup, "docker", total, m, {"docker"}, 0.95f),
             p, true);
    else if (vm(raw, match))
      record(make(p, name, C::virtual_machine, R::blocked, A::analyze_only, "vm", total, m, {"vm"},
                  config.demo ? 0.99f : 0.96f),
             p, true);
    else if (auto later = later_rule(p, name, total, m))
      record(std::move(*later), p, true);
  }

  // A stale download has three conditions. It has one of the listed extensions (the Linux kinds
  // when asked), and it sits under a downloads folder unless in demo mode. It is also older than
  // 30 days (2592000 s = 30 × 86400), has no time in demo mode, or has "old" anywhere in the
  // lowercased path. Example: downloads/old/tool.zip changed yesterday qualifies through the
  // "old".
  bool installer(const std::string& match, const Meta& m, bool linux_kinds = false) {
    bool ext = false;
    if (linux_kinds) {
      for (const char* e : {".iso", ".img", ".deb", ".rpm", ".appimage", ".snap", ".flatpak", ".tar.gz",
                            ".tgz", ".tar.xz", ".tar.zst", ".7z", ".rar"})
        ext = ext || match.ends_with(e);
    } else {
      for (const char* e : {".dmg", ".pkg", ".zip", ".apk", ".msi", ".exe", ".vsix"})
        ext = ext || match.ends_with(e);
    }
    if (match.size() < 4 || !ext) return false;
    if (!has(match, "/downloads/") && !config.demo) return false;
    if (m.modified && *m.modified < now_utc() - std::chrono::seconds(2592000)) return true;
    if (!m.modified && config.demo) return true;
    return has(match, "old");
  }

  // The rules that look at a file's first bytes or only its name, with the
  // smaller minimum of precise rules.
  std::optional<Finding> later_file_rule(const fs::path& p, const std::string& name, const Meta& m) {
    // The precise minimum is 64 MiB in normal mode and file_min in demo mode. The disk-image rule
    // further down needs the full file_min.
    const std::uint64_t precise = config.demo ? file_min : std::min<std::uint64_t>(file_min, 64 * 1024 * 1024);
    std::ifstream in(p, std::ios::binary);
    std::string head(1024, '\0');
    in.read(head.data(), 1024);
    // A short file leaves head shorter. u8 reads 0 past its end, so offset checks on a short file
    // fail rather than read out of range.
    head.resize(static_cast<std::size_t>(in.gcount()));
    auto u8 = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u; };
    const std::string lower = unicode_lower(name);
    // Matches core.<digits> such as core.1234; "core." alone fails the length test.
    bool digits_after_core = name.size() > 5 && name.starts_with("core.") &&
                             name.find_first_not_of("0123456789", 5) == std::string::npos;
    // Needs an ELF header whose e_type equals 4, the core-file type. e_type is the two bytes at
    // offset 16, read big-endian when byte 5 is 2 and little-endian otherwise.
    if (m.size >= precise && (name == "core" || digits_after_core) && head.starts_with("\x7f" "ELF") &&
        (u8(5) == 2 ? (u8(16) << 8 | u8(17)) : (u8(16) | u8(17) << 8)) == 4)
      return make(p, name, FindingCategory::build_artifact, RiskLevel::archive, ActionKind::quarantine, "coreDump",
                  m.size, m, {"crash", "core"}, 0.88f);
    if (m.size >= precise && lower.ends_with(".log"))
      return make(p, name, FindingCategory::build_artifact, RiskLevel::archive, ActionKind::quarantine, "largeLog",
                  m.size, m, {"log"}, 0.80f);
    const std::size_t dot = lower.rfind('.');
    // A dot at position 0 gives no extension, so a name that is only ".img" counts as bare.
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : lower.substr(dot);
    const bool bare = ext.empty() || ext == ".img" || ext == ".raw" || ext == ".bin" || ext == ".disk";
    // Known image headers at offset 0 or at offset 0x40.
    bool disk = head.starts_with("QFI\xfb") || head.starts_with("KDMV") || head.starts_with("vhdxfile") ||
                (u8(0x40) == 0x7f && u8(0x41) == 0x10 && u8(0x42) == 0xda && u8(0x43) == 0xbe);
    // Otherwise the MBR boot signature at 510 is needed. Then either a GPT header at 512, or a
    // partition table counts as a disk: all four entries must have boot flag 0 or 0x80, and at
    // least one needs a nonzero type byte and a nonzero sector count.
    if (!disk && u8(510) == 0x55 && u8(511) == 0xAA) {
      disk = head.size() >= 520 && head.compare(512, 8, "EFI PART") == 0;
      bool flags_ok = true, any = false;
      for (int i = 0; i < 4; ++i) {
        const std::size_t e = 446 + 16 * static_cast<std::size_t>(i);
        if (u8(e) != 0 && u8(e) != 0x80) flags_ok = false;
        if (u8(e + 4) != 0 && (u8(e + 12) | u8(e + 13) | u8(e + 14) | u8(e + 15)) != 0) any = true;
      }
      disk = disk || (flags_ok && any);
    }
    if (m.size >= file_min && bare && disk)
      return make(p, name, FindingCategory::virtual_machine, RiskLevel::blocked, ActionKind::analyze_only, "vmDisk",
                  m.size, m, {"vm"}, 0.93f);
    return std::nullopt;
  }

  // Below file_min only later_file_rule can match. From file_min the chain runs in order, and a
  // stale installer outranks a duplicate name. So "Setup (1).dmg" aged 40 days is an installer,
  // while a recent "New (1).dmg" is a duplicate. "(1)" and "(copy)" are matched case-sensitively,
  // so "(Copy)" is neither.
  void file(const fs::path& p, const Meta& m, const std::string& match) {
    auto raw = file_name(p.native());
    if (!raw) return;
    std::string name = lossy_utf8(*raw);
    if (m.size < file_min) {
      if (auto later = later_file_rule(p, name, m)) record(std::move(*later), p, false);
      return;
    }
    using C = FindingCategory;
    using R = RiskLevel;
    using A = ActionKind;
    if (installer(match, m))
      record(make(p, name, C::download_installer, R::archive, A::quarantine, "installer", m.size, m,
                  {"downloads", "installer"}, 0.89f),
             p, false);
    else if (has(name, "(1)") || has(name, "(copy)"))
      record(make(p, name, C::duplicate, R::archive, A::quarantine, "duplicate", m.size, m, {"duplicate"},
                  0.65f),
             p, false);
    else if (vm(raw, match))
      record(
          make(p, name, C::virtual_machine, R::blocked, A::analyze_only, "vmFile", m.size, m, {"vm"}, 0.97f),
          p, false);
    else if (installer(match, m, true))
      record(make(p, name, C::download_installer, R::archive, A::quarantine, "linuxInstaller", m.size, m,
                  {"downloads", "installer"}, 0.89f),
             p, false);
    else if (vm_disk(name, match))
      record(
          make(p, name, C::virtual_machine, R::blocked, A::analyze_only, "vmDisk", m.size, m, {"vm"}, 0.97f),
          p, false);
    else if (auto later = later_file_rule(p, name, m))
      record(std::move(*later), p, false);
  }

  // Each entry is first checked against all pruned folders, which also turns away a recorded
  // folder reached again through an overlapping root. Kind comes from lstat, so a symlink goes to
  // the file rules with its own small lstat size. That size reaches no minimum, so links never
  // become findings.
  void visit(const fs::path& p) {
    for (const fs::path& q : pruned)
      if (starts_with_components(p, q)) return;
    Meta m = read_meta(p);
    if (!m.ok) return;
    // Rules match against the lowercased path with forward slashes, so "/Library/Caches/" is found
    // as "/library/caches/".
    std::string match = path_text(p);
    std::replace(match.begin(), match.end(), '\\', '/');
    match = unicode_lower(match);
    if (m.dir)
      directory(p, m, match);
    else
      file(p, m, match);
  }

  // The entries of `dir`, which sit at `depth` below the root.
  void walk(const fs::path& dir, unsigned depth) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      fs::path p = it->path();
      visit(p);
      Meta m = read_meta(p);
      // Read with lstat, so links to folders are not descended. Entries under a folder just
      // recorded are still listed, but visit turns them all away. Example with max_depth 1: only
      // the root's children are examined.
      if (m.ok && m.dir && depth < config.max_depth) walk(p, depth + 1);
    }
  }
};

}  // namespace

// Custom roots become targets custom-0, custom-1 and so on. Each is labelled by its last component
// or, for a path like "/", by the whole path. Without roots the default set is used.
ScanReport reference_scan(const ScanConfig& config) {
  ScanReport report;
  report.startedAt = now_utc();
  report.scanId = new_uuid();
  report.mode = config.demo ? ScanMode::demo : ScanMode::focused;
  if (config.roots) {
    for (std::size_t i = 0; i < config.roots->size(); ++i) {
      const fs::path& root = (*config.roots)[i];
      ScanTarget t;
      t.id = "custom-" + std::to_string(i);
      t.path = path_text(root);
      t.label = file_name(t.path).value_or(t.path);
      t.kind = "custom";
      t.platform = {std::string(running_system())};
      t.selectedByDefault = true;
      struct stat st;
      t.exists = ::stat(root.c_str(), &st) == 0;
      report.scanTargets.push_back(t);
    }
  } else {
    report.scanTargets = default_targets(config.demo, config.language);
  }

  const std::uint64_t mib = 1024 * 1024;
  // Minimums are 8 MiB for folders and 5 MiB for files in demo mode, and 256 MiB and 512 MiB
  // otherwise.
  Reference ref{config, config.demo ? 8 * mib : 256 * mib, config.demo ? 5 * mib : 512 * mib, {}, {}, {}, {}, {}, {}, {}};
  for (const ScanTarget& target : report.scanTargets) {
    fs::path root(target.path);
    struct stat st;
    // stat follows a root given as a link, so the root is walked through, while visit sees it as a
    // link.
    if (::stat(root.c_str(), &st) != 0) continue;
    ref.root = root;
    ref.visit(root);
    if (S_ISDIR(st.st_mode) && config.max_depth > 0) ref.walk(root, 1);
    // Groups are settled per target, so pieces of different targets are never summed together.
    ref.settle_small();
  }

  // A finding inside a folder finding met later is part of that one.
  for (std::size_t i = 0; i < ref.findings.size(); ++i) {
    const fs::path& p = ref.finding_paths[i];
    bool inside = false;
    for (std::size_t j = 0; j < ref.findings.size(); ++j) {
      const fs::path& q = ref.finding_paths[j];
      // Only a strictly deeper path counts, so no finding is inside itself. Example: roots
      // Caches/sub then Caches record dist first and Caches later; dist lies inside Caches and is
      // dropped.
      if (j != i && ref.findings[j].entryType == EntryType::folder && starts_with_components(p, q) &&
          components(p.native()).size() > components(q.native()).size())
        inside = true;
    }
    if (!inside) report.findings.push_back(ref.findings[i]);
  }
  // stable_sort keeps discovery order among findings of equal size.
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.expectedBytes > b.expectedBytes; });
  for (const Finding& f : report.findings) {
    report.totalBytes += f.expectedBytes;
    // Analyze-only findings count in the total but not in what can be freed.
    if (f.action != ActionKind::analyze_only) report.reclaimableBytes += *f.reclaimableBytes;
    // Hotspots: the largest findings that can be moved.
    if (f.action == ActionKind::quarantine && report.hotspots.size() < 6)
      report.hotspots.push_back({f.name, f.path, f.expectedBytes});
  }
  if (report.findings.empty()) report.warnings.emplace_back(tr(config.language, "scan.warning.noCandidates"));
  report.completedAt = now_utc();
  return report;
}

}  // namespace orvane::testing
