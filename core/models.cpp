#include "core/models.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <set>

#include "core/text.h"

namespace orvane {
namespace {

using namespace std::chrono;

// One table per enumeration: value order is declaration order.
constexpr std::array<std::string_view, 2> kScanModes{"focused", "demo"};
constexpr std::array<std::string_view, 4> kRiskLevels{"safe", "archive", "cautious", "blocked"};
constexpr std::array<std::string_view, 3> kActionKinds{"quarantine", "guided_cleanup", "analyze_only"};
constexpr std::array<std::string_view, 3> kLlmPathModes{"home_relative", "full", "names_only"};
constexpr std::array<std::string_view, 8> kFindingCategories{
    "build_artifact", "ai_backup",       "download_installer", "cache",
    "docker_data",    "virtual_machine", "duplicate",          "unknown"};
constexpr std::array<std::string_view, 2> kEntryTypes{"file", "folder"};
constexpr std::array<std::string_view, 3> kFindingStatuses{"in_use", "personal_archive", "unverified_copy"};

template <std::size_t N, class E>
std::string_view name_of(const std::array<std::string_view, N>& table, E v) {
  const auto i = static_cast<std::size_t>(v);
  return i < N ? table[i] : std::string_view{};
}

std::string format_with(Timestamp t, const char* zone) {
  // Split into whole seconds and the sub-second part without leaving the
  // range of the nanosecond count (the earliest instants would overflow).
  const auto count = t.time_since_epoch().count();
  auto secs = count / 1'000'000'000;
  auto ns = static_cast<long long>(count % 1'000'000'000);
  if (ns < 0) {
    secs -= 1;
    ns += 1'000'000'000;
  }
  const sys_seconds whole{seconds{secs}};
  const auto day = floor<days>(whole);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{whole - day};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()));
  if (ns != 0) {
    if (ns % 1'000'000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - n, ".%03lld", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", ns / 1'000);
    } else {
      n += std::snprintf(buf + n, sizeof buf - n, ".%09lld", ns);
    }
  }
  return std::string(buf, static_cast<std::size_t>(n)) + zone;
}

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, int width, int& out) {
  if (pos + static_cast<std::size_t>(width) > s.size()) return false;
  int v = 0;
  for (int k = 0; k < width; ++k) {
    const char c = s[pos + static_cast<std::size_t>(k)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += static_cast<std::size_t>(width);
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string_view to_string(ScanMode v) { return name_of(kScanModes, v); }
std::string_view to_string(RiskLevel v) { return name_of(kRiskLevels, v); }
std::string_view to_string(ActionKind v) { return name_of(kActionKinds, v); }
std::string_view to_string(LlmPathMode v) { return name_of(kLlmPathModes, v); }
std::string_view to_string(FindingCategory v) { return name_of(kFindingCategories, v); }
std::string_view to_string(EntryType v) { return name_of(kEntryTypes, v); }
std::string_view to_string(FindingStatus v) { return name_of(kFindingStatuses, v); }

Timestamp now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string format_timestamp(Timestamp t) { return format_with(t, "Z"); }

std::string format_timestamp_offset(Timestamp t) { return format_with(t, "+00:00"); }

Result<Timestamp> parse_timestamp(std::string_view text) {
  const auto bad = [&] { return fail("invalid RFC 3339 date-time \"" + std::string(text) + "\""); };
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;  // written by digits() only on success
  if (!digits(text, pos, 4, y) || !expect(text, pos, '-') || !digits(text, pos, 2, mo) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, d))
    return bad();
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return bad();
  ++pos;
  if (!digits(text, pos, 2, h) || !expect(text, pos, ':') || !digits(text, pos, 2, mi) ||
      !expect(text, pos, ':') || !digits(text, pos, 2, s))
    return bad();
  long long frac = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits beyond nanoseconds are below the resolution and dropped.
      if (count < 9) frac = frac * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return bad();
    for (; count < 9; ++count) frac *= 10;
  }
  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!digits(text, pos, 2, oh) || !expect(text, pos, ':') || !digits(text, pos, 2, om) || oh > 23 ||
        om > 59)
      return bad();
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return bad();
  const sys_seconds secs = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - minutes{offset_minutes};
  // Nanosecond instants cover 1677-09-21T00:12:43.145224192Z to
  // 2262-04-11T23:47:16.854775807Z, both ends included: every instant the
  // writer produces (a clamped expiry is the latest one) reads back.
  const __int128 count = static_cast<__int128>(secs.time_since_epoch().count()) * 1'000'000'000 + frac;
  if (count < Timestamp::min().time_since_epoch().count() || count > Timestamp::max().time_since_epoch().count())
    return fail("RFC 3339 date-time out of range \"" + std::string(text) + "\"");
  return Timestamp{nanoseconds{static_cast<std::int64_t>(count)}};
}

namespace {

// Bumped in a forked child, so it never hands out the parent's buffered bytes.
std::atomic<unsigned> g_fork_generation{0};
const int g_fork_hook = ::pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); });

// 16 random bytes. Drawn from the system 256 bytes at a time: an execution
// names thousands of items, and one system call each was measurable.
std::array<unsigned char, 16> random_bytes16() {
  struct Pool {
    std::array<unsigned char, 256> bytes{};
    std::size_t used = 256;
    unsigned generation = 0;
  };
  thread_local Pool pool;
  (void)g_fork_hook;
  const unsigned generation = g_fork_generation.load();
  if (pool.used + 16 > pool.bytes.size() || pool.generation != generation) {
    if (getentropy(pool.bytes.data(), pool.bytes.size()) != 0) {
      std::random_device rd;
      for (auto& x : pool.bytes) x = static_cast<unsigned char>(rd());
    }
    pool.used = 0;
    pool.generation = generation;
  }
  std::array<unsigned char, 16> b{};
  std::copy_n(pool.bytes.begin() + static_cast<std::ptrdiff_t>(pool.used), b.size(), b.begin());
  // Handed-out bytes do not stay in memory.
  std::fill_n(pool.bytes.begin() + static_cast<std::ptrdiff_t>(pool.used), b.size(), 0);
  pool.used += b.size();
  return b;
}

}  // namespace

std::string new_uuid() {
  std::array<unsigned char, 16> b = random_bytes16();
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace orvane

// ===========================================================================
// Writing
// ===========================================================================

namespace orvane {
namespace {

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json time_json(Timestamp t) { return format_timestamp(t); }

Json time_or_null(const std::optional<Timestamp>& t) { return t ? time_json(*t) : Json(nullptr); }

Json entry_type_or_null(const std::optional<EntryType>& v) {
  return v ? Json(std::string(to_string(*v))) : Json(nullptr);
}

// The shortest decimal text that reads back to the same float, carried as the
// double of that text so the writer prints it unchanged (0.97f -> 0.97).
Json f32_json(float f) {
  if (!std::isfinite(f)) return nullptr;
  char buf[64];
  const auto written = std::to_chars(buf, buf + sizeof buf, f);
  double d = f;
  std::from_chars(buf, written.ptr, d);
  return d;
}

template <class T>
Json list(const std::vector<T>& items) {
  Json a = Json::array();
  for (const auto& x : items) {
    if constexpr (std::is_same_v<T, std::string>) {
      a.push_back(x);
    } else {
      a.push_back(to_json(x));
    }
  }
  return a;
}

}  // namespace

Json to_json(ScanMode v) { return std::string(to_string(v)); }
Json to_json(RiskLevel v) { return std::string(to_string(v)); }
Json to_json(ActionKind v) { return std::string(to_string(v)); }
Json to_json(LlmPathMode v) { return std::string(to_string(v)); }
Json to_json(FindingCategory v) { return std::string(to_string(v)); }

Json to_json(const Finding& v) {
  Json o = Json::object();
  o["id"] = v.id;
  o["name"] = v.name;
  o["path"] = v.path;
  o["category"] = to_json(v.category);
  o["risk"] = to_json(v.risk);
  o["action"] = to_json(v.action);
  o["reason"] = v.reason;
  o["impact"] = v.impact;
  o["expectedBytes"] = v.expectedBytes;
  o["confidence"] = f32_json(v.confidence);
  o["tags"] = list(v.tags);
  o["modifiedAt"] = time_or_null(v.modifiedAt);
  o["accessHint"] = text_or_null(v.accessHint);
  o["newestModifiedAt"] = time_or_null(v.newestModifiedAt);
  o["entryType"] = entry_type_or_null(v.entryType);
  o["reclaimableBytes"] = v.reclaimableBytes ? Json(*v.reclaimableBytes) : Json(nullptr);
  o["status"] = v.status ? Json(std::string(to_string(*v.status))) : Json(nullptr);
  o["statusReason"] = text_or_null(v.statusReason);
  o["cleanCommand"] = text_or_null(v.cleanCommand);
  o["project"] = text_or_null(v.project);
  return o;
}

Json to_json(const Hotspot& v) {
  Json o = Json::object();
  o["label"] = v.label;
  o["path"] = v.path;
  o["sizeBytes"] = v.sizeBytes;
  return o;
}

Json to_json(const ScanTarget& v) {
  Json o = Json::object();
  o["id"] = v.id;
  o["label"] = v.label;
  o["path"] = v.path;
  o["kind"] = v.kind;
  o["platform"] = list(v.platform);
  o["selectedByDefault"] = v.selectedByDefault;
  o["exists"] = v.exists;
  return o;
}

Json to_json(const ScanReport& v) {
  Json o = Json::object();
  o["scanId"] = v.scanId;
  o["mode"] = to_json(v.mode);
  o["startedAt"] = time_json(v.startedAt);
  o["completedAt"] = time_json(v.completedAt);
  o["totalBytes"] = v.totalBytes;
  o["reclaimableBytes"] = v.reclaimableBytes;
  o["findings"] = list(v.findings);
  o["hotspots"] = list(v.hotspots);
  o["scanTargets"] = list(v.scanTargets);
  o["warnings"] = list(v.warnings);
  o["folderSizes"] = list(v.folderSizes);
  return o;
}

Json to_json(const FolderSize& v) {
  Json o = Json::object();
  o["name"] = v.name;
  o["bytes"] = v.bytes;
  o["children"] = list(v.children);
  return o;
}

Json to_json(const PlanItem& v) {
  Json o = Json::object();
  o["id"] = v.id;
  o["findingId"] = v.findingId;
  o["name"] = v.name;
  o["path"] = v.path;
  o["expectedBytes"] = v.expectedBytes;
  o["action"] = to_json(v.action);
  o["risk"] = to_json(v.risk);
  o["requiresElevation"] = v.requiresElevation;
  o["recoverable"] = v.recoverable;
  o["explanation"] = v.explanation;
  o["entryType"] = entry_type_or_null(v.entryType);
  o["preselected"] = v.preselected ? Json(*v.preselected) : Json(nullptr);
  return o;
}

Json to_json(const Plan& v) {
  Json o = Json::object();
  o["id"] = v.id;
  o["reportId"] = v.reportId;
  o["generatedAt"] = time_json(v.generatedAt);
  o["items"] = list(v.items);
  o["totalRecoverableBytes"] = v.totalRecoverableBytes;
  o["safeItemCount"] = v.safeItemCount;
  o["guidedItemCount"] = v.guidedItemCount;
  return o;
}

Json to_json(const ExecutionRun& v) {
  Json o = Json::object();
  o["id"] = v.id;
  o["planId"] = v.planId;
  o["mode"] = to_json(v.mode);
  o["executedAt"] = time_json(v.executedAt);
  o["summary"] = v.summary;
  o["reclaimedBytes"] = v.reclaimedBytes;
  o["itemCount"] = v.itemCount;
  o["automatic"] = v.automatic;
  o["purgedCount"] = v.purgedCount;
  o["freedBytes"] = v.freedBytes;
  return o;
}

Json to_json(const RecoveryItem& v) {
  Json o = Json::object();
  o["id"] = v.id;
  o["sourceRunId"] = v.sourceRunId;
  o["displayName"] = v.displayName;
  o["originalPath"] = v.originalPath;
  o["quarantinePath"] = v.quarantinePath;
  o["sizeBytes"] = v.sizeBytes;
  o["deletedAt"] = time_json(v.deletedAt);
  o["expiresAt"] = time_or_null(v.expiresAt);
  o["restoredAt"] = time_or_null(v.restoredAt);
  o["restorable"] = v.restorable;
  o["purgedAt"] = time_or_null(v.purgedAt);
  o["allocatedBytes"] = v.allocatedBytes ? Json(*v.allocatedBytes) : Json(nullptr);
  o["missing"] = v.missing;
  return o;
}

namespace {

// Appends `s` as a JSON string when it needs no escaping (no quote,
// backslash or control character, valid UTF-8); false otherwise.
bool append_plain(std::string& out, std::string_view s) {
  bool ascii = true;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') return false;
    if (c >= 0x80) ascii = false;
  }
  if (!ascii && !valid_utf8(s)) return false;
  out += '"';
  out += s;
  out += '"';
  return true;
}

void append_time_or_null(std::string& out, const std::optional<Timestamp>& t) {
  if (!t) {
    out += "null";
    return;
  }
  out += '"';
  out += format_timestamp(*t);
  out += '"';
}

}  // namespace

std::string to_json_text(const RecoveryItem& v) {
  std::string out;
  out.reserve(320 + v.originalPath.size() + v.quarantinePath.size() + v.displayName.size());
  out += "{\"id\":";
  bool plain = append_plain(out, v.id);
  out += ",\"sourceRunId\":";
  plain = plain && append_plain(out, v.sourceRunId);
  out += ",\"displayName\":";
  plain = plain && append_plain(out, v.displayName);
  out += ",\"originalPath\":";
  plain = plain && append_plain(out, v.originalPath);
  out += ",\"quarantinePath\":";
  plain = plain && append_plain(out, v.quarantinePath);
  // Anything to escape: the general writer, which escapes it.
  if (!plain) return to_json(v).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ",\"sizeBytes\":";
  out += std::to_string(v.sizeBytes);
  out += ",\"deletedAt\":";
  append_time_or_null(out, v.deletedAt);
  out += ",\"expiresAt\":";
  append_time_or_null(out, v.expiresAt);
  out += ",\"restoredAt\":";
  append_time_or_null(out, v.restoredAt);
  out += ",\"restorable\":";
  out += v.restorable ? "true" : "false";
  out += ",\"purgedAt\":";
  append_time_or_null(out, v.purgedAt);
  out += ",\"allocatedBytes\":";
  out += v.allocatedBytes ? std::to_string(*v.allocatedBytes) : std::string("null");
  out += ",\"missing\":";
  out += v.missing ? "true" : "false";
  out += '}';
  return out;
}

Json to_json(const AppSettings& v) {
  Json o = Json::object();
  o["safeModeOnly"] = v.safeModeOnly;
  o["includeHiddenRoots"] = v.includeHiddenRoots;
  o["quarantineRetentionDays"] = v.quarantineRetentionDays;
  o["preferDemoData"] = v.preferDemoData;
  o["followSystemLanguage"] = v.followSystemLanguage;
  o["language"] = v.language;
  o["extraRoots"] = list(v.extraRoots);
  o["excludedPaths"] = list(v.excludedPaths);
  o["llmPathMode"] = to_json(v.llmPathMode);
  o["activeProjectDays"] = v.activeProjectDays;
  o["folderMinimumBytes"] = v.folderMinimumBytes;
  o["fileMinimumBytes"] = v.fileMinimumBytes;
  o["autoCleanEnabled"] = v.autoCleanEnabled;
  o["autoCleanOlderThanDays"] = v.autoCleanOlderThanDays;
  o["autoPurgeExpired"] = v.autoPurgeExpired;
  o["quarantineCapBytes"] = v.quarantineCapBytes;
  o["lowSpaceWarnPercent"] = v.lowSpaceWarnPercent;
  return o;
}

Json to_json(const DailyUsageStat& v) {
  Json o = Json::object();
  o["day"] = v.day;
  o["appOpen"] = v.appOpen;
  o["scanCompleted"] = v.scanCompleted;
  o["planExecuted"] = v.planExecuted;
  o["recoveryRestored"] = v.recoveryRestored;
  o["reclaimedBytes"] = v.reclaimedBytes;
  o["freedBytes"] = v.freedBytes;
  return o;
}

Json to_json(const UsageStats& v) {
  Json o = Json::object();
  o["last14Days"] = list(v.last14Days);
  o["totalScans"] = v.totalScans;
  o["totalExecutions"] = v.totalExecutions;
  o["totalRestores"] = v.totalRestores;
  o["totalReclaimedBytes"] = v.totalReclaimedBytes;
  o["totalPurges"] = v.totalPurges;
  o["totalFreedBytes"] = v.totalFreedBytes;
  return o;
}

Json to_json(const LlmProviderInfo& v) {
  Json o = Json::object();
  o["provider"] = v.provider;
  o["endpointLabel"] = v.endpointLabel;
  o["primaryModel"] = v.primaryModel;
  o["fallbackModel"] = v.fallbackModel;
  o["locked"] = v.locked;
  o["notes"] = list(v.notes);
  return o;
}

Json to_json(const PermissionsState& v) {
  Json o = Json::object();
  o["standardGranted"] = v.standardGranted;
  o["elevatedAvailable"] = v.elevatedAvailable;
  o["adminAvailable"] = v.adminAvailable;
  o["notes"] = list(v.notes);
  return o;
}

Json to_json(const UpdateStatus& v) {
  Json o = Json::object();
  o["currentVersion"] = v.currentVersion;
  o["latestVersion"] = text_or_null(v.latestVersion);
  o["available"] = v.available;
  o["releaseUrl"] = text_or_null(v.releaseUrl);
  o["notes"] = list(v.notes);
  return o;
}

Json to_json(const BootstrapPayload& v) {
  Json o = Json::object();
  o["targets"] = list(v.targets);
  o["history"] = list(v.history);
  o["recovery"] = list(v.recovery);
  o["permissions"] = to_json(v.permissions);
  o["settings"] = to_json(v.settings);
  o["llm"] = to_json(v.llm);
  o["storage"] = to_json(v.storage);
  return o;
}

Json to_json(const StorageSummary& v) {
  Json o = Json::object();
  o["homeFreeBytes"] = v.homeFreeBytes;
  o["homeTotalBytes"] = v.homeTotalBytes;
  o["quarantineItems"] = v.quarantineItems;
  o["quarantineBytes"] = v.quarantineBytes;
  o["expiredItems"] = v.expiredItems;
  o["expiredBytes"] = v.expiredBytes;
  return o;
}

Json to_json(const ScanResponse& v) {
  Json o = Json::object();
  o["report"] = to_json(v.report);
  o["plan"] = to_json(v.plan);
  return o;
}

Json to_json(const ExecuteResponse& v) {
  Json o = Json::object();
  o["run"] = to_json(v.run);
  o["recovery"] = list(v.recovery);
  o["skipped"] = list(v.skipped);
  Json items = Json::array();
  for (const SkippedItem& s : v.skippedItems) {
    Json i = Json::object();
    i["path"] = s.path;
    i["reason"] = s.reason;
    i["message"] = s.message;
    items.push_back(std::move(i));
  }
  o["skippedItems"] = std::move(items);
  return o;
}

// ===========================================================================
// Parsing JSON text
// ===========================================================================

namespace {

// Line and column (1-based, in bytes) of the last character the parser read.
struct Cursor {
  std::size_t line = 1;
  std::size_t column = 0;
  std::size_t prev_line = 1;
  std::size_t prev_column = 0;
  char last = 0;
};

// Feeds the parser character by character and keeps the cursor up to date.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, Cursor* cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    cursor_->prev_line = cursor_->line;
    cursor_->prev_column = cursor_->column;
    if (*p_ == '\n') {
      ++cursor_->line;
      cursor_->column = 0;
    } else {
      ++cursor_->column;
    }
    cursor_->last = *p_;
    ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_;
  Cursor* cursor_;
};

std::string at(std::size_t line, std::size_t column) {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string strip_exception_id(std::string message) {
  // "[json.exception.parse_error.101] parse error at line ..." -> "parse error at line ..."
  if (!message.empty() && message.front() == '[') {
    const auto close = message.find("] ");
    if (close != std::string::npos) message.erase(0, close + 2);
  }
  return message;
}

// Builds the document and rejects a key repeated within one object.
constexpr std::size_t kMaxJsonDepth = 256;

// Orders the keys of one open object by their text, each named by its index
// (indices stay valid while the object's storage grows).
struct KeyOrder {
  const Json::object_t::Container* entries = nullptr;
  bool operator()(std::size_t a, std::size_t b) const { return (*entries)[a].first < (*entries)[b].first; }
};

struct DomBuilder {
  Cursor* cursor = nullptr;
  Json root;
  std::vector<Json*> stack;
  // The keys of each open object in order, kept only once it grows large: a
  // small one is searched directly (a plan item has about ten keys). A tree,
  // not a hash: no choice of keys makes a lookup slow.
  std::vector<std::set<std::size_t, KeyOrder>> keys;
  Json* slot = nullptr;
  std::string error;

  template <class V>
  bool value(V&& v) {
    if (stack.empty()) {
      root = Json(std::forward<V>(v));
      slot = &root;
    } else if (stack.back()->is_array()) {
      stack.back()->push_back(Json(std::forward<V>(v)));
      slot = &stack.back()->back();
    } else {
      *slot = Json(std::forward<V>(v));
    }
    return true;
  }

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(Json::number_integer_t v) { return value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return value(v); }
  bool string(Json::string_t& v) { return value(std::move(v)); }
  bool binary(Json::binary_t& v) { return value(Json::binary(std::move(v))); }
  // Deeper documents are refused: nothing the program reads nests beyond a
  // few levels, and the tree is freed and written recursively.
  bool too_deep() {
    if (stack.size() < kMaxJsonDepth) return false;
    error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels" + at(cursor->line, cursor->column);
    return true;
  }
  bool start_object(std::size_t) {
    if (too_deep()) return false;
    value(Json::object());
    stack.push_back(slot);
    keys.emplace_back(KeyOrder{&slot->get_ref<Json::object_t&>()});
    return true;
  }
  bool key(Json::string_t& k) {
    // Appended to the object's storage directly: the ordered object's own
    // insertion searches every key again, which made a wide object take
    // quadratic time.
    auto& entries = static_cast<Json::object_t::Container&>(stack.back()->get_ref<Json::object_t&>());
    auto& seen = keys.back();
    constexpr std::size_t kSearched = 32;
    bool repeated = false;
    if (entries.size() < kSearched) {
      repeated = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == k; });
      if (!repeated) entries.emplace_back(std::move(k), nullptr);
    } else {
      if (seen.empty())
        for (std::size_t i = 0; i < entries.size(); ++i) seen.insert(i);
      entries.emplace_back(std::move(k), nullptr);
      if (!seen.insert(entries.size() - 1).second) {
        k = entries.back().first;
        entries.pop_back();
        repeated = true;
      }
    }
    if (repeated) {
      error = "duplicate field `" + k + "`" + at(cursor->line, cursor->column);
      return false;
    }
    slot = &entries.back().second;
    return true;
  }
  bool end_object() {
    stack.pop_back();
    keys.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (too_deep()) return false;
    value(Json::array());
    stack.push_back(slot);
    return true;
  }
  bool end_array() {
    stack.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = strip_exception_id(ex.what());
    return false;
  }
};

// Walks already-checked text to find where the value at `target` (object keys
// and array indices) ends.
struct Locator {
  struct Frame {
    bool array = false;
    std::size_t index = 0;
    std::string key;
  };
  Cursor* cursor = nullptr;
  const std::vector<std::string>* target = nullptr;
  std::vector<Frame> frames;
  bool found = false;
  std::size_t line = 0;
  std::size_t column = 0;

  bool here() const {
    if (frames.size() != target->size()) return false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const auto& f = frames[i];
      if ((f.array ? std::to_string(f.index) : f.key) != (*target)[i]) return false;
    }
    return true;
  }
  // Called when a value has been read completely; stops the walk at the target.
  bool done(bool number = false) {
    if (here()) {
      found = true;
      // A number ends only when the next character has been read.
      const char c = cursor->last;
      const bool inside = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
      line = number && !inside ? cursor->prev_line : cursor->line;
      column = number && !inside ? cursor->prev_column : cursor->column;
      return false;
    }
    if (!frames.empty() && frames.back().array) ++frames.back().index;
    return true;
  }

  bool null() { return done(); }
  bool boolean(bool) { return done(); }
  bool number_integer(Json::number_integer_t) { return done(true); }
  bool number_unsigned(Json::number_unsigned_t) { return done(true); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return done(true); }
  bool string(Json::string_t&) { return done(); }
  bool binary(Json::binary_t&) { return done(); }
  bool start_object(std::size_t) {
    frames.push_back(Frame{});
    return true;
  }
  bool key(Json::string_t& k) {
    frames.back().key = k;
    return true;
  }
  bool end_object() {
    frames.pop_back();
    return done();
  }
  bool start_array(std::size_t) {
    frames.push_back(Frame{true, 0, {}});
    return true;
  }
  bool end_array() {
    frames.pop_back();
    return done();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

std::string locate(std::string_view text, const std::vector<std::string>& path) {
  Cursor cursor;
  Locator locator;
  locator.cursor = &cursor;
  locator.target = &path;
  try {
    Json::sax_parse(CountingIterator(text.data(), &cursor),
                    CountingIterator(text.data() + text.size(), &cursor), &locator);
  } catch (const std::exception&) {
    return {};
  }
  return locator.found ? at(locator.line, locator.column) : std::string{};
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Cursor cursor;
  DomBuilder builder;
  builder.cursor = &cursor;
  try {
    if (!Json::sax_parse(CountingIterator(text.data(), &cursor),
                         CountingIterator(text.data() + text.size(), &cursor), &builder)) {
      return fail(builder.error.empty() ? "invalid JSON" : builder.error);
    }
  } catch (const std::exception& e) {
    return fail(strip_exception_id(e.what()));
  }
  return std::move(builder.root);
}

// ===========================================================================
// Reading records
// ===========================================================================

namespace {

// State of one read: where in the document the reader is and, on failure,
// the message. On failure `path` is left pointing at the offending value (or
// at the object for a missing or repeated field).
struct Ctx {
  std::vector<std::string> path;
  std::string field;
  std::string error;

  bool fail(std::string message) {
    error = std::move(message);
    if (!field.empty()) error += " for field `" + field + "`";
    return false;
  }
};

// How a JSON value is named in messages.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

bool invalid_type(const Json& v, std::string_view expected, Ctx& c) {
  return c.fail("invalid type: " + unexpected(v) + ", expected " + std::string(expected));
}

bool read(const Json& v, std::string& out, Ctx& c) {
  if (!v.is_string()) return invalid_type(v, "a string", c);
  out = v.get_ref<const std::string&>();
  return true;
}

bool read(const Json& v, bool& out, Ctx& c) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean", c);
  out = v.get<bool>();
  return true;
}

template <class U>
bool read_unsigned(const Json& v, U& out, std::string_view name, Ctx& c) {
  std::uint64_t x = 0;
  if (v.type() == Json::value_t::number_unsigned) {
    x = v.get<std::uint64_t>();
  } else if (v.type() == Json::value_t::number_integer) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) return c.fail("invalid value: " + unexpected(v) + ", expected " + std::string(name));
    x = static_cast<std::uint64_t>(i);
  } else {
    return invalid_type(v, name, c);
  }
  if (x > std::numeric_limits<U>::max()) {
    return c.fail("invalid value: " + unexpected(v) + ", expected " + std::string(name));
  }
  out = static_cast<U>(x);
  return true;
}

bool read(const Json& v, std::uint64_t& out, Ctx& c) { return read_unsigned(v, out, "u64", c); }
bool read(const Json& v, std::uint32_t& out, Ctx& c) { return read_unsigned(v, out, "u32", c); }

bool read(const Json& v, std::optional<std::uint64_t>& out, Ctx& c) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  std::uint64_t x = 0;
  if (!read(v, x, c)) return false;
  out = x;
  return true;
}

bool read(const Json& v, Timestamp& out, Ctx& c) {
  if (!v.is_string()) return invalid_type(v, "an RFC 3339 date-time string", c);
  auto t = parse_timestamp(v.get_ref<const std::string&>());
  if (!t) return c.fail("invalid value: " + unexpected(v) + ", expected an RFC 3339 date-time");
  out = *t;
  return true;
}

bool read(const Json& v, std::optional<Timestamp>& out, Ctx& c) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  Timestamp t;
  if (!read(v, t, c)) return false;
  out = t;
  return true;
}

template <std::size_t N, class E>
bool read_enum(const Json& v, const std::array<std::string_view, N>& table, E& out, Ctx& c) {
  if (!v.is_string()) return invalid_type(v, "a string", c);
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == s) {
      out = static_cast<E>(i);
      return true;
    }
  }
  std::string message = "unknown variant `" + s + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(table[i]) + "`";
  }
  return c.fail(std::move(message));
}

bool read(const Json& v, ScanMode& out, Ctx& c) { return read_enum(v, kScanModes, out, c); }
bool read(const Json& v, RiskLevel& out, Ctx& c) { return read_enum(v, kRiskLevels, out, c); }
bool read(const Json& v, ActionKind& out, Ctx& c) { return read_enum(v, kActionKinds, out, c); }

bool read(const Json& v, std::optional<EntryType>& out, Ctx& c) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  EntryType x{};
  if (!read_enum(v, kEntryTypes, x, c)) return false;
  out = x;
  return true;
}
bool read(const Json& v, LlmPathMode& out, Ctx& c) { return read_enum(v, kLlmPathModes, out, c); }

bool read(const Json& v, std::optional<bool>& out, Ctx& c) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  bool x = false;
  if (!read(v, x, c)) return false;
  out = x;
  return true;
}

struct Key {
  std::string_view name;
  bool required = true;
};

// Visits the object's keys in order: unknown keys are skipped, a known key is
// handed to `field(index, value)` once; a repeat or a missing required key
// fails.
template <std::size_t N, class F>
bool read_object(const Json& j, std::string_view type, const std::array<Key, N>& keys, Ctx& c, F&& field) {
  if (!j.is_object()) return invalid_type(j, "struct " + std::string(type), c);
  const std::string outer = c.field;
  std::array<bool, N> seen{};
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& name = it.key();
    std::size_t i = 0;
    while (i < N && keys[i].name != name) ++i;
    if (i == N) continue;
    if (seen[i]) {
      c.field.clear();
      return c.fail("duplicate field `" + name + "`");
    }
    seen[i] = true;
    c.path.push_back(name);
    c.field = name;
    if (!field(i, it.value())) return false;
    c.path.pop_back();
  }
  c.field.clear();
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i].required && !seen[i]) return c.fail("missing field `" + std::string(keys[i].name) + "`");
  }
  c.field = outer;
  return true;
}

bool read(const Json& j, PlanItem& v, Ctx& c) {
  static constexpr std::array<Key, 12> keys{{{"id"},
                                             {"findingId"},
                                             {"name"},
                                             {"path"},
                                             {"expectedBytes"},
                                             {"action"},
                                             {"risk"},
                                             {"requiresElevation"},
                                             {"recoverable"},
                                             {"explanation"},
                                             {"entryType", false},
                                             {"preselected", false}}};
  return read_object(j, "PlanItem", keys, c, [&](std::size_t i, const Json& x) {
    switch (i) {
      case 0:
        return read(x, v.id, c);
      case 1:
        return read(x, v.findingId, c);
      case 2:
        return read(x, v.name, c);
      case 3:
        return read(x, v.path, c);
      case 4:
        return read(x, v.expectedBytes, c);
      case 5:
        return read(x, v.action, c);
      case 6:
        return read(x, v.risk, c);
      case 7:
        return read(x, v.requiresElevation, c);
      case 8:
        return read(x, v.recoverable, c);
      case 9:
        return read(x, v.explanation, c);
      case 10:
        return read(x, v.entryType, c);
      default:
        return read(x, v.preselected, c);
    }
  });
}

bool read(const Json& v, std::vector<std::string>& out, Ctx& c) {
  if (!v.is_array()) return invalid_type(v, "a sequence", c);
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    c.path.push_back(std::to_string(i));
    std::string item;
    if (!read(v[i], item, c)) return false;
    c.path.pop_back();
    out.push_back(std::move(item));
  }
  return true;
}

bool read(const Json& v, std::vector<PlanItem>& out, Ctx& c) {
  if (!v.is_array()) return invalid_type(v, "a sequence", c);
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    c.path.push_back(std::to_string(i));
    PlanItem item;
    if (!read(v[i], item, c)) return false;
    c.path.pop_back();
    out.push_back(std::move(item));
  }
  return true;
}

// A folder tree is at most a few levels deep; anything deeper is not one
// the program wrote.
constexpr std::size_t kFolderTreeDepth = 16;

bool read(const Json& j, FolderSize& v, Ctx& c);

bool read(const Json& v, std::vector<FolderSize>& out, Ctx& c) {
  if (!v.is_array()) return invalid_type(v, "a sequence", c);
  if (c.path.size() > 2 * kFolderTreeDepth) return c.fail("invalid value: folder tree too deep");
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    c.path.push_back(std::to_string(i));
    FolderSize item;
    if (!read(v[i], item, c)) return false;
    c.path.pop_back();
    out.push_back(std::move(item));
  }
  return true;
}

bool read(const Json& j, FolderSize& v, Ctx& c) {
  static constexpr std::array<Key, 3> keys{{{"name"}, {"bytes"}, {"children", false}}};
  return read_object(j, "FolderSize", keys, c, [&](std::size_t i, const Json& x) {
    switch (i) {
      case 0:
        return read(x, v.name, c);
      case 1:
        return read(x, v.bytes, c);
      default:
        return read(x, v.children, c);
    }
  });
}

bool read(const Json& j, Plan& v, Ctx& c) {
  static constexpr std::array<Key, 7> keys{{{"id"},
                                            {"reportId"},
                                            {"generatedAt"},
                                            {"items"},
                                            {"totalRecoverableBytes"},
                                            {"safeItemCount"},
                                            {"guidedItemCount"}}};
  return read_object(j, "Plan", keys, c, [&](std::size_t i, const Json& x) {
    switch (i) {
      case 0:
        return read(x, v.id, c);
      case 1:
        return read(x, v.reportId, c);
      case 2:
        return read(x, v.generatedAt, c);
      case 3:
        return read(x, v.items, c);
      case 4:
        return read(x, v.totalRecoverableBytes, c);
      case 5:
        return read(x, v.safeItemCount, c);
      default:
        return read(x, v.guidedItemCount, c);
    }
  });
}

// --- scan reports (read back from the database, so read as strictly as a plan)

bool read(const Json& v, std::optional<std::string>& out, Ctx& c) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  std::string x;
  if (!read(v, x, c)) return false;
  out = std::move(x);
  return true;
}

bool read(const Json& v, FindingCategory& out, Ctx& c) { return read_enum(v, kFindingCategories, out, c); }

bool read(const Json& v, std::optional<FindingStatus>& out, Ctx& c) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  FindingStatus x{};
  if (!read_enum(v, kFindingStatuses, x, c)) return false;
  out = x;
  return true;
}

// A confidence is written as null when it was not a finite number.
bool read_confidence(const Json& v, float& out, Ctx& c) {
  if (v.is_null()) {
    out = 0;
    return true;
  }
  if (!v.is_number()) return invalid_type(v, "f32", c);
  const double d = v.get<double>();
  if (!std::isfinite(d)) return c.fail("invalid value: " + unexpected(v) + ", expected f32");
  out = static_cast<float>(d);
  return true;
}

template <class T>
bool read_list(const Json& v, std::vector<T>& out, Ctx& c) {
  if (!v.is_array()) return invalid_type(v, "a sequence", c);
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    c.path.push_back(std::to_string(i));
    T item{};
    if (!read(v[i], item, c)) return false;
    c.path.pop_back();
    out.push_back(std::move(item));
  }
  return true;
}

bool read(const Json& j, Finding& v, Ctx& c) {
  static constexpr std::array<Key, 20> keys{{{"id"},
                                             {"name"},
                                             {"path"},
                                             {"category"},
                                             {"risk"},
                                             {"action"},
                                             {"reason"},
                                             {"impact"},
                                             {"expectedBytes"},
                                             {"confidence"},
                                             {"tags"},
                                             {"modifiedAt", false},
                                             {"accessHint", false},
                                             {"newestModifiedAt", false},
                                             {"entryType", false},
                                             {"reclaimableBytes", false},
                                             {"status", false},
                                             {"statusReason", false},
                                             {"cleanCommand", false},
                                             {"project", false}}};
  return read_object(j, "Finding", keys, c, [&](std::size_t i, const Json& x) {
    switch (i) {
      case 0: return read(x, v.id, c);
      case 1: return read(x, v.name, c);
      case 2: return read(x, v.path, c);
      case 3: return read(x, v.category, c);
      case 4: return read(x, v.risk, c);
      case 5: return read(x, v.action, c);
      case 6: return read(x, v.reason, c);
      case 7: return read(x, v.impact, c);
      case 8: return read(x, v.expectedBytes, c);
      case 9: return read_confidence(x, v.confidence, c);
      case 10: return read(x, v.tags, c);
      case 11: return read(x, v.modifiedAt, c);
      case 12: return read(x, v.accessHint, c);
      case 13: return read(x, v.newestModifiedAt, c);
      case 14: return read(x, v.entryType, c);
      case 15: return read(x, v.reclaimableBytes, c);
      case 16: return read(x, v.status, c);
      case 17: return read(x, v.statusReason, c);
      case 18: return read(x, v.cleanCommand, c);
      default: return read(x, v.project, c);
    }
  });
}

bool read(const Json& j, Hotspot& v, Ctx& c) {
  static constexpr std::array<Key, 3> keys{{{"label"}, {"path"}, {"sizeBytes"}}};
  return read_object(j, "Hotspot", keys, c, [&](std::size_t i, const Json& x) {
    switch (i) {
      case 0: return read(x, v.label, c);
      case 1: return read(x, v.path, c);
      default: return read(x, v.sizeBytes, c);
    }
  });
}

bool read(const Json& j, ScanTarget& v, Ctx& c) {
  static constexpr std::array<Key, 7> keys{
      {{"id"}, {"label"}, {"path"}, {"kind"}, {"platform"}, {"selectedByDefault"}, {"exists"}}};
  return read_object(j, "ScanTarget", keys, c, [&](std::size_t i, const Json& x) {
    switch (i) {
      case 0: return read(x, v.id, c);
      case 1: return read(x, v.label, c);
      case 2: return read(x, v.path, c);
      case 3: return read(x, v.kind, c);
      case 4: return read(x, v.platform, c);
      case 5: return read(x, v.selectedByDefault, c);
      default: return read(x, v.exists, c);
    }
  });
}

bool read(const Json& j, ScanReport& v, Ctx& c) {
  static constexpr std::array<Key, 11> keys{{{"scanId"},
                                             {"mode"},
                                             {"startedAt"},
                                             {"completedAt"},
                                             {"totalBytes"},
                                             {"reclaimableBytes"},
                                             {"findings"},
                                             {"hotspots"},
                                             {"scanTargets"},
                                             {"warnings"},
                                             {"folderSizes", false}}};
  return read_object(j, "ScanReport", keys, c, [&](std::size_t i, const Json& x) {
    switch (i) {
      case 0: return read(x, v.scanId, c);
      case 1: return read(x, v.mode, c);
      case 2: return read(x, v.startedAt, c);
      case 3: return read(x, v.completedAt, c);
      case 4: return read(x, v.totalBytes, c);
      case 5: return read(x, v.reclaimableBytes, c);
      case 6: return read_list(x, v.findings, c);
      case 7: return read_list(x, v.hotspots, c);
      case 8: return read_list(x, v.scanTargets, c);
      case 9: return read(x, v.warnings, c);
      default: return read(x, v.folderSizes, c);
    }
  });
}

bool read(const Json& j, ScanResponse& v, Ctx& c) {
  static constexpr std::array<Key, 2> keys{{{"report"}, {"plan"}}};
  return read_object(j, "ScanResponse", keys, c, [&](std::size_t i, const Json& x) {
    return i == 0 ? read(x, v.report, c) : read(x, v.plan, c);
  });
}

bool read(const Json& j, ExecutionRun& v, Ctx& c) {
  static constexpr std::array<Key, 10> keys{{{"id"},
                                             {"planId"},
                                             {"mode"},
                                             {"executedAt"},
                                             {"summary"},
                                             {"reclaimedBytes"},
                                             {"itemCount"},
                                             {"automatic", false},
                                             {"purgedCount", false},
                                             {"freedBytes", false}}};
  return read_object(j, "ExecutionRun", keys, c, [&](std::size_t i, const Json& x) {
    switch (i) {
      case 0:
        return read(x, v.id, c);
      case 1:
        return read(x, v.planId, c);
      case 2:
        return read(x, v.mode, c);
      case 3:
        return read(x, v.executedAt, c);
      case 4:
        return read(x, v.summary, c);
      case 5:
        return read(x, v.reclaimedBytes, c);
      case 6:
        return read(x, v.itemCount, c);
      case 7:
        return read(x, v.automatic, c);
      case 8:
        return read(x, v.purgedCount, c);
      default:
        return read(x, v.freedBytes, c);
    }
  });
}

bool read(const Json& j, RecoveryItem& v, Ctx& c) {
  static constexpr std::array<Key, 13> keys{{{"id"},
                                             {"sourceRunId"},
                                             {"displayName"},
                                             {"originalPath"},
                                             {"quarantinePath"},
                                             {"sizeBytes"},
                                             {"deletedAt"},
                                             {"expiresAt", false},
                                             {"restoredAt", false},
                                             {"restorable"},
                                             {"purgedAt", false},
                                             {"allocatedBytes", false},
                                             {"missing", false}}};
  return read_object(j, "RecoveryItem", keys, c, [&](std::size_t i, const Json& x) {
    switch (i) {
      case 0:
        return read(x, v.id, c);
      case 1:
        return read(x, v.sourceRunId, c);
      case 2:
        return read(x, v.displayName, c);
      case 3:
        return read(x, v.originalPath, c);
      case 4:
        return read(x, v.quarantinePath, c);
      case 5:
        return read(x, v.sizeBytes, c);
      case 6:
        return read(x, v.deletedAt, c);
      case 7:
        return read(x, v.expiresAt, c);
      case 8:
        return read(x, v.restoredAt, c);
      case 9:
        return read(x, v.restorable, c);
      case 10:
        return read(x, v.purgedAt, c);
      case 11:
        return read(x, v.allocatedBytes, c);
      default:
        return read(x, v.missing, c);
    }
  });
}

bool read(const Json& j, AppSettings& v, Ctx& c) {
  static constexpr std::array<Key, 17> keys{{{"safeModeOnly", false},
                                            {"includeHiddenRoots", false},
                                            {"quarantineRetentionDays", false},
                                            {"preferDemoData", false},
                                            {"followSystemLanguage", false},
                                            {"language", false},
                                            {"extraRoots", false},
                                            {"excludedPaths", false},
                                            {"llmPathMode", false},
                                            {"activeProjectDays", false},
                                            {"folderMinimumBytes", false},
                                            {"fileMinimumBytes", false},
                                            {"autoCleanEnabled", false},
                                            {"autoCleanOlderThanDays", false},
                                            {"autoPurgeExpired", false},
                                            {"quarantineCapBytes", false},
                                            {"lowSpaceWarnPercent", false}}};
  return read_object(j, "AppSettings", keys, c, [&](std::size_t i, const Json& x) {
    switch (i) {
      case 0:
        return read(x, v.safeModeOnly, c);
      case 1:
        return read(x, v.includeHiddenRoots, c);
      case 2:
        return read(x, v.quarantineRetentionDays, c);
      case 3:
        return read(x, v.preferDemoData, c);
      case 4:
        return read(x, v.followSystemLanguage, c);
      case 5:
        return read(x, v.language, c);
      case 6:
        return read(x, v.extraRoots, c);
      case 7:
        return read(x, v.excludedPaths, c);
      case 8:
        return read(x, v.llmPathMode, c);
      case 9:
        return read(x, v.activeProjectDays, c);
      case 10:
        return read(x, v.folderMinimumBytes, c);
      case 11:
        return read(x, v.fileMinimumBytes, c);
      case 12:
        return read(x, v.autoCleanEnabled, c);
      case 13:
        return read(x, v.autoCleanOlderThanDays, c);
      case 14:
        return read(x, v.autoPurgeExpired, c);
      case 15:
        return read(x, v.quarantineCapBytes, c);
      default:
        return read(x, v.lowSpaceWarnPercent, c);
    }
  });
}

// Reads a whole record or nothing.
template <class T>
Result<T> read_value(const Json& j) {
  T out{};
  Ctx c;
  if (!read(j, out, c)) return fail(std::move(c.error));
  return out;
}

template <class T>
Result<T> read_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  T out{};
  Ctx c;
  if (!read(*parsed, out, c)) return fail(c.error + locate(text, c.path));
  return out;
}

}  // namespace

Result<ScanMode> read_scan_mode(const Json& j) { return read_value<ScanMode>(j); }
Result<RiskLevel> read_risk_level(const Json& j) { return read_value<RiskLevel>(j); }
Result<ActionKind> read_action_kind(const Json& j) { return read_value<ActionKind>(j); }
Result<LlmPathMode> read_llm_path_mode(const Json& j) { return read_value<LlmPathMode>(j); }
Result<PlanItem> read_plan_item(const Json& j) { return read_value<PlanItem>(j); }
Result<Plan> read_plan(const Json& j) { return read_value<Plan>(j); }
Result<AppSettings> read_app_settings(const Json& j) { return read_value<AppSettings>(j); }
Result<ExecutionRun> read_execution_run(const Json& j) { return read_value<ExecutionRun>(j); }
Result<RecoveryItem> read_recovery_item(const Json& j) { return read_value<RecoveryItem>(j); }
Result<FolderSize> read_folder_size(const Json& j) { return read_value<FolderSize>(j); }

Result<Plan> read_plan(std::string_view text) { return read_text<Plan>(text); }
Result<AppSettings> read_app_settings(std::string_view text) { return read_text<AppSettings>(text); }
Result<ExecutionRun> read_execution_run(std::string_view text) { return read_text<ExecutionRun>(text); }
Result<RecoveryItem> read_recovery_item(std::string_view text) { return read_text<RecoveryItem>(text); }
Result<ScanResponse> read_scan_response(std::string_view text) { return read_text<ScanResponse>(text); }

}  // namespace orvane
