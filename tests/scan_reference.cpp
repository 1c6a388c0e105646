#include "tests/scan_reference.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/localize.h"
#include "core/targets.h"
#include "core/text.h"

namespace orvane::testing {

namespace fs = std::filesystem;

namespace {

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
  while (i <= p.size()) {
    std::size_t j = std::min(p.find('/', i), p.size());
    std::string part = p.substr(i, j - i);
    if (!part.empty() && (part != "." || (first && out.empty()))) out.push_back(part);
    first = false;
    i = j + 1;
  }
  return out;
}

bool starts_with_components(const fs::path& entry, const fs::path& base) {
  auto e = components(entry.native());
  auto b = components(base.native());
  return b.size() <= e.size() && std::equal(b.begin(), b.end(), e.begin());
}

std::optional<std::string> file_name(const std::string& p) {
  auto c = components(p);
  if (c.empty() || c.back() == "/" || c.back() == "." || c.back() == "..") return std::nullopt;
  return c.back();
}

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

std::uint64_t measure(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    Meta m = read_meta(it->path());
    if (!m.ok) continue;
    if (m.regular) total += m.size;
    if (m.dir) total += measure(it->path());
  }
  return total;
}

struct Reference {
  const ScanConfig& config;
  std::uint64_t dir_min;
  std::uint64_t file_min;
  std::vector<Finding> findings;
  std::vector<fs::path> pruned;
  std::set<std::string> recorded;

  Finding make(const fs::path& p, std::string name, FindingCategory c, RiskLevel r, ActionKind a,
               const char* texts, std::uint64_t size, const Meta& m, std::vector<std::string> tags,
               float confidence) {
    std::string base = std::string("finding.") + texts;
    auto t = [&](const char* key) { return std::string(tr(config.language, base + key)); };
    return build_finding(p, std::move(name), c, r, a, t(".reason"), t(".impact"), size, m.modified,
                         std::move(tags), t(".access"), confidence);
  }

  bool vm(const std::optional<std::string>& name, const std::string& match) {
    if (name) {
      std::string n = unicode_lower(lossy_utf8(*name));
      if (n.ends_with(".pvm") || n.ends_with(".vhdx") || n.ends_with(".qcow2")) return true;
    }
    return has(match, "/parallels/") || has(match, "/virtualbox/") || has(match, "/vmware/") ||
           has(match, "/hyper-v/");
  }

  void record(Finding f, const fs::path& p, bool dir) {
    if (recorded.count(f.path)) return;
    recorded.insert(f.path);
    if (dir) pruned.push_back(p);
    findings.push_back(std::move(f));
  }

  void directory(const fs::path& p, const Meta& m, const std::string& match) {
    auto raw = file_name(p.native());
    if (!raw) return;
    std::uint64_t total = measure(p);
    if (total < dir_min) return;
    std::string name = lossy_utf8(*raw);
    std::string lower = unicode_lower(name);
    struct stat st;
    const std::string cargo = (parent_of(p.native()) / "Cargo.toml").native();
    using C = FindingCategory;
    using R = RiskLevel;
    using A = ActionKind;
    if (has(match, "/.codex/backup/") || has(match, "/.claude/backup/"))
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
  }

  bool installer(const std::string& match, const Meta& m) {
    bool ext = false;
    for (const char* e : {".dmg", ".pkg", ".zip", ".apk", ".msi", ".exe", ".vsix"})
      ext = ext || match.ends_with(e);
    if (match.size() < 4 || !ext) return false;
    if (!has(match, "/downloads/") && !config.demo) return false;
    if (m.modified && *m.modified < now_utc() - std::chrono::seconds(2592000)) return true;
    if (!m.modified && config.demo) return true;
    return has(match, "old");
  }

  void file(const fs::path& p, const Meta& m, const std::string& match) {
    if (m.size < file_min) return;
    auto raw = file_name(p.native());
    if (!raw) return;
    std::string name = lossy_utf8(*raw);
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
  }

  void visit(const fs::path& p) {
    for (const fs::path& q : pruned)
      if (starts_with_components(p, q)) return;
    Meta m = read_meta(p);
    if (!m.ok) return;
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
      if (m.ok && m.dir && depth < config.max_depth) walk(p, depth + 1);
    }
  }
};

}  // namespace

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
  Reference ref{config, config.demo ? 8 * mib : 256 * mib, config.demo ? 5 * mib : 512 * mib, {}, {}, {}};
  for (const ScanTarget& target : report.scanTargets) {
    fs::path root(target.path);
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) continue;
    ref.visit(root);
    if (S_ISDIR(st.st_mode) && config.max_depth > 0) ref.walk(root, 1);
  }

  report.findings = std::move(ref.findings);
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.expectedBytes > b.expectedBytes; });
  for (const Finding& f : report.findings) {
    report.totalBytes += f.expectedBytes;
    if (f.action != ActionKind::analyze_only) report.reclaimableBytes += f.expectedBytes;
  }
  for (std::size_t i = 0; i < report.findings.size() && i < 6; ++i)
    report.hotspots.push_back(
        {report.findings[i].name, report.findings[i].path, report.findings[i].expectedBytes});
  if (report.findings.empty()) report.warnings.emplace_back(tr(config.language, "scan.warning.noCandidates"));
  report.completedAt = now_utc();
  return report;
}

}  // namespace orvane::testing
