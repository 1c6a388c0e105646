#include "core/time_ids.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <random>

namespace orvane {
namespace {

using namespace std::chrono;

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

Timestamp now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

namespace {

// The last instants formatted on this thread, with their texts: the records
// of one execution all share the same two (when moved, when they expire).
std::string format_cached(Timestamp t, std::string_view zone) {
  struct Entry {
    Timestamp t;
    std::string_view zone;
    std::string text;
  };
  thread_local Entry recent[2];
  thread_local unsigned next = 0;
  for (const Entry& e : recent)
    if (!e.text.empty() && e.t == t && e.zone == zone) return e.text;
  Entry& e = recent[next++ % 2];
  e.t = t;
  e.zone = zone;
  e.text = format_with(t, std::string(zone).c_str());
  return e.text;
}

}  // namespace

std::string format_timestamp(Timestamp t) { return format_cached(t, "Z"); }

std::string format_timestamp_offset(Timestamp t) { return format_cached(t, "+00:00"); }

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
