// Field tables: each record's fields listed once, in the order they are
// written. One table drives the JSON value writer, the direct text writer and
// the strict reader, so adding a field is adding its row.
//
//   constexpr auto fields_of(const FolderSize*) {
//     return record("FolderSize", field("name", &FolderSize::name), field("bytes", &FolderSize::bytes),
//                   defaulted("children", &FolderSize::children));
//   }
//
// `fields_of` stands beside the record (found by argument-dependent lookup).
// A `field` is a key every stored payload has: reading fails without it. A
// `defaulted` key is one that payloads stored by earlier versions lack: when
// it is missing the member keeps the record's own default (its initializer).
// The member's type says the rest: null is accepted by std::optional members
// only, integers are checked against their width (u32, u64), enumerations
// against the strings `enum_names` gives for them, beside the enumeration.
//
// Writing: compact, keys in table order, every key present, absent optionals
// as null, f32 in its shortest round-trip form (non-finite: null), timestamps
// as format_timestamp. Reading: unknown keys are skipped; a known key seen
// twice, a wrong type or a missing `field` rejects the whole record (messages
// in core/json_read.h).
#pragma once

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_read.h"
#include "core/text.h"
#include "core/time_ids.h"

namespace orvane::fields {

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool required;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member, true};
}

template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, false};
}

template <class... F>
struct Table {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class... F>
constexpr Table<F...> record(std::string_view name, F... fields) {
  return {name, std::tuple<F...>{fields...}};
}

template <class R>
concept Record = requires(const R* r) { fields_of(r); };

template <Record R>
inline constexpr auto table_of = fields_of(static_cast<const R*>(nullptr));

template <Record R>
inline constexpr std::size_t count_of = std::tuple_size_v<std::remove_cvref_t<decltype(table_of<R>.fields)>>;

template <Record R>
constexpr std::array<std::string_view, count_of<R>> keys_of() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, count_of<R>>{f.key...}; },
                    table_of<R>.fields);
}

template <Record R>
constexpr bool keys_unique() {
  constexpr auto keys = keys_of<R>();
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t k = i + 1; k < keys.size(); ++k)
      if (keys[i] == keys[k]) return false;
  return true;
}

template <Record R>
constexpr const auto& checked_table() {
  static_assert(count_of<R> > 0, "a record without fields");
  static_assert(keys_unique<R>(), "a key listed twice in one record");
  return table_of<R>;
}

// --- JSON values -----------------------------------------------------------

inline Json json_value(const std::string& v) { return v; }
inline Json json_value(bool v) { return v; }
inline Json json_value(std::uint64_t v) { return v; }
inline Json json_value(std::uint32_t v) { return v; }
inline Json json_value(Timestamp v) { return format_timestamp(v); }

// The shortest decimal text that reads back to the same float, carried as the
// double of that text so the writer prints it unchanged (0.97f -> 0.97).
inline Json json_value(float f) {
  if (!std::isfinite(f)) return nullptr;
  char buf[64];
  const auto written = std::to_chars(buf, buf + sizeof buf, f);
  double d = f;
  std::from_chars(buf, written.ptr, d);
  return d;
}

template <class E>
  requires std::is_enum_v<E>
Json json_value(E v);
template <class T>
Json json_value(const std::optional<T>& v);
template <class T>
Json json_value(const std::vector<T>& v);
template <Record R>
Json json_value(const R& v);

template <class E>
  requires std::is_enum_v<E>
Json json_value(E v) {
  return std::string(to_string(v));
}

template <class T>
Json json_value(const std::optional<T>& v) {
  return v ? json_value(*v) : Json(nullptr);
}

template <class T>
Json json_value(const std::vector<T>& v) {
  Json a = Json::array();
  auto& items = a.get_ref<Json::array_t&>();
  items.reserve(v.size());
  for (const auto& x : v) items.push_back(json_value(x));
  return a;
}

template <Record R>
Json json_value(const R& v) {
  static constexpr const auto& table = checked_table<R>();
  Json o = Json::object();
  // Appended to the object's storage directly: the keys are known distinct,
  // and the object's own insertion would search them again.
  auto& entries = static_cast<Json::object_t::Container&>(o.get_ref<Json::object_t&>());
  entries.reserve(count_of<R>);
  std::apply([&](const auto&... f) { (entries.emplace_back(std::string(f.key), json_value(v.*f.member)), ...); },
             table.fields);
  return o;
}

// --- direct text -----------------------------------------------------------
// Appends the compact text json_value(v).dump() would give, without building
// the value. False when a text needs escaping (a quote, a backslash, a control
// character, bytes that are not UTF-8): the caller then takes the general
// writer, which escapes or replaces them. No f32: its text is the general
// writer's own.

// Appends `s` as a JSON string when it needs no escaping; false otherwise.
inline bool append_text(std::string& out, std::string_view s) {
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

inline bool append_text(std::string& out, const std::string& s) { return append_text(out, std::string_view(s)); }

inline bool append_text(std::string& out, bool v) {
  out += v ? "true" : "false";
  return true;
}

inline bool append_text(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto written = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, written.ptr);
  return true;
}

inline bool append_text(std::string& out, std::uint32_t v) { return append_text(out, std::uint64_t{v}); }

inline bool append_text(std::string& out, Timestamp v) {
  out += '"';
  out += format_timestamp(v);
  out += '"';
  return true;
}

template <class E>
  requires std::is_enum_v<E>
bool append_text(std::string& out, E v);
template <class T>
bool append_text(std::string& out, const std::optional<T>& v);
template <class T>
bool append_text(std::string& out, const std::vector<T>& v);
template <Record R>
bool append_text(std::string& out, const R& v);

// Enumeration strings are plain lower-case words.
template <class E>
  requires std::is_enum_v<E>
bool append_text(std::string& out, E v) {
  out += '"';
  out += to_string(v);
  out += '"';
  return true;
}

template <class T>
bool append_text(std::string& out, const std::optional<T>& v) {
  if (v) return append_text(out, *v);
  out += "null";
  return true;
}

template <class T>
bool append_text(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    if (!append_text(out, v[i])) return false;
  }
  out += ']';
  return true;
}

// What stands before each value: `{"id":` for the first field, `,"name":`
// for the others, made once from the table.
template <Record R>
struct KeyTexts {
  static constexpr auto keys = keys_of<R>();
  static constexpr std::size_t size = [] {
    std::size_t n = 0;
    for (const auto key : keys) n += key.size() + 4;
    return n;
  }();
  struct Texts {
    std::array<char, size> text{};
    std::array<std::size_t, keys.size() + 1> start{};
  };
  static constexpr Texts texts = [] {
    Texts t{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      t.start[i] = at;
      t.text[at++] = i == 0 ? '{' : ',';
      t.text[at++] = '"';
      for (const char c : keys[i]) t.text[at++] = c;
      t.text[at++] = '"';
      t.text[at++] = ':';
    }
    t.start[keys.size()] = at;
    return t;
  }();
  static std::string_view before(std::size_t i) {
    return {texts.text.data() + texts.start[i], texts.start[i + 1] - texts.start[i]};
  }
};

template <Record R>
bool append_text(std::string& out, const R& v) {
  static constexpr const auto& table = checked_table<R>();
  // Stops at the first value that is not plain.
  const bool plain = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((out.append(KeyTexts<R>::before(I)), append_text(out, v.*std::get<I>(table.fields).member)) && ...);
  }(std::make_index_sequence<count_of<R>>{});
  out += '}';
  return plain;
}

// --- the writer's own text, read in place -----------------------------------
// A text exactly as append_text writes it (every key in table order, strings
// that need no escaping, numbers and instants in the writer's own form) is
// read without building a JSON tree. Any other text gives false, and the
// strict reader, which takes every form, reads it instead.

struct OwnText {
  std::string_view s;
  std::size_t pos = 0;

  bool literal(std::string_view t) {
    if (s.substr(pos, t.size()) != t) return false;
    pos += t.size();
    return true;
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
};

// A string the writer copies as it is: no quote, backslash or control
// character inside, valid UTF-8.
inline bool read_own(OwnText& r, std::string& v) {
  if (!r.literal("\"")) return false;
  const std::size_t start = r.pos;
  bool ascii = true;
  for (; r.pos < r.s.size(); ++r.pos) {
    const auto c = static_cast<unsigned char>(r.s[r.pos]);
    if (c == '"') break;
    if (c < 0x20 || c == '\\') return false;
    if (c >= 0x80) ascii = false;
  }
  if (r.pos >= r.s.size()) return false;
  const std::string_view text = r.s.substr(start, r.pos - start);
  ++r.pos;
  if (!ascii && !valid_utf8(text)) return false;
  v.assign(text);
  return true;
}

inline bool read_own(OwnText& r, bool& v) {
  v = r.literal("true");
  return v || r.literal("false");
}

// An unsigned number as to_chars writes it: no sign, no leading zero.
inline bool read_own(OwnText& r, std::uint64_t& v) {
  const std::size_t start = r.pos;
  v = 0;
  while (r.pos < r.s.size() && r.s[r.pos] >= '0' && r.s[r.pos] <= '9') {
    if (__builtin_mul_overflow(v, 10U, &v) ||
        __builtin_add_overflow(v, static_cast<std::uint64_t>(r.s[r.pos] - '0'), &v))
      return false;
    ++r.pos;
  }
  const std::size_t length = r.pos - start;
  return length == 1 || (length > 1 && r.s[start] != '0');
}

// An instant as format_timestamp writes it: a real date and time, the fewest
// of 0, 3, 6 or 9 fraction digits, "Z". Years near the ends of the
// nanosecond range are left to the strict reader.
inline bool read_own(OwnText& r, Timestamp& v) {
  const std::size_t start = r.pos + 1;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!r.literal("\"") || !r.digits(4, y) || !r.literal("-") || !r.digits(2, mo) || !r.literal("-") ||
      !r.digits(2, d) || !r.literal("T") || !r.digits(2, h) || !r.literal(":") || !r.digits(2, mi) ||
      !r.literal(":") || !r.digits(2, sec))
    return false;
  using namespace std::chrono;
  if (y < 1700 || y > 2200 || h > 23 || mi > 59 || sec > 59 ||
      !year_month_day{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}}.ok())
    return false;
  if (r.pos < r.s.size() && r.s[r.pos] == '.') {
    const std::size_t fraction = ++r.pos;
    while (r.pos < r.s.size() && r.s[r.pos] >= '0' && r.s[r.pos] <= '9') ++r.pos;
    const std::size_t count = r.pos - fraction;
    if (count != 3 && count != 6 && count != 9) return false;
    // The last three digits are not all zero, or fewer would have done.
    if (r.s.substr(r.pos - 3, 3) == "000") return false;
  }
  if (!r.literal("Z\"")) return false;
  auto parsed = parse_timestamp(r.s.substr(start, r.pos - 1 - start));
  if (!parsed) return false;
  v = *parsed;
  return true;
}

inline bool read_own(OwnText& r, std::uint32_t& v) {
  std::uint64_t wide = 0;
  if (!read_own(r, wide) || wide > UINT32_MAX) return false;
  v = static_cast<std::uint32_t>(wide);
  return true;
}

// One of the enumeration's own words.
template <class E>
  requires std::is_enum_v<E>
bool read_own(OwnText& r, E& v) {
  if (!r.literal("\"")) return false;
  const std::size_t end = r.s.find('"', r.pos);
  if (end == std::string_view::npos) return false;
  const std::string_view word = r.s.substr(r.pos, end - r.pos);
  const auto names = enum_names(E{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == word) {
      v = static_cast<E>(i);
      r.pos = end + 1;
      return true;
    }
  }
  return false;
}

template <class T>
bool read_own(OwnText& r, std::optional<T>& v);
template <class T>
bool read_own(OwnText& r, std::vector<T>& v);
template <Record R>
bool read_own(OwnText& r, R& v);

// Into whatever room `v` already has (cleared, not released).
template <class T>
bool read_own(OwnText& r, std::vector<T>& v) {
  v.clear();
  if (!r.literal("[")) return false;
  if (r.literal("]")) return true;
  do {
    if (!read_own(r, v.emplace_back())) return false;
  } while (r.literal(","));
  return r.literal("]");
}

template <class T>
bool read_own(OwnText& r, std::optional<T>& v) {
  if (r.literal("null")) {
    v.reset();
    return true;
  }
  T value{};
  if (!read_own(r, value)) return false;
  v = std::move(value);
  return true;
}

template <Record R>
bool read_own(OwnText& r, R& v) {
  static constexpr const auto& table = checked_table<R>();
  const bool fields = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((r.literal(KeyTexts<R>::before(I)) && read_own(r, v.*std::get<I>(table.fields).member)) && ...);
  }(std::make_index_sequence<count_of<R>>{});
  return fields && r.literal("}");
}

// The whole text is one record in the writer's own form.
template <Record R>
bool read_own_text(std::string_view text, R& v) {
  OwnText r{text};
  return read_own(r, v) && r.pos == text.size();
}

}  // namespace orvane::fields

namespace orvane::strict {

template <class R, class M>
bool read_field(const Json& x, R& v, const fields::Field<R, M>& f, bool& seen, Reader& r) {
  if (seen) {
    r.field.clear();
    return r.fail("duplicate field `" + std::string(f.key) + "`");
  }
  seen = true;
  r.path.emplace_back(f.key);
  r.field = f.key;
  if (!read(x, v.*f.member, r)) return false;
  r.path.pop_back();
  return true;
}

// A record from a JSON object: its keys in document order, each known key
// read into its member once; then every `field` must have been seen.
template <fields::Record R>
bool read(const Json& j, R& v, Reader& r) {
  static constexpr const auto& table = fields::checked_table<R>();
  constexpr std::size_t n = fields::count_of<R>;
  if (!j.is_object()) return invalid_type(j, "struct " + std::string(table.name), r);
  const std::string outer = r.field;
  std::array<bool, n> seen{};
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      // Stops at the first field of that key; a key of none is skipped.
      (void)((std::get<I>(table.fields).key == key &&
              ((ok = read_field(it.value(), v, std::get<I>(table.fields), seen[I], r)), true)) ||
             ...);
    }(std::make_index_sequence<n>{});
    if (!ok) return false;
  }
  r.field.clear();
  bool complete = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(((std::get<I>(table.fields).required && !seen[I]) &&
            ((complete = r.fail("missing field `" + std::string(std::get<I>(table.fields).key) + "`")), true)) ||
           ...);
  }(std::make_index_sequence<n>{});
  if (!complete) return false;
  r.field = outer;
  return true;
}

}  // namespace orvane::strict
