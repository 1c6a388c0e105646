// Decoding of Brotli and gzip bodies for the tests of the page server and the
// embedded page files. A body that does not decode gives a marker text, so an
// assertion on the decoded text fails with something readable.
#pragma once

#include <brotli/decode.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::testing {

inline std::string unbrotli(std::string_view in) {
  std::string out(16u << 20, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return "<not brotli>";
  }
  out.resize(size);
  return out;
}

inline std::string ungzip(std::string_view in) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "<no zlib>";
  std::string out(16u << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<not gzip>";
}

}  // namespace orvane::testing
