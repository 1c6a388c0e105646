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

struct Expected {
  const char* id;
  const char* rel;
  const char* label_key;
  const char* kind;
  const char* platform;
  bool selected;
};

const Expected kHomeTable[] = {
    {"downloads", "Downloads", "target.downloads", "user", "linux", true},
    {"codex-backup", ".codex/backup", "target.codexBackups", "user", "linux", true},
    {"claude-backup", ".claude/backup", "target.claudeBackups", "user", "linux", true},
    {"developer", "Developer", "target.developerProjects", "user", "linux", false},
    {"projects", "Projects", "target.projects", "user", "linux", false},
    {"code", "Code", "target.code", "user", "linux", false},
    {"workspace", "workspace", "target.workspace", "user", "linux", false},
    {"library-caches", "Library/Caches", "target.libraryCaches", "platform", "macos", true},
    {"derived-data", "Library/Developer/Xcode/DerivedData", "target.derivedData", "platform", "macos", true},
    {"docker-desktop", "Library/Containers/com.docker.docker", "target.dockerDesktopData", "platform",
     "macos", true},
};

TEST(Targets, HomeRelativeTableInOrderWithExistsFromDisk) {
  IsolatedHome home;
  fs::create_directories(home.home / "Downloads");
  fs::create_directories(home.home / "Library" / "Caches");
  fs::create_directories(home.home / "Workspace");  // not "workspace"
  for (const char* lang : {"en", "ja"}) {
    SCOPED_TRACE(lang);
    auto targets = default_targets(false, lang);
    ASSERT_EQ(targets.size(), std::size(kHomeTable));
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const Expected& e = kHomeTable[i];
      const fs::path path = home.home / e.rel;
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
  auto targets = default_targets(false, "en");
  EXPECT_TRUE(targets[0].exists);
  EXPECT_TRUE(targets[7].exists);
  EXPECT_EQ(targets[0].label, "Downloads");
  EXPECT_EQ(targets[9].label, "Docker Desktop Data");
}

TEST(Targets, LocalAppDataAddsTheTwoWindowsTargets) {
  IsolatedHome home;
  TempDir local;
  fs::create_directories(local.path / "Temp");
  ScopedEnv env("LOCALAPPDATA", local.path.string());
  auto targets = default_targets(false, "en");
  ASSERT_EQ(targets.size(), 12u);
  EXPECT_EQ(
      targets[10],
      (ScanTarget{
          "windows-temp", "Temp", (local.path / "Temp").string(), "platform", {"windows"}, true, true}));
  EXPECT_EQ(targets[11],
            (ScanTarget{
                "windows-local", "Local AppData", local.path.string(), "platform", {"windows"}, true, true}));
}

TEST(Targets, LocalAppDataThatIsNotUnicodeIsIgnored) {
  IsolatedHome home;
  ScopedEnv env("LOCALAPPDATA", std::string("/tmp/bad\xff"));
  EXPECT_EQ(default_targets(false, "en").size(), 10u);
}

TEST(Targets, EmptyHomeFallsBackToTheAccount) {
  IsolatedHome home;
  ScopedEnv env("HOME", std::string());
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  auto targets = default_targets(false, "en");
  ASSERT_EQ(targets.size(), 10u);
  EXPECT_EQ(targets[0].path, (fs::path(pw->pw_dir) / "Downloads").string());
}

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
  for (const char* lang : {"en", "zh-CN", "ja", "ko", "ar", "hi", "xx"}) {
    SCOPED_TRACE(lang);
    PermissionsState p = current_permissions(lang);
    EXPECT_TRUE(p.standardGranted && p.elevatedAvailable && p.adminAvailable);
    EXPECT_EQ(p.notes, (std::vector<std::string>{std::string(tr(lang, "permissions.note.standard")),
                                                 std::string(tr(lang, "permissions.note.guided")),
                                                 std::string(tr(lang, "permissions.note.admin"))}));
  }
  EXPECT_EQ(current_permissions("en").notes[0],
            "Standard user-space scanning and quarantine delete are available.");
  EXPECT_NE(current_permissions("ja").notes, current_permissions("en").notes);
}

}  // namespace
}  // namespace orvane
