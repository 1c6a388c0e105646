#include "core/recovery_text.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>

#include "core/models.h"
#include "core/text.h"

namespace orvane {
namespace {

// Reads the writer's form of a RecoveryItem left to right; every step
// either matches exactly or gives up.
struct Reader {
  std::string_view s;
  std::size_t pos = 0;

  bool literal(std::string_view t) {
    if (s.substr(pos, t.size()) != t) return false;
    pos += t.size();
    return true;
  }

  // A string the writer copies as it is: no quote, backslash or control
  // character inside, valid UTF-8.
  bool plain(std::string_view& out) {
    if (!literal("\"")) return false;
    const std::size_t start = pos;
    bool ascii = true;
    for (; pos < s.size(); ++pos) {
      const auto c = static_cast<unsigned char>(s[pos]);
      if (c == '"') break;
      if (c < 0x20 || c == '\\') return false;
      if (c >= 0x80) ascii = false;
    }
    if (pos >= s.size()) return false;
    out = s.substr(start, pos - start);
    ++pos;
    return ascii || valid_utf8(out);
  }

  // An unsigned 64-bit number as std::to_string writes it.
  bool number() {
    const std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (__builtin_mul_overflow(value, 10U, &value) ||
          __builtin_add_overflow(value, static_cast<std::uint64_t>(s[pos] - '0'), &value))
        return false;
      ++pos;
    }
    const std::size_t length = pos - start;
    return length == 1 || (length > 1 && s[start] != '0');
  }

  bool digits(int width, int& out) {
    if (pos + static_cast<std::size_t>(width) > s.size()) return false;
    int v = 0;
    for (int k = 0; k < width; ++k) {
      const char c = s[pos++];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    return true;
  }

  // An instant as format_timestamp writes it: a real date and time, the
  // fewest of 0, 3, 6 or 9 fraction digits, "Z". Years near the ends of the
  // nanosecond range are left to the strict reader.
  bool instant() {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (!literal("\"") || !digits(4, y) || !literal("-") || !digits(2, mo) || !literal("-") || !digits(2, d) ||
        !literal("T") || !digits(2, h) || !literal(":") || !digits(2, mi) || !literal(":") || !digits(2, sec))
      return false;
    using namespace std::chrono;
    if (y < 1700 || y > 2200 || h > 23 || mi > 59 || sec > 59 ||
        !year_month_day{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}}.ok())
      return false;
    if (pos < s.size() && s[pos] == '.') {
      const std::size_t start = ++pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
      const std::size_t count = pos - start;
      if (count != 3 && count != 6 && count != 9) return false;
      // The last three digits are not all zero, or fewer would have done.
      if (s.substr(pos - 3, 3) == "000") return false;
    }
    return literal("Z\"");
  }

  bool instant_or_null(bool& present) {
    present = !literal("null");
    return !present || instant();
  }

  bool boolean() { return literal("true") || literal("false"); }
};

struct WriterForm {
  std::string_view quarantine_path;
  bool restored = false;
  std::size_t missing_at = 0;  // where the value of "missing" starts
};

bool read_writer_form(std::string_view payload, WriterForm& form) {
  Reader r{payload};
  std::string_view text;
  bool present = false;
  if (!r.literal("{\"id\":") || !r.plain(text) || !r.literal(",\"sourceRunId\":") || !r.plain(text) ||
      !r.literal(",\"displayName\":") || !r.plain(text) || !r.literal(",\"originalPath\":") || !r.plain(text) ||
      !r.literal(",\"quarantinePath\":") || !r.plain(form.quarantine_path) || !r.literal(",\"sizeBytes\":") ||
      !r.number() || !r.literal(",\"deletedAt\":") || !r.instant() || !r.literal(",\"expiresAt\":") ||
      !r.instant_or_null(present) || !r.literal(",\"restoredAt\":") || !r.instant_or_null(form.restored) ||
      !r.literal(",\"restorable\":") || !r.boolean() || !r.literal(",\"purgedAt\":") ||
      !r.instant_or_null(present) || !r.literal(",\"allocatedBytes\":"))
    return false;
  if (!r.literal("null") && !r.number()) return false;
  if (!r.literal(",\"missing\":")) return false;
  form.missing_at = r.pos;
  return r.boolean() && r.literal("}") && r.pos == payload.size();
}

// An item still in quarantine whose entry is gone (removed by hand).
bool entry_missing(std::string_view quarantine_path) {
  thread_local std::string path;
  path.assign(quarantine_path);
  struct stat st {};
  return path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0;
}

}  // namespace

bool writer_form_recovery_item(std::string_view payload) {
  WriterForm form;
  return read_writer_form(payload, form);
}

bool append_listed_recovery_item(std::string& out, std::string_view payload) {
  WriterForm form;
  if (read_writer_form(payload, form)) {
    const bool missing = !form.restored && entry_missing(form.quarantine_path);
    out.append(payload.substr(0, form.missing_at));
    out += missing ? "true}" : "false}";
    return true;
  }
  auto item = read_recovery_item(payload);
  if (!item) return false;
  item->missing = !item->restoredAt && entry_missing(item->quarantinePath);
  out += to_json_text(*item);
  return true;
}

}  // namespace orvane
