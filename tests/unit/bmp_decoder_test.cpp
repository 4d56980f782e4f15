/*
 * Builds small BMP files in memory, decodes them with BmpDecoder and compares size, depth and
 * pixels with values worked out by hand. A Bmp value holds the header fields and byte blocks, and
 * its Build() joins them into a file, so a test can bend one field and leave the rest consistent.
 * Layouts() lists the files that must decode; the first test runs through it and
 * BmpTruncationCases() hands the same files out beyond this file's namespace. The other tests
 * cover files that must be refused, the signature check, and fixtures read from disk.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "bmp_tga_test_support.h"

namespace {

using bmp_tga_test::Bytes;
using bmp_tga_test::DecodeWith;
using bmp_tga_test::Put16;
using bmp_tga_test::Put32;
using bmp_tga_test::Rgba;
using platform::BmpDecoder;

// Expected wherever no palette colour applies: an index past the palette, or a pixel that an RLE
// stream skips. No test palette contains black, so a decoder that fell back to entry 0 would be
// noticed.
constexpr std::uint32_t Black = Rgba(0, 0, 0);

// A BMP file laid out field by field; the file header's sizes and offset are
// worked out unless `offBits` overrides them.
struct Bmp {
  // The defaults describe an uncompressed 1 x 1 picture at 24 bits, and a case names only what
  // differs. Designated initialisers must follow declaration order, so moving a field breaks the
  // cases below.
  std::uint32_t headerSize = 40;
  std::int32_t width = 1;
  // Positive stores the bottom row first; negative stores the top row first.
  std::int32_t height = 1;
  unsigned planes = 1;
  unsigned bitsPerPixel = 24;
  std::uint32_t compression = 0;
  // With 0 the header declares no count, and the three-colour tables below then end where the
  // pixel offset says.
  std::uint32_t coloursUsed = 0;
  std::array<std::uint32_t, 4> masks{};  // written inside headers of 52 bytes and more
  Bytes table{};                           // palette, or masks after a 40-byte header
  Bytes gap{};                             // between the table and the pixels
  // Stored exactly as given: Build() adds no row padding, so each case spells out its own or
  // leaves off that of the last row.
  Bytes pixels{};
  // Negative means "work it out"; any other value is written as it stands, even one that points
  // inside the header or past the end.
  std::int64_t offBits = -1;

  Bytes Build() const {
    Bytes info;
    Put32(info, headerSize);
    // The core header has 16-bit sizes and stops after the bit depth: 4 + 4 x 2 = 12 bytes.
    if (headerSize == 12) {
      Put16(info, width);
      Put16(info, height);
      Put16(info, planes);
      Put16(info, bitsPerPixel);
    } else {
      Put32(info, width);
      Put32(info, height);
      Put16(info, planes);
      Put16(info, bitsPerPixel);
      Put32(info, compression);
      // The size field follows the bytes really present, so a case that shortens the pixels still
      // has an agreeing header and must be refused because of its dimensions.
      Put32(info, pixels.size());
      Put32(info, 2835);
      Put32(info, 2835);
      Put32(info, coloursUsed);
      Put32(info, 0);
      // The fields so far take 40 bytes, so a 40-byte header gets no masks here, one of 52 bytes
      // gets three, and one of 56 or more gets all four.
      for (std::size_t i = 0; i < 4 && info.size() + 4 <= headerSize; ++i) Put32(info, masks[i]);
      // Fills longer headers with zeros up to their stated size, and cuts the 20-byte one used as
      // a bad header down to it.
      info.resize(headerSize, 0);
    }
    // The file header takes 14 bytes. With a 40-byte header, three 4-byte palette entries and a
    // gap of 3, the pixels start at 14 + 40 + 12 + 3 = 69.
    const std::size_t start = 14 + info.size() + table.size() + gap.size();
    Bytes file{'B', 'M'};
    Put32(file, start + pixels.size());
    Put32(file, 0);
    Put32(file, offBits >= 0 ? offBits : start);
    // The cast gives the list a single element type: `info` is not const here, while the members
    // are const in a const method.
    for (const Bytes* part : {static_cast<const Bytes*>(&info), &table, &gap, &pixels}) bmp_tga_test::Append(file, *part);
    return file;
  }
};

// Palette entries as stored: blue, green, red, then a reserved byte unless
// the header is the 12-byte core one.
Bytes Palette(std::initializer_list<std::array<unsigned, 3>> rgb, bool core = false) {
  // Callers write red, green, blue; {10, 20, 30} is stored as 30, 20, 10, followed by 0 unless
  // `core` is set.
  Bytes b;
  for (const auto& c : rgb) {
    b.insert(b.end(), {std::uint8_t(c[2]), std::uint8_t(c[1]), std::uint8_t(c[0])});
    if (!core) b.push_back(0);
  }
  return b;
}

Bytes Words(std::initializer_list<std::uint32_t> words) {
  // Low byte first, so 0x7FF80000 becomes 00 00 F8 7F. Serves both for masks after the header and
  // for 32-bit pixels.
  Bytes b;
  for (std::uint32_t w : words) Put32(b, w);
  return b;
}

Bytes Halves(std::initializer_list<unsigned> halves) {
  // Low byte first, so 0x0F80 becomes 80 0F, one 16-bit pixel.
  Bytes b;
  for (unsigned h : halves) Put16(b, h);
  return b;
}

const Bytes ThreeColours = Palette({{10, 20, 30}, {200, 100, 50}, {1, 2, 3}});
constexpr std::uint32_t C0 = Rgba(10, 20, 30), C1 = Rgba(200, 100, 50), C2 = Rgba(1, 2, 3);

struct Case {
  const char* name;
  Bmp bmp;
  // The depth the decoder reports, not the one in the file: 32 only where bit fields come with an
  // alpha mask, otherwise 24, even for 1-bit or 32-bit files.
  int depth;
  std::vector<std::uint32_t> expected;  // top row first
  std::size_t optionalTail = 0;         // padding of the last row that may be missing
};

// Expected channels are scaled to 0..255 and rounded: in 5-6-5, 0x0030 has green 1 of 63, giving
// 4, and blue 16 of 31, giving 132. In the first RLE8 case the absolute block 2, 0, 1 (plus a pad
// byte) and a run of one 2 fill the bottom row. End of line moves to the middle row, the delta (2,
// 1) to column 2 of the top row, and a run of two 1s ends it; everything jumped over is black.
std::vector<Case> Layouts() {
  // In the 1-bit case 0xA0 is 1, 0, 1 and comes first, so it is the bottom row; 0x60 is 0, 1, 1,
  // the top row. Each row is one byte padded to four, hence the optional tail of 3.
  return {
      {"1-bit, bottom-up",
       {.width = 3, .height = 2, .bitsPerPixel = 1, .table = ThreeColours, .pixels = {0xA0, 0, 0, 0, 0x60, 0, 0, 0}},
       24, {C0, C1, C1, C1, C0, C1}, 3},
      {"4-bit, index past the declared colours is black",
       {.width = 3, .bitsPerPixel = 4, .coloursUsed = 2, .table = ThreeColours, .pixels = {0x10, 0x20}},
       24, {C1, C0, Black}},
      {"8-bit core header, palette cut short by the pixel offset",
       {.headerSize = 12, .width = 3, .bitsPerPixel = 8, .table = Palette({{10, 20, 30}, {200, 100, 50}}, true),
        .pixels = {1, 0, 5}},
       24, {C1, C0, Black}},
      {"8-bit top-down, gap before the pixels",
       {.width = 2, .height = -2, .bitsPerPixel = 8, .table = ThreeColours, .gap = {0xEE, 0xEE, 0xEE},
        .pixels = {0, 2, 0, 0, 1, 1}},
       24, {C0, C2, C1, C1}},
      {"24-bit, odd width padded",
       {.width = 3, .height = 2, .pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
       24, {Rgba(12, 11, 10), Rgba(15, 14, 13), Rgba(18, 17, 16), Rgba(3, 2, 1), Rgba(6, 5, 4), Rgba(9, 8, 7)}},
      {"24-bit OS/2 2.x header", {.headerSize = 64, .pixels = {30, 20, 10}}, 24, {Rgba(10, 20, 30)}},
      {"16-bit plain is 5-5-5, top bit ignored",
       {.width = 2, .bitsPerPixel = 16, .pixels = Halves({0x8000 | 0x7C00 | 0x0001, 0x03E0})},
       24, {Rgba(255, 0, 8), Rgba(0, 255, 0)}},
      {"16-bit bit fields 5-6-5 after a 40-byte header",
       {.width = 2, .bitsPerPixel = 16, .compression = 3, .table = Words({0xF800, 0x07E0, 0x001F}),
        .pixels = Halves({0xF800, 0x0030})},
       24, {Rgba(255, 0, 0), Rgba(0, 4, 132)}},
      {"16-bit bit fields 4-4-4 inside a version 2 header",
       {.headerSize = 52, .width = 2, .bitsPerPixel = 16, .compression = 3, .masks = {0x0F00, 0x00F0, 0x000F, 0},
        .pixels = Halves({0x0F80, 0x0001})},
       24, {Rgba(255, 136, 0), Rgba(0, 0, 17)}},
      {"32-bit plain: fourth byte is padding even beside an alpha mask",
       {.headerSize = 124, .bitsPerPixel = 32, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .pixels = {1, 2, 3, 0}},
       24, {Rgba(3, 2, 1)}},
      {"32-bit bit fields with a version 5 alpha mask",
       {.headerSize = 124, .width = 2, .bitsPerPixel = 32, .compression = 3,
        .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .pixels = {10, 20, 30, 40, 1, 2, 3, 0}},
       32, {Rgba(30, 20, 10, 40), Rgba(3, 2, 1, 0)}},
      {"32-bit bit fields in byte order RGBA, version 3 header",
       {.headerSize = 56, .bitsPerPixel = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
        .pixels = {1, 2, 3, 4}},
       32, {Rgba(1, 2, 3, 4)}},
      {"32-bit 10-10-10-2 alpha bit fields after a 40-byte header",
       {.bitsPerPixel = 32, .compression = 6, .table = Words({0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}),
        .pixels = Words({0x7FF80000})},
       32, {Rgba(255, 128, 0, 85)}},
      {"32-bit bit fields version 4 header without alpha mask",
       {.headerSize = 108, .bitsPerPixel = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF, 0},
        .pixels = {1, 2, 3, 4}},
       24, {Rgba(3, 2, 1)}},
      {"RLE8 with runs, an absolute block, end of line, delta and early end",
       {.width = 4, .height = 3, .bitsPerPixel = 8, .compression = 1, .table = ThreeColours,
        .pixels = {0, 3, 2, 0, 1, 0, 1, 2, 0, 0, 0, 2, 2, 1, 2, 1, 0, 1}},
       24, {Black, Black, C1, C1, Black, Black, Black, Black, C2, C0, C1, C2}},
      {"RLE8 pixels past the right edge are dropped",
       {.width = 2, .height = 2, .bitsPerPixel = 8, .compression = 1, .table = ThreeColours,
        .pixels = {3, 1, 0, 0, 0, 3, 2, 0, 1, 0, 0, 0}},
       24, {C2, C0, C1, C1}},
      {"RLE4 with a run and an absolute block, no end-of-bitmap",
       {.width = 5, .bitsPerPixel = 4, .compression = 2, .table = ThreeColours,
        .pixels = {2, 0x12, 0, 3, 0x21, 0x20, 0, 0}},
       24, {C1, C2, C2, C1, C2}},
  };
}

TEST(BmpDecoder, DecodesEveryLayout) {
  // The trace puts the layout's name in a failure message. A failed ASSERT leaves the whole test,
  // so later layouts are not tried.
  for (const Case& c : Layouts()) {
    SCOPED_TRACE(c.name);
    const auto d = DecodeWith(BmpDecoder, c.bmp.Build());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, c.bmp.width);
    // Top-down files carry a negative height, but the decoded picture reports a positive one.
    EXPECT_EQ(d->height, std::abs(c.bmp.height));
    EXPECT_EQ(d->depth, c.depth);
    EXPECT_EQ(d->pixels, c.expected);
  }
}

TEST(BmpDecoder, RefusesBadHeadersAndStreams) {
  // Rows of 6 bytes are padded to 8, making 16. The last row's padding may be missing, so 14 bytes
  // would still do and the case with 13 is one short.
  const Bmp rgb{.width = 2, .height = 2, .pixels = Bytes(16, 7)};
  // Has no pixels of its own; each RLE case supplies its stream.
  const Bmp rle{.width = 4, .height = 2, .bitsPerPixel = 8, .compression = 1, .table = ThreeColours};
  // Takes the base by value, so a change never leaks into the next case.
  auto with = [](Bmp b, auto change) {
    change(b);
    return b;
  };
  // Compression 3 means bit fields, except in a 64-byte OS/2 header, where it means Huffman. The
  // most negative height has no positive counterpart in 32 bits, so simply negating it would
  // overflow. The last stream fills only the bottom of two rows; the RLE4 layout above also lacks
  // an end marker but is accepted because its picture is complete.
  const std::pair<const char*, Bmp> cases[] = {
      {"width 0", with(rgb, [](Bmp& b) { b.width = 0; })},
      {"negative width", with(rgb, [](Bmp& b) { b.width = -2; })},
      {"width 32768", with(rgb, [](Bmp& b) { b.width = 32768; })},
      {"height 0", with(rgb, [](Bmp& b) { b.height = 0; })},
      {"height 32768", with(rgb, [](Bmp& b) { b.height = 32768; })},
      {"height -32768", with(rgb, [](Bmp& b) { b.height = -32768; })},
      {"most negative height", with(rgb, [](Bmp& b) { b.height = INT32_MIN; })},
      {"huge sizes, tiny data", with(rgb, [](Bmp& b) { b.width = b.height = 32767; })},
      {"two planes", with(rgb, [](Bmp& b) { b.planes = 2; })},
      {"unknown header size", with(rgb, [](Bmp& b) { b.headerSize = 20; })},
      {"embedded JPEG", with(rgb, [](Bmp& b) { b.compression = 4; })},
      {"embedded PNG", with(rgb, [](Bmp& b) { b.compression = 5; })},
      {"OS/2 Huffman", with(rgb, [](Bmp& b) { b.headerSize = 64, b.bitsPerPixel = 1, b.compression = 3; })},
      {"2 bits per pixel", with(rgb, [](Bmp& b) { b.bitsPerPixel = 2; })},
      {"bit fields at 24 bits", with(rgb, [](Bmp& b) { b.compression = 3, b.table = Words({0xFF, 0xFF00, 0xFF0000}); })},
      {"bit fields cut off", with(rgb, [](Bmp& b) { b.bitsPerPixel = 32, b.compression = 3, b.pixels.clear(); })},
      {"mask with a hole", with(rgb, [](Bmp& b) { b.bitsPerPixel = 32, b.compression = 3, b.table = Words({0xF0F, 0xF000, 0xF0000}); })},
      {"overlapping masks", with(rgb, [](Bmp& b) { b.bitsPerPixel = 32, b.compression = 3, b.table = Words({0xFF, 0x1F0, 0xFF0000}); })},
      {"16-bit mask past 16 bits", with(rgb, [](Bmp& b) { b.bitsPerPixel = 16, b.compression = 3, b.table = Words({0x1F, 0x3E0, 0x10000}); })},
      {"pixel offset past the end", with(rgb, [](Bmp& b) { b.offBits = 1000; })},
      {"pixel offset inside the header", with(rgb, [](Bmp& b) { b.offBits = 20; })},
      {"one pixel byte short", with(rgb, [](Bmp& b) { b.pixels.resize(13); })},
      {"giant colour count", with(rgb, [](Bmp& b) { b.bitsPerPixel = 8, b.coloursUsed = 0xFFFFFFFF; })},
      {"257 colours at 8 bits", with(rgb, [](Bmp& b) { b.bitsPerPixel = 8, b.coloursUsed = 257; })},
      {"RLE8 at 4 bits", with(rle, [](Bmp& b) { b.bitsPerPixel = 4, b.pixels = {0, 1}; })},
      {"RLE top-down", with(rle, [](Bmp& b) { b.height = -2, b.pixels = {0, 1}; })},
      {"RLE delta past the right edge", with(rle, [](Bmp& b) { b.pixels = {0, 2, 5, 0, 0, 1}; })},
      {"RLE delta past the top", with(rle, [](Bmp& b) { b.pixels = {0, 2, 0, 3, 0, 1}; })},
      {"RLE run above the last row", with(rle, [](Bmp& b) { b.pixels = {0, 0, 0, 0, 1, 1, 0, 1}; })},
      {"RLE delta cut off", with(rle, [](Bmp& b) { b.pixels = {0, 2, 1}; })},
      {"RLE absolute block cut off", with(rle, [](Bmp& b) { b.pixels = {0, 4, 1, 1}; })},
      {"RLE stream ends mid picture", with(rle, [](Bmp& b) { b.pixels = {4, 1, 0, 0}; })},
  };
  for (const auto& [name, bmp] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(DecodeWith(BmpDecoder, bmp.Build()));
  }
}

TEST(BmpDecoder, RecognisesOnlyTheSignature) {
  const Bytes bm{'B', 'M'}, ba{'B', 'A'}, b{'B'};
  // Two bytes suffice for recognition, but as the last check shows, not for decoding. Shorter
  // input, including a null pointer with length 0, must simply give false.
  EXPECT_TRUE(BmpDecoder.recognise(bm.data(), bm.size()));
  EXPECT_FALSE(BmpDecoder.recognise(ba.data(), ba.size()));
  EXPECT_FALSE(BmpDecoder.recognise(b.data(), b.size()));
  EXPECT_FALSE(BmpDecoder.recognise(nullptr, 0));
  EXPECT_FALSE(DecodeWith(BmpDecoder, bm));
}

// Files written by ImageMagick from the same 3 x 2 picture; its RLE8 encoder
// codes each row's padding as a fourth pixel.
TEST(BmpDecoder, ReadsFilesFromAnotherWriter) {
  const std::uint32_t opaque[] = {Rgba(255, 0, 0), Rgba(0, 255, 0), Rgba(0, 0, 255),
                                  Rgba(10, 20, 30), Rgba(200, 150, 100), Rgba(255, 255, 255)};
  // The same colours with three alphas changed. The pixel with alpha 0 must keep its blue.
  const std::uint32_t alpha[] = {Rgba(255, 0, 0), Rgba(0, 255, 0, 128), Rgba(0, 0, 255, 0),
                                 Rgba(10, 20, 30), Rgba(200, 150, 100, 64), Rgba(255, 255, 255)};
  const struct {
    const char* file;
    int depth;
    const std::uint32_t* expected;
  } cases[] = {{"bmp/rgb24.bmp", 24, opaque}, {"bmp/pal4.bmp", 24, opaque},
               {"bmp/rle8.bmp", 24, opaque}, {"bmp/rgba32.bmp", 32, alpha}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes file = bmp_tga_test::ReadFixture(c.file);
    // Stops on an empty fixture before the decoder can be blamed for it.
    ASSERT_FALSE(file.empty());
    const auto d = DecodeWith(BmpDecoder, file);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 3);
    EXPECT_EQ(d->height, 2);
    EXPECT_EQ(d->depth, c.depth);
    // `expected` is a bare pointer, so the length 3 x 2 = 6 is written out; both arrays must hold
    // that many.
    EXPECT_EQ(d->pixels, std::vector<std::uint32_t>(c.expected, c.expected + 6));
  }
}

}  // namespace

std::vector<bmp_tga_test::TruncationCase> bmp_tga_test::BmpTruncationCases() {
  std::vector<TruncationCase> cases;
  // `c.name` points to a string literal, so it outlives the temporary list. The optional tail goes
  // along because a file cut within those last bytes can still be complete.
  for (const Case& c : Layouts()) cases.push_back({&BmpDecoder, c.name, c.bmp.Build(), c.optionalTail});
  return cases;
}
