// Alpha that is not alpha: TGA and BMP files whose alpha channel is
// undeclared or 0 in every pixel decode opaque, while any real alpha is kept
// exactly.
#include <gtest/gtest.h>

#include <cstdint>

#include "bmp_tga_test_support.h"

namespace {

using bmp_tga_test::Bytes;
using bmp_tga_test::DecodeWith;
using bmp_tga_test::Put16;
using bmp_tga_test::Put32;
using bmp_tga_test::Put8;
using bmp_tga_test::Rgba;

// What a decode must give: depth 24 when the alpha is to be ignored and 32 when it is kept, with
// the pixels compared exactly.
struct Expected {
  int depth;
  std::vector<std::uint32_t> pixels;  // top row first
};

// One row of a table for ExpectDecodes; the name says what alpha the file carries and what should
// become of it.
struct Case {
  const char* name;
  Bytes file;
  Expected expected;
};

// Templated because the BMP and TGA decoders are passed as they are; N comes from the table
// itself, so adding a case needs no count. A file that fails to decode ends the helper, and the
// cases after it do not run.
template <typename Decoder, std::size_t N>
void ExpectDecodes(const Decoder& decoder, const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = DecodeWith(decoder, c.file);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->depth, c.expected.depth);
    EXPECT_EQ(d->pixels, c.expected.pixels);
  }
}

// A one-row TGA, top-left origin: `alphaBits` is the descriptor's count of
// attribute bits; `data` as stored (packets for image type 10).
Bytes Tga(unsigned imageType, unsigned width, unsigned depth, unsigned alphaBits, const Bytes& data) {
  Bytes b;
  // With the values that follow, this makes the 18-byte TGA header. The id length and colour map
  // fields are 0, so the pixel data starts straight after it.
  for (unsigned v : {0u, 0u, imageType, 0u, 0u, 0u, 0u, 0u}) Put8(b, v);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, width);
  Put16(b, 1);
  Put8(b, depth);
  // Bit 0x20 puts the origin at the top, and the low four bits carry the attribute count: 8 alpha
  // bits give 0x28.
  Put8(b, 0x20 | alphaBits);
  bmp_tga_test::Append(b, data);
  return b;
}

// Lets 16-bit pixels be listed as whole words, such as 0x7C00 for full red in 5-5-5, instead of
// byte pairs.
Bytes Halves(std::initializer_list<unsigned> halves) {
  Bytes b;
  for (unsigned h : halves) Put16(b, h);
  return b;
}

TEST(UnusedAlpha, TgaAlphaCountsOnlyWhereDeclaredAndUsed) {
  // Stored bytes run blue, green, red, alpha, so 10, 20, 30, 0 is expected as Rgba(30, 20, 10, 0).
  // In the RLE data 0x81 repeats the next pixel twice, 0x82 three times, and 0x00 introduces one
  // literal pixel. The case with alpha only in the last pixel shows that the choice between opaque
  // and kept depends on the whole picture.
  const Case cases[] = {
      {"32-bit, no attribute bits declared, fourth bytes mixed: opaque",
       Tga(2, 2, 32, 0, {10, 20, 30, 0, 1, 2, 3, 77}), {24, {Rgba(30, 20, 10), Rgba(3, 2, 1)}}},
      {"32-bit, 8 bits declared, alpha mixed: kept",
       Tga(2, 3, 32, 8, {10, 20, 30, 0, 1, 2, 3, 77, 4, 5, 6, 255}),
       {32, {Rgba(30, 20, 10, 0), Rgba(3, 2, 1, 77), Rgba(6, 5, 4, 255)}}},
      {"32-bit, 8 bits declared, every alpha 0: opaque",
       Tga(2, 2, 32, 8, {10, 20, 30, 0, 1, 2, 3, 0}), {24, {Rgba(30, 20, 10), Rgba(3, 2, 1)}}},
      {"32-bit, 8 bits declared, only the last pixel's alpha non-zero: kept",
       Tga(2, 3, 32, 8, {10, 20, 30, 0, 1, 2, 3, 0, 4, 5, 6, 1}),
       {32, {Rgba(30, 20, 10, 0), Rgba(3, 2, 1, 0), Rgba(6, 5, 4, 1)}}},
      {"32-bit RLE, 8 bits declared, every alpha 0: opaque",
       Tga(10, 3, 32, 8, {0x81, 10, 20, 30, 0, 0x00, 1, 2, 3, 0}),
       {24, {Rgba(30, 20, 10), Rgba(30, 20, 10), Rgba(3, 2, 1)}}},
      {"32-bit RLE, no bits declared, alpha 200: opaque",
       Tga(10, 2, 32, 0, {0x81, 10, 20, 30, 200}), {24, {Rgba(30, 20, 10), Rgba(30, 20, 10)}}},
      {"16-bit, one bit declared, mixed: kept",
       Tga(2, 2, 16, 1, Halves({0x7C00, 0x83E0})), {32, {Rgba(255, 0, 0, 0), Rgba(0, 255, 0, 255)}}},
      {"16-bit, one bit declared, every alpha bit 0: opaque",
       Tga(2, 2, 16, 1, Halves({0x7C00, 0x03E0})), {24, {Rgba(255, 0, 0), Rgba(0, 255, 0)}}},
      {"16-bit RLE, one bit declared, every alpha bit 0: opaque",
       Tga(10, 3, 16, 1, {0x82, 0x1F, 0x00}), {24, {Rgba(0, 0, 255), Rgba(0, 0, 255), Rgba(0, 0, 255)}}},
      {"16-bit, no bits declared, top bits set: opaque",
       Tga(2, 2, 16, 0, Halves({0xFC00, 0x001F})), {24, {Rgba(255, 0, 0), Rgba(0, 0, 255)}}},
  };
  ExpectDecodes(platform::TgaDecoder, cases);
}

// A one-row bit-field BMP with the masks inside a version 5 header, or after
// a plain info header for BI_ALPHABITFIELDS (compression 6).
Bytes Bmp(unsigned bitsPerPixel, std::uint32_t compression, const std::uint32_t (&masks)[4], unsigned width,
          const Bytes& pixels) {
  const bool afterHeader = compression == 6;
  const std::uint32_t infoSize = afterHeader ? 40 : 124;
  // The offset of the pixels: 14 + 124 = 138 with the masks inside the header, or 14 + 40 + 16 =
  // 70 with them after it.
  const std::uint32_t start = 14 + infoSize + (afterHeader ? 16 : 0);
  Bytes b{'B', 'M'};
  Put32(b, start + pixels.size());
  Put32(b, 0);
  Put32(b, start);
  Put32(b, infoSize);
  // No row padding is added, so the width and depth must make a multiple of four bytes, as two
  // 16-bit pixels do.
  Put32(b, width);
  Put32(b, 1);
  Put16(b, 1);
  Put16(b, bitsPerPixel);
  Put32(b, compression);
  for (int i = 0; i < 5; ++i) Put32(b, 0);  // image size, resolution, colours
  for (std::uint32_t mask : masks) Put32(b, mask);
  // At this point the masks sit at offset 54. For the 124-byte header this pads the remaining
  // fields with zeros up to 138; for the 40-byte one it cuts the masks off again, and the loop
  // below puts them back as the block after the header.
  b.resize(14 + infoSize, 0);
  if (afterHeader)
    for (std::uint32_t mask : masks) Put32(b, mask);
  bmp_tga_test::Append(b, pixels);
  return b;
}

TEST(UnusedAlpha, BmpAlphaMaskOfZerosIsOpaque) {
  // The masks are listed in the order red, green, blue, alpha, as the header stores them.
  const std::uint32_t argb[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  const std::uint32_t argb1555[4] = {0x7C00, 0x03E0, 0x001F, 0x8000};
  // The pixel bytes 0, 0, 0xF8, 0x3F form 0x3FF80000: red 1023 scales to 255, green 512 to 127.6
  // and so 128, while blue and the two alpha bits are 0.
  const std::uint32_t rgb10a2[4] = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
  const Case cases[] = {
      {"32-bit, alpha mask, every alpha 0: opaque",
       Bmp(32, 3, argb, 2, {10, 20, 30, 0, 1, 2, 3, 0}), {24, {Rgba(30, 20, 10), Rgba(3, 2, 1)}}},
      {"32-bit, alpha mask, mixed: kept",
       Bmp(32, 3, argb, 2, {10, 20, 30, 0, 1, 2, 3, 9}), {32, {Rgba(30, 20, 10, 0), Rgba(3, 2, 1, 9)}}},
      {"16-bit 1-5-5-5, every alpha bit 0: opaque",
       Bmp(16, 3, argb1555, 2, Halves({0x7C00, 0x001F})), {24, {Rgba(255, 0, 0), Rgba(0, 0, 255)}}},
      {"16-bit 1-5-5-5, mixed: kept",
       Bmp(16, 3, argb1555, 2, Halves({0xFC00, 0x001F})), {32, {Rgba(255, 0, 0, 255), Rgba(0, 0, 255, 0)}}},
      {"10-10-10-2 alpha bit fields, every alpha 0: opaque",
       Bmp(32, 6, rgb10a2, 1, {0, 0, 0xF8, 0x3F}), {24, {Rgba(255, 128, 0)}}},
  };
  ExpectDecodes(platform::BmpDecoder, cases);
}

}  // namespace
