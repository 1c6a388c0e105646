#include "core/json_read.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <set>

namespace orvane {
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
  // The array whose elements are handed out (parse_json_streaming): the keys
  // that lead to it from the root, and what takes each element.
  const std::vector<std::string>* streamed_path = nullptr;
  const std::function<void(Json&&)>* take_element = nullptr;
  // While inside that array: the stack's size with it open (0: not inside).
  std::size_t streamed_depth = 0;
  Json element;  // the element being built
  // The key each open container sits under in its object (null: in an
  // array, or the root), and the key of the slot about to be filled.
  std::vector<const std::string*> under;
  const std::string* slot_key = nullptr;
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
      slot_key = nullptr;
    } else if (streamed_depth != 0 && stack.size() == streamed_depth) {
      element = Json(std::forward<V>(v));
      slot = &element;
      slot_key = nullptr;
    } else if (stack.back()->is_array()) {
      stack.back()->push_back(Json(std::forward<V>(v)));
      slot = &stack.back()->back();
      slot_key = nullptr;
    } else {
      *slot = Json(std::forward<V>(v));
    }
    return true;
  }

  // A streamed element is complete: it goes, the array stays empty.
  void element_done() {
    if (streamed_depth == 0 || stack.size() != streamed_depth) return;
    (*take_element)(std::move(element));
    element = Json();
  }
  template <class V>
  bool scalar(V&& v) {
    value(std::forward<V>(v));
    element_done();
    return true;
  }
  // Whether the array about to open is the streamed one: every key on the
  // way from the root names the next object, as streamed_path says.
  bool opens_streamed() const {
    if (streamed_path == nullptr || streamed_depth != 0 || stack.size() != streamed_path->size() ||
        !stack.back()->is_object() || slot_key == nullptr || *slot_key != streamed_path->back())
      return false;
    for (std::size_t i = 1; i < stack.size(); ++i)
      if (under[i] == nullptr || *under[i] != (*streamed_path)[i - 1]) return false;
    return true;
  }
  void open(const std::string* key) {
    stack.push_back(slot);
    under.push_back(key);
  }

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(Json::number_integer_t v) { return scalar(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(v); }
  bool string(Json::string_t& v) { return scalar(std::move(v)); }
  bool binary(Json::binary_t& v) { return scalar(Json::binary(std::move(v))); }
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
    open(slot_key);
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
    slot_key = &entries.back().first;
    return true;
  }
  bool end_object() {
    stack.pop_back();
    under.pop_back();
    keys.pop_back();
    element_done();
    return true;
  }
  bool start_array(std::size_t) {
    if (too_deep()) return false;
    const bool streamed = opens_streamed();
    value(Json::array());
    open(slot_key);
    if (streamed) streamed_depth = stack.size();
    return true;
  }
  bool end_array() {
    if (streamed_depth != 0 && stack.size() == streamed_depth) streamed_depth = 0;
    stack.pop_back();
    under.pop_back();
    element_done();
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

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse_json_streaming(text, {}, {}); }

Result<Json> parse_json_streaming(std::string_view text, const std::vector<std::string>& array_path,
                                  const std::function<void(Json&&)>& take_element) {
  Cursor cursor;
  DomBuilder builder;
  builder.cursor = &cursor;
  if (!array_path.empty() && take_element) {
    builder.streamed_path = &array_path;
    builder.take_element = &take_element;
  }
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

std::string json_position(std::string_view text, const std::vector<std::string>& path) {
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

namespace strict {

std::string describe(const Json& v) {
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

bool invalid_type(const Json& v, std::string_view expected, Reader& r) {
  return r.fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

bool invalid_value(const Json& v, std::string_view expected, Reader& r) {
  return r.fail("invalid value: " + describe(v) + ", expected " + std::string(expected));
}

bool read(const Json& v, std::string& out, Reader& r) {
  if (!v.is_string()) return invalid_type(v, "a string", r);
  out = v.get_ref<const std::string&>();
  return true;
}

bool read(const Json& v, bool& out, Reader& r) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean", r);
  out = v.get<bool>();
  return true;
}

namespace {

template <class U>
bool read_unsigned(const Json& v, U& out, std::string_view name, Reader& r) {
  std::uint64_t x = 0;
  if (v.type() == Json::value_t::number_unsigned) {
    x = v.get<std::uint64_t>();
  } else if (v.type() == Json::value_t::number_integer) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) return invalid_value(v, name, r);
    x = static_cast<std::uint64_t>(i);
  } else {
    return invalid_type(v, name, r);
  }
  if (x > std::numeric_limits<U>::max()) return invalid_value(v, name, r);
  out = static_cast<U>(x);
  return true;
}

}  // namespace

bool read(const Json& v, std::uint64_t& out, Reader& r) { return read_unsigned(v, out, "u64", r); }
bool read(const Json& v, std::uint32_t& out, Reader& r) { return read_unsigned(v, out, "u32", r); }

// An f32 is written as null when it was not a finite number: null reads as 0.
bool read(const Json& v, float& out, Reader& r) {
  if (v.is_null()) {
    out = 0;
    return true;
  }
  if (!v.is_number()) return invalid_type(v, "f32", r);
  const double d = v.get<double>();
  if (!std::isfinite(d)) return invalid_value(v, "f32", r);
  out = static_cast<float>(d);
  return true;
}

bool read(const Json& v, Timestamp& out, Reader& r) {
  if (!v.is_string()) return invalid_type(v, "an RFC 3339 date-time string", r);
  auto t = parse_timestamp(v.get_ref<const std::string&>());
  if (!t) return invalid_value(v, "an RFC 3339 date-time", r);
  out = *t;
  return true;
}

}  // namespace strict
}  // namespace orvane
