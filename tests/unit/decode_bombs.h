// Small files made to be slow to decode: each declares a picture of the
// given size and makes the decoder walk all of it many times over, while
// holding hardly any data. The loader's limits are what end them.
#pragma once

#include <cstdint>
#include <vector>

#include "handmade_files.h"

namespace decode_bombs {

using handmade::Append;
using handmade::Bytes;
using handmade::PutBe16;

// A three-component progressive JPEG, arithmetic-coded, whose DC scan is
// followed by `refinements` DC refinement scans of all three components
// together: each walks every block of the picture. Arithmetic coding needs no scan data at all
// (the decoder reads zeros up to the next marker), so the file stays tiny;
// the repeated refinements are a bogus progression, which libjpeg only warns
// about.
inline Bytes ArithmeticRefinementJpeg(int width, int height, int refinements) {
  Bytes b{0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  Append(b, Bytes(64, 1));
  Append(b, {0xFF, 0xCA, 0, 17, 8});  // SOF10: progressive, arithmetic
  PutBe16(b, height);
  PutBe16(b, width);
  Append(b, {3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
  Append(b, {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x00});  // DC first, interleaved
  for (int i = 0; i < refinements; ++i)
    Append(b, {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x10});
  Append(b, {0xFF, 0xD9});
  return b;
}

inline void PutLe16(Bytes& b, unsigned v) { Append(b, {std::uint8_t(v), std::uint8_t(v >> 8)}); }
inline void PutLe32(Bytes& b, std::uint32_t v) { PutLe16(b, v & 0xFFFF), PutLe16(b, v >> 16); }

// A three-component progressive JPEG, `width` x `height`, whose Huffman
// tables code every block in one bit, and whose `scans` scans are all the
// same interleaved first DC scan.
inline Bytes RepeatedScanRgbJpeg(int width, int height, int scans) {
  Bytes b{0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  Append(b, Bytes(64, 1));
  Append(b, {0xFF, 0xC2, 0, 17, 8});
  PutBe16(b, height);
  PutBe16(b, width);
  Append(b, {3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
  Bytes table(16, 0);
  table[0] = 1;
  Append(b, {0xFF, 0xC4, 0, 38, 0x00});
  Append(b, table);
  Append(b, {0, 0x10});
  Append(b, table);
  b.push_back(0);
  const int blocks = (width + 7) / 8 * ((height + 7) / 8) * 3;
  for (int i = 0; i < scans; ++i) {
    Append(b, {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0});
    Append(b, Bytes(static_cast<std::size_t>(blocks / 8 + 2), 0));
  }
  Append(b, {0xFF, 0xD9});
  return b;
}

// An RGB JPEG-compressed TIFF of one-row strips, every strip pointing at the
// same progressive JPEG of 99 scans (libtiff allows no more than that), so
// each row of the picture costs a 99-scan decode.
inline Bytes RepeatedStripTiff(int width, int height) {
  const Bytes strip = RepeatedScanRgbJpeg(width, 1, 99);
  const std::uint32_t entries = 9;
  const std::uint32_t offsets = 8 + 2 + entries * 12 + 4;
  const std::uint32_t counts = offsets + 4 * static_cast<std::uint32_t>(height);
  const std::uint32_t data = counts + 4 * static_cast<std::uint32_t>(height);
  Bytes b{'I', 'I', 42, 0};
  PutLe32(b, 8);
  PutLe16(b, entries);
  const auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    PutLe16(b, tag);
    PutLe16(b, type);
    PutLe32(b, count);
    PutLe32(b, value);
  };
  entry(256, 4, 1, static_cast<std::uint32_t>(width));
  entry(257, 4, 1, static_cast<std::uint32_t>(height));
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 7);  // JPEG
  entry(262, 3, 1, 2);  // RGB
  entry(273, 4, static_cast<std::uint32_t>(height), offsets);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, 1);  // one row a strip
  entry(279, 4, static_cast<std::uint32_t>(height), counts);
  PutLe32(b, 0);
  for (int i = 0; i < height; ++i) PutLe32(b, data);
  for (int i = 0; i < height; ++i) PutLe32(b, static_cast<std::uint32_t>(strip.size()));
  Append(b, strip);
  return b;
}

}  // namespace decode_bombs
