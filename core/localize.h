// Texts by dotted key in six languages (en, zh-CN, ja, ko, ar, hi), from the
// catalogue texts/<language>.json that the page reads too. The catalogue is
// compiled in and read once on first use; after that lookups never fail and
// never allocate. An unknown key gives the empty text, an unknown language
// gives English.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

// One of "en", "zh-CN", "ja", "ko", "ar", "hi".
std::string_view normalize_language(std::string_view tag);

// English text of a key, or "" when the key is unknown.
std::string_view en(std::string_view key);

// Text of a key in the normalised language, falling back to English.
std::string_view tr(std::string_view language, std::string_view key);

// tr() with named placeholders filled: each pair in order replaces every
// "{name}" with its value; unnamed placeholders stay as they are.
//
// Counted sentences: when a pair named "count" carries a decimal number,
// the text is chosen by that number's plural category in the language
// (CLDR rules through ICU): the catalogue's "=0" form for zero if there is
// one, else the form of the category ("zero", "one", "two", "few", "many",
// "other"), else the plain text. Forms are taken from the same language
// that holds the plain text, so a language never mixes with English.
// Values named count, total, moved, days or index that are plain decimal
// numbers are written with format_count().
std::string trf(std::string_view language, std::string_view key,
                std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// trf() with values gathered at run time, when their names are not known
// where the call is written (a test that fills every placeholder it finds).
using TextValues = std::span<const std::pair<std::string_view, std::string_view>>;
std::string trf_values(std::string_view language, std::string_view key, TextValues values);

// A count written the language's way, always in Latin digits (the page's
// choice too): "1,234,567" in English, "12,34,567" in Hindi. Never fails.
std::string format_count(std::string_view language, std::uint64_t n);

// trf() for text shown as it is (the command line): in a right-to-left
// language each filled-in value is isolated (U+2068 ... U+2069) so that a
// path, a size or a name keeps its own order inside the sentence.
std::string trf_isolated(std::string_view language, std::string_view key,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// A raw system or network error (an errno text, a libcurl or SQLite
// message) as a user of the language reads it: in languages other than
// English, a translated lead with the raw text after it in parentheses
// ("サーバーに接続できませんでした (Couldn't connect to server)"); anything
// unknown, and any English, unchanged. trf() applies it to a value named "error".
std::string error_text(std::string_view language, std::string_view raw);

// CLDR plural category of a whole number in a language: one of "zero",
// "one", "two", "few", "many", "other". Never fails ("other" if ICU has
// no rules for the language).
std::string_view plural_category(std::string_view language, std::uint64_t n);

}  // namespace orvane
