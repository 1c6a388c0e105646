// The scan target list: well-known folders below the home folder, the two
// Windows locations, or only the demo workspace.
#include "core/targets.h"

#include <sys/stat.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <utility>

#include "core/localize.h"
#include "core/paths.h"
#include "core/scanner.h"
#include "core/text.h"

namespace orvane {

namespace fs = std::filesystem;

// Chosen at compile time: any build that is neither Apple nor Windows reports "linux", so every
// other Unix build takes the Linux table below.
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
  // Joined onto the home folder in this order, e.g. {"Library", "Caches"} gives
  // <home>/Library/Caches.
  std::initializer_list<const char*> components;
  const char* label_key;
  const char* kind;
  // Such rows are dropped only on Linux; on Windows they stay in the list, tagged "macos".
  bool macos_only;
  // Copied into ScanTarget::selectedByDefault.
  bool selected;
};

// Row order is the order of the returned targets, and the ids are the ones target_role looks up
// (e.g. "docker-desktop").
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

// Linux places, listed after the table above on Linux. A base of "cache"
// or "data" starts from the XDG cache or data folder instead of the home.
struct LinuxTarget {
  const char* id;
  const char* base;  // "home", "cache", "data", "config", "rustup" or "gomod"
  // Empty means the base folder itself is the target, e.g. "user-cache" is the whole XDG cache
  // folder.
  std::initializer_list<const char*> components;
  const char* label_key;
  const char* kind;
  bool selected;
};

// Several rows share a label key (the conda and anaconda rows), but each id is distinct; the ids
// are matched by target_role.
const LinuxTarget kLinuxTargets[] = {
    {"user-cache", "cache", {}, "target.userCache", "platform", true},
    {"npm-cache", "home", {".npm"}, "target.npmCache", "platform", true},
    {"cargo-registry", "home", {".cargo", "registry"}, "target.cargoRegistry", "platform", true},
    {"cargo-git", "home", {".cargo", "git"}, "target.cargoGit", "platform", true},
    {"gradle-caches", "home", {".gradle", "caches"}, "target.gradleCaches", "platform", true},
    {"maven-repository", "home", {".m2", "repository"}, "target.mavenRepository", "platform", true},
    {"go-modules", "gomod", {}, "target.goModules", "platform", true},
    {"nuget-packages", "home", {".nuget", "packages"}, "target.nugetPackages", "platform", true},
    {"pnpm-store", "data", {"pnpm", "store"}, "target.pnpmStore", "platform", true},
    {"trash", "data", {"Trash"}, "target.trash", "platform", true},
    {"code-folder", "home", {"code"}, "target.codeFolder", "user", false},
    {"src-folder", "home", {"src"}, "target.srcFolder", "user", false},
    {"dev-folder", "home", {"dev"}, "target.devFolder", "user", false},
    {"projects-folder", "home", {"projects"}, "target.projectsFolder", "user", false},
    {"repos-folder", "home", {"repos"}, "target.reposFolder", "user", false},
    {"git-folder", "home", {"git"}, "target.gitFolder", "user", false},
    {"rootless-docker", "data", {"docker"}, "target.rootlessDocker", "platform", true},
    {"podman-storage", "data", {"containers"}, "target.podmanStorage", "platform", true},
    {"virtualbox-vms", "home", {"VirtualBox VMs"}, "target.virtualBoxVms", "platform", true},
    {"libvirt-images", "data", {"libvirt", "images"}, "target.libvirtImages", "platform", true},
    {"gnome-boxes-images", "data", {"gnome-boxes", "images"}, "target.gnomeBoxesImages", "platform", true},
    {"vagrant-boxes", "home", {".vagrant.d", "boxes"}, "target.vagrantBoxes", "platform", true},
    // Further places developers' machines fill up.
    {"work-folder", "home", {"work"}, "target.workFolder", "user", false},
    {"flatpak-apps", "home", {".var", "app"}, "target.flatpakApps", "platform", true},
    {"app-config", "config", {}, "target.appConfig", "platform", true},
    {"snap-apps", "home", {"snap"}, "target.snapApps", "platform", true},
    {"steam-shader-cache", "data", {"Steam", "steamapps", "shadercache"}, "target.steamShaderCache", "platform", true},
    {"ccache", "home", {".ccache"}, "target.ccache", "platform", true},
    {"rustup-toolchains", "rustup", {"toolchains"}, "target.rustupToolchains", "platform", true},
    {"android-images", "home", {"Android", "Sdk", "system-images"}, "target.androidImages", "platform", true},
    {"android-avds", "home", {".android", "avd"}, "target.androidAvds", "platform", true},
    {"ollama-models", "home", {".ollama", "models"}, "target.ollamaModels", "platform", true},
    {"conda-pkgs", "home", {"miniconda3", "pkgs"}, "target.condaPkgs", "platform", true},
    {"conda-envs", "home", {"miniconda3", "envs"}, "target.condaEnvs", "platform", true},
    {"anaconda-pkgs", "home", {"anaconda3", "pkgs"}, "target.condaPkgs", "platform", true},
    {"anaconda-envs", "home", {"anaconda3", "envs"}, "target.condaEnvs", "platform", true},
    {"vscode-extensions", "home", {".vscode", "extensions"}, "target.vscodeExtensions", "platform", true},
};

// An absolute path from the environment, or none.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty or relative values give none, so the caller falls back to its default under the
  // home folder.
  if (!value || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// Maps a base name to its folder; "home" and any name not handled here yield the home folder.
// Example: with XDG_DATA_HOME unset and home /home/a, the pnpm row becomes
// /home/a/.local/share/pnpm/store.
fs::path linux_base(std::string_view base, const fs::path& home) {
  if (base == "cache") return absolute_env("XDG_CACHE_HOME").value_or(home / ".cache");
  if (base == "data") return absolute_env("XDG_DATA_HOME").value_or(home / ".local" / "share");
  if (base == "config") return absolute_env("XDG_CONFIG_HOME").value_or(home / ".config");
  if (base == "rustup") return absolute_env("RUSTUP_HOME").value_or(home / ".rustup");
  if (base == "gomod") {
    // GOMODCACHE wins over GOPATH when both are absolute.
    if (auto mod = absolute_env("GOMODCACHE")) return *mod;
    // GOPATH may list several folders; the first holds the module cache.
    if (const char* gopath = std::getenv("GOPATH"); gopath && gopath[0] == '/') {
      std::string_view first(gopath);
      // With no ':' find returns npos and the whole value is kept; "/opt/go:/x" gives
      // /opt/go/pkg/mod. A relative GOPATH falls through to <home>/go/pkg/mod.
      first = first.substr(0, first.find(':'));
      return fs::path(first) / "pkg" / "mod";
    }
    return home / "go" / "pkg" / "mod";
  }
  return home;
}

// Metadata readable, links followed.
bool readable(const fs::path& p) {
  struct stat st;
  // stat follows symbolic links, so a link whose target is missing or unreachable counts as not
  // existing; only metadata is read.
  return ::stat(p.c_str(), &st) == 0;
}

// The label is translated for `language`, and the path is stored as lossy text, so path bytes that
// are not valid UTF-8 show as U+FFFD.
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
  // The demo set is the single workspace target; none of the normal targets or LOCALAPPDATA are
  // added.
  if (demo) {
    targets.push_back(make_target("demo-workspace", language, "target.demoWorkspace", demo_root(), "demo",
                                  {"macos", "windows"}, true));
    return targets;
  }
  // Without a home folder both tables are skipped, but the LOCALAPPDATA targets below can still be
  // added.
  if (auto home = home_dir()) {
    for (const HomeTarget& row : kHomeTargets) {
      fs::path path = *home;
      for (const char* component : row.components) path /= component;
      // The tag is built before the skip below: on Windows a macOS-only row is still listed,
      // tagged "macos"; on macOS every row is tagged "macos".
      std::vector<std::string> platform{std::string(row.macos_only ? "macos" : running_system())};
      if (row.macos_only && running_system() == "linux") continue;
      targets.push_back(
          make_target(row.id, language, row.label_key, path, row.kind, std::move(platform), row.selected));
    }
    // Linux rows always come after the home table's rows, and each is tagged "linux".
    if (running_system() == "linux") {
      for (const LinuxTarget& row : kLinuxTargets) {
        fs::path path = linux_base(row.base, *home);
        for (const char* component : row.components) path /= component;
        targets.push_back(
            make_target(row.id, language, row.label_key, path, row.kind, {"linux"}, row.selected));
      }
    }
  }
  // Read on every platform, with no check that the value is absolute.
  if (const char* local = std::getenv("LOCALAPPDATA")) {
    std::string_view value(local);
    // lossy_utf8 replaces any invalid byte, so equality holds only when the value is already valid
    // UTF-8; otherwise neither Windows target is added.
    if (lossy_utf8(value) == value) {
      // The Temp folder is listed before LOCALAPPDATA itself.
      targets.push_back(make_target("windows-temp", language, "target.temp", fs::path(value) / "Temp",
                                    "platform", {"windows"}, true));
      targets.push_back(make_target("windows-local", language, "target.localAppData", fs::path(value),
                                    "platform", {"windows"}, true));
    }
  }
  return targets;
}

// A linear lookup by exact id; ids found nowhere, such as "downloads" or the user project folders,
// get the plain role. Example: "anaconda-envs" misses the first list and the single checks, then
// matches conda_envs in kRoles.
TargetRole target_role(std::string_view id) {
  static constexpr std::string_view kPerTool[] = {"user-cache", "npm-cache",      "cargo-registry",
                                                  "cargo-git",  "gradle-caches",  "maven-repository",
                                                  "go-modules", "nuget-packages", "pnpm-store"};
  for (std::string_view t : kPerTool)
    if (id == t) return TargetRole::per_tool_caches;
  if (id == "trash") return TargetRole::trash;
  if (id == "podman-storage") return TargetRole::container_storage;
  // The macOS Docker Desktop folder and the Linux rootless Docker folder share one role.
  if (id == "rootless-docker" || id == "docker-desktop") return TargetRole::docker_storage;
  // "steam-shader-cache" also maps to per_tool_caches, so each of its direct children becomes one
  // finding, like the caches listed above.
  static constexpr std::pair<std::string_view, TargetRole> kRoles[] = {
      {"steam-shader-cache", TargetRole::per_tool_caches},
      {"app-config", TargetRole::app_config},
      {"flatpak-apps", TargetRole::flatpak_apps},
      {"snap-apps", TargetRole::snap_apps},
      {"ccache", TargetRole::whole_cache},
      {"rustup-toolchains", TargetRole::rustup_toolchains},
      {"android-images", TargetRole::android_images},
      {"android-avds", TargetRole::android_avds},
      {"ollama-models", TargetRole::ollama_models},
      {"conda-pkgs", TargetRole::conda_pkgs},
      {"anaconda-pkgs", TargetRole::conda_pkgs},
      {"conda-envs", TargetRole::conda_envs},
      {"anaconda-envs", TargetRole::conda_envs},
      {"vscode-extensions", TargetRole::editor_extensions},
  };
  for (const auto& [name, role] : kRoles)
    if (id == name) return role;
  return TargetRole::plain;
}

}  // namespace orvane
