// Internal: the raw table written by cmake/embed_assets.cmake. Use assets.h.
#pragma once

#include <cstddef>

namespace orvane::embedded {

struct File {
  const char* path;
  const unsigned char* data;
  std::size_t size;
};

extern const File kFiles[];
extern const std::size_t kFileCount;

}  // namespace orvane::embedded
