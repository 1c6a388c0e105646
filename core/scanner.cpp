// The scanner: one pass per target over the directory tree.
//
// Each target is walked depth-first, reading every entry's metadata once. The
// listing pool (listing_pool.h) lists the folders ahead of the walk; the
// calling thread takes the listings in the walk's order and does all the
// classifying with the rule tables (rules.h), so the report does not depend
// on the number of threads or on their timing. A directory's total is known
// when its listing is finished, so the directory rules are applied then, on
// the way back up. The results are those of an examination that looks at a
// directory before its contents and skips the contents of a recorded
// directory finding:
//   - findings below an open directory are kept as candidates, in the order
//     the walk met them; when the directory itself becomes a finding it
//     replaces all candidates of its subtree and takes their first place;
//   - entries deeper than max_depth, and entries at or below a directory
//     finding of an earlier target, are still counted in the totals above
//     them but never classified.
// Memory grows with the depth of the tree, the folders listed ahead and the
// number of findings, not with the number of files.
#include "core/scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "core/execution.h"
#include "core/listing_pool.h"
#include "core/localize.h"
#include "core/paths.h"
#include "core/rules.h"
#include "core/scan_checks.h"
#include "core/scan_progress.h"
#include "core/targets.h"
#include "core/text.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

Limits limits_for(const ScanConfig& c) {
  if (c.demo) return Limits{8 * kMiB, 5 * kMiB, true, 8 * kMiB, 5 * kMiB};
  const std::uint64_t dir_min = std::max(c.folder_minimum, kMiB), file_min = std::max(c.file_minimum, kMiB);
  return Limits{dir_min, file_min, false, std::min(dir_min, 64 * kMiB), std::min(file_min, 64 * kMiB)};
}

// ---- looking around -------------------------------------------------------------
//
// What the rules ask about an entry's surroundings, read from the disk.

// Whether `folder` holds an entry named `name` (any type, links followed).
bool exists_in(const std::string& folder, const char* name) {
  struct stat st;
  std::string probe = folder;
  if (!probe.empty() && probe.back() != '/') probe.push_back('/');
  probe += name;
  return ::stat(probe.c_str(), &st) == 0;
}

// Every name in `folder` but "." and "..".
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// The first bytes of the folder's "CACHEDIR.TAG" when it is a regular file.
std::string cache_tag_start(const std::string& folder) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open((folder + "/CACHEDIR.TAG").c_str(), kFlags);
  if (fd < 0) return {};
  char buf[64];
  std::size_t got = 0;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (got < sizeof buf) {
      ssize_t n = ::read(fd, buf + got, sizeof buf - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return std::string(buf, got);
}

// The toolchain rustup uses by default, from its settings file beside the
// toolchains folder.
std::string default_toolchain(const std::string& toolchains_folder) {
  std::string settings = parent_text(toolchains_folder) + "/settings.toml";
  int fd = ::open(settings.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(64 * 1024, '\0');
  ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  std::size_t at = text.find("default_toolchain");
  if (at == std::string::npos) return {};
  std::size_t open = text.find('"', at), close = open == std::string::npos ? open : text.find('"', open + 1);
  if (close == std::string::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

// Answers a rule's look for the entry at `path` (as on disk).
void look_around(Look look, Shown& s, const std::string& path) {
  if (auto marker = marker_of(look)) {
    s.answer(look, exists_in(marker->inside ? path : s.parent_path, marker->name));
    return;
  }
  switch (look) {
    case Look::cache_tag:
      s.cache_tag = cache_tag_start(path);
      break;
    case Look::names_beside:
      s.names_beside = names_in(s.parent_path);
      break;
    case Look::default_toolchain:
      s.default_toolchain = default_toolchain(s.parent_path);
      break;
    case Look::core_dump:
      s.answer(look, looks_like_core_dump(path));
      break;
    case Look::disk_image:
      s.answer(look, looks_like_disk_image(path));
      break;
    default:
      break;
  }
}

// The first rule of `rules` that the entry at `path` matches.
const Rule* classify(std::span<const Rule> rules, Shown& s, const Limits& limits, std::uint64_t size, bool directory,
                     const std::string& path) {
  return first_match(rules, s, limits, size, directory, [&](Look look, Shown& into) { look_around(look, into, path); });
}

// ---- findings ------------------------------------------------------------------

// A finding not yet turned into a record.
struct Pending {
  std::string bytes;  // the entry's path
  Facts facts;
  const Rule* rule;
  std::uint64_t size;
  bool directory;
  std::int64_t newest;  // newest modification inside, ns since the epoch (kNoTime: none)
  std::uint64_t reclaimable = 0;  // what a purge would give back
  TargetRole role = TargetRole::plain;
  std::size_t root_len = 0;  // the target root's part of `bytes`
  // For project output: the newest change of the project's own files (the
  // folder holding it, its findings left out), when the walk saw it.
  std::int64_t project_newest = kNoTime;
  std::optional<FindingStatus> status;
  std::string status_reason;
  std::string command;
  // One of many small artifacts of a project, reported because together
  // they reach the folder minimum: the project's folder.
  std::string group;
};


// Allocated bytes of the files all of whose links are in `links`; those are
// taken out of the list (the list's order changes).
std::uint64_t settle_links(std::vector<Link>& links) {
  if (links.empty()) return 0;
  std::sort(links.begin(), links.end(),
            [](const Link& a, const Link& b) { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; });
  std::uint64_t whole = 0;
  std::size_t keep = 0;
  for (std::size_t i = 0; i < links.size();) {
    std::size_t j = i;
    while (j < links.size() && links[j].dev == links[i].dev && links[j].ino == links[i].ino) ++j;
    if (j - i >= links[i].links) {
      whole += links[i].bytes;
    } else {
      for (std::size_t k = i; k < j; ++k) links[keep++] = links[k];
    }
    i = j;
  }
  links.resize(keep);
  return whole;
}

struct ScanState {
  Limits limits;
  unsigned max_depth;
  std::vector<Pending> found;                // discovery order
  std::vector<std::string> pruned;           // normal forms of directory findings' paths
  std::unordered_set<std::string> recorded;  // path texts of findings and live candidates
  std::vector<std::string> excluded;         // real paths never entered
  std::uint64_t unreadable = 0;              // folders that could not be opened
  ScanThreads threads;                       // folders listed at once
  ScanProgress* progress = nullptr;          // published to when set
  std::vector<std::string> kept;             // path texts of folders holding the keep marker
  std::vector<FolderSize> folder_sizes;      // one tree per walked target
};


// ---- the walk ----------------------------------------------------------------

struct Frame {
  std::unique_ptr<Folder> folder;
  std::size_t next = 0;      // the next item of its listing
  std::size_t path_len = 0;  // this folder's path is path[0, path_len)
  std::size_t name_pos = 0;  // its name starts here (not for the root)
  bool separator = true;     // children are joined with a '/'
  std::uint64_t total = 0;
  std::size_t first_candidate = 0;
  std::size_t first_small = 0;
  unsigned depth = 0;
  bool examine = false;           // a visited directory: rules apply when it closes
  bool enter = false;             // its entries are visited, not only measured
  bool pruned_below = false;      // an earlier target's finding may lie below
  bool excluded_below = false;    // an excluded path lies below: never a finding itself
  bool kept_below = false;        // a folder kept by its marker lies below: never a finding itself
  std::int64_t newest = kNoTime;  // newest modification time met so far, its own included
  std::int64_t own_mtime = kNoTime;
  std::uint64_t alloc = 0;        // allocated bytes so far (files with one link, folders)
  std::vector<Link> links;        // files with more links met so far
  std::size_t links_settled = 0;  // how many of them were left by the last settling
  std::int64_t source_newest = kNoTime;  // newest file met outside findings
  std::vector<FolderSize> sizes;  // sub-folders closed so far, while within the size map's depth
};

struct Walk {
  ScanState& state;
  std::string path;  // bytes of the current entry's path
  std::vector<Frame> stack;
  std::vector<Pending> candidates;
  std::size_t rel_start = 0;                     // where paths relative to the root begin
  std::unordered_set<std::string> pruned_rel;    // earlier findings below the root, relative
  std::unordered_set<std::string> pruned_trail;  // and the folders leading to them
  TargetRole role = TargetRole::plain;
  std::unordered_set<std::string> excluded_rel;  // excluded paths below the root, relative
  std::unordered_set<std::string> excluded_trail;
  std::optional<std::string> root_name;
  std::optional<struct stat> root_stat;  // the root's own metadata when it is examined
  std::size_t root_len = 0;
  // Project output below the minimums, kept until the walk of the target
  // ends: reported when a project's together reach the folder minimum.
  std::vector<Pending> small;
  std::unordered_map<std::string, bool> project_marked;  // folder -> holds a project marker
};

// ---- the size map -------------------------------------------------------------
//
// The walk measures every folder anyway; the ones a few levels below each
// root keep their totals for the picture of where the space goes. Each
// folder keeps its largest sub-folders only, so the map stays small
// whatever the tree: at most 1 + 10 + 10*8 + 10*8*6 folders per target.

constexpr unsigned kMapDepth = 3;                          // levels below the root
constexpr std::size_t kMapChildren[kMapDepth] = {10, 8, 6};  // kept per folder, by its level
constexpr std::uint64_t kMapShare = 100;                   // a kept sub-folder holds >= 1/100 of its parent

// The largest of `children` that hold a visible share of `total`, largest
// first (ties by name, so the map does not depend on listing order).
std::vector<FolderSize> keep_largest(std::vector<FolderSize> children, std::uint64_t total, unsigned depth) {
  if (depth >= kMapDepth) return {};
  std::sort(children.begin(), children.end(), [](const FolderSize& a, const FolderSize& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.name < b.name;
  });
  std::size_t keep = 0;
  while (keep < children.size() && keep < kMapChildren[depth] && children[keep].bytes > 0 &&
         children[keep].bytes >= total / kMapShare)
    ++keep;
  children.resize(keep);
  return children;
}


// The project a small artifact belongs to: the nearest folder above it on
// the walk's stack that holds a repository or project marker, else its
// own parent folder.
std::string project_of(Walk& w) {
  for (std::size_t i = w.stack.size() - 1; i-- > 0;) {
    const std::string folder = w.path.substr(0, w.stack[i].path_len);
    auto [at, fresh] = w.project_marked.try_emplace(folder, false);
    if (fresh)
      for (const char* marker : {".git", "pyproject.toml", "setup.py", "package.json", "build.zig", "Cargo.toml"})
        if (exists_in(folder, marker)) {
          at->second = true;
          break;
        }
    if (at->second) return folder;
  }
  return parent_text(w.path);
}

// Publishes the findings so far (if anyone is watching) and tells whether the
// scan was cancelled. Called once per folder.
bool publish(Walk& w) {
  ScanProgress* p = w.state.progress;
  if (!p) return false;
  p->findings.store(w.state.found.size() + w.candidates.size(), std::memory_order_relaxed);
  return cancel_requested(*p);
}

void add_candidate(Walk& w, std::string bytes, Facts facts, const Rule* rule, std::uint64_t size, bool dir,
                   std::int64_t newest, std::uint64_t reclaimable) {
  w.state.recorded.insert(facts.text);
  Pending& p = w.candidates.emplace_back();
  p.bytes = std::move(bytes);
  p.facts = std::move(facts);
  p.rule = rule;
  p.size = size;
  p.directory = dir;
  p.newest = newest;
  p.reclaimable = reclaimable;
  p.role = w.role;
  p.root_len = w.root_len;
}

// A non-directory entry of at least the file minimum.
void examine_file(Walk& w, std::string_view name, std::uint64_t size, std::int64_t mtime, std::uint64_t alloc) {
  Shown shown;
  shown.facts = make_facts(lossy_utf8(w.path), lossy_utf8(name));
  shown.facts.modified = Timestamp(std::chrono::nanoseconds(mtime));
  shown.now = now_utc();
  const Rule* rule = classify(file_rules(), shown, w.state.limits, size, false, w.path);
  if (!rule || w.state.recorded.contains(shown.facts.text)) return;
  add_candidate(w, w.path, std::move(shown.facts), rule, size, false, mtime, alloc);
}

// The top folder's listing is finished: apply the directory rules, then hand
// its total to its parent.
void close_top(Walk& w) {
  Frame& f = w.stack.back();
  w.path.resize(f.path_len);
  const bool is_root = w.stack.size() == 1;
  const Limits& limits = w.state.limits;
  // Project output found directly inside: the project's own files are known now.
  auto directly_inside = [&](Pending& c) {
    if (c.directory && project_rule(c.rule->test) && c.bytes.size() > f.path_len + 1 &&
        c.bytes.compare(0, f.path_len, w.path) == 0 && c.bytes[f.path_len] == '/' &&
        c.bytes.find('/', f.path_len + 1) == std::string::npos)
      c.project_newest = f.source_newest;
  };
  for (std::size_t i = f.first_candidate; i < w.candidates.size(); ++i) directly_inside(w.candidates[i]);
  for (std::size_t i = f.first_small; i < w.small.size(); ++i) directly_inside(w.small[i]);
  // Links whose every name lies inside are settled where a finding needs
  // them, or when the list has doubled since it was last settled.
  auto settle = [&f] {
    f.alloc = add_bytes(f.alloc, settle_links(f.links));
    f.links_settled = f.links.size();
  };
  if (f.links.size() >= 4096 && f.links.size() >= 2 * f.links_settled) settle();
  // What the folder shows the rules, made when they are first asked.
  std::optional<Shown> shown;
  auto show = [&]() -> Shown& {
    if (!shown) {
      Shown& s = shown.emplace();
      s.facts = is_root ? make_facts(w.path, w.root_name)
                        : make_facts(lossy_utf8(w.path), lossy_utf8(std::string_view(w.path).substr(f.name_pos)));
      s.placed = true;
      s.depth = f.depth;
      s.role = w.role;
      s.parent_path = is_root ? parent_text(w.path) : w.path.substr(0, w.stack[w.stack.size() - 2].path_len);
    }
    return *shown;
  };
  bool became = false;
  if (f.examine && !f.excluded_below && !f.kept_below && f.total >= std::min(limits.dir_min, limits.precise_dir_min)) {
    const Rule* rule = classify(dir_rules(), show(), limits, f.total, true, w.path);
    Facts& facts = shown->facts;
    // A finding at a path text already recorded is dropped, and then its
    // contents stand as they were examined.
    if (rule && !w.state.recorded.contains(facts.text)) {
      settle();
      if (is_root)
        facts.modified = modified_of(*w.root_stat);
      else if (f.own_mtime != kNoTime)
        facts.modified = Timestamp(std::chrono::nanoseconds(f.own_mtime));
      for (std::size_t i = f.first_candidate; i < w.candidates.size(); ++i)
        w.state.recorded.erase(w.candidates[i].facts.text);
      w.candidates.resize(f.first_candidate);
      w.small.resize(f.first_small);
      add_candidate(w, w.path, std::move(facts), rule, f.total, true, f.newest, f.alloc);
      became = true;
    }
  }
  // A small piece of project output, kept aside for its project.
  if (!became && f.examine && !f.excluded_below && !f.kept_below && !is_root && f.total > 0 &&
      small_artifact_name(std::string_view(w.path).substr(f.name_pos))) {
    Shown& s = show();
    Facts& facts = s.facts;
    const Rule* rule = nullptr;
    for (const Rule& r : dir_rules())
      if (project_rule(r.test) &&
          decide(r, s, limits, [&](Look look, Shown& into) { look_around(look, into, w.path); })) {
        rule = &r;
        break;
      }
    if (rule && !w.state.recorded.contains(facts.text)) {
      settle();
      if (f.own_mtime != kNoTime) facts.modified = Timestamp(std::chrono::nanoseconds(f.own_mtime));
      Pending& p = w.small.emplace_back();
      p.bytes = w.path;
      p.facts = std::move(facts);
      p.rule = rule;
      p.size = f.total;
      p.directory = true;
      p.newest = f.newest;
      p.reclaimable = f.alloc;
      p.role = w.role;
      p.root_len = w.root_len;
      p.group = project_of(w);
      became = true;  // its files are output, not the project's own
    }
  }
  const bool f_is_git = !is_root && std::string_view(w.path).substr(f.name_pos) == ".git";
  std::optional<FolderSize> map_entry;
  if (f.depth <= kMapDepth) {
    map_entry.emplace();
    map_entry->name = is_root ? lossy_utf8(w.path) : lossy_utf8(std::string_view(w.path).substr(f.name_pos));
    map_entry->bytes = f.total;
    map_entry->children = keep_largest(std::move(f.sizes), f.total, f.depth);
  }
  const std::uint64_t total = f.total, alloc = f.alloc;
  const std::int64_t newest = f.newest, source_newest = f.source_newest;
  std::vector<Link> links = std::move(f.links);
  const std::size_t settled = f.links_settled;
  w.stack.pop_back();
  if (!w.stack.empty()) {
    Frame& parent = w.stack.back();
    parent.total = add_bytes(parent.total, total);
    parent.newest = std::max(parent.newest, newest);
    parent.alloc = add_bytes(parent.alloc, alloc);
    parent.links_settled += settled;
    if (parent.links.empty())
      parent.links = std::move(links);
    else
      parent.links.insert(parent.links.end(), links.begin(), links.end());
    // git's own folder changes with every status or fetch: not the project's files.
    if (!became && !(f_is_git)) parent.source_newest = std::max(parent.source_newest, source_newest);
    if (map_entry) parent.sizes.push_back(std::move(*map_entry));
  } else if (map_entry) {
    w.state.folder_sizes.push_back(std::move(*map_entry));
  }
}

// A listed folder's frame, its plain files already counted.
void push_frame(Walk& w, Frame frame) {
  frame.total = add_bytes(frame.total, frame.folder->files_total);
  frame.newest = std::max(frame.newest, frame.folder->files_newest);
  frame.source_newest = std::max(frame.source_newest, frame.folder->files_newest);
  frame.alloc = add_bytes(frame.alloc, frame.folder->files_alloc);
  frame.links = std::move(frame.folder->linked);
  w.stack.push_back(std::move(frame));
}

// False when the scan was cancelled.
bool run(Walk& w, ListingPool& listers) {
  const ScanState& s = w.state;
  while (!w.stack.empty()) {
    Frame& f = w.stack.back();
    if (f.next >= f.folder->items.size()) {
      close_top(w);
      continue;
    }
    Item& item = f.folder->items[f.next++];
    w.path.resize(f.path_len);
    if (f.separator) w.path.push_back('/');
    const std::size_t name_pos = w.path.size();
    w.path.append(item.name);

    bool visit = f.enter;
    bool on_trail = false;
    bool on_excluded_trail = false;
    if (f.excluded_below) on_excluded_trail = w.excluded_trail.contains(w.path.substr(w.rel_start));
    if (visit && f.pruned_below) {
      std::string rel = w.path.substr(w.rel_start);
      if (w.pruned_rel.contains(rel))
        visit = false;
      else
        on_trail = w.pruned_trail.contains(rel);
    }

    if (item.folder) {
      std::unique_ptr<Folder> folder = std::move(item.folder);
      listers.obtain(*folder);
      if (publish(w)) return false;
      if (!folder->opened) {
        if (folder->denied) ++w.state.unreadable;
        continue;
      }
      if (folder->keep) {
        // Left out as a whole, and every folder holding it stays whole too.
        listers.forget(*folder);
        w.state.kept.push_back(lossy_utf8(w.path));
        for (Frame& open : w.stack) open.kept_below = true;
        continue;
      }
      Frame child;
      child.path_len = w.path.size();
      child.name_pos = name_pos;
      child.depth = f.depth + 1;
      child.examine = visit;
      child.enter = visit && child.depth < s.max_depth;
      child.pruned_below = child.enter && on_trail;
      child.excluded_below = on_excluded_trail;
      child.first_candidate = w.candidates.size();
      child.first_small = w.small.size();
      child.own_mtime = child.newest = folder->own_mtime;
      child.folder = std::move(folder);
      push_frame(w, std::move(child));  // f is no longer valid
      continue;
    }
    if (visit) examine_file(w, item.name, item.size, item.mtime, item.alloc);
  }
  return true;
}
// Real paths of a list of folders, in normal form; those that cannot be
// resolved (missing) are left out: there is nothing there to keep out.
std::vector<std::string> real_forms(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) {
    if (p.empty() || !p.is_absolute()) continue;
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) continue;
    out.push_back(normal_form(real));
    std::free(real);
  }
  return out;
}

// Sets up the excluded paths below a target's root. False when the whole
// root is excluded.
bool plan_exclusions(Walk& w, const std::string& root) {
  if (w.state.excluded.empty()) return true;
  char* resolved = ::realpath(root.c_str(), nullptr);
  if (!resolved) return true;
  const std::string real_root = normal_form(resolved);
  std::free(resolved);
  for (const std::string& e : w.state.excluded) {
    if (normal_within(real_root, e)) return false;
    if (!normal_within(e, real_root)) continue;
    std::string rel = e.substr(real_root.size() + (real_root.back() == '/' ? 0 : 1));
    for (std::size_t cut = rel.find('/'); cut != std::string::npos; cut = rel.find('/', cut + 1))
      w.excluded_trail.insert(rel.substr(0, cut));
    w.excluded_rel.insert(std::move(rel));
  }
  return true;
}

// False when the scan was cancelled during the walk.
bool walk_target(ScanState& s, const std::string& root, TargetRole role) {
  struct stat followed;
  if (::stat(root.c_str(), &followed) != 0) return true;

  Walk w{s, root, {}, {}, root.size(), {}, {}, role, {}, {}, {}, {}, root.size(), {}, {}};
  w.root_name = final_component(root);
  if (!plan_exclusions(w, root)) return true;

  // Entries at or below an earlier directory finding are not examined.
  const std::string root_form = normal_form(root);
  for (const std::string& p : s.pruned) {
    if (normal_within(root_form, p)) return true;
    if (!normal_within(p, root_form)) continue;
    std::string rel = p.substr(root_form.size() + (root_form.back() == '/' ? 0 : 1));
    for (std::size_t cut = rel.find('/'); cut != std::string::npos; cut = rel.find('/', cut + 1))
      w.pruned_trail.insert(rel.substr(0, cut));
    w.pruned_rel.insert(std::move(rel));
  }

  struct stat own;
  if (::lstat(root.c_str(), &own) != 0) return true;
  const bool root_is_dir = S_ISDIR(own.st_mode);
  if (!root_is_dir && !S_ISLNK(own.st_mode) && w.root_name &&
      static_cast<std::uint64_t>(own.st_size) >= std::min(s.limits.file_min, s.limits.precise_file_min)) {
    Shown shown;
    shown.facts = make_facts(root, w.root_name);
    shown.facts.modified = modified_of(own);
    shown.now = now_utc();
    Facts& facts = shown.facts;
    const auto size = static_cast<std::uint64_t>(own.st_size);
    const Rule* rule = classify(file_rules(), shown, s.limits, size, false, root);
    const std::int64_t newest = nanos(*facts.modified);
    if (rule && !s.recorded.contains(facts.text))
      add_candidate(w, root, std::move(facts), rule, size, false, newest,
                    own.st_nlink > 1 ? 0 : static_cast<std::uint64_t>(own.st_blocks) * 512);
  }

  // A root that is a link to a folder is followed; its own entry is the link.
  // The root of a per-tool cache place is only their container.
  const bool examine = root_is_dir && w.root_name.has_value() && role != TargetRole::per_tool_caches;
  const bool enter = s.max_depth > 0;
  bool cancelled = false;
  if (S_ISDIR(followed.st_mode) && (examine || enter)) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ListingPool listers;
      listers.cx = {fd, std::min(s.limits.file_min, s.limits.precise_file_min), &w.excluded_rel, &w.excluded_trail,
                    s.progress};
      auto folder = std::make_unique<Folder>();
      folder->excluded_below = !w.excluded_rel.empty();
      listers.obtain(*folder);
      if (publish(w)) cancelled = true;
      if (folder->opened && folder->keep) s.kept.push_back(lossy_utf8(root));
      if (folder->opened && !folder->keep && !cancelled) {
        Frame frame;
        frame.folder = std::move(folder);
        frame.path_len = root.size();
        frame.separator = root.empty() || root.back() != '/';
        frame.examine = examine;
        frame.enter = enter;
        frame.pruned_below = frame.enter && !w.pruned_rel.empty();
        frame.excluded_below = !w.excluded_rel.empty();
        frame.newest = nanos(modified_of(followed));
        w.root_stat = own;
        w.rel_start = root.size() + (frame.separator ? 1 : 0);
        push_frame(w, std::move(frame));
        // The root's listing shows whether there is anything to share out.
        if (s.threads.most > 1) listers.start(s.threads);
        cancelled = !run(w, listers);
      }
      listers.stop();  // every lister has ended before the folders are freed
      w.stack.clear();
      ::close(fd);
    }
  }

  if (cancelled) return false;

  // Small pieces of one project that reach the folder minimum together.
  std::unordered_map<std::string, std::uint64_t> group_total;
  for (const Pending& p : w.small) group_total[p.group] = add_bytes(group_total[p.group], p.size);
  for (Pending& p : w.small)
    if (group_total[p.group] >= s.limits.dir_min && !s.recorded.contains(p.facts.text)) {
      s.recorded.insert(p.facts.text);
      w.candidates.push_back(std::move(p));
    }
  for (Pending& p : w.candidates) {
    if (p.directory) s.pruned.push_back(normal_form(p.bytes));
    s.found.push_back(std::move(p));
  }
  return true;
}
ScanTarget custom_target(std::size_t index, const fs::path& root) {
  ScanTarget t;
  t.id = "custom-" + std::to_string(index);
  t.path = path_text(root);
  auto last = final_component(t.path);
  t.label = last ? std::string(*last) : t.path;
  t.kind = "custom";
  t.platform = {std::string(running_system())};
  t.selectedByDefault = true;
  struct stat st;
  t.exists = ::stat(root.c_str(), &st) == 0;
  return t;
}

Finding to_finding(Pending& p, const ScanState& s, std::string_view language) {
  const Rule& r = *p.rule;
  std::vector<std::string> tags;
  for (const char* tag : r.tags)
    if (tag) tags.emplace_back(tag);
  std::string name = r.name_key ? std::string(tr(language, r.name_key)) : std::move(p.facts.name);
  Finding f =
      build_finding(fs::path(p.bytes), std::move(name), r.category, r.risk, r.action,
                    std::string(tr(language, r.reason_key)), std::string(tr(language, r.impact_key)), p.size,
                    p.facts.modified, std::move(tags), std::string(tr(language, r.access_key)),
                    s.limits.demo ? r.demo_confidence : r.confidence);
  if (p.newest != kNoTime) f.newestModifiedAt = Timestamp(std::chrono::nanoseconds(p.newest));
  f.entryType = p.directory ? EntryType::folder : EntryType::file;
  if (!p.group.empty()) f.tags.emplace_back("project-group");
  if (project_rule(r.test)) f.project = lossy_utf8(p.group.empty() ? parent_text(p.bytes) : p.group);
  f.reclaimableBytes = p.reclaimable;
  f.status = p.status;
  if (p.status) f.statusReason = std::move(p.status_reason);
  if (!p.command.empty()) {
    if (r.test == RuleTest::tool_store) f.accessHint = trf(language, "finding.toolStore.access", {{"command", p.command}});
    f.cleanCommand = std::move(p.command);
  }
  return f;
}

// ---- after the walk ------------------------------------------------------------

// A finding inside another (a later target met the outer folder) is part of
// it: only the outer one stays, its total already counts the inner.
void fold_nested(std::vector<Pending>& found) {
  std::unordered_set<std::string> dirs;
  for (const Pending& p : found)
    if (p.directory) dirs.insert(normal_form(p.bytes));
  if (dirs.empty()) return;
  std::erase_if(found, [&](const Pending& p) {
    std::string at = normal_form(p.bytes);
    for (std::size_t cut = at.rfind('/'); cut != std::string::npos && cut > 0; cut = at.rfind('/', cut - 1))
      if (dirs.contains(at.substr(0, cut))) return true;
    return false;
  });
}

std::string first_line_value(const std::string& path, std::string_view key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(16 * 1024, '\0');
  ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (key.empty()) {  // the whole first line
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
  }
  std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  std::size_t open = text.find('"', at), close = open == std::string::npos ? open : text.find('"', open + 1);
  if (close == std::string::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

// Toolchains a Rust project asks for (rust-toolchain.toml or rust-toolchain
// beside a Cargo.toml whose output was found) and rustup's folder overrides.
std::vector<std::string> pinned_toolchains(const std::vector<Pending>& found) {
  std::vector<std::string> pins;
  for (const Pending& p : found) {
    if (p.rule->test != RuleTest::rust_target) continue;
    const std::string project = parent_text(p.bytes);
    std::string channel = first_line_value(project + "/rust-toolchain.toml", "channel");
    if (channel.empty()) channel = first_line_value(project + "/rust-toolchain", "");
    if (!channel.empty() && channel.find('[') == std::string::npos) pins.push_back(channel);
  }
  for (const Pending& p : found) {
    if (p.role != TargetRole::rustup_toolchains) continue;
    std::string settings = parent_text(p.bytes.substr(0, p.root_len)) + "/settings.toml";
    int fd = ::open(settings.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) break;
    std::string text(64 * 1024, '\0');
    ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t at = text.find("[overrides]");
    if (at == std::string::npos) break;
    // Lines "\"/path\" = \"toolchain\"" until the next table.
    std::size_t line = text.find('\n', at);
    while (line != std::string::npos && line + 1 < text.size() && text[line + 1] != '[') {
      std::size_t next = text.find('\n', line + 1);
      std::string row = text.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
      std::size_t eq = row.find('=');
      if (eq != std::string::npos) {
        std::size_t q1 = row.find('"', eq), q2 = q1 == std::string::npos ? q1 : row.find('"', q1 + 1);
        if (q2 != std::string::npos) pins.push_back(row.substr(q1 + 1, q2 - q1 - 1));
      }
      line = next;
    }
    break;
  }
  return pins;
}

// The android package paths of one API level's system images:
// "system-images;android-34;google_apis;x86_64".
std::string android_packages(const std::string& level_dir, std::string_view level) {
  std::string out;
  auto list = [](const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const std::string& tag : list(level_dir))
    for (const std::string& abi : list(level_dir + "/" + tag)) {
      if (!out.empty()) out += ' ';
      out += "\"system-images;" + std::string(level) + ";" + tag + ";" + abi + "\"";
    }
  return out;
}

// The command that cleans a store the way its tool does, if there is one.
std::string clean_command(const Pending& p) {
  const std::string& name = p.facts.name;
  switch (p.role) {
    case TargetRole::rustup_toolchains:
      return "rustup toolchain uninstall " + name;
    case TargetRole::android_images: {
      std::string packages = android_packages(p.bytes, name);
      return "sdkmanager --uninstall " + (packages.empty() ? "\"system-images;" + name + ";…\"" : packages);
    }
    case TargetRole::android_avds:
      return "avdmanager delete avd -n " + name.substr(0, name.size() - 4);
    case TargetRole::ollama_models:
      return "ollama rm <model>";
    case TargetRole::conda_pkgs:
      return "conda clean --all";
    case TargetRole::conda_envs:
      return "conda env remove -n " + name;
    case TargetRole::whole_cache:
      return "ccache -C";
    case TargetRole::per_tool_caches: {
      static constexpr std::pair<std::string_view, std::string_view> kTools[] = {
          {"go-build", "go clean -cache"},   {"ccache", "ccache -C"},
          {"pip", "pip cache purge"},        {"yarn", "yarn cache clean"},
          {"_cacache", "npm cache clean --force"}, {"huggingface", "huggingface-cli delete-cache"},
          {"pypoetry", "poetry cache clear --all ."}, {"uv", "uv cache clean"},
      };
      for (const auto& [tool, command] : kTools)
        if (name == tool) return std::string(command);
      return {};
    }
    default:
      return {};
  }
}

// The application whose cache a finding is, by the folder it sits in.
std::string cache_app(const Pending& p) {
  if (p.role != TargetRole::per_tool_caches && p.role != TargetRole::app_config &&
      p.role != TargetRole::flatpak_apps && p.role != TargetRole::snap_apps)
    return {};
  if (p.bytes.size() <= p.root_len + 1) return {};
  std::string app = p.bytes.substr(p.root_len + 1);
  app = app.substr(0, app.find('/'));
  if (p.role == TargetRole::flatpak_apps) app = app.substr(app.rfind('.') + 1);  // com.slack.Slack -> Slack
  return app;
}

// "Name (1).ext" or "Name(copy).ext" -> "Name.ext"; empty when no such mark.
std::string original_name(std::string name) {
  for (std::string_view mark : {"(1)", "(copy)"}) {
    std::size_t at = name.find(mark);
    if (at == std::string::npos) continue;
    std::size_t from = at > 0 && name[at - 1] == ' ' ? at - 1 : at;
    name.erase(from, at + mark.size() - from);
    return name;
  }
  return {};
}

bool archive_name(std::string_view lower_name) {
  for (std::string_view ext :
       {".zip", ".7z", ".rar", ".tar", ".tar.gz", ".tgz", ".tar.xz", ".tar.zst", ".tar.bz2", ".tbz2"})
    if (lower_name.ends_with(ext)) return true;
  return false;
}

std::string day_text(std::int64_t ns) {
  std::string t = format_timestamp(Timestamp(std::chrono::nanoseconds(ns)));
  return t.substr(0, 10);
}

// Holds back what is in use, what looks personal and copies whose original
// could not be shown identical. Reads /proc once, and a project's git index
// once per working tree.
void judge(std::vector<Pending>& found, const ScanState& s, const ScanConfig& config) {
  if (found.empty()) return;
  const ProcessTable procs = read_processes();
  std::unordered_map<std::string, bool> dirty;  // by working tree
  const std::int64_t now = nanos(now_utc());
  const std::int64_t active_since =
      config.active_days > 0 && !config.demo
          ? now - static_cast<std::int64_t>(config.active_days) * 86'400 * 1'000'000'000LL
          : INT64_MAX;
  const std::string_view lang = config.language;
  for (Pending& p : found) {
    auto hold = [&](FindingStatus status, std::string reason) {
      p.status = status;
      p.status_reason = std::move(reason);
    };
    if (p.directory && project_rule(p.rule->test)) {
      const std::string project = parent_text(p.bytes);
      if (p.project_newest != kNoTime && p.project_newest >= active_since) {
        hold(FindingStatus::in_use, trf(lang, "finding.inUse.recent", {{"date", day_text(p.project_newest)}}));
        continue;
      }
      if (auto tree = git_worktree(project, p.bytes.substr(0, p.root_len))) {
        auto [at, fresh] = dirty.try_emplace(*tree, false);
        if (fresh) at->second = git_tree_dirty(*tree);
        if (at->second) {
          hold(FindingStatus::in_use, std::string(tr(lang, "finding.inUse.gitDirty")));
          continue;
        }
      }
      if (auto who = process_inside(procs, project)) {
        hold(FindingStatus::in_use, trf(lang, "finding.inUse.process", {{"process", *who}}));
        continue;
      }
    }
    if (std::string app = cache_app(p); !app.empty()) {
      if (auto who = app_running(procs, app)) {
        hold(FindingStatus::in_use, trf(lang, "finding.inUse.appRunning", {{"process", *who}}));
        continue;
      }
    }
    if (auto who = process_inside(procs, p.bytes)) {
      hold(FindingStatus::in_use, trf(lang, "finding.inUse.open", {{"process", *who}}));
      continue;
    }
    if (p.rule->category == FindingCategory::download_installer && !p.directory &&
        archive_name(p.facts.lower_name)) {
      if (look_into_archive(p.bytes).kind == ArchiveKind::personal)
        hold(FindingStatus::personal_archive, std::string(tr(lang, "finding.personalArchive.reason")));
      continue;
    }
    if (p.rule->test == RuleTest::duplicate && !p.directory) {
      const std::string original = original_name(std::string(final_component(p.bytes).value_or("")));
      const std::string path = parent_text(p.bytes) + "/" + original;
      if (original.empty() || s.recorded.contains(lossy_utf8(path)) || !identical_files(path, p.bytes))
        hold(FindingStatus::unverified_copy, std::string(tr(lang, "finding.unverifiedCopy.reason")));
    }
  }
}

// Report totals and hotspots from the sorted findings: what a purge frees
// counts the findings that can be acted on, and the hotspots are the six
// largest of those that can be moved.
void sum_up(ScanReport& report) {
  report.totalBytes = report.reclaimableBytes = 0;
  report.hotspots.clear();
  for (const Finding& f : report.findings) {
    report.totalBytes = add_bytes(report.totalBytes, f.expectedBytes);
    if (f.action != ActionKind::analyze_only)
      report.reclaimableBytes = add_bytes(report.reclaimableBytes, f.reclaimableBytes.value_or(f.expectedBytes));
    if (f.action == ActionKind::quarantine && !f.status && report.hotspots.size() < 6)
      report.hotspots.push_back({f.name, f.path, f.expectedBytes});
  }
}

}  // namespace

Result<ScanReport> scan(ScanConfig config) {
  ScanReport report;
  report.startedAt = now_utc();
  report.scanId = new_uuid();
  report.mode = config.demo ? ScanMode::demo : ScanMode::focused;

  if (config.roots) {
    for (std::size_t i = 0; i < config.roots->size(); ++i)
      report.scanTargets.push_back(custom_target(i, (*config.roots)[i]));
  } else {
    report.scanTargets = default_targets(config.demo, config.language);
    for (std::size_t i = 0; i < config.extra_roots.size(); ++i)
      report.scanTargets.push_back(custom_target(i, config.extra_roots[i]));
  }

  ScanState state{limits_for(config),      config.max_depth, {}, {}, {}, {}, 0,
                  scan_threads(config.threads), config.progress, {}, {}};
  // Quarantined items are never found again.
  config.excluded.push_back(quarantine_root());
  state.excluded = real_forms(config.excluded);
  ScanProgress* progress = config.progress;
  if (progress) {
    {
      std::lock_guard lock(progress->targets_mutex);
      progress->target_labels.clear();
      progress->target_paths.clear();
      for (const ScanTarget& target : report.scanTargets) {
        progress->target_labels.push_back(target.label);
        progress->target_paths.push_back(target.path);
      }
    }
    progress->targets_total.store(static_cast<std::uint32_t>(report.scanTargets.size()),
                                  std::memory_order_relaxed);
    if (progress->started_ns.load(std::memory_order_relaxed) == 0)
      progress->started_ns.store(progress_clock_ns(), std::memory_order_release);
  }
  // Ends the scan as cancelled: the partial walk is dropped.
  auto cancelled = [&]() -> Result<ScanReport> {
    if (progress) progress->finished_ns.store(progress_clock_ns(), std::memory_order_release);
    return fail(std::string(tr(config.language, "scan.error.cancelled")));
  };
  std::unordered_set<std::string> walked;  // real paths of the targets walked so far
  for (std::size_t i = 0; i < report.scanTargets.size(); ++i) {
    const ScanTarget& target = report.scanTargets[i];
    if (progress) {
      if (cancel_requested(*progress)) return cancelled();
      progress->target_index.store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
    }
    // Two targets that are one folder (~/.steam/steam links into ~/.local/share/Steam) are walked once.
    if (char* real = ::realpath(target.path.c_str(), nullptr)) {
      const bool again = !walked.insert(real).second;
      std::free(real);
      if (again) {
        if (progress) progress->targets_done.store(static_cast<std::uint32_t>(i + 1), std::memory_order_relaxed);
        continue;
      }
    }
    if (!walk_target(state, target.path,
                     target.kind == "custom" ? TargetRole::plain : target_role(target.id)))
      return cancelled();
    if (progress) progress->targets_done.store(static_cast<std::uint32_t>(i + 1), std::memory_order_relaxed);
  }

  fold_nested(state.found);
  // Stores: a toolchain a project pins stays; an environment is old after 90 days untouched.
  const std::vector<std::string> pins = pinned_toolchains(state.found);
  const std::int64_t env_cutoff = nanos(now_utc() - std::chrono::hours(24 * 90));
  std::erase_if(state.found, [&](const Pending& p) {
    if (p.role == TargetRole::rustup_toolchains && p.rule->test == RuleTest::tool_store)
      return std::any_of(pins.begin(), pins.end(), [&](const std::string& c) { return toolchain_matches(p.facts.name, c); });
    if (p.role == TargetRole::conda_envs && p.rule->test == RuleTest::tool_store) return p.newest > env_cutoff;
    return false;
  });
  for (Pending& p : state.found) p.command = clean_command(p);
  if (config.check_use) judge(state.found, state, config);
  report.findings.reserve(state.found.size());
  for (Pending& p : state.found) report.findings.push_back(to_finding(p, state, config.language));
  report.folderSizes = std::move(state.folder_sizes);
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.expectedBytes > b.expectedBytes; });
  sum_up(report);
  if (report.findings.empty()) report.warnings.emplace_back(tr(config.language, "scan.warning.noCandidates"));
  if (state.unreadable > 0)
    report.warnings.push_back(
        trf(config.language, "scan.warning.unreadable", {{"count", std::to_string(state.unreadable)}}));
  for (const std::string& kept : state.kept)
    report.warnings.push_back(trf(config.language, "scan.warning.kept", {{"path", kept}}));
  report.completedAt = now_utc();
  if (progress) progress->finished_ns.store(progress_clock_ns(), std::memory_order_release);
  return report;
}

ScanTarget make_custom_target(std::size_t index, const fs::path& root) { return custom_target(index, root); }

void keep_older_than(ScanReport& report, std::uint32_t days, Timestamp now) {
  const Timestamp cutoff = now - std::chrono::hours(24) * static_cast<std::int64_t>(days);
  std::erase_if(report.findings, [&](const Finding& f) {
    const auto& when = f.newestModifiedAt ? f.newestModifiedAt : f.modifiedAt;
    return !when || *when > cutoff;
  });
  sum_up(report);
}

Finding build_finding(const fs::path& path, std::string name, FindingCategory category, RiskLevel risk,
                      ActionKind action, std::string reason, std::string impact, std::uint64_t expected_bytes,
                      std::optional<Timestamp> modified, std::vector<std::string> tags,
                      std::string access_hint, float confidence) {
  Finding f;
  f.id = new_uuid();
  f.name = std::move(name);
  f.path = path_text(path);
  f.category = category;
  f.risk = risk;
  f.action = action;
  f.reason = std::move(reason);
  f.impact = std::move(impact);
  f.expectedBytes = expected_bytes;
  f.confidence = confidence;
  f.tags = std::move(tags);
  f.modifiedAt = modified;
  f.accessHint = std::move(access_hint);
  return f;
}

bool is_vm_dir(const fs::path& path, std::string_view match) {
  auto name = final_component(path.native());
  std::string lower = name ? unicode_lower(lossy_utf8(*name)) : std::string();
  return vm_test(name.has_value(), lower, match);
}

}  // namespace orvane
