#include "core/recovery_text.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_set>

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
  bool number(std::uint64_t& value) {
    const std::size_t start = pos;
    value = 0;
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
  bool instant(std::string_view& text) {
    const std::size_t start = pos + 1;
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
    if (!literal("Z\"")) return false;
    text = s.substr(start, pos - 1 - start);
    return true;
  }

  // Empty `text` for null.
  bool instant_or_null(std::string_view& text) {
    text = {};
    return literal("null") || instant(text);
  }

  bool boolean(bool& value) {
    value = literal("true");
    return value || literal("false");
  }
};

// The fields of a text in the writer's form, as views into it.
struct WriterForm {
  std::string_view id, source_run_id, display_name, original_path, quarantine_path;
  std::uint64_t size_bytes = 0;
  std::string_view deleted_at, expires_at, restored_at, purged_at;
  bool restorable = true;
  std::optional<std::uint64_t> allocated_bytes;
  bool missing = false;
  std::size_t missing_at = 0;  // where the value of "missing" starts
};

bool read_writer_form(std::string_view payload, WriterForm& form) {
  Reader r{payload};
  if (!r.literal("{\"id\":") || !r.plain(form.id) || !r.literal(",\"sourceRunId\":") ||
      !r.plain(form.source_run_id) || !r.literal(",\"displayName\":") || !r.plain(form.display_name) ||
      !r.literal(",\"originalPath\":") || !r.plain(form.original_path) || !r.literal(",\"quarantinePath\":") ||
      !r.plain(form.quarantine_path) || !r.literal(",\"sizeBytes\":") || !r.number(form.size_bytes) ||
      !r.literal(",\"deletedAt\":") || !r.instant(form.deleted_at) || !r.literal(",\"expiresAt\":") ||
      !r.instant_or_null(form.expires_at) || !r.literal(",\"restoredAt\":") ||
      !r.instant_or_null(form.restored_at) || !r.literal(",\"restorable\":") || !r.boolean(form.restorable) ||
      !r.literal(",\"purgedAt\":") || !r.instant_or_null(form.purged_at) || !r.literal(",\"allocatedBytes\":"))
    return false;
  if (std::uint64_t allocated = 0; !r.literal("null")) {
    if (!r.number(allocated)) return false;
    form.allocated_bytes = allocated;
  }
  if (!r.literal(",\"missing\":")) return false;
  form.missing_at = r.pos;
  return r.boolean(form.missing) && r.literal("}") && r.pos == payload.size();
}

std::optional<Timestamp> instant_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto t = parse_timestamp(text);
  return t ? std::optional<Timestamp>(*t) : std::nullopt;
}

// The names in the folder, or nullopt when it cannot be listed.
std::optional<std::unordered_set<std::string>> names_in(const std::string& folder) {
  // An entry is found through a folder that can be searched, whatever it lists.
  if (::access(folder.c_str(), X_OK) != 0) return std::nullopt;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::unordered_set<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace(entry->d_name);
  ::closedir(dir);
  return names;
}

// An item still in quarantine whose entry is gone (removed by hand): its
// path, links not followed, names nothing. Items of one run folder come
// together in a listing, so each folder is listed once and its items looked
// up among its names (one entry names a path exactly when it is in its
// folder's list); a folder that cannot be listed, or a listing that would
// cost more than looking each item up, falls back to lstat.
bool entry_missing(std::string_view quarantine_path, EntryLookup& lookup) {
  if (quarantine_path.find('\0') != std::string::npos) return true;
  const std::size_t slash = quarantine_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? std::string_view() : quarantine_path.substr(slash + 1);
  ++lookup.looked_up;
  if (!name.empty() && name != "." && name != ".." && slash > 0 &&
      lookup.listed_names <= 4 * lookup.looked_up + 4096) {
    const std::string_view parent = quarantine_path.substr(0, slash);
    if (!lookup.listed || parent != lookup.folder) {
      lookup.folder.assign(parent);
      auto names = names_in(lookup.folder);
      lookup.listed = names.has_value();
      lookup.names = names ? std::move(*names) : std::unordered_set<std::string>();
      lookup.listed_names += lookup.names.size();
    }
    if (lookup.listed) return !lookup.names.contains(std::string(name));
  }
  const std::string path(quarantine_path);
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0;
}

}  // namespace

bool writer_form_recovery_item(std::string_view payload) {
  WriterForm form;
  return read_writer_form(payload, form);
}

Result<RecoveryItem> read_stored_recovery_item(std::string_view payload) {
  WriterForm form;
  if (!read_writer_form(payload, form)) return read_recovery_item(payload);
  RecoveryItem item;
  item.id = form.id;
  item.sourceRunId = form.source_run_id;
  item.displayName = form.display_name;
  item.originalPath = form.original_path;
  item.quarantinePath = form.quarantine_path;
  item.sizeBytes = form.size_bytes;
  item.deletedAt = *instant_of(form.deleted_at);
  item.expiresAt = instant_of(form.expires_at);
  item.restoredAt = instant_of(form.restored_at);
  item.restorable = form.restorable;
  item.purgedAt = instant_of(form.purged_at);
  item.allocatedBytes = form.allocated_bytes;
  item.missing = form.missing;
  return item;
}

bool append_listed_recovery_item(std::string& out, std::string_view payload, EntryLookup& lookup) {
  WriterForm form;
  if (read_writer_form(payload, form)) {
    const bool missing = form.restored_at.empty() && entry_missing(form.quarantine_path, lookup);
    out.append(payload.substr(0, form.missing_at));
    out += missing ? "true}" : "false}";
    return true;
  }
  auto item = read_recovery_item(payload);
  if (!item) return false;
  item->missing = !item->restoredAt && entry_missing(item->quarantinePath, lookup);
  out += to_json_text(*item);
  return true;
}

}  // namespace orvane
