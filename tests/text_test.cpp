/*
 * Tests the text helpers (lossy UTF-8 conversion, path text, Unicode lowercasing, trimming and
 * scalar counting) and how the data and home folders follow environment variables. The
 * table-driven tests run every case and stream its label, so a failure names the case. The path
 * tests lean on ScopedEnv: each variable gets its old value back when its scope closes, so the
 * nested blocks undo each other in reverse order.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ScopedEnv;

// The three bytes that each rejected sequence is expected to become.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(LossyUtf8, ReplacesEachInvalidSequence) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // A truncated sequence becomes one replacement ("x\xE6\x97" gives x plus one), but an overlong,
  // surrogate or out-of-range sequence becomes one replacement per byte: two, three and four here.
  const Case cases[] = {
      {"ascii", "abc", "abc"},
      {"valid multi-byte", "\xC3\xA4\xE6\x97\xA5\xF0\x9F\x98\x80", "\xC3\xA4\xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + kReplacement + "z"},
      {"invalid lead", "\xFF\xFE", kReplacement + kReplacement},
      {"truncated three-byte at end", "x\xE6\x97", "x" + kReplacement},
      {"truncated then ascii", "\xE6\x97z", kReplacement + "z"},
      {"overlong", "\xC0\xAF", kReplacement + kReplacement},
      {"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.name;
}

TEST(PathText, ConvertsInvalidBytes) {
  EXPECT_EQ(path_text(fs::path("/tmp/caf\xC3\xA9")), "/tmp/caf\xC3\xA9");
  // Only the bad byte is replaced; the bytes around it stay as they were.
  EXPECT_EQ(path_text(fs::path("/tmp/bad\xFFname")), "/tmp/bad" + kReplacement + "name");
}

TEST(UnicodeLower, UsesFullDefaultMapping) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Node_Modules", "node_modules"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ -> i + combining dot above
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ: final-sigma rule needs a letter before
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},  // ПРИ
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // no case
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The last case requires that an invalid byte is neither trimmed nor replaced.
  const Case cases[] = {
      {"  de \t\n", "de"},
      {"\xE3\x80\x80zh\xE3\x80\x80", "zh"},                        // U+3000 ideographic space
      {"\xC2\xA0\xE2\x80\xA8x y\xC2\x85", "x y"},                  // NBSP, LINE SEPARATOR, NEL
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // ZERO WIDTH SPACE is not White_Space
      {" \xE3\x80\x80 ", ""},
      {"", ""},
      {"a\xFF", "a\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(CountScalars, CountsScalarsNotBytes) {
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars("abc"), 3u);
  // Nine bytes holding a two-, a three- and a four-byte sequence count as 3.
  EXPECT_EQ(count_scalars("\xC3\xA4\xE6\x97\xA5\xF0\x9F\x98\x80"), 3u);
}

TEST(Paths, DataDirFollowsEnvironment) {
  orvane::testing::TempDir tmp;
  const auto home = tmp.path / "home";
  // HOME stays set for the whole test, so every fallback below is under `home`.
  ScopedEnv home_env("HOME", home.string());
  {
    ScopedEnv data("ORVANE_DATA_DIR", (tmp.path / "data").string());
    EXPECT_EQ(data_dir(), tmp.path / "data");
  }
  // An empty ORVANE_DATA_DIR must count as unset: the later expectations fall through to
  // XDG_DATA_HOME or HOME.
  ScopedEnv data("ORVANE_DATA_DIR", "");
  {
    ScopedEnv xdg("XDG_DATA_HOME", (tmp.path / "xdg").string());
#ifdef __APPLE__
    EXPECT_EQ(data_dir(), home / "Library" / "Application Support" / "Orvane");
#else
    EXPECT_EQ(data_dir(), tmp.path / "xdg" / "Orvane");
#endif
  }
#ifndef __APPLE__
  {
    // A relative XDG_DATA_HOME is not valid and is ignored.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/share");
    EXPECT_EQ(data_dir(), home / ".local" / "share" / "Orvane");
  }
#endif
  // With XDG_DATA_HOME unset as well, only HOME decides.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
#ifdef __APPLE__
  EXPECT_EQ(data_dir(), home / "Library" / "Application Support" / "Orvane");
#else
  EXPECT_EQ(data_dir(), home / ".local" / "share" / "Orvane");
#endif
  EXPECT_EQ(home_dir(), home);
}

TEST(Paths, EmptyHomeFallsBackToAccountDatabase) {
  // The test requires only that the fallback gives a non-empty path, not a particular one.
  ScopedEnv home_env("HOME", "");
  const auto home = home_dir();
  ASSERT_TRUE(home.has_value());
  EXPECT_FALSE(home->empty());
}

}  // namespace
}  // namespace orvane
