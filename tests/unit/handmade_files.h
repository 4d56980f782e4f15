// The smallest JPEG and JPEG 2000 files the decoders accept, written byte by
// byte so that a test controls every field: the declared size, the number of
// scans, the tiles and how many of them the file really holds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace handmade {

using Bytes = std::vector<std::uint8_t>;

inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void PutBe16(Bytes& b, unsigned v) { Append(b, {std::uint8_t(v >> 8), std::uint8_t(v)}); }
inline void PutBe32(Bytes& b, std::uint32_t v) { PutBe16(b, v >> 16), PutBe16(b, v & 0xFFFF); }

// A one-component JPEG whose Huffman tables code every block in two bits
// (DC difference 0, then end of block). Each of `scans` scans holds
// `scanBytes` bytes of zeros; a progressive file's scans are all first DC
// scans, which a decoder takes one after another.
inline Bytes Jpeg(int width, int height, bool progressive, int scanBytes, int scans = 1) {
  Bytes b{0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  Append(b, Bytes(64, 1));
  Append(b, {0xFF, std::uint8_t(progressive ? 0xC2 : 0xC0), 0, 11, 8});
  PutBe16(b, height);
  PutBe16(b, width);
  Append(b, {1, 1, 0x11, 0});
  // One code of length 1 for symbol 0, in the DC table and the AC table.
  Bytes table(16, 0);
  table[0] = 1;
  Append(b, {0xFF, 0xC4, 0, 38, 0x00});
  Append(b, table);
  Append(b, {0, 0x10});
  Append(b, table);
  b.push_back(0);
  for (int i = 0; i < scans; ++i) {
    Append(b, {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, std::uint8_t(progressive ? 0 : 63), 0});
    Append(b, Bytes(scanBytes, 0));
  }
  Append(b, {0xFF, 0xD9});
  return b;
}

// A one-component JPEG 2000 codestream (reversible, one layer, `levels`
// decomposition levels) in tiles of the given size. The first `tileParts`
// tiles get a tile-part each, whose packets are all empty: a grey picture.
inline Bytes J2k(std::uint32_t width, std::uint32_t height, std::uint32_t tileWidth, std::uint32_t tileHeight,
                 int levels = 5, int tileParts = 1) {
  Bytes b{0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0};
  for (std::uint32_t v : {width, height, 0u, 0u, tileWidth, tileHeight, 0u, 0u}) PutBe32(b, v);
  Append(b, {0, 1, 7, 1, 1});
  Append(b, {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, std::uint8_t(levels), 4, 4, 0, 1});
  Append(b, {0xFF, 0x5C, 0, std::uint8_t(3 + 3 * levels + 1), 0x40});
  Append(b, Bytes(3 * levels + 1, 8 << 3));
  for (int tile = 0; tile < tileParts; ++tile) {
    Append(b, {0xFF, 0x90, 0, 10});
    PutBe16(b, tile);
    PutBe32(b, 12 + 2 + levels + 1);
    Append(b, {0, 1, 0xFF, 0x93});
    Append(b, Bytes(levels + 1, 0));
  }
  Append(b, {0xFF, 0xD9});
  return b;
}

}  // namespace handmade
