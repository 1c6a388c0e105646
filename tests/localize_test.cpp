/*
 * Exercises the localization layer: language-tag normalization, key lookup with English fallback,
 * placeholder filling, plural-category selection, count grouping, translated error leads and bidi
 * isolation. Small helpers build the key lists and pull placeholder sets out of texts. Most checks
 * compare each language against English, because a missing translation silently falls back to
 * English and only an equality with the English text reveals it. Counted sentences live under
 * "key#form" entries, and own_form tells a language's own form apart from the English fallback.
 * The glossary and catalogue tests read JSON files from the directories named by
 * ORVANE_GLOSSARY_DIR and ORVANE_TEXTS_DIR.
 */
#include "core/localize.h"

#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace orvane {
namespace {

// The six codes normalize_language returns in the cases below; loops over it cover English too and
// skip "en" where a test compares a language against English.
constexpr std::string_view kLanguages[] = {"en", "zh-CN", "ja", "ko", "ar", "hi"};

// Core catalogue keys checked for presence, placeholder parity and distinctness from English in
// every language.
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
// Pins the list length, so adding or removing a key breaks compilation until the count is updated
// too.
static_assert(std::size(kKeys) == 66);

// Texts that are the English text in every language.
bool shared_text(std::string_view language, std::string_view key) {
  // These four keys must read exactly as in English in all five non-English languages.
  if (key == "target.code" || key == "target.projects" || key == "target.derivedData" ||
      key == "finding.rust.name") {
    return true;
  }
  // target.localAppData is shared with English everywhere except zh-CN, which has its own text
  // (see the zh-TW case in the fixed-texts test).
  return key == "target.localAppData" && language != "zh-CN";
}

// Collects each span from a '{' to the next '}', braces included; a '{' with no later '}' ends the
// scan. The search restarts one byte after each '{', so "{a{b}" yields both "{a{b}" and "{b}".
// Example: "Moved {count} items" gives {"{count}"}. As a set, a repeated placeholder counts once.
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

// Only the first two bytes decide, and case matters: "arabic" starts with "ar" and maps to ar,
// "chinese" starts with "ch" and falls to en, and "ZH" is not "zh". Every zh tag, Traditional ones
// included, maps to zh-CN. Tags shorter than two bytes and unknown prefixes give en.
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

// An unknown language or an empty tag reads English. A key that does not match a catalogue entry
// exactly gives an empty text, never the key itself: a trailing dot, a missing letter or a capital
// letter is enough.
TEST(Translate, FallsBackToEnglishAndGivesNothingForUnknownKeys) {
  EXPECT_EQ(tr("fr", "recovery.error.notFound"), "Recovery item not found.");
  EXPECT_EQ(tr("", "target.downloads"), "Downloads");
  // The English word appears here because target.derivedData is one of the shared_text keys, not
  // because "ja-JP" failed to normalize.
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

// Each case pins the whole translated sentence. The last two show tr normalizing its language
// first: zh-TW reads the zh-CN catalogue, and ko-KR reads Korean, where target.localAppData is
// shared with English.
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
      {"ar", "execution.moved", "تم نقل {count} عنصر إلى العزل للمراجعة الآمنة."},  // the "other" form
      {"hi", "execution.moved", "सुरक्षित समीक्षा के लिए {count} आइटम क्वारंटीन में भेजे गए।"},
      {"zh-CN", "recovery.error.notFound", "找不到这个可恢复的项目。"},
      {"ja", "recovery.error.notFound", "復元項目が見つかりません。"},
      {"ko", "recovery.error.notFound", "복구 항목을 찾을 수 없습니다."},
      {"ar", "recovery.error.notFound", "لم يتم العثور على عنصر الاستعادة."},
      {"hi", "recovery.error.notFound", "रिकवरी आइटम नहीं मिला।"},
      {"zh-CN", "update.checkReturned", "GitHub 发布检查返回了 {status}。"},
      {"ja", "update.checkReturned", "GitHub のリリース確認の結果は {status} でした。"},
      {"ko", "update.checkReturned", "GitHub 릴리스 확인 결과: {status}"},  // no particle after a status
      {"ar", "update.checkReturned", "أعاد التحقق من إصدارات GitHub الرمز {status}."},
      {"hi", "update.checkReturned", "GitHub रिलीज़ जाँच ने {status} लौटाया।"},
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
    // ASSERT, because if English lacks the key every comparison below would be made against an
    // empty text.
    ASSERT_FALSE(english.empty()) << key;
    for (std::string_view language : kLanguages) {
      const std::string_view text = tr(language, key);
      EXPECT_FALSE(text.empty()) << language << " " << key;
      // English only has to be non-empty; the shared-or-different rule applies to the other five
      // languages.
      if (language != "en") {
        if (shared_text(language, key)) {
          EXPECT_EQ(text, english) << language << " " << key;
        } else {
          EXPECT_NE(text, english) << language << " " << key;
        }
      }
      // The placeholder sets must be equal, so a translation can neither drop nor rename one. Only
      // the plain text is checked here; counted forms are checked in
      // CountedFormsAreCompleteAndConsistent.
      EXPECT_EQ(placeholders(text), placeholders(english)) << language << " " << key;
    }
  }
  // Pins the two placeholder names the formatting tests below rely on.
  EXPECT_EQ(placeholders(en("execution.moved")), std::set<std::string>{"{count}"});
  EXPECT_EQ(placeholders(en("update.checkReturned")), std::set<std::string>{"{status}"});
}

// Pairs are applied in order, each replacing its pattern across the current text. A value inserted
// by one pair can therefore be filled by a later pair, but not by an earlier one or by itself.
// Trace: {status:"{count} {count}"} first gives "returned {count} {count}.", then {count:"7"}
// gives "returned 7 7.". A name the text lacks, or an empty list, leaves the text unchanged.
TEST(TranslateFormat, FillsNamedPlaceholdersInOrder) {
  EXPECT_EQ(trf("en", "execution.moved", {{"count", "3"}}),
            "Moved 3 items to quarantine for safe review.");
  EXPECT_EQ(trf("en", "execution.moved", {}),
            "Moved {count} items to quarantine for safe review.");
  EXPECT_EQ(trf("ko", "execution.moved", {{"count", "12"}}),
            "안전 검토를 위해 12개 항목을 격리로 이동했습니다.");
  EXPECT_EQ(trf("en", "execution.moved", {{"status", "404"}}),
            "Moved {count} items to quarantine for safe review.");
  // A value holding a later pair's pattern is filled by that later pair.
  EXPECT_EQ(trf("en", "update.checkReturned", {{"status", "{count} {count}"}, {"count", "7"}}),
            "GitHub release check returned 7 7.");
  // An earlier pair's pattern inside a later value stays as it is.
  EXPECT_EQ(trf("en", "update.checkReturned", {{"count", "7"}, {"status", "{count}"}}),
            "GitHub release check returned {count}.");
  // A value holding its own pattern is not filled again.
  EXPECT_EQ(trf("en", "update.checkReturned", {{"status", "{status}!"}}),
            "GitHub release check returned {status}!.");
  // An unknown key yields an empty result even when values are supplied.
  EXPECT_EQ(trf("fr", "no.such.key", {{"count", "1"}}), "");
}

}  // namespace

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

// Unlike the core keys, none of these may equal English in any language. EXPECT rather than
// ASSERT, so every missing key is reported in a single run.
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

namespace orvane {
namespace {

// The explanation provider's texts.
constexpr std::string_view kProviderKeys[] = {
    "llm.error.baseUrl", "llm.error.apiKey",   "llm.test.ok",       "llm.test.failed",
    "llm.test.noKey",    "llm.preview.noScan", "llm.preview.sent",  "llm.preview.noKey",
    "llm.preview.nothing",
};

// Same rule as the Linux keys: each language must have its own text with English's placeholders;
// the ASSERT stops at the first key that lacks English.
TEST(Translate, ProviderTextsHaveTheirOwnTextInEveryLanguage) {
  for (std::string_view key : kProviderKeys) {
    ASSERT_FALSE(en(key).empty()) << key;
    for (std::string_view language : kLanguages) {
      if (language == "en") continue;
      EXPECT_NE(tr(language, key), en(key)) << language << " " << key;
      EXPECT_EQ(placeholders(tr(language, key)), placeholders(en(key))) << language << " " << key;
    }
  }
}

// Concatenates the core, Linux and provider lists in that order without removing duplicates. Used
// by the counted-form and glossary tests.
std::vector<std::string_view> all_keys() {
  std::vector<std::string_view> keys(std::begin(kKeys), std::end(kKeys));
  keys.insert(keys.end(), std::begin(kLinuxKeys), std::end(kLinuxKeys));
  keys.insert(keys.end(), std::begin(kProviderKeys), std::end(kProviderKeys));
  return keys;
}

// "=0" is an exact-zero override; the other six are the CLDR plural category names. The subspan(1)
// below drops "=0" when requiring Arabic's categories.
constexpr std::string_view kForms[] = {"=0", "zero", "one", "two", "few", "many", "other"};

// A language's own counted form of a key, or "" when it has none (a plain
// lookup of a missing form would fall back to English).
std::string_view own_form(std::string_view language, std::string_view key, std::string_view form) {
  // Builds the counted-form key, e.g. "execution.moved#one".
  const std::string full = std::string(key) + "#" + std::string(form);
  const std::string_view text = tr(language, full);
  // For a non-English language, a text equal to English's form counts as absent, because tr would
  // have fallen back to it. A real translation identical to English is therefore also treated as
  // missing. For English the lookup is returned as is, empty when the form does not exist.
  if (language != "en" && text == en(full)) return {};
  return text;
}

// Arabic picks few and many from n mod 100: 103 is few and 111 is many, while 100 to 102 are
// other. Hindi puts 0 and 1 in one. fr-FR gives one for 1, as English does, and the largest uint64
// is other.
TEST(PluralCategory, FollowsTheLanguagesRules) {
  struct Case {
    std::string_view language;
    std::uint64_t n;
    std::string_view category;
  };
  const Case cases[] = {
      {"ar", 0, "zero"},   {"ar", 1, "one"},    {"ar", 2, "two"},     {"ar", 3, "few"},
      {"ar", 10, "few"},   {"ar", 11, "many"},  {"ar", 99, "many"},   {"ar", 100, "other"},
      {"ar", 102, "other"}, {"ar", 103, "few"}, {"ar", 111, "many"},  {"en", 0, "other"},
      {"en", 1, "one"},    {"en", 2, "other"},  {"hi", 0, "one"},     {"hi", 1, "one"},
      {"hi", 2, "other"},  {"ja", 1, "other"},  {"ko", 1, "other"},   {"zh-CN", 1, "other"},
      {"fr-FR", 1, "one"}, {"en", 18446744073709551615ull, "other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plural_category(c.language, c.n), c.category) << c.language << " " << c.n;
  }
}

TEST(TranslateFormat, CountedSentencesFollowThePluralCategory) {
  struct Case {
    std::string_view language;
    std::string_view key;
    std::string_view count;
    std::string_view text;
  };
  const Case cases[] = {
      // English: one item, several items.
      {"en", "execution.moved", "0", "Moved 0 items to quarantine for safe review."},
      {"en", "execution.moved", "1", "Moved 1 item to quarantine for safe review."},
      {"en", "execution.moved", "2", "Moved 2 items to quarantine for safe review."},
      {"en", "scan.warning.unreadable", "1", "1 folder could not be read and was skipped."},
      {"en", "scan.warning.unreadable", "2", "2 folders could not be read and were skipped."},
      {"en", "scan.warning.unreadable", "0", "0 folders could not be read and were skipped."},
      // Arabic: zero, one, two, few (3-10), many (11-99), other (100-102).
      {"ar", "execution.moved", "0", "لم يُنقل أي عنصر إلى العزل."},
      {"ar", "execution.moved", "1", "تم نقل عنصر واحد إلى العزل للمراجعة الآمنة."},
      {"ar", "execution.moved", "2", "تم نقل عنصرين إلى العزل للمراجعة الآمنة."},
      {"ar", "execution.moved", "3", "تم نقل 3 عناصر إلى العزل للمراجعة الآمنة."},
      {"ar", "execution.moved", "11", "تم نقل 11 عنصرًا إلى العزل للمراجعة الآمنة."},
      {"ar", "execution.moved", "100", "تم نقل 100 عنصر إلى العزل للمراجعة الآمنة."},
      {"ar", "scan.warning.unreadable", "1", "تعذّرت قراءة مجلد واحد فتم تخطيه."},
      {"ar", "scan.warning.unreadable", "2", "تعذّرت قراءة مجلدين فتم تخطيهما."},
      {"ar", "scan.warning.unreadable", "3", "تعذّرت قراءة 3 مجلدات فتم تخطيها."},
      {"ar", "scan.warning.unreadable", "11", "تعذّرت قراءة 11 مجلدًا فتم تخطيها."},
      {"ar", "scan.warning.unreadable", "100", "تعذّرت قراءة 100 مجلد فتم تخطيها."},
      // Hindi: the verb agrees with one item or several.
      {"hi", "execution.moved", "1", "सुरक्षित समीक्षा के लिए 1 आइटम क्वारंटीन में भेजा गया।"},
      {"hi", "execution.moved", "2", "सुरक्षित समीक्षा के लिए 2 आइटम क्वारंटीन में भेजे गए।"},
      // No plural forms: the one sentence for every number.
      {"ja", "execution.moved", "1", "安全確認のため 1 件を隔離へ移動しました。"},
      {"ko", "execution.moved", "100", "안전 검토를 위해 100개 항목을 격리로 이동했습니다."},
      // A count that is not a plain number selects the "other" form.
      {"ar", "execution.moved", "three", "تم نقل three عنصر إلى العزل للمراجعة الآمنة."},
      {"ar", "execution.moved", "-1", "تم نقل -1 عنصر إلى العزل للمراجعة الآمنة."},
      {"ar", "execution.moved", "", "تم نقل  عنصر إلى العزل للمراجعة الآمنة."},
      {"ar", "no.such.key", "1", ""},
  };
  for (const Case& c : cases) {
    // The count goes in as a string and the form is chosen from it. Non-numeric, negative and
    // empty counts select other, and the string itself is inserted verbatim, as the three-,
    // minus-one- and empty-count cases show.
    EXPECT_EQ(trf(c.language, c.key, {{"count", c.count}}), c.text) << c.language << " " << c.key << " " << c.count;
  }
  // The other placeholders are filled in the chosen form too.
  EXPECT_EQ(trf("ar", "execution.error.moveFailed", {{"path", "/a"}, {"error", "E"}, {"count", "2"}}),
            "تعذّر نقل /a: E. تم نقل عنصرين قبل ذلك، وكلاهما مسجَّل.");
  // English takes its one form for 1, "1 item had", not "items".
  EXPECT_EQ(trf("en", "execution.error.moveFailed", {{"path", "/a"}, {"error", "E"}, {"count", "1"}}),
            "Could not move /a: E. 1 item had already been moved and is recorded.");
}

// Every counted form belongs to a category the language has, keeps the plain
// text's placeholders (one and two may spell the number out), and Arabic
// has all six forms for every counted sentence.
TEST(Translate, CountedFormsAreCompleteAndConsistent) {
  for (std::string_view key : all_keys()) {
    // A key counts as counted only if its English plain text has {count}; forms on any other key
    // are reported.
    const bool counted = placeholders(en(key)).count("{count}") > 0;
    for (std::string_view language : kLanguages) {
      std::set<std::string_view> categories;
      // Samples 0 to 200 to learn which categories the language uses; this range covers Arabic's
      // mod-100 few and many. A form in any other category is reported.
      for (std::uint64_t n = 0; n <= 200; ++n) categories.insert(plural_category(language, n));
      for (std::string_view form : kForms) {
        const std::string_view text = own_form(language, key, form);
        if (text.empty()) continue;
        EXPECT_TRUE(counted) << language << " " << key << "#" << form << ": no {count} in the plain text";
        // "=0" is an exact match, not a category, so it needs no support from plural_category.
        EXPECT_TRUE(form == "=0" || categories.count(form)) << language << " " << key << "#" << form;
        // Compared with the language's own plain text, not English; the earlier test already ties
        // those two together.
        std::set<std::string> expected = placeholders(tr(language, key));
        std::set<std::string> got = placeholders(text);
        // These forms may write the number in words and omit {count}: Arabic one, "عنصر واحد", has
        // no digit. So {count} is removed from both sides and only the other placeholders must
        // match.
        if (form == "=0" || form == "zero" || form == "one" || form == "two") {
          expected.erase("{count}");
          got.erase("{count}");
        }
        EXPECT_EQ(got, expected) << language << " " << key << "#" << form;
      }
      // Arabic must have all six categories, zero through other, for every counted key; "=0" stays
      // optional.
      if (counted && language == "ar") {
        for (std::string_view form : std::span(kForms).subspan(1)) {
          EXPECT_FALSE(own_form(language, key, form).empty()) << key << "#" << form;
        }
      }
    }
  }
}

// The glossary: one word per concept and language. Wherever the English text
// uses a concept, the translation uses the glossary's word for it. (The page's
// tests leave the glossary to this one.)
using testing::read_text;

// Arabic vowel marks and the tatweel do not change a word.
std::string plain_letters(std::string_view text) {
  // Drops each two-byte sequence of 0xD9 followed by a listed second byte and copies all other
  // bytes unchanged, so glossary words match whether or not they carry those marks.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    // The bound check keeps a lone 0xD9 at the very end of the text as it is.
    if (a == 0xD9 && i + 1 < text.size()) {
      const auto b = static_cast<unsigned char>(text[i + 1]);
      if ((b >= 0x8B && b <= 0x92) || b == 0x80) {
        // Together with the loop's increment, this skips both bytes of the dropped sequence.
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Returns the plain text first, then each form the language has of its own, all passed through
// plain_letters, so glossary checks cover every sentence a user might see.
std::vector<std::string> texts_of(std::string_view language, std::string_view key) {
  std::vector<std::string> texts{plain_letters(tr(language, key))};
  for (std::string_view form : kForms) {
    const std::string_view text = own_form(language, key, form);
    if (!text.empty()) texts.push_back(plain_letters(text));
  }
  return texts;
}

TEST(Glossary, EachLanguageUsesOneWordPerConcept) {
  // uses.json maps each key to the concept names its English text uses. Each language file holds
  // its language code plus terms (concept to accepted spellings, the first preferred), avoid and
  // except lists.
  const std::string dir = ORVANE_GLOSSARY_DIR;
  const auto uses = nlohmann::json::parse(read_text(dir + "/uses.json"));
  // An empty key map would make the per-key loop check nothing.
  ASSERT_FALSE(uses.at("keys").empty());
  for (std::string_view language : {"zh-CN", "ja", "ko", "ar", "hi"}) {
    const auto glossary = nlohmann::json::parse(read_text(dir + "/" + std::string(language) + ".json"));
    // Guards against a glossary file holding the wrong language's terms.
    ASSERT_EQ(glossary.at("language"), language);
    const auto& terms = glossary.at("terms");
    for (const auto& [key, concepts] : uses.at("keys").items()) {
      ASSERT_FALSE(en(key).empty()) << key << " is listed in uses.json but has no text";
      for (const std::string& text : texts_of(language, key)) {
        for (const auto& concept_name : concepts) {
          // at throws for a concept missing from the terms, which fails the test rather than
          // skipping the concept.
          const auto& forms = terms.at(concept_name.get<std::string>());
          bool found = false;
          // Any one accepted spelling is enough. Both sides go through plain_letters, so vowel
          // marks on either side do not matter.
          for (const auto& form : forms) found = found || text.find(plain_letters(form.get<std::string>())) != std::string::npos;
          // The message names the first spelling as the preferred word.
          EXPECT_TRUE(found) << language << " " << key << ": " << concept_name << " should be " << forms[0] << " in \""
                             << text << "\"";
        }
      }
    }
    // Words the glossary replaced appear nowhere.
    for (std::string_view key : all_keys()) {
      // The text is taken by value, so the except removals below change only this copy.
      for (std::string text : texts_of(language, key)) {
        for (const auto& except : glossary.at("except")) {
          const std::string e = except.get<std::string>();
          // Allowed phrases are cut out first, so an avoided word inside an allowed longer phrase
          // is not flagged. Each search restarts at the beginning, so an occurrence formed by
          // joining text after a cut is removed too.
          for (std::size_t at = text.find(e); at != std::string::npos; at = text.find(e)) text.erase(at, e.size());
        }
        for (const auto& avoid : glossary.at("avoid")) {
          // Checked against the text with every except phrase already removed.
          EXPECT_EQ(text.find(plain_letters(avoid.get<std::string>())), std::string::npos)
              << language << " " << key << " uses " << avoid << ": \"" << text << "\"";
        }
      }
    }
  }
}

// Korean puts no particle after a status it cannot know the last sound of.
TEST(Translate, KoreanAttachesNoParticleToAnInsertedStatus) {
  // A status mixing digits and a Latin word is used because no particle can be chosen from its
  // last sound.
  const std::string text = trf("ko", "update.checkReturned", {{"status", "403 Forbidden"}});
  // Neither form of the copula may be attached directly to the inserted word.
  EXPECT_EQ(text.find("Forbidden였"), std::string::npos) << text;
  EXPECT_EQ(text.find("Forbidden이었"), std::string::npos) << text;
  EXPECT_NE(text.find("403 Forbidden"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A system or network error inside a translated sentence gets a lead in the
// user's language, the raw text after it; English and unknown texts stay as they are.
TEST(TranslateFormat, RawErrorsGetATranslatedLead) {
  // A known raw error becomes a translated lead followed by the raw text in parentheses.
  EXPECT_EQ(error_text("ja", "Couldn't connect to server"), "サーバーに接続できませんでした (Couldn't connect to server)");
  // Built from the errors.lead.locked key, so the test does not fix the Arabic wording.
  EXPECT_EQ(error_text("ar", "database is locked"), std::string(tr("ar", "errors.lead.locked")) + " (database is locked)");
  EXPECT_EQ(error_text("en", "Couldn't connect to server"), "Couldn't connect to server");
  // A raw text with no known lead stays unchanged even in a non-English language.
  EXPECT_EQ(error_text("ko", "something new"), "something new");
  // A text that already has its lead gets no second one.
  const std::string led = error_text("hi", "Permission denied");
  // Running error_text again on its own output adds nothing, so repeated wrapping is harmless.
  EXPECT_EQ(error_text("hi", led), led);
  // Filling the error placeholder through trf also adds the lead, here in zh-CN.
  EXPECT_NE(trf("zh-CN", "llm.test.failed", {{"error", "Timeout was reached"}}).find("服务器未能及时响应 (Timeout was reached)"),
            std::string::npos);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Every counted sentence of the catalogue, in every language, for the numbers
// whose forms differ somewhere: the form of the number's CLDR category (the
// page's Intl.PluralRules picks the same), every placeholder filled, the
// number shown unless its form says it in words, and English without "(s)".
TEST(TranslateFormat, EveryCountedSentenceForTheNumbersThatDiffer) {
  // The numbers reach every category in use: 0 to 3 give zero, one, two and few, and 11 gives many
  // in Arabic. 100 and 101 both give other, so a mod-100 remainder of 1 does not select one.
  constexpr std::uint64_t kNumbers[] = {0, 1, 2, 3, 11, 100, 101};
  const std::pair<std::string_view, std::array<std::string_view, 7>> expected[] = {
      {"en", {"other", "one", "other", "other", "other", "other", "other"}},
      {"zh-CN", {"other", "other", "other", "other", "other", "other", "other"}},
      {"ja", {"other", "other", "other", "other", "other", "other", "other"}},
      {"ko", {"other", "other", "other", "other", "other", "other", "other"}},
      {"ar", {"zero", "one", "two", "few", "many", "other", "other"}},
      {"hi", {"one", "one", "other", "other", "other", "other", "other"}},
  };
  // In en.json a plain key maps to a string, and a counted key maps to an object of forms.
  const auto english = nlohmann::json::parse(read_text(std::string(ORVANE_TEXTS_DIR) + "/en.json"));
  // A value for every placeholder the English texts use besides the count:
  // its name in capitals (no digit, so the count is the only number shown).
  // A translation's placeholder that English lacks stays unfilled and shows.
  std::set<std::string> names;
  for (const auto& [key, entry] : english.items()) {
    if (entry.is_string()) {
      // Strips the braces: "{path}" becomes "path".
      for (const std::string& p : placeholders(entry.get<std::string>())) names.insert(p.substr(1, p.size() - 2));
    } else {
      for (const auto& [form, text] : entry.items())
        for (const std::string& p : placeholders(text.get<std::string>())) names.insert(p.substr(1, p.size() - 2));
    }
  }
  // The count is supplied separately for each number below.
  names.erase("count");
  std::vector<std::pair<std::string, std::string>> others;
  for (const std::string& name : names) {
    std::string upper = name;
    // Capitalized names hold no digits, so the only digits in a filled sentence come from the
    // count.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    others.emplace_back(name, upper);
  }
  for (const auto& [language, forms] : expected) {
    const auto own = nlohmann::json::parse(read_text(std::string(ORVANE_TEXTS_DIR) + "/" + std::string(language) + ".json"));
    for (std::size_t i = 0; i < std::size(kNumbers); ++i) {
      EXPECT_EQ(plural_category(language, kNumbers[i]), forms[i]) << language << " " << kNumbers[i];
    }
    for (const auto& [key, entry] : english.items()) {
      // Only object entries whose other form uses {count} are tested; at throws if an object lacks
      // other.
      if (!entry.is_object() || entry.at("other").get<std::string>().find("{count}") == std::string::npos) continue;
      // at requires every language file to hold each counted key.
      const auto& mine = own.at(key);
      for (std::size_t i = 0; i < std::size(kNumbers); ++i) {
        const std::string n = std::to_string(kNumbers[i]);
        std::vector<std::pair<std::string_view, std::string_view>> values{{"count", n}};
        for (const auto& [name, value] : others) values.emplace_back(name, value);
        const std::string text = trf_values(language, key, values);
        // Works out which form should have been used: "=0" for zero when the language has it,
        // otherwise the number's category if the language's entry has that form, else other. A
        // string entry means only the plain text exists.
        std::string form = "other";
        if (mine.is_object()) {
          if (kNumbers[i] == 0 && mine.contains("=0")) {
            form = "=0";
          } else if (mine.contains(std::string(forms[i]))) {
            form = forms[i];
          }
        }
        // No '{' may remain, so every placeholder, English-named or not, must have been filled.
        EXPECT_EQ(text.find('{'), std::string::npos) << language << " " << key << " " << n << ": " << text;
        // Forms that may spell the number out are exempt from the digit check.
        if (form != "=0" && form != "zero" && form != "one" && form != "two") {
          // A plain search for the digits works because the largest number tested is 101, which
          // grouping leaves unchanged.
          EXPECT_NE(text.find(n), std::string::npos) << language << " " << key << " " << n << ": " << text;
        }
        if (language == "en") {
          EXPECT_EQ(text.find("(s)"), std::string::npos) << key << ": " << text;
          // "1 item", never "1 items": the one form has its own text.
          if (kNumbers[i] == 1) {
            // For 1, English must have a one form, so it never says "1 items".
            EXPECT_TRUE(mine.contains("one")) << key;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvane

// Counts inside sentences are grouped the language's way in Latin digits,
// as the page writes them; the plural form still follows the number.
TEST(Translate, CountsAreGroupedPerLanguage) {
  // Hindi groups the first three digits and then pairs (12,34,567); the others group in threes.
  // Zero stays "0".
  struct Case {
    std::string_view language;
    std::uint64_t n;
    std::string_view text;
  };
  const Case cases[] = {
      {"en", 999, "999"},         {"en", 1234567, "1,234,567"}, {"hi", 1234567, "12,34,567"},
      {"ja", 1234567, "1,234,567"}, {"zh-CN", 1000, "1,000"},     {"ko", 0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_count(c.language, c.n), c.text) << c.language << " " << c.n;
  // Arabic counts may contain only ASCII bytes, so no Arabic-Indic digits appear.
  for (char ch : format_count("ar", 1234567)) EXPECT_TRUE(static_cast<unsigned char>(ch) < 0x80) << "Latin digits";
  // A count value is grouped when filled, "1234" becoming "1,234", and the plural form is still
  // chosen from the number.
  EXPECT_EQ(trf("en", "execution.moved", {{"count", "1234"}}), "Moved 1,234 items to quarantine for safe review.");
  // The one form is picked for cli.items too.
  EXPECT_EQ(trf("en", "cli.items", {{"count", "1"}}), "1 item");
  // A value that is not a count stays as it is.
  EXPECT_EQ(trf("en", "cli.scan.targets", {{"total", "7"}, {"present", "12345"}}), "Targets: 7 (12345 present)");
}

// On the command line an Arabic sentence isolates each value it fills in;
// other languages get the plain sentence.
TEST(Translate, IsolatedValuesInRightToLeftText) {
  // Each value is wrapped in U+2068 and U+2069 (first-strong isolate and pop directional isolate),
  // so paths and names keep their own direction inside the right-to-left sentence.
  EXPECT_EQ(trf_isolated("ar", "cli.restored", {{"name", "a b"}, {"path", "/x/y"}}),
            "تمت استعادة \u2068a b\u2069 إلى \u2068/x/y\u2069");
  // English gets no isolation marks at all.
  EXPECT_EQ(trf_isolated("en", "cli.restored", {{"name", "a"}, {"path", "/x"}}), "Restored a to /x");
}

}  // namespace orvane
