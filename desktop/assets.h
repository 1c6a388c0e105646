// The page files built into the program, looked up by their URL path.
// The table is generated at build time from the front end's production build
// (or, without one, from the small stand-in page in desktop/fallback/).
#pragma once

#include <span>
#include <string_view>

namespace orvane {

struct Asset {
  std::string_view path;  // URL path, e.g. "/index.html", "/assets/index-BNzBlALQ.js"
  std::string_view mime;  // Content-Type value, e.g. "text/javascript"
  std::string_view data;  // the file's bytes
  // The first 16 hex digits of the SHA-256 of data. The built index.html asks
  // for its script and style sheet with "?v=" and this version.
  std::string_view version;
  // data compressed at build time; empty when the build made no such copy.
  std::string_view brotli;
  std::string_view gzip;
};

// "/" means "/index.html". The path must be exactly a stored one (no query,
// fragment or percent-escapes); anything else, including "..", is nullptr.
const Asset* find_asset(std::string_view path);

// Every stored file, sorted by path.
std::span<const Asset> all_assets();

// The Content-Type for a file name by its extension ("application/octet-stream"
// when unknown). Text types carry "; charset=utf-8" except JavaScript.
std::string_view mime_type_for(std::string_view path);

// Restricts the page to its own files: no remote scripts, styles, fonts,
// frames or connections. Sent with every HTML document the program serves.
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-src 'none'";

}  // namespace orvane
