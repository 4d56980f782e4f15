#include "platform/codecs/png_fast_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Mix(std::uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  return h ^ h >> 16;
}

// Rows of RGBA with a filter byte in front: a gradient, with `noise` low
// bits of noise in each channel.
Bytes Rows(int width, int height, int noise, std::uint32_t seed) {
  Bytes rows;
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t h = Mix(static_cast<std::uint32_t>(y * width + x) * 0x9E3779B1u + seed);
      const std::uint32_t grain = noise == 0 ? 0 : h & ((1u << noise) - 1);
      rows.push_back(static_cast<std::uint8_t>(x / 5 + grain));
      rows.push_back(static_cast<std::uint8_t>(y / 3 + grain));
      rows.push_back(static_cast<std::uint8_t>((x + y) / 7 + (noise == 0 ? 0 : h >> 8 & ((1u << noise) - 1))));
      rows.push_back(255);
    }
  }
  return rows;
}

// Raw inflate of the whole buffer, which must end exactly with the stream.
Bytes InflateRaw(const Bytes& deflated, std::size_t expected) {
  Bytes out(expected + 1);
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  stream.next_in = const_cast<std::uint8_t*>(deflated.data());
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the final block";
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// Slices of every length from a few bytes up, at each of libdeflate's levels
// in turn, read as one stream: the final block of each but the last is no
// longer final, and the stored block after it starts where its end-of-block
// code left off, whichever bit of a byte that was (64 slices meet every one
// of the eight many times over).
TEST(FastDeflate, SlicesReadAsOneStream) {
  platform::FastDeflater deflater;
  const int levels[] = {2, 4, 7};
  Bytes joined, expected, scratch;
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    Bytes slice = Rows(3 + 7 * i, 1 + i % 9, i % 5, static_cast<std::uint32_t>(i));
    if (i == 10) slice.resize(1);
    ASSERT_TRUE(deflater.Compress(slice.data(), slice.size(), levels[i % 3], i == 63, scratch, joined));
    expected.insert(expected.end(), slice.begin(), slice.end());
  }
  EXPECT_TRUE(InflateRaw(joined, expected.size()) == expected);
}

}  // namespace
