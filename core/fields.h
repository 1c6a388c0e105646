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
