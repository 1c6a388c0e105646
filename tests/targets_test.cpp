/*
 * Tests that default_targets lists the home-relative scan targets in a fixed order, with path,
 * translated label, kind, platforms, selection and on-disk existence. It also checks that the
 * Linux cache and Go paths follow the environment, that a usable LOCALAPPDATA appends two Windows
 * targets, that an empty HOME falls back to the account's home, and that demo mode yields a single
 * target. A last test checks that current_permissions gives the same flags in every language, with
 * notes in a fixed order. Each test first builds an IsolatedHome so HOME, XDG and related
 * variables point into a temporary tree and are restored afterwards.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/demo.h"
#include "core/localize.h"
#include "core/permissions.h"
#include "core/scanner.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::ScopedEnv;
using testing::TempDir;

// One row per expected target; rel is joined to the isolated home and normalized, so a
// "../xdg/..." entry lands in the sibling xdg folder.
struct Expected {
  const char* id;
  const char* rel;
  const char* label_key;
  const char* kind;
  const char* platform;
  bool selected;
};

// Row order is the order default_targets must return, and later assertions index into it: 0 is
// downloads, 6 is workspace, 7 is user-cache and 16 is trash. The anaconda rows reuse the conda
// label keys, so two targets may share a label.
const Expected kHomeTable[] = {
    {"downloads", "Downloads", "target.downloads", "user", "linux", true},
    {"codex-backup", ".codex/backup", "target.codexBackups", "user", "linux", true},
    {"claude-backup", ".claude/backup", "target.claudeBackups", "user", "linux", true},
    {"developer", "Developer", "target.developerProjects", "user", "linux", false},
    {"projects", "Projects", "target.projects", "user", "linux", false},
    {"code", "Code", "target.code", "user", "linux", false},
    {"workspace", "workspace", "target.workspace", "user", "linux", false},
    // The three macOS places are not listed on Linux; the Linux places follow.
    // "xdg/" is XDG_DATA_HOME of the isolated home.
    {"user-cache", ".cache", "target.userCache", "platform", "linux", true},
    {"npm-cache", ".npm", "target.npmCache", "platform", "linux", true},
    {"cargo-registry", ".cargo/registry", "target.cargoRegistry", "platform", "linux", true},
    {"cargo-git", ".cargo/git", "target.cargoGit", "platform", "linux", true},
    {"gradle-caches", ".gradle/caches", "target.gradleCaches", "platform", "linux", true},
    {"maven-repository", ".m2/repository", "target.mavenRepository", "platform", "linux", true},
    {"go-modules", "go/pkg/mod", "target.goModules", "platform", "linux", true},
    {"nuget-packages", ".nuget/packages", "target.nugetPackages", "platform", "linux", true},
    {"pnpm-store", "../xdg/pnpm/store", "target.pnpmStore", "platform", "linux", true},
    {"trash", "../xdg/Trash", "target.trash", "platform", "linux", true},
    {"code-folder", "code", "target.codeFolder", "user", "linux", false},
    {"src-folder", "src", "target.srcFolder", "user", "linux", false},
    {"dev-folder", "dev", "target.devFolder", "user", "linux", false},
    {"projects-folder", "projects", "target.projectsFolder", "user", "linux", false},
    {"repos-folder", "repos", "target.reposFolder", "user", "linux", false},
    {"git-folder", "git", "target.gitFolder", "user", "linux", false},
    {"rootless-docker", "../xdg/docker", "target.rootlessDocker", "platform", "linux", true},
    {"podman-storage", "../xdg/containers", "target.podmanStorage", "platform", "linux", true},
    {"virtualbox-vms", "VirtualBox VMs", "target.virtualBoxVms", "platform", "linux", true},
    {"libvirt-images", "../xdg/libvirt/images", "target.libvirtImages", "platform", "linux", true},
    {"gnome-boxes-images", "../xdg/gnome-boxes/images", "target.gnomeBoxesImages", "platform", "linux", true},
    {"vagrant-boxes", ".vagrant.d/boxes", "target.vagrantBoxes", "platform", "linux", true},
    {"work-folder", "work", "target.workFolder", "user", "linux", false},
    {"flatpak-apps", ".var/app", "target.flatpakApps", "platform", "linux", true},
    {"app-config", "../config", "target.appConfig", "platform", "linux", true},
    {"snap-apps", "snap", "target.snapApps", "platform", "linux", true},
    {"steam-shader-cache", "../xdg/Steam/steamapps/shadercache", "target.steamShaderCache", "platform", "linux", true},
    {"ccache", ".ccache", "target.ccache", "platform", "linux", true},
    {"rustup-toolchains", ".rustup/toolchains", "target.rustupToolchains", "platform", "linux", true},
    {"android-images", "Android/Sdk/system-images", "target.androidImages", "platform", "linux", true},
    {"android-avds", ".android/avd", "target.androidAvds", "platform", "linux", true},
    {"ollama-models", ".ollama/models", "target.ollamaModels", "platform", "linux", true},
    {"conda-pkgs", "miniconda3/pkgs", "target.condaPkgs", "platform", "linux", true},
    {"conda-envs", "miniconda3/envs", "target.condaEnvs", "platform", "linux", true},
    {"anaconda-pkgs", "anaconda3/pkgs", "target.condaPkgs", "platform", "linux", true},
    {"anaconda-envs", "anaconda3/envs", "target.condaEnvs", "platform", "linux", true},
    {"vscode-extensions", ".vscode/extensions", "target.vscodeExtensions", "platform", "linux", true},
};

// Target count when LOCALAPPDATA is unset; the Windows tests expect exactly two more than this.
constexpr std::size_t kNormalCount = std::size(kHomeTable);

// Only some folders are created, so the exists column is a mix of true and false and the
// comparison checks each value against the disk.
TEST(Targets, HomeRelativeTableInOrderWithExistsFromDisk) {
  IsolatedHome home;
  fs::create_directories(home.home / "Downloads");
  fs::create_directories(home.home / ".cache");
  // Paths are case-sensitive here, so the workspace target (index 6) must still report exists as
  // false.
  fs::create_directories(home.home / "Workspace");  // not "workspace"
  // No macOS target is listed on Linux, so this folder must not add a row or change the count.
  fs::create_directories(home.home / "Library" / "Caches");
  for (const char* lang : {"en", "ja"}) {
    SCOPED_TRACE(lang);
    // The first argument is false, so this is the normal list and not the demo list.
    auto targets = default_targets(false, lang);
    ASSERT_EQ(targets.size(), std::size(kHomeTable));
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const Expected& e = kHomeTable[i];
      // lexically_normal folds "home/../xdg/Trash" into "xdg/Trash" under the test root, which
      // matches the string default_targets returns.
      const fs::path path = (home.home / e.rel).lexically_normal();
      // The expected exists value comes from stat, which follows symlinks, so it is true only when
      // the path resolves to something.
      struct stat st;
      EXPECT_EQ(targets[i], (ScanTarget{e.id,
                                        std::string(tr(lang, e.label_key)),
                                        path.string(),
                                        e.kind,
                                        {e.platform},
                                        e.selected,
                                        ::stat(path.c_str(), &st) == 0}))
          << e.id;
    }
  }
  // Spot checks in English after the table loop: Downloads and .cache exist, while "workspace"
  // does not, because only "Workspace" was created.
  auto targets = default_targets(false, "en");
  EXPECT_TRUE(targets[0].exists);
  EXPECT_TRUE(targets[7].exists);
  EXPECT_FALSE(targets[6].exists);
  EXPECT_EQ(targets[0].label, "Downloads");
  EXPECT_EQ(targets[16].label, "Trash");
}

// An absolute XDG_CACHE_HOME replaces ~/.cache. For GOPATH, only the first list entry is used:
// "/opt/go:/srv/go" becomes "/opt/go/pkg/mod".
TEST(Targets, LinuxPlacesFollowTheEnvironment) {
  IsolatedHome home;
  testing::ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/me");
  testing::ScopedEnv gopath("GOPATH", "/opt/go:/srv/go");
  // Returns "(absent)" when no target has the id, so a missing target can be asserted by value.
  auto path_of = [](const std::vector<ScanTarget>& targets, std::string_view id) {
    for (const auto& t : targets)
      if (t.id == id) return t.path;
    return std::string("(absent)");
  };
  // Captured before the inner scopes change the environment; each inner ScopedEnv restores the
  // outer value when its block ends.
  auto targets = default_targets(false, "en");
  EXPECT_EQ(path_of(targets, "user-cache"), "/var/cache/me");
  EXPECT_EQ(path_of(targets, "go-modules"), "/opt/go/pkg/mod");
  {
    // GOMODCACHE takes precedence over GOPATH and is used as given, with no suffix added.
    testing::ScopedEnv mod("GOMODCACHE", "/mods");
    EXPECT_EQ(path_of(default_targets(false, "en"), "go-modules"), "/mods");
  }
  {
    // Relative values are ignored, as XDG asks.
    testing::ScopedEnv relative("XDG_CACHE_HOME", "cache");
    EXPECT_EQ(path_of(default_targets(false, "en"), "user-cache"), (home.home / ".cache").string());
  }
  // The macOS library-caches target is expected to be missing from the Linux list.
  EXPECT_EQ(path_of(targets, "library-caches"), "(absent)");
  for (const auto& t : targets) EXPECT_FALSE(t.label.empty()) << t.id;
}

// With LOCALAPPDATA set, the Windows Temp target and then the Local AppData target follow all the
// normal rows; both exist because the folder and its Temp child were created.
TEST(Targets, LocalAppDataAddsTheTwoWindowsTargets) {
  IsolatedHome home;
  TempDir local;
  fs::create_directories(local.path / "Temp");
  ScopedEnv env("LOCALAPPDATA", local.path.string());
  auto targets = default_targets(false, "en");
  ASSERT_EQ(targets.size(), kNormalCount + 2);
  EXPECT_EQ(
      targets[kNormalCount],
      (ScanTarget{
          "windows-temp", "Temp", (local.path / "Temp").string(), "platform", {"windows"}, true, true}));
  EXPECT_EQ(targets[kNormalCount + 1],
            (ScanTarget{
                "windows-local", "Local AppData", local.path.string(), "platform", {"windows"}, true, true}));
}

TEST(Targets, LocalAppDataThatIsNotUnicodeIsIgnored) {
  IsolatedHome home;
  // The value ends in a byte that is not valid UTF-8, so default_targets must skip both Windows
  // targets.
  ScopedEnv env("LOCALAPPDATA", std::string("/tmp/bad\xff"));
  EXPECT_EQ(default_targets(false, "en").size(), kNormalCount);
}

TEST(Targets, EmptyHomeFallsBackToTheAccount) {
  IsolatedHome home;
  // HOME is set to an empty string, not removed, and the passwd entry for the current user must
  // supply the home folder.
  ScopedEnv env("HOME", std::string());
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  auto targets = default_targets(false, "en");
  ASSERT_EQ(targets.size(), kNormalCount);
  EXPECT_EQ(targets[0].path, (fs::path(pw->pw_dir) / "Downloads").string());
}

// Demo mode returns only the demo workspace under ORVANE_DATA_DIR, even with LOCALAPPDATA set. Its
// exists is expected true although this test never creates that folder.
TEST(Targets, DemoIsOnlyTheDemoWorkspace) {
  IsolatedHome home;
  TempDir local;
  ScopedEnv env("LOCALAPPDATA", local.path.string());
  auto targets = default_targets(true, "en");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], (ScanTarget{"demo-workspace",
                                    "Demo Workspace",
                                    (home.data / "demo-workspace").string(),
                                    "demo",
                                    {"macos", "windows"},
                                    true,
                                    true}));
}

TEST(Permissions, SameFlagsInEveryLanguageNotesInOrder) {
  // "xx" is not a real language code, and all three flags must still be true for it.
  for (const char* lang : {"en", "zh-CN", "ja", "ko", "ar", "hi", "xx"}) {
    SCOPED_TRACE(lang);
    PermissionsState p = current_permissions(lang);
    EXPECT_TRUE(p.standardGranted && p.elevatedAvailable && p.adminAvailable);
    // The notes must be exactly the translated standard, guided and admin strings, in that order.
    EXPECT_EQ(p.notes, (std::vector<std::string>{std::string(tr(lang, "permissions.note.standard")),
                                                 std::string(tr(lang, "permissions.note.guided")),
                                                 std::string(tr(lang, "permissions.note.admin"))}));
  }
  EXPECT_EQ(current_permissions("en").notes[0],
            "Orvane scans your folders and moves items to quarantine, where each can be restored.");
  // Japanese and English notes must differ, so tr cannot return the same text for every language.
  EXPECT_NE(current_permissions("ja").notes, current_permissions("en").notes);
}

}  // namespace
}  // namespace orvane
