/*
 * Checks TgaDecoder on TGA images assembled in memory and on a few fixture files. Tga holds header
 * fields and payload, and Build turns them into bytes. Layouts pairs such images with the pixels
 * expected from them, and that one table feeds both the decoding test here and the truncation
 * cases handed out at the end, so a layout added to it reaches both. Separate tables cover images
 * that must be refused and headers that must or must not be recognised.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "bmp_tga_test_support.h"

namespace {

using bmp_tga_test::Bytes;
using bmp_tga_test::DecodeWith;
using bmp_tga_test::Put16;
using bmp_tga_test::Put8;
using bmp_tga_test::Rgba;
using platform::TgaDecoder;

// Descriptor bits: where the first stored pixel goes.
constexpr unsigned TopFirst = 0x20, RightToLeft = 0x10;

// The defaults describe an uncompressed 24-bit image of one pixel with a bottom-left origin, so a
// case names only what differs. Designated initialisers must follow the declaration order, so
// moving a member breaks the tables below.
struct Tga {
  unsigned mapType = 0;
  unsigned imageType = 2;
  unsigned mapLength = 0;
  unsigned mapEntryBits = 0;
  unsigned width = 1;
  unsigned height = 1;
  unsigned depth = 24;
  unsigned descriptor = 0;
  Bytes id{};
  Bytes map{};
  Bytes data{};

  // Writes the 18-byte header, then ID, colour map and pixel data in the order TGA stores them.
  // Only the ID length is taken from the actual bytes; mapLength and the sizes are written as
  // given, which lets a case promise more data than it carries.
  Bytes Build() const {
    Bytes b;
    Put8(b, id.size());
    Put8(b, mapType);
    Put8(b, imageType);
    Put16(b, 0);
    Put16(b, mapLength);
    Put8(b, mapEntryBits);
    // Both origin coordinates stay zero; the corner where the pixels start is chosen by the
    // descriptor bits alone.
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, width);
    Put16(b, height);
    Put8(b, depth);
    Put8(b, descriptor);
    for (const Bytes* part : {&id, &map, &data}) bmp_tga_test::Append(b, *part);
    return b;
  }
};

// Stored pixels: blue, green, red (and alpha at 32 bits).
constexpr std::uint8_t B1 = 10, G1 = 20, R1 = 30;
// Each P is the decoded form of the S with the same number: S2 is stored as 3, 2, 1 and comes out
// as red 1, green 2, blue 3.
constexpr std::uint32_t P1 = Rgba(R1, G1, B1), P2 = Rgba(1, 2, 3), P3 = Rgba(200, 150, 100);
const Bytes S1{B1, G1, R1}, S2{3, 2, 1}, S3{100, 150, 200};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) bmp_tga_test::Append(b, p);
  return b;
}

Bytes Halves(std::initializer_list<unsigned> halves) {
  Bytes b;
  for (unsigned h : halves) Put16(b, h);
  return b;
}

struct Case {
  const char* name;
  Tga tga;
  // The depth the decoder reports, not the stored one: 16-bit pixels give 24, or 32 when the
  // descriptor declares an alpha bit.
  int depth;
  std::vector<std::uint32_t> expected;  // top row first
  std::size_t optionalTail = 0;         // bytes after the image that nobody reads
};

// Expected pixels run from the top left whatever the stored order. In the bottom-right case S1, S2
// fill the bottom row from the right, giving P2, P1, and S3, S1 the top row, giving P1, P3. In the
// RLE cases a packet byte with the top bit set repeats one pixel and the low seven bits hold the
// count less one: 0x83 is a run of four, which crosses a row of three, and 0x01 is two raw pixels.
std::vector<Case> Layouts() {
  const Bytes footer(26, 0);
  return {
      {"24-bit, bottom-left origin, trailing footer ignored",
       {.width = 2, .height = 2, .data = Cat({S1, S2, S3, S1, footer})}, 24, {P3, P1, P1, P2}, 26},
      {"top-left origin after an ID field and a skipped colour map",
       {.mapType = 1, .mapLength = 2, .mapEntryBits = 24, .height = 2, .descriptor = TopFirst, .id = {'h', 'i', '!'},
        .map = Bytes(6, 0xEE), .data = Cat({S1, S2})},
       24, {P1, P2}},
      {"top-right origin", {.width = 3, .descriptor = TopFirst | RightToLeft, .data = Cat({S1, S2, S3})}, 24,
       {P3, P2, P1}},
      {"bottom-right origin, 15-bit colour map entries take two bytes",
       {.mapType = 1, .mapLength = 3, .mapEntryBits = 15, .width = 2, .height = 2, .descriptor = RightToLeft,
        .map = Bytes(6, 0xEE), .data = Cat({S1, S2, S3, S1})},
       24, {P1, P3, P2, P1}},
      {"32-bit with eight alpha bits",
       {.width = 2, .depth = 32, .descriptor = 8, .data = {B1, G1, R1, 0, 3, 2, 1, 77}}, 32,
       {Rgba(R1, G1, B1, 0), Rgba(1, 2, 3, 77)}},
      {"16-bit without alpha bits is opaque whatever the top bit",
       {.width = 3, .depth = 16, .data = Halves({0x7C00, 0x801F, 0x0421})}, 24,
       {Rgba(255, 0, 0), Rgba(0, 0, 255), Rgba(8, 8, 8)}},
      {"16-bit with one alpha bit",
       {.width = 2, .depth = 16, .descriptor = 1, .data = Halves({0x7C00, 0x83E0})}, 32,
       {Rgba(255, 0, 0, 0), Rgba(0, 255, 0, 255)}},
      {"RLE packets run across rows",
       {.imageType = 10, .width = 3, .height = 2, .descriptor = TopFirst,
        .data = Cat({{0x83}, S1, {0x01}, S2, S3})},
       24, {P1, P1, P1, P1, P2, P3}},
      {"RLE 32-bit, bottom-left, raw packet across rows",
       {.imageType = 10, .width = 2, .height = 2, .depth = 32, .descriptor = 8,
        .data = {0x02, B1, G1, R1, 9, 3, 2, 1, 0, 100, 150, 200, 255, 0x80, 0, 0, 0, 0}},
       32, {Rgba(200, 150, 100, 255), Rgba(0, 0, 0, 0), Rgba(R1, G1, B1, 9), Rgba(1, 2, 3, 0)}},
      {"RLE 16-bit run", {.imageType = 10, .width = 3, .depth = 16, .data = {0x82, 0x1F, 0x00}}, 24,
       {Rgba(0, 0, 255), Rgba(0, 0, 255), Rgba(0, 0, 255)}},
  };
}

TEST(TgaDecoder, DecodesEveryLayout) {
  for (const Case& c : Layouts()) {
    SCOPED_TRACE(c.name);
    const auto d = DecodeWith(TgaDecoder, c.tga.Build());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, int(c.tga.width));
    EXPECT_EQ(d->height, int(c.tga.height));
    EXPECT_EQ(d->depth, c.depth);
    EXPECT_EQ(d->pixels, c.expected);
  }
}

// The 40000-wide case carries all its 120000 bytes, so its width is the only ground for refusal.
// The last three cases each supply three pixels for an image of two, the final one only through
// its second packet (1 + 2).
TEST(TgaDecoder, RefusesBadHeadersAndStreams) {
  const std::pair<const char*, Tga> cases[] = {
      {"width 0", {.width = 0, .data = S1}},
      {"height 0", {.height = 0, .data = S1}},
      {"huge sizes, tiny data", {.width = 32767, .height = 32767, .data = S1}},
      {"too wide for a picture", {.width = 40000, .data = Bytes(120000, 1)}},
      {"huge RLE sizes, tiny data", {.imageType = 10, .width = 32767, .height = 32767, .data = Cat({{0xFF}, S1})}},
      {"colour map past the end", {.mapType = 1, .mapLength = 0xFFFF, .mapEntryBits = 32, .data = S1}},
      {"RLE run past the last pixel", {.imageType = 10, .width = 2, .data = Cat({{0x82}, S1})}},
      {"RLE raw packet past the last pixel", {.imageType = 10, .width = 2, .data = Cat({{0x02}, S1, S2, S3})}},
      {"RLE second packet past the last pixel", {.imageType = 10, .width = 2, .data = Cat({{0x80}, S1, {0x81}, S2})}},
  };
  for (const auto& [name, tga] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(DecodeWith(TgaDecoder, tga.Build()));
  }
}

TEST(TgaDecoder, RecognisesTrueColourHeadersOnly) {
  const struct {
    unsigned mapType, imageType, depth;
    bool recognised;
  } cases[] = {
      {0, 2, 24, true},   {1, 10, 16, true}, {0, 10, 32, true}, {2, 2, 24, false}, {0, 1, 8, false},
      {0, 3, 24, false},  {0, 9, 24, false}, {0, 11, 24, false}, {0, 2, 8, false}, {0, 2, 15, false},
  };
  for (const auto& c : cases) {
    const Bytes header = Tga{.mapType = c.mapType, .imageType = c.imageType, .depth = c.depth}.Build();
    EXPECT_EQ(TgaDecoder.recognise(header.data(), header.size()), c.recognised)
        << c.mapType << " " << c.imageType << " " << c.depth;
    // One byte short of the 18-byte header, even an otherwise acceptable one must be turned down.
    EXPECT_FALSE(TgaDecoder.recognise(header.data(), 17));
  }
}

// Files written by ImageMagick from a 3 x 2 picture, two with a top-left
// origin and the run-length 32-bit one with a bottom-left origin.
TEST(TgaDecoder, ReadsFilesFromAnotherWriter) {
  const std::vector<std::uint32_t> opaque = {Rgba(255, 0, 0), Rgba(0, 255, 0), Rgba(0, 0, 255),
                                             Rgba(10, 20, 30), Rgba(200, 150, 100), Rgba(255, 255, 255)};
  const std::vector<std::uint32_t> alpha = {Rgba(255, 0, 0), Rgba(0, 255, 0, 128), Rgba(0, 0, 255, 0),
                                            Rgba(10, 20, 30), Rgba(200, 150, 100, 64), Rgba(255, 255, 255)};
  const struct {
    const char* file;
    int depth;
    const std::vector<std::uint32_t>& expected;
  } cases[] = {{"tga/rgb24rle.tga", 24, opaque}, {"tga/rgba32.tga", 32, alpha}, {"tga/rgba32rle.tga", 32, alpha}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes file = bmp_tga_test::ReadFixture(c.file);
    // Stops on an empty fixture, so that it does not show up as a decoding failure.
    ASSERT_FALSE(file.empty());
    const auto d = DecodeWith(TgaDecoder, file);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 3);
    EXPECT_EQ(d->height, 2);
    EXPECT_EQ(d->depth, c.depth);
    EXPECT_EQ(d->pixels, c.expected);
  }
}

}  // namespace

// Defined outside the unnamed namespace because it belongs to bmp_tga_test, yet it can still use
// Case and Layouts from this translation unit. The names are string literals and so outlive the
// temporary table. optionalTail passes on how many final bytes, such as the 26-byte footer, can be
// missing without touching the image.
std::vector<bmp_tga_test::TruncationCase> bmp_tga_test::TgaTruncationCases() {
  std::vector<TruncationCase> cases;
  for (const Case& c : Layouts()) cases.push_back({&TgaDecoder, c.name, c.tga.Build(), c.optionalTail});
  return cases;
}
