// The core's own texts: one constant table of dotted keys in six languages
// (en, zh-CN, ja, ko, ar, hi). Lookups never fail and never allocate; an
// unknown key gives the empty text, an unknown language gives English.
#pragma once

#include <initializer_list>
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
std::string trf(std::string_view language, std::string_view key,
                std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace orvane
