// Helpers for the BMP and TGA decoder tests: little-endian byte builders and
// decoding from an exactly sized heap copy, so that AddressSanitizer sees any
// read past the end of the file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/codecs/decoders.h"
#include "pixel_word.h"

namespace bmp_tga_test {

using ::Rgba;

using Bytes = std::vector<std::uint8_t>;

inline void Put8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
inline void Put16(Bytes& b, unsigned v) {
  Put8(b, v & 0xFF);
  Put8(b, (v >> 8) & 0xFF);
}
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

struct Decoded {
  int width = 0;
  int height = 0;
  int depth = 0;
  std::vector<std::uint32_t> pixels;  // top row first
};

// Empty when the decoder refuses; a refusal must also leave the picture empty.
inline std::optional<Decoded> DecodeWith(const platform::Decoder& decoder, const std::uint8_t* data,
                                         std::size_t size) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  platform::Picture picture;
  picture.width = 99;  // a refusal must not leave stale fields behind
  if (!decoder.decode(copy.get(), size, picture)) {
    if (picture.pixels || picture.width != 0 || picture.height != 0) ADD_FAILURE() << "refusal left a picture";
    return std::nullopt;
  }
  Decoded d{picture.width, picture.height, picture.depth, {}};
  d.pixels.assign(picture.pixels.get(), picture.pixels.get() + std::size_t(d.width) * d.height);
  return d;
}

inline std::optional<Decoded> DecodeWith(const platform::Decoder& decoder, const Bytes& file) {
  return DecodeWith(decoder, file.data(), file.size());
}

// One row of the shared truncation table: a valid file and how many bytes at
// its end may be missing with the file still decoding (padding, or bytes
// after the picture that nobody reads).
struct TruncationCase {
  const platform::Decoder* decoder;
  std::string name;
  Bytes file;
  std::size_t optionalTail;
};
// Every layout of each decoder's own table, listed by its test file.
std::vector<TruncationCase> BmpTruncationCases();
std::vector<TruncationCase> TgaTruncationCases();

inline Bytes ReadFixture(const std::string& relative) {
  std::ifstream in(std::string(VELMORA_FIXTURES_DIR) + "/" + relative, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace bmp_tga_test
