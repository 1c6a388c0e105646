/*
 * Decodes UTF-8 by hand, one scalar at a time, with a decoder that rejects overlong forms,
 * surrogates and values above U+10FFFF and reports how many bytes a bad sequence spans. Lossy
 * conversion, validation, trimming and counting all step through text with that one decoder, so
 * they agree on where each sequence ends; only lower-casing of non-ASCII text goes to ICU.
 */
#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace orvane {
namespace {

// Lies above every Unicode scalar value, so it never collides with a decoded one.
constexpr char32_t kInvalid = 0xFFFFFFFF;

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one scalar at `i`. Returns the bytes consumed; for an invalid
// sequence `cp` is kInvalid and the length is that of the maximal invalid
// prefix (at least one byte), so each bad sequence maps to one U+FFFD.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need = 0;
  // Bounds for the second byte only: E0 needs A0..BF and F0 needs 90..BF (no overlong forms), ED
  // stops at 9F (no surrogates), F4 stops at 8F (nothing above U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and stray continuation bytes are each one invalid byte.
    cp = kInvalid;
    return 1;
  }
  std::size_t n = 1;
  for (; n <= need; ++n) {
    if (i + n >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (n == 1 ? (b < lo || b > hi) : !is_cont(b)) break;
    value = (value << 6) | (b & 0x3F);
  }
  // Example: E2 82 41 stops at 41, so E2 82 becomes one invalid sequence of two bytes and 41 is
  // then decoded as 'A'; a sequence cut off by the end of the text is treated the same way.
  if (n <= need) {
    cp = kInvalid;
    return n;
  }
  cp = value;
  return n;
}

// The sentinel is checked before ICU sees it, so an invalid sequence is never white space.
bool is_space(char32_t cp) { return cp != kInvalid && u_isUWhiteSpace(static_cast<UChar32>(cp)); }

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    const std::size_t n = decode(bytes, i, cp);
    if (cp == kInvalid) {
      out += "\xEF\xBF\xBD";
    } else {
      // Valid sequences are copied byte for byte, never re-encoded.
      out.append(bytes.data() + i, n);
    }
    i += n;
  }
  return out;
}

bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t n = decode(bytes, i, cp);
    if (cp == kInvalid) return false;
    i += n;
  }
  return true;
}

// On POSIX native() holds the path's raw bytes.
std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

std::string unicode_lower(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // ASCII-only text skips ICU; only A to Z change.
  if (ascii) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale applies no language-specific rules, so the result does not depend on the
  // user's locale.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string_view trim_unicode(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    char32_t cp;
    const std::size_t n = decode(utf8, begin, cp);
    if (!is_space(cp)) break;
    begin += n;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_cont(static_cast<unsigned char>(utf8[start]))) --start;
    char32_t cp;
    const std::size_t n = decode(utf8, start, cp);
    if (start + n != end || !is_space(cp)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

// Each invalid sequence counts as one, the same count as the U+FFFD characters lossy_utf8 would
// write.
std::size_t count_scalars(std::string_view utf8) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp;
    i += decode(utf8, i, cp);
    ++count;
  }
  return count;
}

}  // namespace orvane
