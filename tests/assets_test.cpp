#include "desktop/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "tests/decompress.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

using testing::read_text;
using testing::unbrotli;
using testing::ungzip;

bool is_compressed_copy(const fs::path& p) {
  const auto ext = p.extension();
  return (ext == ".br" || ext == ".gz") && fs::exists(fs::path(p).replace_extension());
}

// Every file of the built page is in the table, byte for byte, under its own
// path and with a Content-Type a browser (and WebKit's module loader) accepts.
TEST(Assets, ServesEveryBuiltFileWithItsType) {
  const fs::path dir = ORVANE_PAGE_DIR;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || is_compressed_copy(entry.path())) continue;
    // Appended rather than `"/" + string`: GCC 12 mis-warns (-Wrestrict) on that form at -O2.
    std::string path = "/";
    path += fs::relative(entry.path(), dir).generic_string();
    on_disk.insert(path);
    const Asset* asset = find_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->path, path);
    EXPECT_TRUE(asset->data == read_text(entry.path())) << path << " differs from the built file";
    EXPECT_EQ(asset->mime, mime_type_for(path));
    EXPECT_TRUE(std::regex_match(std::string(asset->version), std::regex("[0-9a-f]{16}"))) << path;
    // The copies made at build time are the file itself, compressed.
    const fs::path br = entry.path().string() + ".br";
    const fs::path gz = entry.path().string() + ".gz";
    EXPECT_EQ(asset->brotli.empty(), !fs::exists(br)) << path;
    EXPECT_EQ(asset->gzip.empty(), !fs::exists(gz)) << path;
    if (!asset->brotli.empty()) {
      EXPECT_TRUE(asset->brotli == read_text(br)) << path;
      EXPECT_TRUE(unbrotli(asset->brotli) == asset->data) << path;
      EXPECT_LT(asset->brotli.size(), asset->data.size()) << path;
    }
    if (!asset->gzip.empty()) {
      EXPECT_TRUE(ungzip(asset->gzip) == asset->data) << path;
      EXPECT_LT(asset->gzip.size(), asset->data.size()) << path;
    }
  }
  std::set<std::string> in_table;
  for (const Asset& a : all_assets()) in_table.insert(std::string(a.path));
  EXPECT_EQ(in_table, on_disk);

  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_EQ(find_asset("/"), index);
  for (const Asset& a : all_assets()) {
    if (a.path.ends_with(".js")) {
      EXPECT_EQ(a.mime, "text/javascript") << a.path;
    }
    if (a.path.ends_with(".css")) {
      EXPECT_EQ(a.mime, "text/css; charset=utf-8") << a.path;
    }
  }
}

// The built index.html asks for each script and style sheet by its version,
// so a changed file has a new address and browsers may keep the old one.
TEST(Assets, TheEntryAsksForEachFileByItsVersion) {
  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string html(index->data);
  const std::regex ref(R"re((?:src|href)="\.?(/?assets/[^"?]+)\?v=([0-9a-f]+)")re");
  int seen = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), ref), end; it != end; ++it) {
    std::string path = (*it)[1];
    if (path.front() != '/') path = std::string("/").append(path);
    const Asset* asset = find_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->version, (*it)[2].str()) << path;
    ++seen;
  }
  if (html.find("assets/") != std::string::npos) {
    EXPECT_EQ(seen, 2) << "expected the script and the style sheet with ?v=: " << html;
  }
  // Copies are never page files of their own.
  EXPECT_EQ(find_asset("/index.html.br"), nullptr);
  EXPECT_EQ(find_asset("/index.html.gz"), nullptr);
}

TEST(Assets, RefusesUnknownPaths) {
  for (const char* path : {"", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/index.html?x=1",
                           "/%69ndex.html", "/assets/", "/assets", "/../index.html", "/./index.html",
                           "//index.html", "/nope.js", "/CMakeLists.txt"}) {
    EXPECT_EQ(find_asset(path), nullptr) << path;
  }
}

TEST(Assets, MimeTypesByExtension) {
  struct Row {
    const char* path;
    const char* mime;
  };
  for (const Row& row : std::initializer_list<Row>{
           {"/index.html", "text/html; charset=utf-8"},
           {"/assets/index-BNzBlALQ.js", "text/javascript"},
           {"/assets/a.mjs", "text/javascript"},
           {"/assets/index-BxP5SEzH.css", "text/css; charset=utf-8"},
           {"/logo.svg", "image/svg+xml"},
           {"/icon.PNG", "image/png"},
           {"/fonts/x.woff2", "font/woff2"},
           {"/data.json", "application/json"},
           {"/README", "application/octet-stream"},
           {"/assets.d/file", "application/octet-stream"},
           {"/archive.tar.gz", "application/octet-stream"},
       }) {
    EXPECT_EQ(mime_type_for(row.path), row.mime) << row.path;
  }
}

}  // namespace
}  // namespace orvane
