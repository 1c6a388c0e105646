// Text helpers shared by the modules: lossy UTF-8 conversion of paths,
// Unicode lower-casing (default full mapping) and white-space trimming.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// Bytes as UTF-8 text; every invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// A path's bytes as text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Unicode default (full) lower-case mapping of UTF-8 text.
std::string unicode_lower(std::string_view utf8);

// Removes Unicode white space from both ends.
std::string_view trim_unicode(std::string_view utf8);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view utf8);

}  // namespace orvane
