/*
 * Checks that listing stored recovery records answers exactly what the strict path answers. The
 * strict path reads with read_recovery_item, sets missing from an lstat of the quarantine path,
 * and writes again with to_json_text. Each payload is run through append_listed_recovery_item,
 * read_stored_recovery_item and writer_form_recovery_item and compared with that baseline. A
 * fixture makes a per-process temp folder holding one file, "held", and builds a full RecoveryItem
 * for a given quarantine path. The cases cover texts the writer made, one EntryLookup shared
 * across folders, and altered, damaged or hostile texts, which must read as the strict reader
 * reads them or be refused.
 */
#include "core/recovery_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// What a listing answered before stored texts were passed through: the
// item read by the strict reader, marked missing, written again.
std::optional<std::string> read_and_written(std::string_view payload) {
  auto item = read_recovery_item(payload);
  if (!item) return std::nullopt;
  struct stat st {};
  // A restored item is never missing. A path with a NUL is counted missing without calling lstat,
  // because c_str() would end at the NUL and lstat a different path. lstat rather than stat means
  // a dangling link still counts as present.
  item->missing = !item->restoredAt && (item->quarantinePath.find('\0') != std::string::npos ||
                                        ::lstat(item->quarantinePath.c_str(), &st) != 0);
  return to_json_text(*item);
}

// Reading a stored text gives what the strict reader gives.
void expect_read_as_the_reader_does(std::string_view payload) {
  auto fast = read_stored_recovery_item(payload);
  auto strict = read_recovery_item(payload);
  // Both readers must agree on success, and on success give equal items.
  ASSERT_EQ(fast.ok(), strict.ok());
  if (strict.ok()) {
    EXPECT_EQ(*fast, *strict);
  }
}

std::optional<std::string> listed(std::string_view payload) {
  // Starting with "[" shows that append only adds to out and leaves it unchanged when a row is
  // unreadable. substr(1) drops that bracket again.
  std::string out = "[";
  EntryLookup lookup;
  if (!append_listed_recovery_item(out, payload, lookup)) {
    EXPECT_EQ(out, "[");  // nothing written for an unreadable row
    return std::nullopt;
  }
  return out.substr(1);
}

class RecoveryTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs in separate processes out of each other's folders.
    dir = fs::temp_directory_path() / ("orvane-recovery-text-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "held") << "x";
  }
  void TearDown() override { fs::remove_all(dir); }

  // All fields are fixed, so the writer's text is the same on every call. The two instants carry
  // fractions of different lengths.
  RecoveryItem item(std::string quarantine) const {
    RecoveryItem v;
    v.id = "0b6a3c7e-2f55-4c1a-9d7e-6a1f2b3c4d5e";
    v.sourceRunId = "5f0e8d7c-1a2b-4c3d-8e9f-0a1b2c3d4e5f";
    v.displayName = "installer.zip";
    v.originalPath = "/home/u/Downloads/installer.zip";
    v.quarantinePath = std::move(quarantine);
    v.sizeBytes = 1234;
    v.deletedAt = *parse_timestamp("2026-12-15T10:20:30.123Z");
    v.expiresAt = *parse_timestamp("2026-12-29T10:20:30.123456Z");
    v.allocatedBytes = 4096;
    return v;
  }

  fs::path dir;
};

// Every text the writer makes is passed through as it is, "missing" set from
// the quarantined entry; the answer is the one the reader and writer give.
TEST_F(RecoveryTextTest, WriterTextsPassThroughWithMissingFromTheEntry) {
  const std::string held = (dir / "held").string();
  const std::string gone = (dir / "gone").string();
  struct Case {
    const char* name;
    RecoveryItem value;
  };
  std::vector<Case> cases;
  cases.push_back({"held", item(held)});
  cases.push_back({"gone", item(gone)});
  // Its quarantine path is gone, yet missing stays false in the baseline because restoredAt is
  // set.
  RecoveryItem restored = item(gone);
  restored.restoredAt = *parse_timestamp("2026-12-16T00:00:00Z");
  cases.push_back({"restored, gone from quarantine", restored});
  RecoveryItem purged = item(gone);
  purged.purgedAt = *parse_timestamp("2026-12-16T01:02:03.000000001Z");
  // Clearing the optional fields makes the writer leave keys out, and the listing must still pass
  // such a text through.
  purged.allocatedBytes.reset();
  purged.expiresAt.reset();
  purged.restorable = false;
  cases.push_back({"purged, no expiry, no size on disk", purged});
  RecoveryItem stored_missing = item(held);
  // The stored flag says missing, but the entry is there, so the answer must follow lstat and give
  // false.
  stored_missing.missing = true;
  cases.push_back({"stored as missing, entry there", stored_missing});
  RecoveryItem wide = item(held);
  wide.displayName = "Ünïcødé 資料 📦";
  wide.sizeBytes = UINT64_MAX;
  cases.push_back({"non-ASCII name, largest size", wide});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = to_json_text(c.value);
    // Only texts the writer produced are recognized as writer form. Every case in the last test is
    // refused here.
    EXPECT_TRUE(writer_form_recovery_item(text));
    EXPECT_EQ(listed(text), read_and_written(text));
    expect_read_as_the_reader_does(text);
  }
  // "missing" must be the last key written, right before the closing brace.
  EXPECT_NE(listed(to_json_text(item(held)))->find("\"missing\":false}"), std::string::npos);
  EXPECT_NE(listed(to_json_text(item(gone)))->find("\"missing\":true}"), std::string::npos);
}

// One listing looks in several folders, back and forth, and answers for
// each item what its own lstat says.
TEST_F(RecoveryTextTest, OneListingLooksInEachFolderAsItGoes) {
  fs::create_directories(dir / "run-a");
  fs::create_directories(dir / "run-b");
  std::ofstream(dir / "run-a" / "kept") << "a";
  std::ofstream(dir / "run-b" / "kept") << "b";
  fs::create_symlink(dir / "nowhere", dir / "run-b" / "dangling");
  // The order returns to run-a after run-b and includes a folder that does not exist (run-c), a
  // dangling link, a "." name and a trailing empty component. Sharing one lookup checks that an
  // answer for one folder or name is never reused for another.
  const std::vector<fs::path> order = {dir / "run-a" / "kept", dir / "run-a" / "gone", dir / "run-b" / "kept",
                                       dir / "run-b" / "dangling", dir / "run-a" / "kept", dir / "run-c" / "kept",
                                       dir / "run-b" / "gone", dir / "run-a" / ".", dir / "run-a" / "kept" / ""};
  EntryLookup lookup;
  for (const auto& path : order) {
    SCOPED_TRACE(path.string());
    const std::string text = to_json_text(item(path.string()));
    std::string out;
    ASSERT_TRUE(append_listed_recovery_item(out, text, lookup));
    EXPECT_EQ(std::optional<std::string>(out), read_and_written(text));
  }
}

// Any other stored text (older records, escapes, other spellings of the
// same values, damage, hostile rows) answers exactly what the reader makes
// of it, or is unreadable; never the stored bytes unchecked.
TEST_F(RecoveryTextTest, OtherTextsAnswerWhatTheReaderMakesOfThem) {
  const std::string held = (dir / "held").string();
  const std::string canonical = to_json_text(item(held));
  // Replaces the first occurrence only. The EXPECT_NE flags a case whose anchor text is no longer
  // in the canonical text, since that case would silently test nothing.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = canonical;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  Json backwards = Json::object();
  const Json forwards = to_json(item(held));
  std::vector<std::pair<std::string, Json>> entries;
  for (const auto& [key, value] : forwards.items()) entries.emplace_back(key, value);
  // Copies the record's keys into a new object last to first, for the key-order case.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) backwards[it->first] = it->second;
  const std::string reversed = backwards.dump();
  RecoveryItem quoted = item(held);
  // A quote, a backslash and a newline force the writer to escape them.
  quoted.displayName = "say \"hi\"\\ \n";
  struct Case {
    const char* name;
    std::string payload;
    bool readable;
  };
  // The readable flags set the rule: other spellings, escapes, older records and unknown keys
  // read. Impossible dates, non-canonical or out-of-range numbers, a repeated key, trailing text,
  // cuts, raw control characters, bad UTF-8 and a NUL in the path are refused. The older record is
  // cut just before "purgedAt", dropping it and every key after it.
  const std::vector<Case> cases = {
      {"older record without the later keys",
       canonical.substr(0, canonical.find(",\"purgedAt\"")) + "}", true},
      {"escaped characters", to_json_text(quoted), true},
      {"an escape the writer does not use", with("installer.zip\"", "installer\\u002ezip\""), true},
      {"keys in another order", reversed, true},
      {"white space", with(",\"sizeBytes\":", ", \"sizeBytes\" : "), true},
      {"instant with an offset", with("2026-12-15T10:20:30.123Z", "2026-12-15T10:20:30.123+00:00"), true},
      {"instant with needless zeros", with("2026-12-15T10:20:30.123Z", "2026-12-15T10:20:30.123000Z"), true},
      {"instant with a zero fraction", with("2026-12-15T10:20:30.123Z", "2026-12-15T10:20:30.000Z"), true},
      {"instant that is no date", with("2026-12-15T10:20:30.123Z", "2026-02-30T10:20:30.123Z"), false},
      {"size with a leading zero", with("\"sizeBytes\":1234", "\"sizeBytes\":01234"), false},
      {"size as a fraction", with("\"sizeBytes\":1234", "\"sizeBytes\":1234.0"), false},
      {"negative size", with("\"sizeBytes\":1234", "\"sizeBytes\":-1"), false},
      {"size beyond 64 bits", with("\"sizeBytes\":1234", "\"sizeBytes\":18446744073709551616"), false},
      {"missing that is no boolean", with("\"missing\":false", "\"missing\":\"no\""), false},
      {"a key twice", with("\"missing\":false", "\"missing\":false,\"missing\":true"), false},
      {"an unknown key", with("\"missing\":false", "\"missing\":false,\"extra\":1"), true},
      {"text after the record", canonical + "{}", false},
      {"a cut record", canonical.substr(0, canonical.size() - 10), false},
      {"a quote that closes early", with("installer.zip\"", "installer\",\"zip\""), false},
      {"a raw control character", with("installer.zip", "install\ter.zip"), false},
      {"bytes that are not UTF-8", with("installer.zip", "install\xff\xfe.zip"), false},
      {"a NUL byte in the path", with(held, held + std::string(1, '\0')), false},
      {"not JSON", "not json", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(writer_form_recovery_item(c.payload));
    const auto expected = read_and_written(c.payload);
    // Checking the baseline against the flag keeps a case from quietly changing meaning if the
    // strict reader changes.
    EXPECT_EQ(expected.has_value(), c.readable);
    EXPECT_EQ(listed(c.payload), expected);
    expect_read_as_the_reader_does(c.payload);
    if (expected) {
      // Whatever a row reads as must itself be valid JSON.
      EXPECT_TRUE(parse_json(*expected));
    }
  }
}

}  // namespace
}  // namespace orvane
