/*
 * Tests for the model layer: timestamp formatting and parsing, UUID generation, the JSON writers
 * and readers of the records, and the JSON parser with its rules on key order, repeated keys and
 * depth. Most tests round-trip a record. It is written with to_json_text or to_json, read back
 * with the matching read_ function, and compared for equality. Local helpers build sample records
 * and edit compact JSON text (with, without), so one field can be broken while the rest stays
 * exactly as the writer produced it. Error tests pin the message wording, including the line and
 * column when text was parsed.
 */
#include "core/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace orvane {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

// Parses the text and records a non-fatal failure naming the text and its error. On failure it
// returns a default Timestamp so the test keeps running; any comparison made afterwards then fails
// as well.
Timestamp at(const char* text) {
  auto t = parse_timestamp(text);
  EXPECT_TRUE(t.ok()) << text << ": " << (t ? "" : t.error());
  return t ? *t : Timestamp{};
}

// --- timestamps and ids ----------------------------------------------------

TEST(Timestamp, FormatsFractionWithFewestExactDigits) {
  // A base instant whose fraction is zero, so each case's offset alone decides how many fraction
  // digits are printed.
  const Timestamp base = sys_days{2026y / 12 / 15} + 4h + 33min;
  struct Case {
    nanoseconds offset;
    const char* text;
  };
  // The fraction is printed in groups of three digits, using the fewest that stay exact. 500ms
  // gives .500 rather than .5, 10ms gives .010, 1us needs six digits and 1ns nine. A zero fraction
  // drops the point entirely.
  const Case cases[] = {
      {0ns, "2026-12-15T04:33:00Z"},
      {500ms, "2026-12-15T04:33:00.500Z"},
      {7s + 10ms, "2026-12-15T04:33:07.010Z"},
      {1us, "2026-12-15T04:33:00.000001Z"},
      {123456us, "2026-12-15T04:33:00.123456Z"},
      {1ns, "2026-12-15T04:33:00.000000001Z"},
      {123456789ns, "2026-12-15T04:33:00.123456789Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_timestamp(base + c.offset), c.text);
  // One millisecond before the epoch prints as the previous second with .999, not as a negative
  // fraction.
  EXPECT_EQ(format_timestamp(Timestamp{} - 1ms), "1969-12-31T23:59:59.999Z");
  // The two ends of the range Timestamp can hold must both format without overflowing.
  EXPECT_EQ(format_timestamp(Timestamp::min()), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(format_timestamp(Timestamp::max()), "2262-04-11T23:47:16.854775807Z");
  // The offset form writes +00:00 where the other writes Z, with the same fraction rule.
  EXPECT_EQ(format_timestamp_offset(base + 500ms), "2026-12-15T04:33:00.500+00:00");
  EXPECT_EQ(format_timestamp_offset(base), "2026-12-15T04:33:00+00:00");
}

TEST(Timestamp, ParsesAnyOffsetToUtc) {
  struct Case {
    const char* in;
    const char* utc;
  };
  // Every input is converted to UTC. 06:33+02:00 loses two hours and becomes 04:33.
  // 23:03:00.5-05:30 gains 5h30 and crosses midnight into the next day. Lower-case t and z are
  // accepted, and digits past the ninth are cut off, not rounded (.123456789123 becomes
  // .123456789).
  const Case cases[] = {
      {"2026-12-15T06:33:00+02:00", "2026-12-15T04:33:00Z"},
      {"2026-12-14T23:03:00.5-05:30", "2026-12-15T04:33:00.500Z"},
      {"2026-12-15t04:33:00z", "2026-12-15T04:33:00Z"},
      {"2026-12-15T04:33:00+00:00", "2026-12-15T04:33:00Z"},
      {"2026-12-15T04:33:00.123456789123Z", "2026-12-15T04:33:00.123456789Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_timestamp(at(c.in)), c.utc) << c.in;

  // Each text here must be refused. The list covers a missing offset or seconds, a space
  // separator, an empty fraction, an offset without a colon, +24:00, days that do not exist such
  // as a 30th of February or a 29th in a non-leap year, month 13, hour 24, minute 60, trailing
  // text, and instants even one nanosecond outside Timestamp's range.
  const char* invalid[] = {
      "",
      "2026-12-15",
      "2026-12-15T04:33:00",  // no offset
      "2026-12-15 04:33:00Z",
      "2026-12-15T04:33Z",
      "2026-12-15T04:33:00.Z",
      "2026-12-15T04:33:00+0200",
      "2026-12-15T04:33:00+24:00",
      "2026-02-30T00:00:00Z",
      "2025-02-29T00:00:00Z",
      "2026-13-01T00:00:00Z",
      "2026-12-15T24:00:00Z",
      "2026-12-15T04:60:00Z",
      "2026-12-15T04:33:00Zjunk",
      "9999-12-31T23:59:59Z",  // beyond nanosecond range
      "2262-04-11T23:47:16.854775808Z",  // one past the latest instant
      "1677-09-21T00:12:43.145224191Z",  // one before the earliest
  };
  for (const char* text : invalid) EXPECT_FALSE(parse_timestamp(text).ok()) << text;
}

TEST(Timestamp, FormatParseRoundTrip) {
  // The extremes too: a retention clamped to the latest instant is stored
  // and must read back, or every later listing of recovery items fails.
  for (const Timestamp t : {now_utc(), Timestamp::max(), Timestamp::min()}) {
    // Both output forms of each extreme must parse back to the same instant.
    EXPECT_EQ(at(format_timestamp(t).c_str()), t) << format_timestamp(t);
    EXPECT_EQ(at(format_timestamp_offset(t).c_str()), t) << format_timestamp(t);
  }
  // The latest instant written at +02:00 shows a wall clock past the UTC limit. It is still
  // accepted, because the limit applies after conversion.
  EXPECT_EQ(at("2262-04-12T01:47:16.854775807+02:00"), Timestamp::max());
}

TEST(Uuid, IsRandomVersion4LowerCaseHyphenated) {
  std::set<std::string> seen;
  // Fifty ids are drawn. Every one must have the format, and no two may be equal.
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_uuid();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t k = 0; k < id.size(); ++k) {
      // In the 8-4-4-4-12 layout, hyphens sit at indices 8, 13, 18 and 23. Every other character
      // must be a lower-case hex digit.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-') << id;
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    // Index 14 is the version digit, which must be 4.
    EXPECT_EQ(id[14], '4') << id;
    // Index 19 is the variant digit, which must be one of 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 50 means all draws differed.
  EXPECT_EQ(seen.size(), 50u);
}

// --- writing ---------------------------------------------------------------

PlanItem sample_item() {
  // A sample item that needs elevation and cannot be recovered. Its explanation holds double
  // quotes, so every writer must escape them.
  PlanItem i;
  i.id = "0b1c2d3e-0000-4000-8000-000000000001";
  i.findingId = "f-1";
  i.name = "node_modules";
  i.path = "/home/u/proj/node_modules";
  i.expectedBytes = 1234567;
  i.action = ActionKind::guided_cleanup;
  i.risk = RiskLevel::cautious;
  i.requiresElevation = true;
  i.recoverable = false;
  i.explanation = "Rebuildable. \"Safe\" to remove.";
  return i;
}

// Two items derived from sample_item. The second holds the largest u64 as expectedBytes. The
// totals and counts are fixed values, not computed from the items, so readers must take them as
// stored.
Plan sample_plan() {
  Plan p;
  p.id = "plan-1";
  p.reportId = "scan-1";
  p.generatedAt = at("2026-12-15T04:33:00.123456789Z");
  p.items = {sample_item(), sample_item()};
  p.items[0].entryType = EntryType::file;
  p.items[1].id = "item-2";
  p.items[1].action = ActionKind::quarantine;
  p.items[1].risk = RiskLevel::safe;
  p.items[1].expectedBytes = std::numeric_limits<std::uint64_t>::max();
  p.totalRecoverableBytes = 18;
  p.safeItemCount = 1;
  p.guidedItemCount = 1;
  return p;
}

// The confidence of 0.97 checks the shortest float form in the exact text below.
Finding sample_finding() {
  Finding f;
  f.id = "f-1";
  f.name = "a.zip";
  f.path = "/d/a.zip";
  f.category = FindingCategory::download_installer;
  f.risk = RiskLevel::archive;
  f.action = ActionKind::quarantine;
  f.reason = "r";
  f.impact = "i";
  f.expectedBytes = 10;
  f.confidence = 0.97f;
  return f;
}

// Only the required fields are set. Every optional field is left empty, so the expected text shows
// them as null.
RecoveryItem sample_recovery() {
  RecoveryItem r;
  r.id = "rec-1";
  r.sourceRunId = "run-1";
  r.displayName = "old.dmg";
  r.originalPath = "/home/u/Downloads/old.dmg";
  r.quarantinePath = "/data/quarantine/run-1/old.dmg";
  r.sizeBytes = 42;
  r.deletedAt = at("2026-12-15T04:33:00Z");
  return r;
}

// The exact full text fixes the key order. Every unset optional is written as null, and empty tags
// as [].
TEST(WriteJson, ExactTextKeyOrderNullsAndFractions) {
  Finding f = sample_finding();
  EXPECT_EQ(
      to_json_text(f),
      R"({"id":"f-1","name":"a.zip","path":"/d/a.zip","category":"download_installer","risk":"archive",)"
      R"("action":"quarantine","reason":"r","impact":"i","expectedBytes":10,"confidence":0.97,"tags":[],)"
      R"("modifiedAt":null,"accessHint":null,"newestModifiedAt":null,"entryType":null,)"
      R"("reclaimableBytes":null,"status":null,"statusReason":null,"cleanCommand":null,"project":null})");

  f.tags = {"zip", "old"};
  f.entryType = EntryType::file;
  f.modifiedAt = at("2026-12-15T04:33:00.5Z");
  f.accessHint = "Finder";
  // A NaN confidence cannot be written as a JSON number, so it is written as null.
  f.confidence = std::nanf("");
  EXPECT_THAT(to_json_text(f), HasSubstr(R"("confidence":null,"tags":["zip","old"],)"
                                         R"("modifiedAt":"2026-12-15T04:33:00.500Z","accessHint":"Finder",)"
                                         R"("newestModifiedAt":null,"entryType":"file",)"));
  f.reclaimableBytes = 4096;
  f.status = FindingStatus::personal_archive;
  f.statusReason = "photos";
  f.cleanCommand = "x";
  EXPECT_THAT(to_json_text(f), HasSubstr(R"("entryType":"file","reclaimableBytes":4096,)"
                                         R"("status":"personal_archive","statusReason":"photos","cleanCommand":"x",)"));

  // The recovery item's exact text, with restorable true and missing false when left at their
  // defaults.
  RecoveryItem r = sample_recovery();
  EXPECT_EQ(
      to_json_text(r),
      R"({"id":"rec-1","sourceRunId":"run-1","displayName":"old.dmg","originalPath":"/home/u/Downloads/old.dmg",)"
      R"("quarantinePath":"/data/quarantine/run-1/old.dmg","sizeBytes":42,"deletedAt":"2026-12-15T04:33:00Z",)"
      R"("expiresAt":null,"restoredAt":null,"restorable":true,"purgedAt":null,"allocatedBytes":null,"missing":false})");

  // The direct writer of recovery items gives the general writer's text for
  // every kind of content, escapes and invalid bytes included.
  const auto general = [](const RecoveryItem& v) {
    // The reference writer is a compact dump that replaces invalid UTF-8 instead of throwing. The
    // direct writer must produce this same text byte for byte.
    return to_json(v).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  struct Variant {
    const char* what;
    void (*change)(RecoveryItem&);
  };
  // The variants cover every optional field set, the widest u64, non-ASCII text, quote and
  // backslash escapes, control characters, invalid and overlong UTF-8, and a record with every
  // text empty.
  const Variant variants[] = {
      {"as sampled", [](RecoveryItem&) {}},
      {"every optional set",
       [](RecoveryItem& v) {
         v.expiresAt = at("2026-12-29T04:33:00.123456789Z");
         v.restoredAt = at("2026-12-16T00:00:00Z");
         v.purgedAt = at("2026-12-17T00:00:00.5Z");
         v.allocatedBytes = std::numeric_limits<std::uint64_t>::max();
         v.restorable = false;
         v.missing = true;
         v.sizeBytes = 0;
       }},
      {"non-ASCII names", [](RecoveryItem& v) { v.displayName = "خريطة 地図 🗺"; v.originalPath = "/h/é/\u00e9"; }},
      {"quote and backslash", [](RecoveryItem& v) { v.originalPath = "/h/a\"b\\c"; }},
      {"control characters", [](RecoveryItem& v) { v.displayName = std::string("a\tb\x01" "c\x1f\x7f", 7); }},
      {"invalid UTF-8", [](RecoveryItem& v) { v.quarantinePath = "/q/\xff\xc3(\xed\xa0\x80\xf4\x90\x80\x80"; }},
      {"overlong form", [](RecoveryItem& v) { v.id = "\xc0\xaf"; }},
      {"empty texts", [](RecoveryItem& v) { v = RecoveryItem{}; }},
  };
  for (const auto& variant : variants) {
    // Each variant starts from a fresh sample, so changes never carry over from one case to the
    // next.
    RecoveryItem v = sample_recovery();
    variant.change(v);
    EXPECT_EQ(to_json_text(v), general(v)) << variant.what;
  }

  // Default settings, in the fixed key order, with both folder lists empty.
  EXPECT_EQ(to_json_text(AppSettings{}),
            R"({"safeModeOnly":true,"includeHiddenRoots":true,"quarantineRetentionDays":14,)"
            R"("preferDemoData":true,"followSystemLanguage":true,"language":"en",)"
            R"("extraRoots":[],"excludedPaths":[],"llmPathMode":"home_relative",)"
            R"("activeProjectDays":14,"folderMinimumBytes":268435456,"fileMinimumBytes":536870912,)"
            R"("autoCleanEnabled":false,"autoCleanOlderThanDays":30,"autoPurgeExpired":true,)"
            R"("quarantineCapBytes":0,"lowSpaceWarnPercent":10})");

  // A plan with no items writes items as [] and all counts as 0. A microsecond fraction keeps six
  // digits.
  Plan empty;
  empty.id = "p";
  empty.reportId = "s";
  empty.generatedAt = at("2026-12-15T04:33:00.000001Z");
  EXPECT_EQ(to_json_text(empty),
            R"({"id":"p","reportId":"s","generatedAt":"2026-12-15T04:33:00.000001Z","items":[],)"
            R"("totalRecoverableBytes":0,"safeItemCount":0,"guidedItemCount":0})");

  // Unset optionals in an update status are null, and an empty notes list is [].
  UpdateStatus u;
  u.currentVersion = "1.0.1";
  EXPECT_EQ(
      to_json_text(u),
      R"({"currentVersion":"1.0.1","latestVersion":null,"available":false,"releaseUrl":null,"notes":[]})");

  // In an execute response, recovery comes before skipped, then skippedItems, which is an empty []
  // when unset.
  ExecuteResponse e;
  e.recovery = {r};
  e.skipped = {"/x"};
  EXPECT_THAT(to_json_text(e), HasSubstr(R"(,"recovery":[{"id":"rec-1",)"));
  EXPECT_THAT(to_json_text(e), HasSubstr(R"("missing":false}],"skipped":["/x"],"skippedItems":[]})"));
  // Each skipped item is written as an object with path, reason and message, in that order.
  e.skippedItems = {{"/x", "excluded", "Inside an excluded folder."}};
  EXPECT_THAT(
      to_json_text(e),
      HasSubstr(
          R"("skippedItems":[{"path":"/x","reason":"excluded","message":"Inside an excluded folder."}]})"));
}

TEST(WriteJson, FloatsUseShortestRoundTripForm) {
  struct Case {
    float value;
    const char* text;
  };
  // Each float is written in the shortest form that reads back as the same float, not its longer
  // double expansion. Whole values keep ".0", exponents carry a sign and at least two digits, and
  // infinity becomes null like NaN.
  const Case cases[] = {
      {0.97f, "0.97"}, {0.65f, "0.65"},  {0.9f, "0.9"},
      {0.99f, "0.99"}, {1e-7f, "1e-07"}, {3.4e38f, "3.4e+38"},
      {1.0f, "1.0"},   {0.0f, "0.0"},    {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    Finding f;
    f.confidence = c.value;
    // Only the confidence field is dumped, so each case checks the number's text alone.
    EXPECT_EQ(to_json(f)["confidence"].dump(), c.text) << c.value;
  }
}

TEST(WriteJson, InvalidUtf8TextDoesNotThrow) {
  PlanItem i = sample_item();
  i.name = "bad\xFF";
  // The 0xFF byte comes out as the three-byte UTF-8 form of U+FFFD instead of raising an
  // exception.
  EXPECT_THAT(to_json_text(i), HasSubstr("\"name\":\"bad\xEF\xBF\xBD\""));
}

// --- parse_json --------------------------------------------------------------

TEST(ParseJson, KeepsKeyOrderAndRejectsRepeatedKeysAnywhere) {
  // The dump equals the input, so the parser keeps keys in the order read instead of sorting them.
  auto ok = parse_json(R"({"b":1,"a":[{"z":null,"y":true}],"c":"x"})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->dump(), R"({"b":1,"a":[{"z":null,"y":true}],"c":"x"})");

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {"{\"x\":[{\"k\":1},\n{\"k\":1,\"k\":2}]}", "duplicate field `k` at line 2 column 10"},
      {R"({"a":1,)", "parse error at line 1, column 8"},
      {"{\"a\":\"\xFF\"}", "parse error at line 1"},
      {"", "parse error at line 1, column 1"},
      {"{} x", "parse error at line 1, column 4"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_THAT(r.error(), HasSubstr(c.error)) << c.text;
  }
  // Same key in sibling objects is fine.
  EXPECT_TRUE(parse_json(R"([{"k":1},{"k":2}])").ok());
}

// Small objects are searched key by key, large ones through an index of their
// keys built on the way: both sides of that switch keep order and refuse repeats.
TEST(ParseJson, WideObjectsKeepTheirOrderAndStillRefuseRepeatedKeys) {
  // Keys in falling order, so an order taken from the index would show.
  auto members = [](std::size_t count) {
    // Builds count members with keys falling from k99999 and values rising from 0. For count 5000
    // the last key is k95000.
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      // Appended piece by piece, which GCC 12 does not misjudge in Release.
      text += i ? ",\"k" : "\"k";
      text += std::to_string(99999 - i);
      text += "\":";
      text += std::to_string(i);
    }
    return text;
  };
  // 31, 32 and 33 keys sit on either side of the switch named above, and 5000 exercises the index
  // at scale.
  for (std::size_t count : {31u, 32u, 33u, 5000u}) {
    auto ok = parse_json("{" + members(count) + "}");
    ASSERT_TRUE(ok.ok()) << count << ": " << ok.error();
    ASSERT_EQ(ok->size(), count);
    std::size_t i = 0;
    // Iteration must give insertion order. Because the keys fall, an order taken from a sorted
    // index would start with the smallest key instead.
    for (auto it = ok->begin(); it != ok->end(); ++it, ++i) {
      ASSERT_EQ(it.key(), "k" + std::to_string(99999 - i)) << count;
      ASSERT_EQ(it.value(), i) << count;
    }
    EXPECT_EQ(ok->dump(), "{" + members(count) + "}");
  }
  struct Case {
    std::size_t before;  // keys ahead of the repeat
    std::string repeated;
  };
  // For each width, the repeat is the first key, the last key or a middle one. The last key is
  // k99969 for 31 members, k99968 for 32 and k95000 for 5000; k99984 and k99000 fall in the
  // middle.
  for (const Case& c : std::initializer_list<Case>{{31, "k99999"},
                                                    {31, "k99969"},
                                                    {32, "k99999"},
                                                    {32, "k99968"},
                                                    {33, "k99984"},
                                                    {5000, "k99999"},
                                                    {5000, "k95000"},
                                                    {5000, "k99000"}}) {
    const std::string prefix = "{\n" + members(c.before) + ",\n\"" + c.repeated + "\"";
    auto r = parse_json(prefix + ":1}");
    ASSERT_FALSE(r.ok()) << c.before << " " << c.repeated;
    EXPECT_EQ(r.error(), "duplicate field `" + c.repeated + "` at line 3 column " +
                             std::to_string(c.repeated.size() + 2))
        << c.before;
  }
  // A key that is new after many is accepted (the 5000 keys end at k95000).
  EXPECT_TRUE(parse_json("{" + members(5000) + ",\"k94999\":1}").ok());
  // Wide siblings with the same keys, and a wide object inside a wide one.
  EXPECT_TRUE(parse_json("[{" + members(100) + "},{" + members(100) + "}]").ok());
  // The inner object repeats the outer keys, which is allowed. The z value as the last member
  // shows that order survives the nesting.
  auto nested = parse_json("{" + members(40) + ",\"inner\":{" + members(40) + "}," + "\"z\":0}");
  ASSERT_TRUE(nested.ok()) << nested.error();
  EXPECT_EQ(nested->at("inner").size(), 40u);
  EXPECT_EQ(nested->back(), 0);
  // Here k99990 is repeated in the outer object after the inner one, so the inner object's keys
  // must not hide the outer object's earlier keys.
  std::string repeated = "{";
  repeated.append(members(40)).append(",\"inner\":{").append(members(40)).append("},\"k99990\":0}");
  EXPECT_FALSE(parse_json(repeated).ok());
}

TEST(ParseJson, NestingIsLimited) {
  // Builds depth opening brackets followed by as many closing ones.
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // 256 levels are the most accepted.
  EXPECT_TRUE(parse_json(nested(256, '[', ']')).ok());
  // Both 257 and 100000 levels fail at the 257th opening bracket, column 257. Depth is refused as
  // soon as it passes the limit, rather than after the whole text is read.
  for (std::size_t depth : {257u, 100000u}) {
    auto arrays = parse_json(nested(depth, '[', ']'));
    ASSERT_FALSE(arrays.ok());
    EXPECT_EQ(arrays.error(), "JSON nested deeper than 256 levels at line 1 column 257");
  }
  std::string objects;
  // 100000 objects, each holding the next as the value of "a", must also stop at the limit.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  auto deep = parse_json(objects + "1" + std::string(100000, '}'));
  ASSERT_FALSE(deep.ok());
  EXPECT_THAT(deep.error(), HasSubstr("JSON nested deeper than 256 levels"));
}

// --- reading -----------------------------------------------------------------

TEST(ReadJson, WriteThenReadGivesEqualRecords) {
  // A plan must read back equal whether it is given as text or as an already-parsed tree.
  const Plan plan = sample_plan();
  auto p = read_plan(std::string_view(to_json_text(plan)));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(*p, plan);
  auto pv = read_plan(to_json(plan));
  ASSERT_TRUE(pv.ok()) << pv.error();
  EXPECT_EQ(*pv, plan);

  auto item = read_plan_item(to_json(plan.items[0]));
  ASSERT_TRUE(item.ok()) << item.error();
  EXPECT_EQ(*item, plan.items[0]);

  ExecutionRun run;
  run.id = "run-1";
  run.planId = "plan-1";
  run.mode = ScanMode::demo;
  run.executedAt = at("2026-12-15T04:33:00.000000007Z");
  run.summary = "Moved 2 items";
  run.reclaimedBytes = 99;
  run.itemCount = 2;
  auto r = read_execution_run(std::string_view(to_json_text(run)));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, run);
  // An automatic run keeps its flag and what it purged; a row stored before
  // those keys reads as a run made by hand that purged nothing.
  run.automatic = true;
  run.purgedCount = 3;
  run.freedBytes = 4096;
  EXPECT_EQ(read_execution_run(std::string_view(to_json_text(run))).value(), run);
  // A row without automatic, purgedCount and freedBytes still reads, and those fields take their
  // defaults.
  auto older = read_execution_run(std::string_view(
      R"({"id":"r","planId":"p","mode":"demo","executedAt":"2026-12-15T04:33:00Z","summary":"s","reclaimedBytes":1,"itemCount":1})"));
  ASSERT_TRUE(older.ok()) << older.error();
  EXPECT_FALSE(older->automatic);
  EXPECT_EQ(older->purgedCount, 0u);
  EXPECT_EQ(older->freedBytes, 0u);

  RecoveryItem rec = sample_recovery();
  // The first pass sets only expiresAt, fourteen days after deletion. The second also sets
  // restoredAt, so both the empty and the set forms round-trip.
  for (int restored = 0; restored < 2; ++restored) {
    rec.expiresAt = rec.deletedAt + days{14};
    if (restored) rec.restoredAt = at("2026-12-16T00:00:00.25Z");
    auto back = read_recovery_item(std::string_view(to_json_text(rec)));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, rec);
  }

  AppSettings s;
  s.safeModeOnly = false;
  // The largest u32 retention must survive writing and reading.
  s.quarantineRetentionDays = std::numeric_limits<std::uint32_t>::max();
  s.language = "zh-CN";
  s.llmPathMode = LlmPathMode::names_only;
  auto sb = read_app_settings(std::string_view(to_json_text(s)));
  ASSERT_TRUE(sb.ok()) << sb.error();
  EXPECT_EQ(*sb, s);

  // Each enum value written alone reads back to itself.
  for (ScanMode m : {ScanMode::focused, ScanMode::demo}) EXPECT_EQ(*read_scan_mode(to_json(m)), m);
  for (RiskLevel v : {RiskLevel::safe, RiskLevel::archive, RiskLevel::cautious, RiskLevel::blocked})
    EXPECT_EQ(*read_risk_level(to_json(v)), v);
  for (ActionKind v : {ActionKind::quarantine, ActionKind::guided_cleanup, ActionKind::analyze_only})
    EXPECT_EQ(*read_action_kind(to_json(v)), v);
}

TEST(ReadJson, AppSettingsDefaultsForMissingKeys) {
  // An empty object reads as the default settings, since every settings key is optional.
  auto empty = read_app_settings(std::string_view("{}"));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, AppSettings{});

  // Unknown keys are skipped even when their values are nested arrays and objects.
  auto de = read_app_settings(std::string_view(R"({"language":"de","extra":{"a":[1,{"b":null}]}})"));
  ASSERT_TRUE(de.ok()) << de.error();
  AppSettings expected;
  expected.language = "de";
  EXPECT_EQ(*de, expected);

  // The path setting came later: a payload stored before it reads as the default.
  const std::string stored_before =
      R"({"safeModeOnly":false,"includeHiddenRoots":true,"quarantineRetentionDays":7,)"
      R"("preferDemoData":false,"followSystemLanguage":false,"language":"ja"})";
  auto old = read_app_settings(std::string_view(stored_before));
  ASSERT_TRUE(old.ok()) << old.error();
  EXPECT_EQ(old->llmPathMode, LlmPathMode::home_relative);
  // So did the automatic care's: the defaults, whatever else was stored.
  EXPECT_FALSE(old->autoCleanEnabled);
  EXPECT_EQ(old->autoCleanOlderThanDays, 30u);
  EXPECT_TRUE(old->autoPurgeExpired);
  EXPECT_EQ(old->quarantineCapBytes, 0u);
  EXPECT_EQ(old->lowSpaceWarnPercent, 10u);
  // The cap is read as u64, so a value above the u32 maximum is kept.
  EXPECT_EQ(read_app_settings(Json{{"quarantineCapBytes", 17179869184ULL}})->quarantineCapBytes, 17179869184ULL);
  // 4294967296 is one past the u32 maximum, which these two fields refuse.
  for (const char* key : {"autoCleanOlderThanDays", "lowSpaceWarnPercent"})
    EXPECT_FALSE(read_app_settings(Json{{key, 4294967296ULL}}).ok()) << key;
  // An absent key takes its default, but an explicit null for a boolean is refused.
  EXPECT_FALSE(read_app_settings(Json{{"autoCleanEnabled", nullptr}}).ok());
  // Each mode reads back under its exact lower-case spelling. Other casing, null and numbers are
  // refused.
  for (const char* mode : {"full", "names_only", "home_relative"})
    EXPECT_EQ(to_string(read_app_settings(Json{{"llmPathMode", mode}})->llmPathMode), mode);
  for (const Json& bad : {Json("Full"), Json(nullptr), Json(1)})
    EXPECT_FALSE(read_app_settings(Json{{"llmPathMode", bad}}).ok()) << bad.dump();
}

TEST(ReadJson, RecoveryItemWithoutOptionalKeysWritesThemBackAsNull) {
  // The optional keys are absent, and deletedAt is written with a +02:00 offset.
  const std::string text =
      R"({"id":"rec-1","sourceRunId":"run-1","displayName":"old.dmg","originalPath":"/home/u/Downloads/old.dmg",)"
      R"("quarantinePath":"/data/quarantine/run-1/old.dmg","sizeBytes":42,"deletedAt":"2026-12-15T06:33:00+02:00",)"
      R"("restorable":true})";
  auto r = read_recovery_item(std::string_view(text));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->expiresAt.has_value());
  EXPECT_FALSE(r->restoredAt.has_value());
  // 06:33+02:00 is the sample's 04:33Z, so after conversion the record equals the sample.
  EXPECT_EQ(*r, sample_recovery());
  EXPECT_THAT(to_json_text(*r),
              HasSubstr(R"("deletedAt":"2026-12-15T04:33:00Z","expiresAt":null,"restoredAt":null,)"));

  // The writer's tree holds explicit nulls for the optionals, and those read the same as absent
  // keys.
  auto nulls = read_recovery_item(to_json(sample_recovery()));
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_EQ(*nulls, sample_recovery());
}

TEST(ReadJson, PlanDropsExtraKeys) {
  Json j = to_json(sample_plan());
  // Unknown keys at the top level and inside an item are dropped, not kept for writing back.
  j["selected"] = Json::array({"item-2"});
  j["items"][0]["ui"] = {{"expanded", true}};
  auto p = read_plan(j);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(*p, sample_plan());
  EXPECT_THAT(to_json_text(*p), ::testing::Not(HasSubstr("\"selected\"")));
}

// Replaces the value of `key` (first occurrence) in compact text.
std::string with(std::string text, const std::string& key, const std::string& value) {
  const std::string needle = "\"" + key + "\":";
  const auto start = text.find(needle);
  EXPECT_NE(start, std::string::npos) << key;
  auto end = start + needle.size();
  int depth = 0;
  bool in_string = false;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\')
        ++end;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '{' || c == '[')
      ++depth;
    else if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the enclosing container, so the value ends just
      // before it.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0)
      break;
  }
  const auto value_start = start + needle.size();
  return text.replace(value_start, end - value_start, value);
}

// Removes a key and its value. The value is first replaced with a marker, then the pair is erased
// along with one neighbouring comma. {"a":1,"b":2} without b becomes {"a":1,"b":@@}, then {"a":1}.
std::string without(std::string text, const std::string& key) {
  const std::string marked = with(text, key, "@@");
  const std::string needle = "\"" + key + "\":@@";
  auto pos = marked.find(needle);
  std::string out = marked;
  // The preceding comma is taken if there is one, otherwise the following one, so the remaining
  // members stay separated by exactly one comma.
  if (pos > 0 && out[pos - 1] == ',')
    out.erase(pos - 1, needle.size() + 1);
  else
    out.erase(pos, needle.size() + (out[pos + needle.size()] == ',' ? 1 : 0));
  return out;
}

template <class T>
std::string error_of(const Result<T>& r) {
  // Turns success into a fixed text, so a success and an error can be compared as plain strings.
  return r.ok() ? "<accepted>" : r.error();
}

TEST(ReadJson, RejectsBadFieldsWithExactMessages) {
  const std::string settings = R"({"language":"de"})";
  // The plan and recovery texts come from the writer, so one edit leaves the rest valid. In the
  // plan, the first occurrence of an item key such as name or action is in item 0.
  const std::string plan = to_json_text(sample_plan());
  // Without summary, this run text is 106 characters long. Its closing brace, at column 106, is
  // where the missing field is reported.
  const std::string run = R"({"id":"r","planId":"p","mode":"demo","executedAt":"2026-12-15T04:33:00Z",)"
                          R"("summary":"s","reclaimedBytes":1,"itemCount":1})";
  const std::string rec = to_json_text(sample_recovery());
  enum class Reader { settings, plan, run, recovery };
  struct Case {
    const char* name;
    Reader reader;
    std::string text;
    std::string error;
  };
  // A bad value is reported at its last character. In {"safeModeOnly":null}, the null spans
  // columns 17 to 20, so the column is 20. A missing field is reported at the object's closing
  // brace. The plan cases match only up to "column", since the column depends on the plan's
  // length. 2^64 does not fit a u64, is parsed as a floating-point number, and is reported as one.
  const Case cases[] = {
      {"settings null", Reader::settings, R"({"safeModeOnly":null})",
       "invalid type: null, expected a boolean for field `safeModeOnly` at line 1 column 20"},
      {"settings negative", Reader::settings, R"({"quarantineRetentionDays":-1})",
       "invalid value: integer `-1`, expected u32 for field `quarantineRetentionDays` at line 1 column 29"},
      {"settings above u32", Reader::settings, R"({"quarantineRetentionDays":4294967296})",
       "invalid value: integer `4294967296`, expected u32 for field `quarantineRetentionDays` at line 1 "
       "column 37"},
      {"settings fraction", Reader::settings, R"({"quarantineRetentionDays":14.0})",
       "invalid type: floating point `14.0`, expected u32 for field `quarantineRetentionDays` at line 1 "
       "column 31"},
      {"settings number as text", Reader::settings, "{\n  \"quarantineRetentionDays\": \"14\"\n}",
       "invalid type: string \"14\", expected u32 for field `quarantineRetentionDays` at line 2 column 33"},
      {"settings bool as number", Reader::settings, R"({"preferDemoData":1})",
       "invalid type: integer `1`, expected a boolean for field `preferDemoData` at line 1 column 19"},
      {"settings language null", Reader::settings, R"({"language":null})",
       "invalid type: null, expected a string for field `language` at line 1 column 16"},
      {"settings duplicate", Reader::settings, R"({"language":"de","language":"fr"})",
       "duplicate field `language` at line 1 column 27"},
      {"settings not an object", Reader::settings, "[]",
       "invalid type: sequence, expected struct AppSettings at line 1 column 2"},
      {"plan missing count", Reader::plan, without(plan, "guidedItemCount"),
       "missing field `guidedItemCount` at line 1 column "},
      {"plan item capital variant", Reader::plan, with(plan, "action", "\"Quarantine\""),
       "unknown variant `Quarantine`, expected one of `quarantine`, `guided_cleanup`, `analyze_only` for "
       "field "
       "`action` at line 1 column "},
      {"plan item unknown entry type", Reader::plan, with(plan, "entryType", "\"link\""),
       "unknown variant `link`, expected one of `file`, `folder` for field `entryType` at line 1 column "},
      {"plan item missing name", Reader::plan, without(plan, "name"),
       "missing field `name` at line 1 column "},
      {"plan item duplicate id", Reader::plan, with(plan, "findingId", "\"f\",\"id\":\"x\""),
       "duplicate field `id` at line 1"},
      {"plan item not an object", Reader::plan, with(plan, "items", "[7]"),
       "invalid type: integer `7`, expected struct PlanItem for field `items` at line 1 column "},
      {"plan u64 overflow", Reader::plan, with(plan, "totalRecoverableBytes", "18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 for field "
       "`totalRecoverableBytes`"},
      {"plan u64 negative", Reader::plan, with(plan, "safeItemCount", "-3"),
       "invalid value: integer `-3`, expected u64 for field `safeItemCount`"},
      {"plan bad timestamp", Reader::plan, with(plan, "generatedAt", "\"2026-12-15T04:33:00\""),
       "invalid value: string \"2026-12-15T04:33:00\", expected an RFC 3339 date-time for field "
       "`generatedAt`"},
      {"plan items null", Reader::plan, with(plan, "items", "null"),
       "invalid type: null, expected a sequence for field `items`"},
      {"run unknown mode", Reader::run, with(run, "mode", "\"Demo\""),
       "unknown variant `Demo`, expected one of `focused`, `demo` for field `mode` at line 1 column 36"},
      {"run missing summary", Reader::run, without(run, "summary"),
       "missing field `summary` at line 1 column 106"},
      {"run null timestamp", Reader::run, with(run, "executedAt", "null"),
       "invalid type: null, expected an RFC 3339 date-time string for field `executedAt`"},
      {"recovery missing deletedAt", Reader::recovery, without(rec, "deletedAt"),
       "missing field `deletedAt`"},
      {"recovery bad restoredAt", Reader::recovery, with(rec, "restoredAt", "\"yesterday\""),
       "invalid value: string \"yesterday\", expected an RFC 3339 date-time for field `restoredAt`"},
      {"recovery restorable null", Reader::recovery, with(rec, "restorable", "null"),
       "invalid type: null, expected a boolean for field `restorable`"},
      {"syntax error", Reader::settings, "{\"language\":", "parse error at line 1, column 13"},
  };
  // Each case goes to its reader. HasSubstr lets a case leave out a column it cannot fix.
  for (const auto& c : cases) {
    const std::string_view text = c.text;
    std::string error;
    switch (c.reader) {
      case Reader::settings:
        error = error_of(read_app_settings(text));
        break;
      case Reader::plan:
        error = error_of(read_plan(text));
        break;
      case Reader::run:
        error = error_of(read_execution_run(text));
        break;
      case Reader::recovery:
        error = error_of(read_recovery_item(text));
        break;
    }
    EXPECT_THAT(error, HasSubstr(c.error)) << c.name << "\n" << c.text;
  }
}

TEST(ReadJson, WidthLimitsAreInclusive) {
  // The limits include their maximum: the largest u32 and the largest u64 are both accepted.
  auto s = read_app_settings(std::string_view(R"({"quarantineRetentionDays":4294967295})"));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->quarantineRetentionDays, 4294967295u);

  std::string plan = with(to_json_text(sample_plan()), "totalRecoverableBytes", "18446744073709551615");
  auto p = read_plan(std::string_view(plan));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->totalRecoverableBytes, std::numeric_limits<std::uint64_t>::max());
}

TEST(ReadJson, ValueReadersNameTheFieldWithoutPosition) {
  Json j = to_json(sample_plan());
  // An error from reading a tree names the field but has no line or column to give.
  j["items"][1]["risk"] = "Safe";
  auto p = read_plan(j);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(
      p.error(),
      "unknown variant `Safe`, expected one of `safe`, `archive`, `cautious`, `blocked` for field `risk`");

  // A positive integer built in code (not by the parser) is still accepted.
  Json run = to_json(ExecutionRun{});
  // A signed integer set in code, with a positive value, is accepted where an unsigned one is
  // expected.
  run["itemCount"] = std::int64_t{3};
  run["executedAt"] = "2026-12-15T04:33:00Z";
  auto r = read_execution_run(run);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->itemCount, 3u);

  EXPECT_EQ(read_scan_mode(Json("Focused")).error(),
            "unknown variant `Focused`, expected one of `focused`, `demo`");
  // A number where a word is expected is a type error, not an unknown variant.
  EXPECT_EQ(read_action_kind(Json(1)).error(), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The plan of an execution is read while its arguments are parsed, item by
// item; whatever the text, the outcome is what reading the whole tree gives.
TEST(ReadJson, PlanReadWhileParsedGivesWhatTheWholeTreeGives) {
  // Texts built by appending (GCC 12 misjudges `"..." + std::string` in Release).
  auto cat = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out.append(part);
    return out;
  };
  const std::string item = to_json_text(sample_item());
  const std::string good = to_json_text(sample_plan());
  // Wraps an items text as {"plan":{before "items":[...] after}}. The default before and after
  // supply valid id, reportId and generatedAt.
  auto with_items = [&](std::string_view items, std::string_view before = R"("id":"p","reportId":"s",)",
                        std::string_view after = R"(,"generatedAt":"2026-12-15T04:33:00Z")") {
    return cat({R"({"plan":{)", before, R"("items":[)", items, "]", after, "}}"});
  };
  // 300 levels, beyond the 256-level limit shown above.
  std::string deep(300, '[');
  deep.append(300, ']');
  const std::string bad_type = R"({"id":7})";
  // Broken copies of a valid item: a size of -1, a size of 2^64, a repeated path key inserted
  // first, and an unknown key with a nested value.
  std::string negative = item, too_wide = item, repeated = item, unknown_key = item;
  negative.replace(item.find("1234567"), 7, "-1");
  too_wide.replace(item.find("1234567"), 7, "18446744073709551616");
  repeated.insert(1, R"("path":"/x",)");
  unknown_key.insert(1, R"("extra":[1,{"b":2}],)");
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"valid", cat({R"({"plan":)", good, "}"})},
      {"valid, selection after", cat({R"({"plan":)", good, R"(,"selectedItemIds":["item-2"]})"})},
      {"unknown keys in an item", with_items(cat({unknown_key, ",", item}))},
      {"item not an object", with_items(cat({item, ",5"}))},
      {"item of the wrong type", with_items(bad_type)},
      {"negative size", with_items(negative)},
      {"size too wide", with_items(too_wide)},
      {"item missing its fields", with_items("{}")},
      {"repeated key in an item", with_items(repeated)},
      {"nested too deep in an item", with_items(deep)},
      {"syntax error after a bad item", cat({with_items(cat({bad_type, ","})), "}"})},
      {"bad key before the items wins", with_items(bad_type, R"("id":1,"reportId":"s",)")},
      {"bad key after the items loses", with_items(bad_type, R"("id":"p","reportId":"s",)", R"(,"generatedAt":1)")},
      {"missing field loses to an item", with_items(bad_type, R"("id":"p",)")},
      {"missing field with good items", with_items(item, R"("id":"p",)")},
      {"items not a sequence",
       R"({"plan":{"id":"p","reportId":"s","items":{},"generatedAt":"2026-12-15T04:33:00Z"}})"},
      {"items elsewhere are kept", cat({R"({"other":{"items":[1,2]},"plan":)", good, "}"})},
      {"plan not an object", R"({"plan":[{"items":[1]}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto whole = parse_json(c.text);
    std::vector<PlanItem> items;
    std::optional<std::string> items_error;
    std::size_t handed = 0;
    // Each element of plan.items goes to the callback as it is parsed. Elements after the first
    // read error are still counted but not read, so only the first item error is kept.
    auto streamed = parse_json_streaming(c.text, {"plan", "items"}, [&](Json&& element) {
      ++handed;
      if (items_error) return;
      auto read = read_plan_element(element);
      if (read) items.push_back(std::move(*read));
      else items_error = read.error();
    });
    // The streaming parse must fail exactly when the whole parse fails, with the same message,
    // whether the cause is a syntax error, a repeat or depth.
    ASSERT_EQ(error_of(streamed), error_of(whole));
    if (!whole) continue;
    if (whole->contains("other")) {
      EXPECT_EQ((*streamed)["other"], (*whole)["other"]);
    }
    const Json& plan = (*whole)["plan"];
    if (plan.is_object() && plan.contains("items") && plan["items"].is_array()) {
      // Every element must reach the callback, and the streamed tree keeps items only as an empty
      // array.
      EXPECT_EQ(handed, plan["items"].size());
      EXPECT_EQ((*streamed)["plan"]["items"], Json::array());
    }
    const auto expected = read_plan(plan);
    // Joins the rest of the plan with the items read one by one and their first error. Each case
    // is judged only against the whole-tree reader, so the choice between a key error and an item
    // error must match that reader.
    const auto got = read_plan_streamed((*streamed)["plan"], std::move(items), items_error);
    ASSERT_EQ(error_of(got), error_of(expected));
    if (expected) {
      EXPECT_EQ(*got, *expected);
    }
  }
}

// A plan exactly as this program writes it is read in place; any other
// form is left to the general reader. Whenever it reads in place, it reads
// what the general reader reads.
TEST(ReadJson, PlanInTheWritersOwnFormIsReadInPlaceAsTheTreeReadsIt) {
  Plan plan = sample_plan();
  // Non-ASCII text in the explanation still counts as the writer's own form.
  for (PlanItem& item : plan.items) item.explanation = "Rebuildable; safe to remove: « ok ».";
  plan.items[1].preselected = true;
  const std::string own = to_json_text(plan);
  // Parses the plan, applies the edit and dumps it compactly, so the only difference from own is
  // the edit itself.
  auto edited = [&](auto&& edit) {
    Json j = parse_json(own).value();
    edit(j);
    return j.dump();
  };
  // Replaces only the first occurrence. 18446744073709551615 appears once, as the second item's
  // size.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = own;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    bool in_place;
  } cases[] = {
      {"own form", own, true},
      {"own form, more after it", own + R"(,"selectedItemIds":null})", true},
      {"an escaped quote", replaced("safe to remove", R"(\"safe\" to remove)"), false},
      {"a key out of order", edited([](Json& j) {
         Json risk = j["items"][0]["risk"];
         j["items"][0].erase("risk");
         j["items"][0]["risk"] = risk;
       }),
       false},
      {"a defaulted key left out", edited([](Json& j) { j["items"][1].erase("entryType"); }), false},
      {"spaces", parse_json(own).value().dump(1), false},
      {"an unknown word", replaced(R"("risk":"safe")", R"("risk":"extreme")"), false},
      {"a size too wide", replaced("18446744073709551615", "18446744073709551616"), false},
      {"a size with a leading zero", replaced("1234567", "01234567"), false},
      {"a cut text", own.substr(0, own.size() - 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plan read;
    // Returns the length consumed when the plan is read in place, and nothing when the text is
    // left to the general reader; the plan is filled in only in the first case.
    const auto used = read_plan_own_form(c.text, read);
    ASSERT_EQ(used.has_value(), c.in_place);
    if (!used) continue;
    // Only the plan object is consumed, so text after it stays for the caller.
    EXPECT_EQ(*used, own.size());
    const auto general = read_plan(std::string_view(c.text).substr(0, *used));
    ASSERT_TRUE(general.ok()) << general.error();
    // The in-place result must equal both the general reader's result on the same prefix and the
    // plan that was written.
    EXPECT_EQ(read, *general);
    EXPECT_EQ(read, plan);
  }
}

TEST(ReadJson, SettingsFolderListsAreOptionalAndTyped) {
  // A payload stored before the lists existed reads with both empty.
  auto old = read_app_settings(std::string_view(R"({"safeModeOnly":false,"language":"ja"})"));
  ASSERT_TRUE(old.ok()) << old.error();
  EXPECT_TRUE(old->extraRoots.empty());
  EXPECT_TRUE(old->excludedPaths.empty());

  AppSettings s;
  s.extraRoots = {"/home/u/work", "/srv/build"};
  s.excludedPaths = {"/home/u/work/keep"};
  auto back = read_app_settings(std::string_view(to_json_text(s)));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);

  // A null list, a string instead of a list, and a list with a non-string element are each
  // refused.
  for (const char* bad : {R"({"extraRoots":null})", R"({"extraRoots":"/a"})", R"({"excludedPaths":[1]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_app_settings(std::string_view(bad)).ok());
  }
}

TEST(FolderSizes, WrittenAfterTheReportAndReadBackWithChildrenOptional) {
  ScanReport report;
  // A folder-size tree with one child is written after warnings, with children always present as a
  // list.
  report.folderSizes = {{"/h/Downloads", 30, {{"old", 20, {}}}}};
  EXPECT_THAT(to_json_text(report),
              HasSubstr(R"("warnings":[],"folderSizes":[{"name":"/h/Downloads","bytes":30,)"
                        R"("children":[{"name":"old","bytes":20,"children":[]}]}]})"));
  auto back = read_folder_size(to_json(report.folderSizes[0]));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, report.folderSizes[0]);
  // Children are optional; a wrong type or a missing size rejects the tree.
  auto bare = read_folder_size(Json::parse(R"({"name":"x","bytes":3})"));
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->children.empty());
  EXPECT_FALSE(read_folder_size(Json::parse(R"({"name":"x"})")).ok());
  EXPECT_FALSE(read_folder_size(Json::parse(R"({"name":"x","bytes":1,"children":[{"name":"y","bytes":-1}]})")).ok());
  // A tree nested far deeper than the program ever writes is refused.
  Json deep = Json::parse(R"({"name":"x","bytes":1})");
  // Forty wraps around the base give a tree 41 levels deep, which the reader must refuse.
  for (int i = 0; i < 40; ++i) deep = Json{{"name", "x"}, {"bytes", 1}, {"children", Json::array({deep})}};
  EXPECT_FALSE(read_folder_size(deep).ok());
}

TEST(FolderSizes, AStoredScanKeepsItsTreeAndEachFindingsProject) {
  ScanResponse scan;
  scan.report.folderSizes = {{"/h/code", 30, {{"app", 20, {}}}}};
  Finding f;
  f.id = "f1";
  f.path = "/h/code/app/node_modules";
  // The project path of each finding must survive a stored scan.
  f.project = "/h/code/app";
  scan.report.findings.push_back(f);
  auto back = read_scan_response(to_json_text(scan));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->report.folderSizes, scan.report.folderSizes);
  ASSERT_EQ(back->report.findings.size(), 1u);
  EXPECT_EQ(back->report.findings[0].project, f.project);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A stored scan reads back whole: every finding's later keys, hotspots,
// targets and plan items' choices, not only the keys older scans had.
TEST(ReadJson, AStoredScanReadsBackWithEveryField) {
  ScanResponse scan;
  scan.report.scanId = "scan-1";
  scan.report.mode = ScanMode::demo;
  scan.report.startedAt = at("2026-12-15T04:33:00Z");
  scan.report.completedAt = at("2026-12-15T04:33:01.25Z");
  scan.report.totalBytes = 100;
  scan.report.reclaimableBytes = 50;
  Finding f = sample_finding();
  f.tags = {"installer"};
  f.modifiedAt = at("2026-12-01T00:00:00Z");
  f.accessHint = "Finder";
  f.newestModifiedAt = at("2026-12-02T00:00:00.5Z");
  f.entryType = EntryType::file;
  f.reclaimableBytes = 4096;
  f.status = FindingStatus::unverified_copy;
  f.statusReason = "s";
  f.cleanCommand = "c";
  f.project = "/h/code/app";
  // A default finding sits beside a fully set one, so both unset and set forms of every key are
  // read back.
  scan.report.findings = {f, Finding{}};
  scan.report.hotspots = {{"Downloads", "/h/Downloads", 30}};
  // A scan target is written with every field set, including its platform list and both flags.
  scan.report.scanTargets = {{"downloads", "Downloads", "/h/Downloads", "folder", {"linux"}, true, true}};
  scan.report.warnings = {"w"};
  scan.report.folderSizes = {{"/h/Downloads", 30, {{"old", 20, {}}}}};
  scan.plan = sample_plan();
  // preselected is set explicitly on the second item, so the plan items' choices are part of what
  // must read back.
  scan.plan.items[1].preselected = false;
  auto back = read_scan_response(to_json_text(scan));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->report, scan.report);
  EXPECT_EQ(back->plan, scan.plan);
}

}  // namespace
}  // namespace orvane
