// Internal: the raw table written by cmake/embed_assets.cmake. Use assets.h.
#pragma once

#include <cstddef>

namespace orvane::embedded {

struct File {
  const char* path;
  const char* version;  // 16 hex digits of the SHA-256 of data
  const unsigned char* data;
  std::size_t size;
  const unsigned char* brotli;  // nullptr when there is no compressed copy
  std::size_t brotli_size;
  const unsigned char* gzip;
  std::size_t gzip_size;
};

extern const File kFiles[];
extern const std::size_t kFileCount;

}  // namespace orvane::embedded
