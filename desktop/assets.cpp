/*
 * Builds a table of the page files embedded in the program, once and sorted by path, and answers
 * lookups against it. Each raw embedded entry becomes an Asset with its content type (by
 * extension) and any compressed copies. find_asset searches the table by binary search, and
 * all_assets returns the whole of it.
 */
#include "desktop/assets.h"

#include <algorithm>
#include <vector>

#include "desktop/assets_embedded.h"

namespace orvane {

namespace {

// Extensions keep their leading dot and are written in lower case, because the match in
// mime_type_for lowers only the path's letters.
struct MimeRow {
  std::string_view extension;
  std::string_view mime;
};

// WebKit refuses module scripts served with any type but a JavaScript one.
constexpr MimeRow kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
};

// A null data, brotli or gzip pointer becomes an empty view, so callers test for emptiness rather
// than null. The sort by path is what lets find_asset use lower_bound; an unsorted table would
// make lookups miss.
std::vector<Asset> build_table() {
  std::vector<Asset> table;
  table.reserve(embedded::kFileCount);
  for (std::size_t i = 0; i < embedded::kFileCount; ++i) {
    const auto& f = embedded::kFiles[i];
    auto bytes = [](const unsigned char* p, std::size_t n) {
      return p ? std::string_view(reinterpret_cast<const char*>(p), n) : std::string_view();
    };
    std::string_view path = f.path;
    table.push_back({path, mime_type_for(path), bytes(f.data, f.size), f.version, bytes(f.brotli, f.brotli_size),
                     bytes(f.gzip, f.gzip_size)});
  }
  std::sort(table.begin(), table.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
  return table;
}

// Function-local static: built on the first call, with initialisation guarded by the language, and
// shared by every later lookup. The views point into the embedded arrays.
const std::vector<Asset>& table() {
  static const std::vector<Asset> t = build_table();
  return t;
}

}  // namespace

// The extension comes from the last path segment and its last dot. "/a.b/readme" has none and gets
// octet-stream, "x.tar.gz" gives ".gz", and "/Logo.PNG" gives ".PNG", which matches ".png" because
// only ASCII capitals are folded.
std::string_view mime_type_for(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot);
    for (const auto& row : kMimeTypes) {
      if (row.extension.size() == ext.size() &&
          std::equal(ext.begin(), ext.end(), row.extension.begin(),
                     [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; })) {
        return row.mime;
      }
    }
  }
  return "application/octet-stream";
}

// lower_bound finds the first stored path not below the query. Anything but an exact match there
// means the file is absent.
const Asset* find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  const auto& t = table();
  auto it = std::lower_bound(t.begin(), t.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == t.end() || it->path != path) return nullptr;
  return &*it;
}

// The span views the static table directly, so it stays valid for as long as the program runs.
std::span<const Asset> all_assets() { return table(); }

}  // namespace orvane
