/*
 * Tests the scanner's classification, report fields and threading. Most tests build small trees in
 * temporary folders and compare scan() with expected summaries and with testing::reference_scan.
 * build() turns strings of the forms "path=size", "path/", "path->target" and "path@days" into a
 * tree. summary() and tagged() reduce a report to comparable lines, and comparable() reduces it to
 * JSON without ids, clocks, use status or the size map. Seeded random trees check the scanner
 * against the reference across depths and thread counts; other tests cover the demo workspace,
 * default Linux targets, exclusions, keep markers, ages and the size map.
 */
#include "core/scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>

#include "core/demo.h"
#include "core/listing_pool.h"
#include "core/localize.h"
#include "core/planner.h"
#include "core/text.h"
#include "tests/scan_reference.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::running_threads;
using testing::set_age_days;
using testing::TempDir;
using testing::write_file;

// The same minimums reference_scan uses: 268435456 and 536870912 bytes, or 8 MiB and 5 MiB in demo
// mode.
constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t kDirMin = 256 * MiB, kFileMin = 512 * MiB;
constexpr std::uint64_t kDemoDirMin = 8 * MiB, kDemoFileMin = 5 * MiB;

// A tree described as "path=size" files, "path/" folders, "path->target"
// links and "path@days" ages, relative to `base`.
void build(const fs::path& base, std::initializer_list<std::string> entries) {
  // "->" is tested first, then '@', then '='. An age entry must come after the entry that creates
  // its path, and a folder's age must be set after its contents, because adding an entry changes a
  // folder's mtime.
  for (const std::string& e : entries) {
    if (auto arrow = e.find("->"); arrow != std::string::npos) {
      fs::path link = base / e.substr(0, arrow);
      fs::create_directories(link.parent_path());
      // The target is written as given, so a relative target resolves from the link's own folder.
      fs::create_symlink(e.substr(arrow + 2), link);
    } else if (auto at = e.find('@'); at != std::string::npos) {
      set_age_days(base / e.substr(0, at), std::stoi(e.substr(at + 1)));
    } else if (auto eq = e.find('='); eq != std::string::npos) {
      write_file(base / e.substr(0, eq), std::stoull(e.substr(eq + 1)));
    } else {
      fs::create_directories(base / e);
    }
  }
}

// Custom roots only, so default targets never enter; depth defaults to 8.
ScanConfig config_for(std::vector<fs::path> roots, bool demo, unsigned depth = 8) {
  ScanConfig c;
  c.language = "en";
  c.roots = std::move(roots);
  c.demo = demo;
  c.max_depth = depth;
  // Who uses what (processes, git, ages) is tested on its own below.
  c.check_use = false;
  return c;
}

// "name @ path-relative-to-base = size category" per finding, in report order.
std::vector<std::string> summary(const ScanReport& r, const fs::path& base) {
  std::vector<std::string> out;
  // Paths outside base stay absolute. Example line: "dist @ p/dist = 9437184 build_artifact".
  const std::string prefix = base.string() + "/";
  for (const Finding& f : r.findings) {
    std::string rel = f.path.starts_with(prefix) ? f.path.substr(prefix.size()) : f.path;
    out.push_back(f.name + " @ " + rel + " = " + std::to_string(f.expectedBytes) + " " +
                  std::string(to_string(f.category)));
  }
  return out;
}

ScanReport scan_ok(const ScanConfig& c) {
  auto r = scan(c);
  // A failed scan fails the test and yields an empty report, so later checks show mismatches
  // instead of reading a missing value.
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : ScanReport{};
}

// Ids and clock readings differ between two scans; everything else must not.
std::string comparable(ScanReport r) {
  r.scanId.clear();
  r.startedAt = r.completedAt = Timestamp{};
  // Whether something is in use or a copy has its original is not the
  // reference's business.
  for (Finding& f : r.findings) {
    f.id.clear();
    f.status.reset();
    f.statusReason.reset();
    f.project.reset();
  }
  // Nor the size map, which has its own tests.
  r.folderSizes.clear();
  // Indented by one, so a mismatch shows up line by line in the failure message.
  return to_json(r).dump(1);
}

// ---- classification cases ------------------------------------------------------

struct Case {
  const char* name;
  std::vector<std::string> tree;
  std::vector<std::string> roots;  // relative to the temp folder
  bool demo;
  unsigned depth;
  std::vector<std::string> expected;
};

std::string sz(std::uint64_t n) { return std::to_string(n); }

// clang-format off
std::vector<Case> cases() {
  const std::string dmin = sz(kDirMin), fmin = sz(kFileMin), ddmin = sz(kDemoDirMin),
                    dfmin = sz(kDemoFileMin);
  // 9 MiB clears both demo minimums (8 MiB folders, 5 MiB files). 600,000,000 clears the 512 MiB
  // file minimum of 536,870,912.
  const std::string big = sz(9 * MiB), file600 = sz(600'000'000);
  // Worked examples. At the minimum, 268435446 + 10 bytes sum to exactly 268435456, so Caches
  // qualifies. With max_depth 1, r/dist sits at depth 1 and is measured through its full subtree,
  // while r/a/dist at depth 2 is never examined. A root named Caches is recorded and pruned, so
  // its dist never becomes a finding of its own.
  return {
      {"directory at exactly the minimum qualifies",
       {"p/Caches/a=" + sz(kDirMin - 10), "p/Caches/b=10"},
       {"p"}, false, 8,
       {"Caches @ p/Caches = " + dmin + " cache"}},
      {"directory one byte below the minimum does not",
       {"p/Caches/a=" + sz(kDirMin - 1)},
       {"p"}, false, 8,
       {}},
      {"file at exactly the minimum qualifies, one byte less does not",
       {"p/a (1).bin=" + fmin, "p/b (1).bin=" + sz(kFileMin - 1)},
       {"p"}, false, 8,
       {"a (1).bin @ p/a (1).bin = " + fmin + " duplicate"}},
      {"demo minimums",
       {"p/dist/a=" + ddmin, "p/out/a=" + sz(kDemoDirMin - 1), "p/x (1)=" + dfmin, "p/y (1)=" + sz(kDemoFileMin - 1)},
       {"p"}, true, 8,
       {"dist @ p/dist = " + ddmin + " build_artifact", "x (1) @ p/x (1) = " + dfmin + " duplicate"}},
      {"a root that itself matches is one finding",
       {"Caches/x/y=" + big, "Caches/dist/z=" + big},
       {"Caches"}, true, 8,
       {"Caches @ Caches = " + sz(18 * MiB) + " cache"}},
      {"Target is not target, and matches nothing by name",
       {"p/Cargo.toml=1", "p/Target/a=" + big},
       {"p"}, true, 8,
       {}},
      {"target beside Cargo.toml",
       {"p/Cargo.toml=1", "p/target/debug/a=" + big},
       {"p"}, true, 8,
       {"Rust target @ p/target = " + big + " build_artifact"}},
      {"Cargo.toml may be a folder",
       {"p/Cargo.toml/", "p/target/a=" + big},
       {"p"}, true, 8,
       {"Rust target @ p/target = " + big + " build_artifact"}},
      {"a dangling Cargo.toml link does not count",
       {"p/Cargo.toml->nowhere", "p/target/a=" + big},
       {"p"}, true, 8,
       {}},
      {"target without Cargo.toml falls through to Docker",
       {"docker/p/target/a=" + big},
       {"docker/p/target"}, true, 8,
       {"Docker data @ docker/p/target = " + big + " docker_data"}},
      {"docker in a parent folder's name makes the folder Docker data",
       {"my-docker-stuff/volumes/a=" + big},
       {"my-docker-stuff/volumes"}, true, 8,
       {"Docker data @ my-docker-stuff/volumes = " + big + " docker_data"}},
      {".dockerignore at the end is not Docker",
       {"p/x.dockerignore/a=" + big},
       {"p/x.dockerignore"}, true, 8,
       {}},
      {"build inside a recorded dist is never reported; dist inside a project is",
       {"proj/src/a=1", "proj/dist/build/a=" + big, "proj/dist/b=" + big},
       {"proj"}, true, 8,
       {"dist @ proj/dist = " + sz(18 * MiB) + " build_artifact"}},
      {"Build matches regardless of case",
       {"p/Build/a=" + big},
       {"p"}, true, 8,
       {"Build @ p/Build = " + big + " build_artifact"}},
      {"a folder at exactly max_depth is measured through its whole subtree",
       {"r/dist/x/y/z/a=" + big},
       {"r"}, true, 1,
       {"dist @ r/dist = " + big + " build_artifact"}},
      {"nothing deeper than max_depth is examined",
       {"r/a/dist/a=" + big, "r/a/b (1)=" + big},
       {"r"}, true, 1,
       {}},
      {"max_depth 0 examines only the root",
       {"Caches/dist/a=" + big},
       {"Caches"}, true, 0,
       {"Caches @ Caches = " + big + " cache"}},
      {"a link to a big folder is only a link",
       {"big/Caches/a=" + big, "r/link->../big/Caches"},
       {"r"}, true, 8,
       {}},
      {"a root that is a link is followed, but is itself only a link",
       {"big/Caches/dist/a=" + big, "r->big/Caches"},
       {"r"}, true, 8,
       {"dist @ r/dist = " + big + " build_artifact"}},
      {"codex backup sessions",
       {"h/.codex/backup/s1/a=" + big, "h/.claude/backup/s2/a=" + big},
       {"h/.codex/backup", "h/.claude/backup"}, true, 8,
       {"s1 @ h/.codex/backup/s1 = " + big + " ai_backup", "s2 @ h/.claude/backup/s2 = " + big + " ai_backup"}},
      {"cache by location",
       {"h/Library/Caches/com.app/a=" + big},
       {"h/Library/Caches/com.app"}, true, 8,
       {"com.app @ h/Library/Caches/com.app = " + big + " cache"}},
      {"virtual machines: bundle, location and disk image",
       {"v/Win.PVM/a=" + big, "v/VMware/x/a=" + big, "v/disk.qcow2=" + big},
       {"v/Win.PVM", "v/VMware", "v/disk.qcow2"}, true, 8,
       {"Win.PVM @ v/Win.PVM = " + big + " virtual_machine",
        "x @ v/VMware/x = " + big + " virtual_machine",
        "disk.qcow2 @ v/disk.qcow2 = " + big + " virtual_machine"}},
      {"installer: stale wins over duplicate, recent is a duplicate, (Copy) is neither",
       {"Downloads/Setup (1).dmg=" + sz(600'000'001), "Downloads/Setup (1).dmg@40",
        "Downloads/New (1).dmg=" + file600, "Downloads/New (1).dmg@1",
        "Downloads/Setup (Copy).dmg=" + file600, "Downloads/Setup (Copy).dmg@1"},
       {"Downloads"}, false, 8,
       {"Setup (1).dmg @ Downloads/Setup (1).dmg = " + sz(600'000'001) + " download_installer",
        "New (1).dmg @ Downloads/New (1).dmg = " + file600 + " duplicate"}},
      {"a recent zip under downloads/old is stale by name",
       {"Downloads/old/tool.zip=" + file600, "Downloads/old/tool.zip@1"},
       {"Downloads"}, false, 8,
       {"tool.zip @ Downloads/old/tool.zip = " + file600 + " download_installer"}},
      {"outside downloads an old dmg is no installer in normal mode",
       {"Other/Setup.dmg=" + file600, "Other/Setup.dmg@40"},
       {"Other"}, false, 8,
       {}},
      {"in demo mode the folder condition is waived",
       {"Other/Setup.dmg=" + big, "Other/Setup.dmg@40"},
       {"Other"}, true, 8,
       {"Setup.dmg @ Other/Setup.dmg = " + big + " download_installer"}},
      {"equal sizes keep discovery order",
       {"z/dist/a=" + big, "a/dist/a=" + big},
       {"z", "a"}, true, 8,
       {"dist @ z/dist = " + big + " build_artifact", "dist @ a/dist = " + big + " build_artifact"}},
      {"overlapping roots give each finding once",
       {"p/dist/a=" + big, "p/x (1)=" + big},
       {"p", "p/dist", "p/", "p"}, true, 8,
       {"dist @ p/dist = " + big + " build_artifact", "x (1) @ p/x (1) = " + big + " duplicate"}},
      {"many small caches of one project are reported together",
       {"p/pyproject.toml=1", "p/a/__pycache__/x=" + sz(3 * MiB), "p/b/c/__pycache__/x=" + sz(3 * MiB + 1),
        "p/d/.pytest_cache/x=" + sz(3 * MiB + 2), "p/e/__pycache__/"},
       {"p"}, true, 8,
       {".pytest_cache @ p/d/.pytest_cache = " + sz(3 * MiB + 2) + " cache",
        "__pycache__ @ p/b/c/__pycache__ = " + sz(3 * MiB + 1) + " cache",
        "__pycache__ @ p/a/__pycache__ = " + sz(3 * MiB) + " cache"}},
      {"small caches of two projects that each stay below the minimum are not",
       {"w/q1/setup.py=1", "w/q1/a/__pycache__/x=" + sz(3 * MiB), "w/q1/b/__pycache__/x=" + sz(3 * MiB),
        "w/q2/.git/", "w/q2/a/__pycache__/x=" + sz(3 * MiB), "w/q2/b/__pycache__/x=" + sz(3 * MiB)},
       {"w"}, true, 8, {}},
      {"a small .next counts only beside a package.json",
       {"n/package.json=1", "n/.next/x=" + sz(5 * MiB), "n/sub/.next/x=" + sz(5 * MiB)},
       {"n"}, true, 8, {}},
      {"a later wider root counts what an earlier finding holds and folds it in",
       {"Caches/sub/dist/a=" + big, "Caches/b=1"},
       {"Caches/sub", "Caches"}, true, 8,
       {"Caches @ Caches = " + sz(9 * MiB + 1) + " cache"}},
      {"a root that is a file",
       {"d/old.zip=" + big},
       {"d/old.zip"}, true, 8,
       {"old.zip @ d/old.zip = " + big + " download_installer"}},
  };
}
// clang-format on

TEST(Scanner, ClassifiesByTheOrderedRules) {
  // Each row must give the same summary from the scanner and from the reference.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    for (const std::string& e : c.tree) build(tmp.path, {e});
    std::vector<fs::path> roots;
    for (const std::string& r : c.roots) roots.push_back(tmp.path / r);
    ScanReport report = scan_ok(config_for(roots, c.demo, c.depth));
    EXPECT_EQ(summary(report, tmp.path), c.expected);
    ScanReport expected = testing::reference_scan(config_for(roots, c.demo, c.depth));
    EXPECT_EQ(summary(expected, tmp.path), c.expected) << "reference";
  }
}

// Every rule's fixed fields and texts, and the mode-dependent VM confidence.
TEST(Scanner, FindingFieldsPerRule) {
  // texts is the key prefix for reason, impact and access; tree and root are relative to the temp
  // folder. The two a.vhdx rows differ only in mode, giving 0.99 in demo mode and 0.96 otherwise;
  // the normal-mode row holds exactly kDirMin to reach the folder minimum. old.exe is an installer
  // in demo mode because "old" is in its path.
  struct Row {
    std::string tree, root;
    bool demo;
    const char* name;
    FindingCategory category;
    RiskLevel risk;
    ActionKind action;
    float confidence;
    std::vector<std::string> tags;
    const char* texts;
  };
  const std::string big = std::to_string(9 * MiB);
  // clang-format off
  const std::vector<Row> rows = {
      {".codex/backup/s/a=" + big, ".codex/backup/s", true, "s",
       FindingCategory::ai_backup, RiskLevel::archive, ActionKind::quarantine, 0.97f,
       {"ai", "backup"}, "finding.ai"},
      {"p/target/a=" + big, "p/target", true, "Rust target",
       FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine, 0.99f,
       {"rust", "build"}, "finding.rust"},
      {"coverage/a=" + big, "coverage", true, "coverage",
       FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine, 0.92f,
       {"build", "rebuildable"}, "finding.build"},
      {"Temp/a=" + big, "Temp", true, "Temp",
       FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine, 0.90f, {"cache"}, "finding.cache"},
      {"docker/a=" + big, "docker", true, "Docker data",
       FindingCategory::docker_data, RiskLevel::cautious, ActionKind::guided_cleanup, 0.95f,
       {"docker"}, "finding.docker"},
      {"a.vhdx/a=" + big, "a.vhdx", true, "a.vhdx",
       FindingCategory::virtual_machine, RiskLevel::blocked, ActionKind::analyze_only, 0.99f,
       {"vm"}, "finding.vm"},
      {"a.vhdx/a=" + std::to_string(kDirMin), "a.vhdx", false, "a.vhdx",
       FindingCategory::virtual_machine, RiskLevel::blocked, ActionKind::analyze_only, 0.96f,
       {"vm"}, "finding.vm"},
      {"old.exe=" + big, "old.exe", true, "old.exe",
       FindingCategory::download_installer, RiskLevel::archive, ActionKind::quarantine, 0.89f,
       {"downloads", "installer"}, "finding.installer"},
      {"x (copy).iso=" + big, "x (copy).iso", true, "x (copy).iso",
       FindingCategory::duplicate, RiskLevel::archive, ActionKind::quarantine, 0.65f,
       {"duplicate"}, "finding.duplicate"},
      {"a.qcow2=" + big, "a.qcow2", true, "a.qcow2",
       FindingCategory::virtual_machine, RiskLevel::blocked, ActionKind::analyze_only, 0.97f,
       {"vm"}, "finding.vmFile"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tree);
    TempDir tmp;
    build(tmp.path, {row.tree});
    // The Rust rule needs a Cargo.toml beside target, and the tree string does not create one.
    if (row.root == "p/target") build(tmp.path, {"p/Cargo.toml=1"});
    struct stat st;
    // lstat is taken before the scan, giving the mtime the finding must report as modifiedAt.
    ASSERT_EQ(::lstat((tmp.path / row.root).c_str(), &st), 0);
    ScanReport r = scan_ok(config_for({tmp.path / row.root}, row.demo));
    // Each root is itself the matching entry, so it is the only finding.
    ASSERT_EQ(r.findings.size(), 1u);
    const Finding& f = r.findings[0];
    std::string k = row.texts;
    // 36 characters, the text form of a UUID.
    EXPECT_EQ(f.id.size(), 36u);
    EXPECT_EQ(f.name, row.name);
    EXPECT_EQ(f.path, (tmp.path / row.root).string());
    EXPECT_EQ(f.category, row.category);
    EXPECT_EQ(f.risk, row.risk);
    EXPECT_EQ(f.action, row.action);
    EXPECT_EQ(f.confidence, row.confidence);
    EXPECT_EQ(f.tags, row.tags);
    EXPECT_EQ(f.reason, en(k + ".reason"));
    EXPECT_EQ(f.impact, en(k + ".impact"));
    EXPECT_EQ(f.accessHint, std::optional<std::string>(std::string(en(k + ".access"))));
    EXPECT_FALSE(f.reason.empty());
    Timestamp mtime(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    EXPECT_EQ(f.modifiedAt, std::optional<Timestamp>(mtime));
  }
}

TEST(Scanner, TextsFollowTheLanguage) {
  TempDir tmp;
  build(tmp.path, {"docker/a=" + std::to_string(9 * MiB)});
  // The second root does not exist; it adds a target without stopping the scan.
  ScanConfig c = config_for({tmp.path / "docker", tmp.path / "missing"}, true);
  c.language = "ja";
  ScanReport r = scan_ok(c);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].name, tr("ja", "finding.docker.name"));
  EXPECT_EQ(r.findings[0].reason, tr("ja", "finding.docker.reason"));
}

TEST(Scanner, ReportTotalsHotspotsAndTargets) {
  TempDir tmp;
  // Seven findings of distinct sizes; the VM image counts in the total only.
  build(tmp.path, {"r/a (1)=" + std::to_string(5 * MiB), "r/b (1)=" + std::to_string(6 * MiB),
                   "r/c (1)=" + std::to_string(7 * MiB), "r/d (1)=" + std::to_string(8 * MiB),
                   "r/e (1)=" + std::to_string(9 * MiB), "r/docker/x=" + std::to_string(10 * MiB),
                   "r/vm.qcow2=" + std::to_string(11 * MiB)});
  // By size the findings are vm.qcow2 (11 MiB, analyze only), docker (10 MiB, guided cleanup),
  // then e (1) down to a (1), summing 5+6+7+8+9+10+11 = 56 MiB. The five duplicates are therefore
  // the hotspots, in order, starting at index 2.
  ScanReport r = scan_ok(config_for({tmp.path / "r", tmp.path / "nope"}, true));
  EXPECT_EQ(r.mode, ScanMode::demo);
  ASSERT_EQ(r.findings.size(), 7u);
  EXPECT_EQ(r.totalBytes, 56 * MiB);
  // What a purge would free: the files are sparse, so only the folder's own
  // blocks and whatever the file system allocated; the VM image is left out.
  std::uint64_t frees = 0;
  for (const Finding& f : r.findings)
    if (f.action != ActionKind::analyze_only) frees += f.reclaimableBytes.value();
  EXPECT_EQ(r.reclaimableBytes, frees);
  EXPECT_LT(r.reclaimableBytes, 1 * MiB);
  // Hotspots are the largest findings that can be moved: the VM image (the
  // largest) and the Docker data (guided) are not among them.
  ASSERT_EQ(r.hotspots.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r.hotspots[i].label, r.findings[i + 2].name);
    EXPECT_EQ(r.hotspots[i].path, r.findings[i + 2].path);
    EXPECT_EQ(r.hotspots[i].sizeBytes, r.findings[i + 2].expectedBytes);
  }
  EXPECT_EQ(r.findings.back().name, "a (1)");
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.scanTargets.size(), 2u);
  EXPECT_EQ(r.scanTargets[0],
            (ScanTarget{"custom-0", "r", (tmp.path / "r").string(), "custom", {"linux"}, true, true}));
  EXPECT_EQ(r.scanTargets[1].id, "custom-1");
  // The missing root is still listed as a target, with exists false.
  EXPECT_FALSE(r.scanTargets[1].exists);
  EXPECT_LE(r.startedAt, r.completedAt);
}

TEST(Scanner, NoFindingsGivesOneWarningAndTheFullTargetList) {
  TempDir tmp;
  // Two missing roots and "/" at depth 0, which examines only the root itself; normal mode reports
  // as focused.
  ScanReport r = scan_ok(config_for({tmp.path / "a", tmp.path / "b", "/"}, false, 0));
  EXPECT_TRUE(r.findings.empty());
  EXPECT_TRUE(r.hotspots.empty());
  EXPECT_EQ(r.totalBytes, 0u);
  EXPECT_EQ(r.reclaimableBytes, 0u);
  EXPECT_EQ(r.mode, ScanMode::focused);
  ASSERT_EQ(r.scanTargets.size(), 3u);
  EXPECT_EQ(r.scanTargets[2].label, "/");  // no final component: the whole path
  // The no-candidates warning is the only warning here.
  EXPECT_EQ(r.warnings, std::vector<std::string>{std::string(en("scan.warning.noCandidates"))});
}

TEST(Scanner, UnreadableFoldersAddOneWarningWithTheirCount) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  TempDir tmp;
  fs::create_directories(tmp.path / "a" / "locked1");
  fs::create_directories(tmp.path / "a" / "locked2");
  ::chmod((tmp.path / "a" / "locked1").c_str(), 0);
  ::chmod((tmp.path / "a" / "locked2").c_str(), 0);
  // Both unreadable folders sit directly under the root. Their permissions are restored right
  // after the scan, before any check, so the temp folder can be removed.
  ScanReport r = scan_ok(config_for({tmp.path / "a"}, false, 0));
  ::chmod((tmp.path / "a" / "locked1").c_str(), 0755);
  ::chmod((tmp.path / "a" / "locked2").c_str(), 0755);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{std::string(en("scan.warning.noCandidates")),
                                                  "2 folders could not be read and were skipped."}));
}

TEST(Scanner, InvalidUtf8NamesAreReportedWithReplacementCharacters) {
  TempDir tmp;
  fs::path dir = tmp.path / ".codex" / "backup";
  // Two folders whose names differ only in invalid bytes share one path text.
  // Whichever comes first is the finding; the second is dropped, so its
  // contents are examined, and its "x (1)" is reported even though the first
  // folder held one with the same path text.
  const std::string six = std::to_string(6 * MiB), three = std::to_string(3 * MiB);
  build(dir, {"s\xff/x (1)=" + six, "s\xff/a=" + three, "s\xfe/x (1)=" + six, "s\xfe/b=" + three});
  ScanConfig c = config_for({dir}, true);
  ScanReport r = scan_ok(c);
  // The folder holds 6 + 3 MiB = 9437184 bytes; the surviving x (1) is 6291456 bytes.
  EXPECT_EQ(summary(r, dir), (std::vector<std::string>{"s\xEF\xBF\xBD @ s\xEF\xBF\xBD = 9437184 ai_backup",
                                                       "x (1) @ s\xEF\xBF\xBD/x (1) = 6291456 duplicate"}));
  EXPECT_EQ(summary(testing::reference_scan(c), dir), summary(r, dir));
}

TEST(Scanner, WhatAPurgeFreesCountsLinkedFilesOnceAndOnlyWhenAllTheirNamesAreInside) {
  TempDir tmp;
  const fs::path dist = tmp.path / "r" / "dist", kept = tmp.path / "r" / "kept";
  build(tmp.path, {"r/dist/big=" + std::to_string(9 * MiB)});
  auto fill = [](const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
  };
  // Enough pairs of names inside the finding to be settled along the way,
  // one file linked from outside, one plain file.
  fs::create_directories(dist / "b");
  // 2100 files of 100 bytes each get a second name in b, so both names of each file lie inside
  // dist.
  for (int i = 0; i < 2100; ++i) {
    fill(dist / "a" / std::to_string(i), 100);
    fs::create_hard_link(dist / "a" / std::to_string(i), dist / "b" / std::string("x").append(std::to_string(i)));
  }
  fill(dist / "shared", 64 * 1024);
  fs::create_directories(kept);
  // shared gets its second name outside the finding, in kept.
  fs::create_hard_link(dist / "shared", kept / "shared");
  fill(dist / "own", 64 * 1024);
  ScanConfig c = config_for({tmp.path / "r"}, true);
  ScanReport r = scan_ok(c);
  ASSERT_EQ(r.findings.size(), 1u);
  const Finding& f = r.findings[0];
  struct stat st;
  ASSERT_EQ(::stat((dist / "own").c_str(), &st), 0);
  std::uint64_t expected = static_cast<std::uint64_t>(st.st_blocks) * 512;  // "own"; "shared" counts nothing
  for (int i = 0; i < 2100; ++i) {
    ASSERT_EQ(::stat((dist / "a" / std::to_string(i)).c_str(), &st), 0);
    expected += static_cast<std::uint64_t>(st.st_blocks) * 512;  // once for its two names
  }
  for (const fs::path& d : {dist, dist / "a", dist / "b"}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    expected += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  EXPECT_EQ(f.reclaimableBytes, std::optional<std::uint64_t>(expected));
  EXPECT_GT(f.expectedBytes, 9 * MiB);
  EXPECT_EQ(comparable(r), comparable(testing::reference_scan(c)));
  // Every name of "shared" inside one wider finding: then it counts.
  ScanConfig wide = config_for({tmp.path / "r"}, true);
  build(tmp.path, {"r/kept/pad=" + std::to_string(9 * MiB)});
  fs::rename(tmp.path / "r", tmp.path / "Caches");
  wide.roots = std::vector<fs::path>{tmp.path / "Caches"};
  ScanReport w = scan_ok(wide);
  ASSERT_EQ(w.findings.size(), 1u);
  EXPECT_EQ(comparable(w), comparable(testing::reference_scan(wide)));
}

TEST(Scanner, VeryDeepTrees) {
  TempDir tmp;
  std::string chain;
  for (int i = 0; i < 130; ++i) chain += "d/";
  const std::string big = std::to_string(9 * MiB);
  // 130 nested folders named d put dist at depth 130 below the root d. The first 240 characters,
  // 120 levels, put x (1) at depth 120. So depth 8 reaches neither, 125 reaches only x (1), and
  // 200 reaches both.
  build(tmp.path, {chain + "dist/a=" + big, chain.substr(0, 240) + "x (1)=" + big});
  for (unsigned depth : {8u, 125u, 200u}) {
    SCOPED_TRACE(depth);
    ScanConfig c = config_for({tmp.path / "d"}, true, depth);
    ScanReport r = scan_ok(c);
    EXPECT_EQ(comparable(r), comparable(testing::reference_scan(c)));
    EXPECT_EQ(r.findings.size(), depth == 200 ? 2u : depth == 125 ? 1u : 0u);
  }
}

// ---- the one-pass scanner against the plain reference on generated trees ---------

struct Generator {
  // Seeded, so each seed rebuilds the same tree. dirs, files and links collect what was made, so
  // that links and roots can point at it.
  std::mt19937 rng;
  fs::path base;
  std::vector<fs::path> dirs;
  std::vector<fs::path> files;
  std::vector<fs::path> links;
  bool demo;

  // Uniform in [0, n-1]; n must be positive, and callers guard empty vectors.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

  std::uint64_t size() {
    const std::uint64_t dmin = demo ? kDemoDirMin : kDirMin, fmin = demo ? kDemoFileMin : kFileMin;
    // Sizes sit on, just below and just above each minimum, plus fractions, so exact boundaries
    // and small-piece sums both come up.
    const std::uint64_t sizes[] = {0,        1,        4096, fmin - 1, fmin,     fmin + 1, dmin / 3,
                                   dmin / 2, dmin - 1, dmin, dmin / 4, 2 * fmin, fmin / 2};
    return sizes[pick(std::size(sizes))];
  }

  void tree(const fs::path& dir, int depth) {
    // Rule names, their case variants, markers, and names that are invalid UTF-8 or non-ASCII.
    static const char* const dir_names[] = {
        "target", "Target", "dist", "build", "Build", "out", "coverage", "Caches", "temp", "docker",
        "my-docker", "DerivedData", ".codex", "backup", ".claude", "Library", "Parallels", "vmware",
        "VirtualBox", "Win.pvm", "disk.QCOW2", "x.vhdx", "Downloads", "downloads", "old", "src", "lib",
        "node_modules", "a", "b", "c", "Cargo.toml", "x.dockerignore", "AppData", "Local", "s\xff", "s\xfe",
        "\xc4\xb0ndir",
        // names of the later rules
        "vendor", ".venv", "bin", "__pycache__", ".next", "Pods", "_build", ".stack-work", "zig-out"};
    static const char* const file_names[] = {"Cargo.toml",
                                             "setup.dmg",
                                             "Setup (1).dmg",
                                             "Setup (Copy).dmg",
                                             "report (copy).pdf",
                                             "disk.qcow2",
                                             "img.vmdk",
                                             "a.zip",
                                             "old.zip",
                                             "tool.PKG",
                                             "data.bin",
                                             ".dockerignore",
                                             "x.vsix",
                                             "f.exe",
                                             "Cache.db",
                                             "f (1)\xff",
                                             "f (1)\xfe",
                                             "m.apk",
                                             "n.msi",
                                             "plain",
                                             "z",
                                             "package.json",
                                             "pom.xml",
                                             "pyvenv.cfg",
                                             "composer.json",
                                             "app.csproj",
                                             "mix.exs",
                                             "CACHEDIR.TAG",
                                             "ubuntu.iso",
                                             "tool.tar.gz",
                                             "disk.vdi"};
    // Up to 6 subfolders at the top and up to 4 below; recursion stops at depth 5.
    const int fan = static_cast<int>(pick(depth == 0 ? 7 : 5));
    for (int i = 0; i < fan; ++i) {
      fs::path child = dir / dir_names[pick(std::size(dir_names))];
      // A name already taken is skipped, not overwritten; dangling links count as taken because
      // symlink_status is used.
      if (fs::exists(fs::symlink_status(child))) continue;
      fs::create_directory(child);
      dirs.push_back(child);
      if (depth < 5 && chance(0.75)) tree(child, depth + 1);
    }
    const int nfiles = static_cast<int>(pick(5));
    for (int i = 0; i < nfiles; ++i) {
      fs::path f = dir / file_names[pick(std::size(file_names))];
      if (fs::exists(fs::symlink_status(f))) continue;
      // 60% of tag files are short text, and 70% of those carry the expected signature line; the
      // rest are sized like any other file.
      if (f.filename() == "CACHEDIR.TAG" && chance(0.6)) {
        std::ofstream(f) << (chance(0.7) ? "Signature: 8a477f597d28d172789f06886806bc55\n# a cache\n"
                                         : "Signature: not a cache\n");
      } else {
        write_file(f, size());
      }
      // 45 or 1 days old, on either side of the 30-day installer age.
      set_age_days(f, chance(0.5) ? 45 : 1);
      files.push_back(f);
    }
  }

  void make_links() {
    // Up to five links, each to a folder (possibly an ancestor), to a file, or to nowhere.
    const int n = static_cast<int>(pick(6));
    for (int i = 0; i < n && !dirs.empty(); ++i) {
      static const char* const link_names[] = {"link",   "Cargo.toml", "dist",
                                               "Caches", "x.qcow2",    "old (1).zip"};
      fs::path at = dirs[pick(dirs.size())] / link_names[pick(std::size(link_names))];
      if (fs::exists(fs::symlink_status(at))) continue;
      int kind = static_cast<int>(pick(3));
      if (kind == 0) fs::create_directory_symlink(dirs[pick(dirs.size())], at);
      if (kind == 1 && !files.empty()) fs::create_symlink(files[pick(files.size())], at);
      if (kind == 2) fs::create_symlink(base / "does-not-exist", at);
      if (fs::exists(fs::symlink_status(at))) links.push_back(at);
    }
  }

  // One to four roots, possibly repeated. Each is the base, the base with a trailing slash, a
  // missing path, a file, a link, or a folder; a folder takes two of the seven draws.
  std::vector<fs::path> roots() {
    std::vector<fs::path> out;
    const int n = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < n; ++i) {
      switch (pick(7)) {
        case 6:
          if (!links.empty()) out.push_back(links[pick(links.size())]);
          break;
        case 0:
          out.push_back(base);
          break;
        case 1:
          out.push_back(base.string() + "/");
          break;
        case 2:
          out.push_back(base / "missing");
          break;
        case 3:
          if (!files.empty()) out.push_back(files[pick(files.size())]);
          break;
        default:
          if (!dirs.empty()) out.push_back(dirs[pick(dirs.size())]);
          break;
      }
    }
    return out;
  }
};

TEST(Scanner, MatchesTheReferenceOnGeneratedTrees) {
  int total_findings = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir tmp;
    // Two seeds in three run in demo mode.
    Generator g{std::mt19937(seed), tmp.path / "t", {}, {}, {}, seed % 3 != 0};
    fs::create_directory(g.base);
    g.tree(g.base, 0);
    g.make_links();
    for (unsigned depth : {0u, 1u, 2u, 3u, 8u}) {
      SCOPED_TRACE("depth " + std::to_string(depth));
      // Roots are drawn anew for each depth.
      ScanConfig c = config_for(g.roots(), g.demo, depth);
      // The reference is computed once per depth, and each thread count's report must equal it.
      const auto ref = comparable(testing::reference_scan(c));
      // However many threads list the folders, the report is the same.
      for (unsigned threads : {1u, 2u, 3u, 4u, 8u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        c.threads = threads;
        ScanReport mine = scan_ok(c);
        // Counted at one thread only, so each configuration counts once.
        if (threads == 1) total_findings += static_cast<int>(mine.findings.size());
        ASSERT_EQ(comparable(mine), ref);
      }
    }
  }
  EXPECT_GT(total_findings, 100);  // the trees do exercise the rules
}

// More folders than the listers may read ahead, some of them findings: the
// report is the reference's whatever the thread count, and no listing thread
// outlives the scan.
TEST(Scanner, WideTreesAnyThreadCountLeaveNoThreadBehind) {
  TempDir tmp;
  const fs::path root = tmp.path / "w";
  // 700 projects. i % 50 == 7 gives 14 dist folders of 9 MiB, and i % 90 == 3 gives 8 duplicates
  // of 6 MiB, 22 in all. The extra root p7 lies inside the first root and adds nothing.
  for (int i = 0; i < 700; ++i) {
    const fs::path p = root / std::string("p").append(std::to_string(i));
    fs::create_directories(p / "src");
    if (i % 50 == 7) write_file(p / "dist" / "bundle.js", 9 * MiB);
    if (i % 90 == 3) write_file(p / "src" / "x (1).zip", 6 * MiB);
  }
  ScanConfig c = config_for({root, root / "p7"}, true);
  const auto ref = comparable(testing::reference_scan(c));
  // Threads running before the scans; the count must be back to this after each scan.
  const std::size_t before = running_threads();
  for (unsigned threads : {1u, 2u, 8u, 32u}) {
    SCOPED_TRACE(threads);
    c.threads = threads;
    ScanReport r = scan_ok(c);
    EXPECT_EQ(r.findings.size(), 22u);
    EXPECT_EQ(comparable(r), ref);
    EXPECT_EQ(running_threads(), before);
  }
}

// The default pool starts at one thread per processor and grows while
// listings wait on the disk. Forced to grow on every tree (as a cold cache
// would make it), it still reports what the reference does, and ends every
// thread it added.
TEST(Scanner, GrowingPoolMatchesTheReferenceAndEndsItsThreads) {
  // Every listing is made to look as if it waited on the disk, and the most listers running at
  // once are recorded.
  ListingProbe& probe = listing_probe();
  probe.waits = ListingWaits::always;
  probe.most_listers = 0;
  const std::size_t before = running_threads();
  for (unsigned seed = 61; seed <= 64; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir tmp;
    Generator g{std::mt19937(seed), tmp.path / "t", {}, {}, {}, seed % 3 != 0};
    fs::create_directory(g.base);
    g.tree(g.base, 0);
    g.make_links();
    ScanConfig c = config_for({g.base}, g.demo, 8);
    // 0 asks for the default, growing pool.
    c.threads = 0;
    EXPECT_EQ(comparable(scan_ok(c)), comparable(testing::reference_scan(c)));
    EXPECT_EQ(running_threads(), before);
  }
  // Wide enough for the pool to grow.
  TempDir tmp;
  // 30 folders of 50 subfolders each, 1500 in all.
  for (int i = 0; i < 1500; ++i) fs::create_directories(tmp.path / "w" / std::to_string(i % 30) / std::to_string(i));
  ScanConfig c = config_for({tmp.path / "w"}, true, 8);
  c.threads = 0;
  EXPECT_EQ(comparable(scan_ok(c)), comparable(testing::reference_scan(c)));
  probe.waits = ListingWaits::measured;
  // Growth can only be demanded where the default pool may grow past its starting size.
  if (scan_threads(0).most > scan_threads(0).start) {
    EXPECT_GT(probe.most_listers.load(), scan_threads(0).start);
  }
  EXPECT_LE(probe.most_listers.load(), scan_threads(0).most);
  EXPECT_EQ(running_threads(), before);

  // Without waits (a warm cache) the pool keeps its first size; an explicit
  // count is kept either way.
  probe.waits = ListingWaits::never;
  probe.most_listers = 0;
  EXPECT_EQ(comparable(scan_ok(c)), comparable(testing::reference_scan(c)));
  EXPECT_LE(probe.most_listers.load(), scan_threads(0).start);
  probe.waits = ListingWaits::always;
  probe.most_listers = 0;
  // An explicit count of 3 caps listers at 3, even while every listing waits.
  c.threads = 3;
  EXPECT_EQ(comparable(scan_ok(c)), comparable(testing::reference_scan(c)));
  // Restored, so later tests see measured waits.
  probe.waits = ListingWaits::measured;
  EXPECT_LE(probe.most_listers.load(), 3u);
}

// ---- the demo workspace ----------------------------------------------------------

TEST(DemoWorkspace, DemoScanShowsEveryRule) {
  IsolatedHome home;
  ScanConfig c;
  c.language = "en";
  // With demo set and no roots, the one target is the demo workspace under the isolated data
  // folder.
  c.demo = true;
  c.max_depth = 10;
  ScanReport r = scan_ok(c);
  ASSERT_EQ(r.scanTargets.size(), 1u);
  const fs::path root = home.data / "demo-workspace";
  EXPECT_EQ(r.scanTargets[0].path, root.string());
  EXPECT_EQ(summary(r, root),
            (std::vector<std::string>{
                "Windows 11.pvm @ VMs/Windows 11.pvm = 16778240 virtual_machine",             // D6
                "Docker data @ Library/Containers/com.docker.docker = 12582912 docker_data",  // D5
                "dist @ projects/web-app/dist = 11534336 build_artifact",                     // D3
                "Rust target @ projects/rust-cli/target = 11010048 build_artifact",           // D2
                "ubuntu-dev.qcow2 @ VMs/ubuntu-dev.qcow2 = 10485760 virtual_machine",         // F3
                "2025-10-sessions @ .codex/backup/2025-10-sessions = 9535488 ai_backup",      // D1
                "Caches @ Library/Caches = 9437184 cache",                                    // D4
                "Figma-124.1.dmg @ Downloads/Figma-124.1.dmg = 7340032 download_installer",   // F1
                "Slack-4.41 (1).dmg @ Downloads/Slack-4.41 (1).dmg = 6291456 duplicate",      // F2
                "Quarterly Report (copy).pdf @ Downloads/Quarterly Report (copy).pdf = 5242880 duplicate"}));
  EXPECT_EQ(comparable(r), comparable(testing::reference_scan(c)));

  Plan plan = build_plan(r, AppSettings{});
  EXPECT_EQ(plan.items.size(), 7u);
  // The second Slack download has its byte-identical first one beside it;
  // the report copy has no original and is left for the user.
  for (const PlanItem& item : plan.items)
    EXPECT_EQ(item.preselected, std::optional<bool>(item.name != "Quarterly Report (copy).pdf")) << item.name;
  EXPECT_EQ(plan.safeItemCount, 7u);

  // Sparse: the sample takes almost no disk.
  std::uintmax_t blocks = 0;
  // The lstat blocks of every entry, with links counted as themselves, must stay under 2 MiB,
  // although the findings total tens of MiB.
  for (auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    blocks += static_cast<std::uintmax_t>(st.st_blocks);
  }
  EXPECT_LT(blocks * 512, 2 * MiB);
}

TEST(DemoWorkspace, CreatedOnlyWhenMissing) {
  IsolatedHome home;
  // The first call creates the workspace. Its installer is backdated beyond 44 days and latest.dmg
  // is a link.
  const fs::path root = demo_root();
  EXPECT_EQ(root, home.data / "demo-workspace");
  const fs::path installer = root / "Downloads" / "Figma-124.1.dmg";
  ASSERT_TRUE(fs::exists(installer));
  auto age = std::chrono::file_clock::now() - fs::last_write_time(installer);
  EXPECT_GT(age, std::chrono::hours(24 * 44));
  EXPECT_TRUE(fs::is_symlink(root / "Downloads" / "latest.dmg"));

  // A demo plan moved something out: the workspace is not refreshed.
  fs::remove_all(root / "projects");
  EXPECT_EQ(demo_root(), root);
  EXPECT_FALSE(fs::exists(root / "projects"));
  // Another process won the race: its folder is kept.
  EXPECT_TRUE(materialize_demo_workspace(root).ok());
  EXPECT_FALSE(fs::exists(root / "projects"));
  // No partial folders are left behind.
  std::size_t entries = 0;
  // Only the workspace itself is in the data folder, with no leftover staging folder.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(home.data)) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace orvane

// ---- a developer's Linux home ------------------------------------------------------

namespace orvane {
namespace {

// "path relative to the temp root" + first tag, per finding, sorted.
std::vector<std::string> tagged(const ScanReport& r, const fs::path& base) {
  std::vector<std::string> out;
  const std::string prefix = base.string() + "/";
  for (const Finding& f : r.findings) {
    std::string rel = f.path.starts_with(prefix) ? f.path.substr(prefix.size()) : f.path;
    out.push_back(rel + " " + (f.tags.empty() ? "-" : f.tags[0]));
  }
  // Sorted, so the comparison ignores report order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LinuxHome, FocusedScanFindsWhatADeveloperCanReclaim) {
  IsolatedHome iso;
  const fs::path root = iso.root.path;  // holds home/, xdg/ (XDG_DATA_HOME) and work/
  const std::string M = std::to_string(MiB);
  auto mib = [](int n) { return std::to_string(std::uint64_t(n) * MiB); };
  build(root, {
                  // dependency folders with their markers
                  "home/code/webapp/package.json=10",
                  "home/code/webapp/node_modules/react/index.js=" + mib(300),
                  "home/code/webapp/.next/cache/x=" + mib(100),
                  "home/code/py/.venv/pyvenv.cfg=10",
                  "home/code/py/.venv/lib/site.py=" + mib(200),
                  "home/code/py/__pycache__/m.pyc=" + mib(300),
                  "home/code/php/composer.json=10",
                  "home/code/php/vendor/a=" + mib(80),
                  "home/code/java/pom.xml=10",
                  "home/code/java/target/app.jar=" + mib(150),
                  "home/code/gradleapp/build.gradle.kts=10",
                  "home/code/gradleapp/build/libs/a.jar=" + mib(100),
                  "home/code/gradleapp/.gradle/8.5/x=" + mib(70),
                  "home/src/app/app.csproj=10",
                  "home/src/app/bin/Debug/app.dll=" + mib(90),
                  "home/src/app/obj/x=" + mib(70),
                  "home/src/ex/mix.exs=10",
                  "home/src/ex/_build/dev/x=" + mib(100),
                  "home/src/flutter/pubspec.yaml=10",
                  "home/src/flutter/.dart_tool/x=" + mib(80),
                  "home/src/ios/Podfile=10",
                  "home/src/ios/Pods/x=" + mib(100),
                  "home/src/hs/.stack-work/x=" + mib(300),
                  "home/src/zig/zig-out/bin/x=" + mib(300),
                  "home/dev/rust/Cargo.toml=10",
                  "home/dev/rust/target/debug/x=" + mib(400),
                  "home/dev/tagged/blob=" + mib(100),
                  // per-tool caches and package stores
                  "home/.cache/pip/http/x=" + mib(200),
                  "home/.cache/go-build/x=" + mib(300),
                  "home/.cache/JetBrains/x=" + mib(100),
                  "home/.cache/tiny/x=" + mib(10),
                  "home/.npm/_cacache/x=" + mib(150),
                  "home/.cargo/registry/cache/x=" + mib(120),
                  "home/.gradle/caches/modules-2/x=" + mib(100),
                  // Trash, downloads, containers and virtual machines
                  "xdg/Trash/files/big.bin=" + mib(300),
                  "xdg/Trash/info/big.bin.trashinfo=10",
                  "home/Downloads/ubuntu.iso=" + mib(600),
                  "home/Downloads/ubuntu.iso@40",
                  "home/Downloads/tool.tar.gz=" + mib(600),
                  "home/Downloads/tool.tar.gz@60",
                  "home/Downloads/recent.deb=" + mib(600),
                  "home/Downloads/recent.deb@1",
                  "home/VirtualBox VMs/win/win.vdi=" + mib(1024),
                  "xdg/libvirt/images/fedora.img=" + mib(1024),
                  "xdg/libvirt/images/arch.qcow2=" + mib(1024),
                  "xdg/docker/overlay2/x=" + mib(300),
                  "xdg/containers/storage/overlay/build/x=" + mib(300),
                  // decoys
                  "home/code/decoy1/node_modules/x=" + mib(300),
                  "home/code/decoy2/target/x=" + mib(300),
                  "home/code/decoy3/.venv/lib/x=" + mib(300),
                  "home/code/decoy4/cachey/x=" + mib(100),
                  "home/code/decoy5/bin/tool=" + mib(100),
                  // the user's own folder, and an excluded project
                  "work/site/package.json=10",
                  "work/site/node_modules/x=" + mib(100),
                  "home/code/keep/package.json=10",
                  "home/code/keep/node_modules/x=" + mib(300),
              });
  // A valid tag makes dev/tagged a tagged cache. decoy4's tag carries another signature and must
  // not match.
  std::ofstream(root / "home/dev/tagged/CACHEDIR.TAG") << "Signature: 8a477f597d28d172789f06886806bc55\n";
  std::ofstream(root / "home/code/decoy4/cachey/CACHEDIR.TAG") << "Signature: something else\n";

  ScanConfig config;
  config.language = "en";
  // work is scanned after the default set, and keep is never entered.
  config.extra_roots = {root / "work"};
  config.excluded = {root / "home/code/keep"};
  ScanReport r = scan_ok(config);

  // Each decoy lacks its marker: node_modules without package.json, target without Cargo.toml,
  // .venv without pyvenv.cfg, bin without a project file. recent.deb is a day old and has no "old"
  // in its path, so it is not reported.
  const std::vector<std::string> expected = {
      "home/.cache/JetBrains cache",
      "home/.cache/go-build cache",
      "home/.cache/pip cache",
      "home/.cargo/registry/cache cache",
      "home/.gradle/caches/modules-2 cache",
      "home/.npm/_cacache cache",
      "home/Downloads/tool.tar.gz downloads",
      "home/Downloads/ubuntu.iso downloads",
      "home/VirtualBox VMs/win/win.vdi vm",
      "home/code/gradleapp/.gradle gradle",
      "home/code/gradleapp/build gradle",
      "home/code/java/target maven",
      "home/code/php/vendor php",
      "home/code/py/.venv python",
      "home/code/py/__pycache__ python",
      "home/code/webapp/.next javascript",
      "home/code/webapp/node_modules node",
      "home/dev/rust/target rust",
      "home/dev/tagged cache",
      "home/src/app/bin dotnet",
      "home/src/app/obj dotnet",
      "home/src/ex/_build elixir",
      "home/src/flutter/.dart_tool dart",
      "home/src/hs/.stack-work haskell",
      "home/src/ios/Pods cocoapods",
      "home/src/zig/zig-out zig",
      "work/site/node_modules node",
      "xdg/Trash trash",
      "xdg/containers podman",
      "xdg/docker docker",
      "xdg/libvirt/images/arch.qcow2 vm",
      "xdg/libvirt/images/fedora.img vm",
  };
  EXPECT_EQ(tagged(r, root), expected);

  // What the fixture marks as reclaimable (every quarantine item above) is
  // found in full, and nothing of a decoy or the excluded project.
  std::uint64_t marked = 0, found = 0;
  // The 27 sizes, in MiB, of the quarantine items in the fixture.
  for (int n : {300, 100, 200, 300, 80,  150, 100, 70,  90,  70,  100, 80,  100, 300,
                300, 400, 100, 200, 300, 100, 150, 120, 100, 300, 600, 600, 100})
    marked += std::uint64_t(n) * MiB;
  for (const Finding& f : r.findings) {
    if (f.action == ActionKind::quarantine) found += f.expectedBytes;
    EXPECT_EQ(f.path.find("decoy"), std::string::npos) << f.path;
    EXPECT_EQ(f.path.find("/keep"), std::string::npos) << f.path;
  }
  // At least 90% of them must be found, and at most 1024 bytes more.
  EXPECT_GE(double(found), 0.9 * double(marked));
  EXPECT_LE(found, marked + 1024);  // markers of a few bytes at most

  // Precise rules report from 64 MiB; the others keep their minimums.
  for (const Finding& f : r.findings) {
    // The .gradle folder holds 70 MiB, under the 256 MiB folder minimum but over the 64 MiB
    // precise one.
    if (f.path.ends_with("/.gradle")) {
      EXPECT_EQ(f.expectedBytes, 70 * MiB);
    }
  }

  // The custom target is listed after the normal set.
  ASSERT_FALSE(r.scanTargets.empty());
  EXPECT_EQ(r.scanTargets.back().id, "custom-0");
  EXPECT_EQ(r.scanTargets.back().kind, "custom");
}

TEST(LinuxHome, NothingInsideContainerStorageIsPickedOutByTheLaterRules) {
  IsolatedHome iso;
  const std::string mib100 = std::to_string(100 * MiB);
  // node_modules beside package.json holds 100 MiB, above the precise minimum, so elsewhere it
  // would be a finding; inside Docker and Podman storage nothing is reported.
  for (const char* store : {"xdg/docker/overlay2/l1/diff/app", "xdg/containers/storage/overlay/l1/diff/app"})
    build(iso.root.path,
          {std::string(store) + "/package.json=2", std::string(store) + "/node_modules/x=" + mib100,
           std::string(store) + "/__pycache__/x=" + mib100});
  ScanConfig config;
  config.language = "en";
  EXPECT_TRUE(scan_ok(config).findings.empty());
}

TEST(LinuxHome, ExclusionsAreNeverEnteredAndNeverFindingsThemselves) {
  TempDir tmp;
  // node_modules holds 300 + 10 = 310 MiB in all.
  build(tmp.path, {"p/package.json=1", "p/node_modules/a/x=" + std::to_string(300 * MiB),
                   "p/node_modules/a/keep/y=" + std::to_string(10 * MiB),
                   "q/Caches/x=" + std::to_string(300 * MiB), "link->q"});
  ScanConfig c = config_for({tmp.path}, false);
  // An exclusion inside node_modules keeps node_modules from being moved as a whole.
  c.excluded = {tmp.path / "p/node_modules/a/keep"};
  EXPECT_EQ(summary(scan_ok(c), tmp.path),
            std::vector<std::string>{"Caches @ q/Caches = " + std::to_string(300 * MiB) + " cache"});
  // Excluded through a link: the real folder is what counts.
  c.excluded = {tmp.path / "link"};
  auto r = scan_ok(c);
  EXPECT_EQ(summary(r, tmp.path), (std::vector<std::string>{"node_modules @ p/node_modules = " +
                                                            std::to_string(310 * MiB) + " build_artifact"}));
  // A root inside an excluded folder is not walked at all.
  c.excluded = {tmp.path};
  EXPECT_TRUE(scan_ok(c).findings.empty());
}

TEST(LinuxHome, AgeIsTheNewestChangeInsideAndFiltersFindings) {
  TempDir tmp;
  const std::string big = std::to_string(300 * MiB);
  // Folder ages come after their contents. The newest time inside old/dist is 150 days, and inside
  // new/dist it is the 3-day file.
  build(tmp.path, {"old/dist/a=" + big, "old/dist/sub/b=10", "new/dist/a=" + big, "new/dist/sub/b=10",
                   "old/dist/a@200", "old/dist/sub/b@150", "old/dist/sub@150", "old/dist@150",
                   "new/dist/a@200", "new/dist/sub@100", "new/dist/sub/b@3", "new/dist@100"});
  ScanReport r = scan_ok(config_for({tmp.path}, false));
  ASSERT_EQ(r.findings.size(), 2u);
  auto days_ago = [](const Finding& f) {
    return std::chrono::duration_cast<std::chrono::hours>(now_utc() - *f.newestModifiedAt).count() / 24;
  };
  for (const Finding& f : r.findings) {
    ASSERT_TRUE(f.newestModifiedAt) << f.path;
    EXPECT_EQ(days_ago(f), f.path.find("/old/") != std::string::npos ? 150 : 3) << f.path;
  }
  // Only the 150-day finding is older than 90 days, so the totals shrink to its 300 MiB + 10 bytes
  // and one hotspot.
  keep_older_than(r, 90, now_utc());
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_NE(r.findings[0].path.find("/old/"), std::string::npos);
  EXPECT_EQ(r.totalBytes, 300 * MiB + 10);
  EXPECT_EQ(r.hotspots.size(), 1u);
}


// A folder holding .orvane-keep is the user's: never entered, never a
// finding, and no folder holding it becomes one; the report says why.
TEST(LinuxHome, KeepMarkerLeavesItsFolderOutWithAWarning) {
  TempDir tmp;
  const std::string big = std::to_string(300 * MiB);
  build(tmp.path, {"kept/package.json=1", "kept/.orvane-keep=0", "kept/node_modules/x=" + big,
                   "deep/package.json=1", "deep/node_modules/a/.orvane-keep=0", "deep/node_modules/a/x=" + big,
                   "deep/node_modules/b/x=" + big,
                   "other/package.json=1", "other/node_modules/x=" + big, "whole/Caches/x=" + big,
                   "whole/.orvane-keep/"});
  // deep's node_modules is not reported because a folder inside it holds the marker, although b
  // alone is 300 MiB.
  ScanReport r = scan_ok(config_for({tmp.path}, false));
  EXPECT_EQ(summary(r, tmp.path),
            std::vector<std::string>{"node_modules @ other/node_modules = " + big + " build_artifact"});
  std::vector<std::string> warnings = r.warnings;
  // Sorted, because kept folders may be met in any order.
  std::sort(warnings.begin(), warnings.end());
  const std::vector<std::string> expected = {
      trf("en", "scan.warning.kept", {{"path", (tmp.path / "deep/node_modules/a").string()}}),
      trf("en", "scan.warning.kept", {{"path", (tmp.path / "kept").string()}}),
      trf("en", "scan.warning.kept", {{"path", (tmp.path / "whole").string()}}),
  };
  EXPECT_EQ(warnings, expected);
  // A root that holds the marker is not walked at all.
  write_file(tmp.path / "other/.orvane-keep");
  r = scan_ok(config_for({tmp.path / "other"}, false));
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.warnings.back(), trf("en", "scan.warning.kept", {{"path", (tmp.path / "other").string()}}));
}

// A kept folder's sub-folders were queued for the listing threads when it was
// listed; the walk leaves them out, and none may be listed after the folder
// is freed (the address sanitizer and a crash show it when it happens).
TEST(LinuxHome, KeptFolderWithAWideTreeIsLetGoBeforeItIsFreed) {
  TempDir tmp;
  write_file(tmp.path / "a" / "kept" / ".orvane-keep");
  for (int i = 0; i < 400; ++i) fs::create_directories(tmp.path / "a" / "kept" / std::to_string(i % 20) / std::to_string(i));
  for (int i = 0; i < 200; ++i) fs::create_directories(tmp.path / "b" / std::to_string(i % 10) / std::to_string(i));
  ScanConfig c = config_for({tmp.path}, false);
  c.threads = 8;
  // Repeated 20 times to give a listing of a freed folder a chance to happen.
  for (int round = 0; round < 20; ++round) {
    ScanReport r = scan_ok(c);
    EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(),
                        trf("en", "scan.warning.kept", {{"path", (tmp.path / "a/kept").string()}})),
              r.warnings.end());
  }
}

// ---- the size map ------------------------------------------------------------------

const FolderSize* child_named(const FolderSize& f, std::string_view name) {
  // nullptr when no direct child has that name.
  for (const FolderSize& c : f.children)
    if (c.name == name) return &c;
  return nullptr;
}

// Every folder's children are sorted, and together hold no more than it does.
void expect_consistent(const FolderSize& f) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < f.children.size(); ++i) {
    sum += f.children[i].bytes;
    if (i > 0) {
      EXPECT_GE(f.children[i - 1].bytes, f.children[i].bytes) << f.name;
    }
    expect_consistent(f.children[i]);
  }
  EXPECT_LE(sum, f.bytes) << f.name;
}

TEST(SizeMap, KeepsTheLargestFoldersAFewLevelsDownAndLeavesTheRestToOther) {
  TempDir tmp;
  const fs::path root = tmp.path / "home";
  build(root, {"top.bin=7", "a/x=1000", "a/deep/d1/d2/d3/f=500", "b/big=100000", "b/speck/f=10", "empty/"});
  // Twelve folders of 100..1200 bytes beside 50 bytes of files: the eight largest stay.
  std::uint64_t many_total = 50;
  // many holds 50 + 100·(1+…+12) = 7850 bytes. The eight largest, s11 (1200) down to s04 (500),
  // stay, and 50 + 100 + 200 + 300 + 400 = 1050 go to the other block.
  write_file(root / "many" / "file", 50);
  for (int i = 0; i < 12; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "s%02d", i);
    write_file(root / "many" / name / "f", 100u * (i + 1));
    many_total += 100u * (i + 1);
  }
  ScanReport r = scan_ok(config_for({root}, false));
  ASSERT_EQ(r.folderSizes.size(), 1u);
  const FolderSize& top = r.folderSizes[0];
  EXPECT_EQ(top.name, root.string());
  // 7 + 1000 + 500 + 100000 + 10 + 7850 = 109367 bytes.
  EXPECT_EQ(top.bytes, 7 + 1000 + 500 + 100000 + 10 + many_total);
  expect_consistent(top);

  // Largest first; the empty folder holds nothing to show.
  std::vector<std::string> names;
  for (const FolderSize& c : top.children) names.push_back(c.name);
  // b (100010), many (7850), a (1500); empty holds nothing and is absent.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "many", "a"}));

  const FolderSize* many = child_named(top, "many");
  ASSERT_TRUE(many);
  EXPECT_EQ(many->bytes, many_total);
  ASSERT_EQ(many->children.size(), 8u);
  EXPECT_EQ(many->children.front().name, "s11");
  EXPECT_EQ(many->children.back().name, "s04");
  std::uint64_t kept = 0;
  for (const FolderSize& c : many->children) kept += c.bytes;
  EXPECT_EQ(many_total - kept, 50u + 100 + 200 + 300 + 400) << "the other block: files and the smaller folders";

  // A folder below a hundredth of its parent is left to the other block.
  const FolderSize* b = child_named(top, "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->bytes, 100010u);
  // speck's 10 bytes are below a hundredth of 100010.
  EXPECT_TRUE(b->children.empty());

  // Three levels below the root, then only totals.
  const FolderSize* d1 = child_named(*child_named(*child_named(top, "a"), "deep"), "d1");
  ASSERT_TRUE(d1);
  EXPECT_EQ(d1->bytes, 500u);
  // d1 is three levels below the root (a, deep, d1), so it keeps no children.
  EXPECT_TRUE(d1->children.empty());
}

TEST(SizeMap, OneTreePerWalkedTargetAndNoneForAMissingOne) {
  TempDir tmp;
  build(tmp.path, {"one/f=10", "two/sub/f=20"});
  // The missing target gives no tree; the two others keep target order.
  ScanReport r = scan_ok(config_for({tmp.path / "one", tmp.path / "missing", tmp.path / "two"}, false));
  ASSERT_EQ(r.folderSizes.size(), 2u);
  EXPECT_EQ(r.folderSizes[0].name, (tmp.path / "one").string());
  EXPECT_EQ(r.folderSizes[0].bytes, 10u);
  EXPECT_EQ(r.folderSizes[1].bytes, 20u);
  ASSERT_EQ(r.folderSizes[1].children.size(), 1u);
  EXPECT_EQ(r.folderSizes[1].children[0].name, "sub");
}

}  // namespace
}  // namespace orvane
