// Reading JSON: the one parser, with its limits, and the strict value readers
// the record tables (core/fields.h) are built from.
//
// parse_json refuses a key repeated inside any object and nesting deeper than
// 256 levels; a wide object is read in linear time. Errors name the line and
// column.
//
// The strict readers take a value of exactly the record's type: a wrong JSON
// type, a negative or too wide integer, a timestamp that is not RFC 3339 or an
// unknown enumeration string fails with serde-style text ("invalid type: null,
// expected a boolean"), followed by " for field `name`" inside a record.
// Null is accepted only by std::optional members (and by f32, written as null
// when not finite, which reads back as 0).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/time_ids.h"

namespace orvane {

// Every JSON value the program writes keeps its keys in insertion order.
using Json = nlohmann::ordered_json;

// Parses JSON text; a key repeated inside any object is an error. Errors name
// the line and column.
Result<Json> parse_json(std::string_view text);

// The same, for a document holding one long array: the elements of the array
// reached from the root object by the keys `array_path` are not kept but
// handed to `take_element` one by one as each is complete (in order), and
// the array is left empty in the result. The whole text is checked as
// parse_json checks it: an error after some elements were handed out is
// still the result. Only an array at exactly that place is streamed.
Result<Json> parse_json_streaming(std::string_view text, const std::vector<std::string>& array_path,
                                  const std::function<void(Json&&)>& take_element);

// " at line L column C": where the value at `path` (object keys and array
// indices, as text) ends in `text`; empty when there is none.
std::string json_position(std::string_view text, const std::vector<std::string>& path);

namespace strict {

// State of one read: where in the document the reader is and, on failure,
// the message. On failure `path` is left pointing at the offending value (or
// at the object for a missing or repeated field).
struct Reader {
  std::vector<std::string> path;
  std::string field;
  std::string error;

  bool fail(std::string message) {
    error = std::move(message);
    if (!field.empty()) error += " for field `" + field + "`";
    return false;
  }
};

// How a JSON value is named in messages: "null", "integer `7`", "map", ...
std::string describe(const Json& v);
bool invalid_type(const Json& v, std::string_view expected, Reader& r);
bool invalid_value(const Json& v, std::string_view expected, Reader& r);

bool read(const Json& v, std::string& out, Reader& r);
bool read(const Json& v, bool& out, Reader& r);
bool read(const Json& v, std::uint64_t& out, Reader& r);
bool read(const Json& v, std::uint32_t& out, Reader& r);
bool read(const Json& v, float& out, Reader& r);
bool read(const Json& v, Timestamp& out, Reader& r);

// An enumeration by its strings, `names` in declaration order.
template <std::size_t N, class E>
bool read_enum(const Json& v, const std::array<std::string_view, N>& names, E& out, Reader& r) {
  if (!v.is_string()) return invalid_type(v, "a string", r);
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) {
      out = static_cast<E>(i);
      return true;
    }
  }
  std::string message = "unknown variant `" + s + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(names[i]) + "`";
  }
  return r.fail(std::move(message));
}

// Any enumeration whose strings `enum_names(E)` gives (found beside E).
template <class E>
  requires std::is_enum_v<E>
bool read(const Json& v, E& out, Reader& r) {
  return read_enum(v, enum_names(E{}), out, r);
}

template <class T>
bool read(const Json& v, std::optional<T>& out, Reader& r) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T x{};
  if (!read(v, x, r)) return false;
  out = std::move(x);
  return true;
}

template <class T>
bool read(const Json& v, std::vector<T>& out, Reader& r) {
  if (!v.is_array()) return invalid_type(v, "a sequence", r);
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    r.path.push_back(std::to_string(i));
    T item{};
    if (!read(v[i], item, r)) return false;
    r.path.pop_back();
    out.push_back(std::move(item));
  }
  return true;
}

// Reads a whole value or nothing.
template <class T>
Result<T> read_value(const Json& j) {
  T out{};
  Reader r;
  if (!read(j, out, r)) return fail(std::move(r.error));
  return out;
}

// The same from text; a failure names where the offending value ends.
template <class T>
Result<T> read_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  T out{};
  Reader r;
  if (!read(*parsed, out, r)) return fail(r.error + json_position(text, r.path));
  return out;
}

}  // namespace strict
}  // namespace orvane
