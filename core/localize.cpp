// The core's texts: the catalogue in texts/<language>.json, compiled in as
// text by CMake (generated/core/texts_data.h) and read once, on first use,
// into one sorted table of {key, text} per language. A counted sentence is
// an object of plural forms ("=0", "zero", "one", "two", "few", "many",
// "other"); it is kept as entries "key#<form>", and the plain "key" is its
// "other" form.
#include "core/localize.h"

#include "core/texts_data.h"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace orvane {
namespace {

struct Entry {
  std::string key;
  std::string text;
};

using Table = std::vector<Entry>;

constexpr std::string_view kCodes[] = {"en", "zh-CN", "ja", "ko", "ar", "hi"};
static_assert(std::size(kCodes) == std::size(kTextsJson));

// One language's catalogue as a sorted table. A damaged catalogue cannot be
// built (CMake and the tests read every file), so a parse failure only
// leaves the language empty: lookups still never fail.
Table read_table(std::string_view json) {
  Table table;
  const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object()) return table;
  for (const auto& [key, value] : doc.items()) {
    if (value.is_string()) {
      table.push_back({key, value.get<std::string>()});
    } else if (value.is_object()) {
      for (const auto& [form, text] : value.items()) {
        if (!text.is_string()) continue;
        table.push_back({key + "#" + form, text.get<std::string>()});
        if (form == "other") table.push_back({key, text.get<std::string>()});
      }
    }
  }
  std::sort(table.begin(), table.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return table;
}

// Each language's table is read on its first use: a command in one
// language reads that catalogue and English, not all six.
const Table& table_at(std::size_t i) {
  static std::array<std::once_flag, std::size(kCodes)> once;
  static std::array<Table, std::size(kCodes)> all;
  std::call_once(once[i], [i] { all[i] = read_table(kTextsJson[i]); });
  return all[i];
}

std::size_t index_of(std::string_view code) {
  for (std::size_t i = 0; i < std::size(kCodes); ++i) {
    if (kCodes[i] == code) return i;
  }
  return 0;
}

const Table& table_of(std::string_view code) { return table_at(index_of(code)); }

// Language codes by the two bytes that select them; "en" otherwise.
constexpr std::pair<std::string_view, std::string_view> kPrefixes[] = {
    {"zh", "zh-CN"}, {"ja", "ja"}, {"ko", "ko"}, {"ar", "ar"}, {"hi", "hi"},
};

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

const std::string* find(const Table& table, std::string_view key) {
  auto at = std::lower_bound(table.begin(), table.end(), key,
                             [](const Entry& e, std::string_view k) { return std::string_view(e.key) < k; });
  if (at == table.end() || !same(at->key, key)) return nullptr;
  return &at->text;
}

constexpr std::string_view kCategories[] = {"zero", "one", "two", "few", "many", "other"};

// One set of ICU plural rules per language, made on first use. ICU's rules
// are safe to share between threads once built.
const icu::PluralRules* plural_rules(std::string_view code) {
  static const auto rules = [] {
    std::array<std::unique_ptr<icu::PluralRules>, std::size(kCodes)> all;
    for (std::size_t i = 0; i < all.size(); ++i) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::PluralRules> r(
          icu::PluralRules::forLocale(icu::Locale(std::string(kCodes[i]).c_str()), status));
      if (U_SUCCESS(status)) all[i] = std::move(r);
    }
    return all;
  }();
  return rules[index_of(code)].get();
}

// The number a "count" value names, if it is plain decimal digits.
std::optional<std::uint64_t> count_value(TextValues values) {
  for (const auto& [name, value] : values) {
    if (!same(name, "count")) continue;
    std::uint64_t n = 0;
    const char* end = value.data() + value.size();
    auto [ptr, ec] = std::from_chars(value.data(), end, n);
    if (value.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// The text of a key for a count: its zero or category form from the table
// that holds the plain text, else the plain text.
std::string_view counted_text(std::string_view language, std::string_view key, std::uint64_t n) {
  const std::string_view code = normalize_language(language);
  const Table* table = &table_of("en");
  if (find(table_of(code), key)) table = &table_of(code);
  const std::string* plain = find(*table, key);
  if (!plain) return {};
  std::string form(key);
  form.push_back('#');
  const std::size_t stem = form.size();
  if (n == 0) {
    form.append("=0");
    if (const std::string* zero = find(*table, form)) return *zero;
    form.resize(stem);
  }
  form.append(plural_category(code, n));
  if (const std::string* text = find(*table, form)) return *text;
  return *plain;
}

// System and network errors the user can be told about in their language:
// a part of the raw (English) message and the key of its translated lead.
constexpr std::pair<std::string_view, std::string_view> kErrorLeads[] = {
    {"Couldn't connect", "errors.lead.connect"},     {"Connection refused", "errors.lead.connect"},
    {"Failed to connect", "errors.lead.connect"},    {"resolve host", "errors.lead.resolve"},
    {"Timeout was reached", "errors.lead.timeout"},  {"timed out", "errors.lead.timeout"},
    {"SSL", "errors.lead.tls"},                      {"certificate", "errors.lead.tls"},
    {"Permission denied", "errors.lead.permission"}, {"No such file or directory", "errors.lead.notFound"},
    {"No space left on device", "errors.lead.diskFull"}, {"Read-only file system", "errors.lead.readOnly"},
    {"readonly database", "errors.lead.readOnly"},   {"database is locked", "errors.lead.locked"},
};

// One count formatter per language, Latin digits, made on first use.
// ICU's localized number formatters are immutable and safe to share.
const icu::number::LocalizedNumberFormatter& count_formatter(std::string_view code) {
  static const auto formatters = [] {
    std::vector<icu::number::LocalizedNumberFormatter> all;
    for (std::string_view c : kCodes) {
      const std::string tag = std::string(c) + "@numbers=latn";
      all.push_back(icu::number::NumberFormatter::withLocale(icu::Locale(tag.c_str())));
    }
    return all;
  }();
  return formatters[index_of(code)];
}

// Placeholders that carry a count, written with the language's grouping.
constexpr std::string_view kCountNames[] = {"count", "total", "moved", "days", "index"};

bool is_count_name(std::string_view name) {
  for (std::string_view n : kCountNames) {
    if (same(n, name)) return true;
  }
  return false;
}

std::optional<std::uint64_t> plain_number(std::string_view value) {
  std::uint64_t n = 0;
  const char* end = value.data() + value.size();
  auto [ptr, ec] = std::from_chars(value.data(), end, n);
  if (value.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
  return n;
}

std::string fill(std::string_view language, std::string_view key, TextValues values, bool isolate) {
  const std::optional<std::uint64_t> count = count_value(values);
  std::string text(count ? counted_text(language, key, *count) : tr(language, key));
  for (const auto& [name, given] : values) {
    // A raw system or network error gets a lead in the user's language,
    // a count the language's grouping.
    std::string value;
    if (same(name, "error")) {
      value = error_text(language, given);
    } else if (auto n = is_count_name(name) ? plain_number(given) : std::nullopt) {
      value = format_count(language, *n);
    } else {
      value = given;
    }
    if (isolate) value = "\u2068" + value + "\u2069";
    std::string pattern;
    pattern.reserve(name.size() + 2);
    pattern.append("{").append(name).append("}");
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(pattern); at != std::string::npos;
         at = text.find(pattern, from)) {
      out.append(text, from, at - from).append(value);
      from = at + pattern.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  return text;
}

}  // namespace

std::string format_count(std::string_view language, std::uint64_t n) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString formatted =
      count_formatter(normalize_language(language)).formatInt(static_cast<std::int64_t>(n), status).toString(status);
  if (U_FAILURE(status) || n > static_cast<std::uint64_t>(INT64_MAX)) return std::to_string(n);
  std::string out;
  formatted.toUTF8String(out);
  return out;
}

std::string trf_isolated(std::string_view language, std::string_view key,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  return fill(language, key, TextValues(values.begin(), values.size()), normalize_language(language) == "ar");
}

std::string error_text(std::string_view language, std::string_view raw) {
  const std::string_view code = normalize_language(language);
  if (code == "en") return std::string(raw);
  for (const auto& [part, key] : kErrorLeads) {
    if (raw.find(part) == std::string_view::npos) continue;
    const std::string_view lead = tr(code, key);
    if (raw.substr(0, lead.size()) == lead) return std::string(raw);
    return std::string(lead) + " (" + std::string(raw) + ")";
  }
  return std::string(raw);
}

std::string_view plural_category(std::string_view language, std::uint64_t n) {
  const icu::PluralRules* rules = plural_rules(normalize_language(language));
  if (!rules) return "other";
  std::string keyword;
  rules->select(static_cast<double>(n)).toUTF8String(keyword);
  for (std::string_view category : kCategories) {
    if (same(category, keyword)) return category;
  }
  return "other";
}

std::string_view normalize_language(std::string_view tag) {
  if (tag.size() < 2) return "en";
  const std::string_view prefix = tag.substr(0, 2);
  for (const auto& [two, code] : kPrefixes) {
    if (same(two, prefix)) return code;
  }
  return "en";
}

std::string_view en(std::string_view key) {
  const std::string* text = find(table_of("en"), key);
  return text ? std::string_view(*text) : std::string_view{};
}

std::string_view tr(std::string_view language, std::string_view key) {
  const std::string_view code = normalize_language(language);
  if (code != "en") {
    if (const std::string* text = find(table_of(code), key)) return *text;
  }
  return en(key);
}

std::string trf(std::string_view language, std::string_view key,
                std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  return fill(language, key, TextValues(values.begin(), values.size()), false);
}

std::string trf_values(std::string_view language, std::string_view key, TextValues values) {
  return fill(language, key, values, false);
}

}  // namespace orvane
