#include "core/localize.h"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace orvane {
namespace {

constexpr std::string_view kLanguages[] = {"en", "zh-CN", "ja", "ko", "ar", "hi"};

constexpr std::string_view kKeys[] = {
    "target.downloads", "target.codexBackups", "target.claudeBackups",
    "target.developerProjects", "target.projects", "target.code", "target.workspace",
    "target.libraryCaches", "target.derivedData", "target.dockerDesktopData", "target.temp",
    "target.localAppData", "target.demoWorkspace", "permissions.note.standard",
    "permissions.note.guided", "permissions.note.admin", "finding.build.reason",
    "finding.build.impact", "finding.build.access", "finding.rust.name", "finding.rust.reason",
    "finding.rust.impact", "finding.rust.access", "finding.cache.reason", "finding.cache.impact",
    "finding.cache.access", "finding.ai.reason", "finding.ai.impact", "finding.ai.access",
    "finding.docker.name", "finding.docker.reason", "finding.docker.impact",
    "finding.docker.access", "finding.vm.reason", "finding.vm.impact", "finding.vm.access",
    "finding.vmFile.reason", "finding.vmFile.impact", "finding.vmFile.access",
    "finding.installer.reason", "finding.installer.impact", "finding.installer.access",
    "finding.duplicate.reason", "finding.duplicate.impact", "finding.duplicate.access",
    "scan.warning.noCandidates", "scan.warning.llmUnavailable", "execution.moved",
    "execution.noneMoved", "recovery.error.notFound", "recovery.error.sourceMissing",
    "recovery.error.alreadyRestored", "recovery.error.destinationExists", "execution.error.moveFailed",
    "execution.error.databaseUnwritable", "execution.error.notConfirmed", "recovery.error.outsideQuarantine",
    "recovery.error.parentChanged", "recovery.warning.unreadable", "scan.warning.unreadable", "scan.error.cancelled",
    "llm.note.primary",
    "llm.note.endpoint", "llm.note.fallback", "update.checkReturned", "update.noPublicRelease",
};
static_assert(std::size(kKeys) == 66);

// Texts that are the English text in every language.
bool shared_text(std::string_view language, std::string_view key) {
  if (key == "target.code" || key == "target.projects" || key == "target.derivedData" ||
      key == "finding.rust.name") {
    return true;
  }
  return key == "target.localAppData" && language != "zh-CN";
}

std::set<std::string> placeholders(std::string_view text) {
  std::set<std::string> found;
  for (std::size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    found.emplace(text.substr(open, close - open + 1));
  }
  return found;
}

TEST(NormalizeLanguage, MapsTagsByTheirFirstTwoBytes) {
  struct Case {
    std::string_view tag;
    std::string_view code;
  };
  const Case cases[] = {
      {"", "en"},          {"z", "en"},        {"j", "en"},         {"en", "en"},
      {"en-US", "en"},     {"zh", "zh-CN"},    {"zh-CN", "zh-CN"},  {"zh-TW", "zh-CN"},
      {"zh-Hant-HK", "zh-CN"}, {"ja", "ja"},   {"ja-JP", "ja"},     {"ko", "ko"},
      {"ar", "ar"},        {"hi", "hi"},       {"ZH", "en"},        {"JA", "en"},
      {"Ko", "en"},        {"arabic", "ar"},   {"hindi", "hi"},     {"korean", "ko"},
      {"chinese", "en"},   {"fr", "en"},       {"de-DE", "en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_language(c.tag), c.code) << "tag \"" << c.tag << "\"";
  }
}

TEST(Translate, FallsBackToEnglishAndGivesNothingForUnknownKeys) {
  EXPECT_EQ(tr("fr", "recovery.error.notFound"), "Recovery item not found.");
  EXPECT_EQ(tr("", "target.downloads"), "Downloads");
  EXPECT_EQ(tr("ja-JP", "target.derivedData"), "DerivedData");
  EXPECT_EQ(en("target.downloads"), "Downloads");
  for (std::string_view language : kLanguages) {
    EXPECT_EQ(tr(language, ""), "") << language;
    EXPECT_EQ(tr(language, "no.such.key"), "") << language;
    EXPECT_EQ(tr(language, "target.downloads."), "") << language;
    EXPECT_EQ(tr(language, "target.download"), "") << language;
  }
  EXPECT_EQ(en(""), "");
  EXPECT_EQ(en("Target.downloads"), "");
}

TEST(Translate, GivesTheFixedTextsOfEachLanguage) {
  struct Case {
    std::string_view language;
    std::string_view key;
    std::string_view text;
  };
  const Case cases[] = {
      {"zh-CN", "execution.moved", "已移动 {count} 个项目到隔离区，等待安全复核。"},
      {"ja", "execution.moved", "安全確認のため {count} 件を隔離へ移動しました。"},
      {"ko", "execution.moved", "안전 검토를 위해 {count}개 항목을 격리로 이동했습니다."},
      {"ar", "execution.moved", "تم نقل {count} عنصرًا إلى العزل للمراجعة الآمنة."},
      {"hi", "execution.moved", "सुरक्षित समीक्षा के लिए {count} आइटम क्वारंटीन में भेजे गए।"},
      {"zh-CN", "recovery.error.notFound", "未找到恢复项目。"},
      {"ja", "recovery.error.notFound", "復元項目が見つかりません。"},
      {"ko", "recovery.error.notFound", "복구 항목을 찾을 수 없습니다."},
      {"ar", "recovery.error.notFound", "لم يتم العثور على عنصر الاستعادة."},
      {"hi", "recovery.error.notFound", "रिकवरी आइटम नहीं मिला।"},
      {"zh-CN", "update.checkReturned", "GitHub 发布检查返回了 {status}。"},
      {"ja", "update.checkReturned", "GitHub のリリース確認の結果は {status} でした。"},
      {"ko", "update.checkReturned", "GitHub 릴리스 확인 결과는 {status}였습니다."},
      {"ar", "update.checkReturned", "أعاد فحص إصدارات GitHub الحالة {status}."},
      {"hi", "update.checkReturned", "GitHub रिलीज़ जांच ने {status} लौटाया।"},
      {"en", "update.checkReturned", "GitHub release check returned {status}."},
      {"zh-TW", "target.localAppData", "本地应用数据"},
      {"ko-KR", "target.localAppData", "Local AppData"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tr(c.language, c.key), c.text) << c.language << " " << c.key;
  }
  // Only the name "GitHub" stays in Latin letters: no half-English "Release(s)".
  for (std::string_view language : {"zh-CN", "ja", "ko", "ar", "hi"}) {
    for (std::string_view key : {"update.checkReturned", "update.noPublicRelease"}) {
      EXPECT_EQ(std::string(tr(language, key)).find("Release"), std::string::npos) << language << " " << key;
    }
  }
}

// A key missing from a language would fall back to English, so every text
// that is not one of the shared ones must differ from the English text.
TEST(Translate, EveryLanguageHasEveryKeyWithItsPlaceholders) {
  for (std::string_view key : kKeys) {
    const std::string_view english = en(key);
    ASSERT_FALSE(english.empty()) << key;
    for (std::string_view language : kLanguages) {
      const std::string_view text = tr(language, key);
      EXPECT_FALSE(text.empty()) << language << " " << key;
      if (language != "en") {
        if (shared_text(language, key)) {
          EXPECT_EQ(text, english) << language << " " << key;
        } else {
          EXPECT_NE(text, english) << language << " " << key;
        }
      }
      EXPECT_EQ(placeholders(text), placeholders(english)) << language << " " << key;
    }
  }
  EXPECT_EQ(placeholders(en("execution.moved")), std::set<std::string>{"{count}"});
  EXPECT_EQ(placeholders(en("update.checkReturned")), std::set<std::string>{"{status}"});
}

TEST(TranslateFormat, FillsNamedPlaceholdersInOrder) {
  EXPECT_EQ(trf("en", "execution.moved", {{"count", "3"}}),
            "Moved 3 item(s) to quarantine for safe review.");
  EXPECT_EQ(trf("en", "execution.moved", {}),
            "Moved {count} item(s) to quarantine for safe review.");
  EXPECT_EQ(trf("ko", "execution.moved", {{"count", "12"}}),
            "안전 검토를 위해 12개 항목을 격리로 이동했습니다.");
  EXPECT_EQ(trf("en", "execution.moved", {{"status", "404"}}),
            "Moved {count} item(s) to quarantine for safe review.");
  // A value holding a later pair's pattern is filled by that later pair.
  EXPECT_EQ(trf("en", "update.checkReturned", {{"status", "{count} {count}"}, {"count", "7"}}),
            "GitHub release check returned 7 7.");
  // An earlier pair's pattern inside a later value stays as it is.
  EXPECT_EQ(trf("en", "update.checkReturned", {{"count", "7"}, {"status", "{count}"}}),
            "GitHub release check returned {count}.");
  // A value holding its own pattern is not filled again.
  EXPECT_EQ(trf("en", "update.checkReturned", {{"status", "{status}!"}}),
            "GitHub release check returned {status}!.");
  EXPECT_EQ(trf("fr", "no.such.key", {{"count", "1"}}), "");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Texts of the Linux places and rules, the skip reasons and the folder checks.
constexpr std::string_view kLinuxKeys[] = {
    "target.userCache",
    "target.npmCache",
    "target.cargoRegistry",
    "target.cargoGit",
    "target.gradleCaches",
    "target.mavenRepository",
    "target.goModules",
    "target.nugetPackages",
    "target.pnpmStore",
    "target.trash",
    "target.codeFolder",
    "target.srcFolder",
    "target.devFolder",
    "target.projectsFolder",
    "target.reposFolder",
    "target.gitFolder",
    "target.rootlessDocker",
    "target.podmanStorage",
    "target.virtualBoxVms",
    "target.libvirtImages",
    "target.gnomeBoxesImages",
    "target.vagrantBoxes",
    "finding.nodeModules.reason",
    "finding.nodeModules.impact",
    "finding.nodeModules.access",
    "finding.pythonVenv.reason",
    "finding.pythonVenv.impact",
    "finding.pythonVenv.access",
    "finding.composerVendor.reason",
    "finding.composerVendor.impact",
    "finding.composerVendor.access",
    "finding.cocoaPods.reason",
    "finding.cocoaPods.impact",
    "finding.cocoaPods.access",
    "finding.dartTool.reason",
    "finding.dartTool.impact",
    "finding.dartTool.access",
    "finding.gradle.reason",
    "finding.gradle.impact",
    "finding.gradle.access",
    "finding.maven.reason",
    "finding.maven.impact",
    "finding.maven.access",
    "finding.stackWork.reason",
    "finding.stackWork.impact",
    "finding.stackWork.access",
    "finding.elixirBuild.reason",
    "finding.elixirBuild.impact",
    "finding.elixirBuild.access",
    "finding.jsBuild.reason",
    "finding.jsBuild.impact",
    "finding.jsBuild.access",
    "finding.jsCache.reason",
    "finding.jsCache.impact",
    "finding.jsCache.access",
    "finding.pythonCache.reason",
    "finding.pythonCache.impact",
    "finding.pythonCache.access",
    "finding.zig.reason",
    "finding.zig.impact",
    "finding.zig.access",
    "finding.dotnet.reason",
    "finding.dotnet.impact",
    "finding.dotnet.access",
    "finding.cacheTag.reason",
    "finding.cacheTag.impact",
    "finding.cacheTag.access",
    "finding.toolCache.reason",
    "finding.toolCache.impact",
    "finding.toolCache.access",
    "finding.trash.name",
    "finding.trash.reason",
    "finding.trash.impact",
    "finding.trash.access",
    "finding.podman.name",
    "finding.podman.reason",
    "finding.podman.impact",
    "finding.podman.access",
    "finding.linuxInstaller.reason",
    "finding.linuxInstaller.impact",
    "finding.linuxInstaller.access",
    "finding.vmDisk.reason",
    "finding.vmDisk.impact",
    "finding.vmDisk.access",
    "execution.skip.outsideRoots",
    "execution.skip.excluded",
    "execution.skip.protected",
    "execution.skip.missing",
    "execution.skip.guided",
    "execution.skip.invalid",
    "settings.error.notAbsolute",
    "settings.error.notFound",
    "settings.error.notFolder",
    "settings.error.notReadable",
};

TEST(Translate, LinuxPlacesAndRulesHaveTheirOwnTextInEveryLanguage) {
  for (std::string_view key : kLinuxKeys) {
    const std::string_view english = en(key);
    EXPECT_FALSE(english.empty()) << key;
    for (std::string_view language : kLanguages) {
      if (language == "en") continue;
      const std::string_view text = tr(language, key);
      EXPECT_NE(text, english) << language << " " << key;
      EXPECT_EQ(placeholders(text), placeholders(english)) << language << " " << key;
    }
  }
}

}  // namespace
}  // namespace orvane
