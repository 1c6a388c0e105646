// The scan target list: well-known folders below the home folder, the two
// Windows locations, or only the demo workspace.
#include "core/targets.h"

#include <sys/stat.h>

#include <cstdlib>
#include <initializer_list>

#include "core/localize.h"
#include "core/paths.h"
#include "core/scanner.h"
#include "core/text.h"

namespace orvane {

namespace fs = std::filesystem;

std::string_view running_system() {
#if defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

namespace {

// One row of the home-relative table.
struct HomeTarget {
  const char* id;
  std::initializer_list<const char*> components;
  const char* label_key;
  const char* kind;
  bool macos_only;
  bool selected;
};

const HomeTarget kHomeTargets[] = {
    {"downloads", {"Downloads"}, "target.downloads", "user", false, true},
    {"codex-backup", {".codex", "backup"}, "target.codexBackups", "user", false, true},
    {"claude-backup", {".claude", "backup"}, "target.claudeBackups", "user", false, true},
    {"developer", {"Developer"}, "target.developerProjects", "user", false, false},
    {"projects", {"Projects"}, "target.projects", "user", false, false},
    {"code", {"Code"}, "target.code", "user", false, false},
    {"workspace", {"workspace"}, "target.workspace", "user", false, false},
    {"library-caches", {"Library", "Caches"}, "target.libraryCaches", "platform", true, true},
    {"derived-data",
     {"Library", "Developer", "Xcode", "DerivedData"},
     "target.derivedData",
     "platform",
     true,
     true},
    {"docker-desktop",
     {"Library", "Containers", "com.docker.docker"},
     "target.dockerDesktopData",
     "platform",
     true,
     true},
};

// Metadata readable, links followed.
bool readable(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

ScanTarget make_target(std::string id, std::string_view language, const char* label_key, const fs::path& path,
                       std::string kind, std::vector<std::string> platform, bool selected) {
  ScanTarget t;
  t.id = std::move(id);
  t.label = std::string(tr(language, label_key));
  t.path = path_text(path);
  t.kind = std::move(kind);
  t.platform = std::move(platform);
  t.selectedByDefault = selected;
  t.exists = readable(path);
  return t;
}

}  // namespace

std::vector<ScanTarget> default_targets(bool demo, std::string_view language) {
  std::vector<ScanTarget> targets;
  if (demo) {
    targets.push_back(make_target("demo-workspace", language, "target.demoWorkspace", demo_root(), "demo",
                                  {"macos", "windows"}, true));
    return targets;
  }
  if (auto home = home_dir()) {
    for (const HomeTarget& row : kHomeTargets) {
      fs::path path = *home;
      for (const char* component : row.components) path /= component;
      std::vector<std::string> platform{std::string(row.macos_only ? "macos" : running_system())};
      targets.push_back(
          make_target(row.id, language, row.label_key, path, row.kind, std::move(platform), row.selected));
    }
  }
  if (const char* local = std::getenv("LOCALAPPDATA")) {
    std::string_view value(local);
    if (lossy_utf8(value) == value) {
      targets.push_back(make_target("windows-temp", language, "target.temp", fs::path(value) / "Temp",
                                    "platform", {"windows"}, true));
      targets.push_back(make_target("windows-local", language, "target.localAppData", fs::path(value),
                                    "platform", {"windows"}, true));
    }
  }
  return targets;
}

}  // namespace orvane
