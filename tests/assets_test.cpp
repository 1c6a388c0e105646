#include "desktop/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the built page is in the table, byte for byte, under its own
// path and with a Content-Type a browser (and WebKit's module loader) accepts.
TEST(Assets, ServesEveryBuiltFileWithItsType) {
  const fs::path dir = ORVANE_PAGE_DIR;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    // Appended rather than `"/" + string`: GCC 12 mis-warns (-Wrestrict) on that form at -O2.
    std::string path = "/";
    path += fs::relative(entry.path(), dir).generic_string();
    on_disk.insert(path);
    const Asset* asset = find_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->path, path);
    EXPECT_TRUE(asset->data == read_file(entry.path())) << path << " differs from the built file";
    EXPECT_EQ(asset->mime, mime_type_for(path));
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
