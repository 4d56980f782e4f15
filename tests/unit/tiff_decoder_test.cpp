// TIFF decoding over files written here with libtiff: straight and
// associated alpha, 8 and 16 bits, grey, palette and bilevel, strips and
// tiles, separate planes, another orientation, LZW and deflate; and failures.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "decoder_test_support.h"

namespace {

using namespace velmora_test;

// Describes one file for WriteTiff to produce. The case tables fill it by position and leave off
// trailing fields to take the defaults, so a field added in the middle would shift the values of
// the cases that reach past it.
struct TiffFixture {
  const char* name;
  std::uint16_t photometric;
  std::uint16_t samples;
  std::uint16_t bits;
  std::uint16_t extra = 0;  // type of the one extra sample, when samples exceed the colours
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint32_t tile = 0;  // tile side, 0 for strips
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  std::uint32_t width = 5, height = 3;
};

// Samples of pixel (x, y) as stored, and the word the decoder should give.
using PixelRule = std::function<std::vector<unsigned>(unsigned x, unsigned y, std::uint32_t& expected)>;

// One name per process: ctest runs the tests of this file side by side.
std::string TempPath() {
  // The process id stays the same for the whole run, so WriteTiff gets the same path for the open,
  // the read back and the removal.
  return ::testing::TempDir() + "velmora_tiff_fixture_" + std::to_string(getpid()) + ".tif";
}

// Packs one stored row of one plane (all samples for contiguous data).
std::vector<std::uint8_t> PackRow(const TiffFixture& fixture, const std::vector<std::vector<unsigned>>& row, int plane) {
  std::vector<std::uint8_t> bytes;
  unsigned bitBuffer = 0, bitCount = 0;
  for (const auto& pixel : row) {
    for (unsigned s = 0; s < fixture.samples; ++s) {
      // With plane -1 all samples go in, interleaved pixel by pixel; otherwise only the sample
      // whose index equals the plane.
      if (plane >= 0 && static_cast<int>(s) != plane) continue;
      const unsigned v = pixel[s];
      if (fixture.bits == 16) {
        // Copied in the machine's own byte order, which is how libtiff takes 16-bit samples from
        // its callers.
        const std::uint16_t word = static_cast<std::uint16_t>(v);
        bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(&word),
                     reinterpret_cast<const std::uint8_t*>(&word) + 2);
      } else if (fixture.bits == 8) {
        bytes.push_back(static_cast<std::uint8_t>(v));
      } else {
        // The first sample ends up in the highest bits of the byte. A five-pixel bilevel row 0, 1,
        // 0, 1, 0 collects as 01010 with bitCount 5.
        bitBuffer = bitBuffer << fixture.bits | v;
        bitCount += fixture.bits;
        // Testing for exactly 8 works because depths of 1, 2 and 4 divide a byte evenly. The comma
        // keeps the reset inside the if.
        if (bitCount == 8) bytes.push_back(static_cast<std::uint8_t>(bitBuffer)), bitBuffer = bitCount = 0;
      }
    }
  }
  // Rows start on a byte boundary, so a partial byte is shifted up and padded with zero bits:
  // 01010 becomes 01010000, or 0x50.
  if (bitCount) bytes.push_back(static_cast<std::uint8_t>(bitBuffer << (8 - bitCount)));
  return bytes;
}

// Runs the rule once per pixel to get both the stored samples and the expected words, writes the
// file with libtiff, then returns its bytes and deletes it. The expected words stay in top-left
// order whatever the fixture's orientation.
Bytes WriteTiff(const TiffFixture& fixture, const PixelRule& rule, std::vector<std::uint32_t>& expected) {
  expected.assign(std::size_t{fixture.width} * fixture.height, 0);
  // stored[row] holds the rows in file order; the expected picture is top-left.
  std::vector<std::vector<std::vector<unsigned>>> stored(fixture.height);
  for (unsigned y = 0; y < fixture.height; ++y)
    for (unsigned x = 0; x < fixture.width; ++x) {
      // For a bottom-first file of height 3, picture row 0 is stored as row 2. Only the stored
      // side is flipped, so the decoder has to turn the picture back to match.
      const unsigned storedRow = fixture.orientation == ORIENTATION_BOTLEFT ? fixture.height - 1 - y : y;
      // Appending is enough: x rises from 0 and each stored row belongs to a single y, so samples
      // land in column order.
      stored[storedRow].push_back(rule(x, y, expected[y * fixture.width + x]));
    }

  TIFF* tiff = TIFFOpen(TempPath().c_str(), "w");
  EXPECT_NE(tiff, nullptr);
  // The tags describing the layout have to be set before the first row or tile is written, since
  // libtiff fixes the layout at that point.
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, fixture.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, fixture.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, fixture.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, fixture.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, fixture.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, fixture.planar);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, fixture.compression);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, fixture.orientation);
  // libtiff takes a count and an array here, so the address of the one field serves as an array of
  // one. An extra of 0 writes no tag.
  if (fixture.extra) TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &fixture.extra);
  if (fixture.photometric == PHOTOMETRIC_PALETTE) {
    // Entry i: red i * 257 * 3, green 255 - i, blue fixed, in 16 bits.
    std::vector<std::uint16_t> red(256), green(256), blue(256);
    // Multiplying by 257 repeats an 8-bit value in both bytes, so reducing to 8 bits gives it back
    // exactly. Entry 100 has red 300 % 256 = 44, stored as 11308. The palette rule computes the
    // same colours and must change together with this line.
    for (unsigned i = 0; i < 256; ++i) red[i] = (i * 3 % 256) * 257, green[i] = (255 - i) * 257, blue[i] = 40 * 257;
    // libtiff reads 2 to the power of bits-per-sample entries from each array, 256 for 8 bits, so
    // the depth must already be set.
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  }
  if (fixture.tile) {
    // TIFF requires tile sides to be multiples of 16, so fixtures cannot use smaller tiles.
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, fixture.tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, fixture.tile);
    // Comes out whole only when a pixel fills whole bytes, as in the tiled cases: 3 for RGB and 4
    // for RGBA at 8 bits. A tiled bilevel fixture would get 0.
    const std::size_t pixelBytes = fixture.samples * fixture.bits / 8;
    for (unsigned top = 0; top < fixture.height; top += fixture.tile)
      for (unsigned left = 0; left < fixture.width; left += fixture.tile) {
        // A tile is stored at full size even where it hangs over the picture's edge, and the part
        // outside stays 0. In the 20 x 18 case the last of the four tiles holds only 4 x 2 real
        // pixels.
        std::vector<std::uint8_t> tile(fixture.tile * fixture.tile * pixelBytes, 0);
        for (unsigned r = 0; r < fixture.tile && top + r < fixture.height; ++r) {
          std::vector<std::vector<unsigned>> part;
          for (unsigned c = 0; c < fixture.tile && left + c < fixture.width; ++c) part.push_back(stored[top + r][left + c]);
          const auto packed = PackRow(fixture, part, -1);
          // Rows are spaced by the full tile width, not by the pixels copied: 16 * 3 = 48 bytes
          // for RGB, even when only 12 of them are filled.
          std::copy(packed.begin(), packed.end(), tile.begin() + r * fixture.tile * pixelBytes);
        }
        TIFFWriteTile(tiff, tile.data(), left, top, 0, 0);
      }
  } else {
    // With a height of 3 this gives one full strip and a last strip of a single row, so the short
    // final strip is covered too.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    const int planes = fixture.planar == PLANARCONFIG_SEPARATE ? fixture.samples : 1;
    // One plane is finished before the next begins. Each plane has its own strips, and alternating
    // planes row by row would leave a strip before it is complete.
    for (int plane = 0; plane < planes; ++plane)
      for (unsigned y = 0; y < fixture.height; ++y) {
        auto packed = PackRow(fixture, stored[y], planes > 1 ? plane : -1);
        TIFFWriteScanline(tiff, packed.data(), y, static_cast<std::uint16_t>(plane));
      }
  }
  // Closing flushes the last strip and writes the directory, so the file must not be read back
  // before this.
  TIFFClose(tiff);
  Bytes bytes = ReadBytes(TempPath());
  std::remove(TempPath().c_str());
  return bytes;
}

// Straight alpha stored as is.
std::vector<unsigned> StraightRgba(unsigned x, unsigned y, std::uint32_t& expected) {
  // Pixel (4, 2) gives 200, 135, 158, 238, and (0, 0) has alpha 0 over green 255. On taller
  // pictures 255 - y * 60 goes below zero; unsigned wrap-around and the mask keep it in range, so
  // y = 5 gives 211.
  const unsigned r = x * 50 % 256, g = (255 - y * 60) & 255, b = (x * 31 + y * 17) % 256, a = (x + y * 5) * 17 % 256;
  expected = Rgba(r, g, b, a);
  return {r, g, b, a};
}

TEST(TiffDecoder, DecodesEachLayoutWithStraightAlpha) {
  auto straight16 = [](unsigned x, unsigned y, std::uint32_t& expected) {
    std::vector<unsigned> v = StraightRgba(x, y, expected);
    for (unsigned& s : v) s *= 257;  // exact in 8 bits after reduction
    return v;
  };
  // Premultiplied samples; the decoder divides alpha out: c * 255 / a, rounded.
  auto associated = [](unsigned x, unsigned y, std::uint32_t& expected) {
    // Worked through for the first pixel: 100 * 255 / 128 = 199.2 gives 199, 50 gives 99.6 and so
    // 100, 25 gives 49.8 and so 50. In the last one 2 * 255 / 4 = 127.5 rounds up to 128. Alpha 0
    // cannot be divided by and is expected as all zeros.
    static const std::vector<unsigned> pixels[] = {{100, 50, 25, 128}, {0, 0, 0, 0}, {255, 255, 255, 255}, {4, 2, 1, 4}};
    static const std::uint32_t results[] = {Rgba(199, 100, 50, 128), Rgba(0, 0, 0, 0), Rgba(255, 255, 255, 255),
                                            Rgba(255, 128, 64, 4)};
    expected = results[(x + y) % 4];
    return pixels[(x + y) % 4];
  };
  auto greyAlpha16 = [](unsigned x, unsigned y, std::uint32_t& expected) {
    // Alpha runs from 255 down to 215 over the five columns, so no pixel is fully transparent.
    const unsigned v = (x * 40 + y) % 256, a = 255 - x * 10;
    expected = Rgba(v, v, v, a);
    return std::vector<unsigned>{v * 257, a * 257};
  };
  auto grey = [](unsigned x, unsigned y, std::uint32_t& expected) {
    const unsigned v = x * 60 + y;
    expected = Rgba(v, v, v);
    return std::vector<unsigned>{v};
  };
  auto rgb = [](unsigned x, unsigned y, std::uint32_t& expected) {
    // In the 20 x 18 case the largest values are 228 and 221, so nothing wraps and each position
    // has its own colour; a misplaced tile or row changes the result.
    expected = Rgba(x * 12, y * 13, 7);
    return std::vector<unsigned>{x * 12, y * 13, 7};
  };
  auto palette = [](unsigned x, unsigned y, std::uint32_t& expected) {
    // The index reaches 14 at (4, 2), which expects red 42 and green 241 from the colour map
    // WriteTiff stores.
    const unsigned i = x + y * 5;
    expected = Rgba(i * 3 % 256, 255 - i, 40);
    return std::vector<unsigned>{i};
  };
  // Bilevel with 0 meaning white.
  auto bilevel = [](unsigned x, unsigned y, std::uint32_t& expected) {
    const unsigned bit = (x + y) % 2;
    expected = bit ? Rgba(0, 0, 0) : Rgba(255, 255, 255);
    return std::vector<unsigned>{bit};
  };

  // The depth is what the decoder should report: 32 for the layouts with an alpha sample, 24 for
  // the others.
  struct Case {
    TiffFixture fixture;
    PixelRule rule;
    int depth;
  };
  // Since fields go by position, a case that sets the compression without an extra sample has to
  // spell out 0 for the extra first.
  const Case cases[] = {
      {{"RGBA 8-bit straight", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_UNASSALPHA}, StraightRgba, 32},
      {{"RGBA 8-bit straight, LZW", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW}, StraightRgba, 32},
      {{"RGBA 16-bit straight, deflate", PHOTOMETRIC_RGB, 4, 16, EXTRASAMPLE_UNASSALPHA, COMPRESSION_ADOBE_DEFLATE},
       straight16, 32},
      {{"RGBA 8-bit associated", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_ASSOCALPHA}, associated, 32},
      {{"grey + alpha 16-bit", PHOTOMETRIC_MINISBLACK, 2, 16, EXTRASAMPLE_UNASSALPHA}, greyAlpha16, 32},
      {{"grey 8-bit, LZW", PHOTOMETRIC_MINISBLACK, 1, 8, 0, COMPRESSION_LZW}, grey, 24},
      {{"RGB 8-bit in 16 x 16 tiles", PHOTOMETRIC_RGB, 3, 8, 0, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 16,
        ORIENTATION_TOPLEFT, 20, 18},
       rgb, 24},
      {{"RGBA tiles straight", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_UNASSALPHA, COMPRESSION_ADOBE_DEFLATE,
        PLANARCONFIG_CONTIG, 16, ORIENTATION_TOPLEFT, 17, 3},
       StraightRgba, 32},
      // Through libtiff's RGBA reader:
      {{"RGBA separate planes straight", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE,
        PLANARCONFIG_SEPARATE},
       StraightRgba, 32},
      {{"RGBA separate planes associated", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_NONE,
        PLANARCONFIG_SEPARATE},
       associated, 32},
      {{"RGBA stored bottom row first", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW,
        PLANARCONFIG_CONTIG, 0, ORIENTATION_BOTLEFT},
       StraightRgba, 32},
      {{"palette 8-bit", PHOTOMETRIC_PALETTE, 1, 8}, palette, 24},
      {{"bilevel", PHOTOMETRIC_MINISWHITE, 1, 1}, bilevel, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture.name);
    std::vector<std::uint32_t> expected;
    const Bytes file = WriteTiff(c.fixture, c.rule, expected);
    // The fatal checks end the whole test at the first case that is not recognised or decoded; the
    // trace names that case. Size, depth and pixel mismatches let the later cases run.
    ASSERT_TRUE(platform::TiffDecoder.recognise(file.data(), file.size()));
    platform::Picture picture;
    ASSERT_TRUE(Decode(platform::TiffDecoder, file, picture));
    EXPECT_EQ(picture.width, static_cast<int>(c.fixture.width));
    EXPECT_EQ(picture.height, static_cast<int>(c.fixture.height));
    EXPECT_EQ(picture.depth, c.depth);
    EXPECT_TRUE(PixelsNear(picture, expected));
  }
}

TEST(TiffDecoder, RefusesDamagedAndOversizedFiles) {
  std::vector<std::uint32_t> expected;
  const TiffFixture fixture{"RGBA LZW", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW,
                      PLANARCONFIG_CONTIG, 0, ORIENTATION_TOPLEFT, 40, 30};
  const Bytes file = WriteTiff(fixture, StraightRgba, expected);
  ExpectTruncationsRejected(platform::TiffDecoder, file);

  const std::int64_t saved = platform::PictureLimit();
  // The limit is one below the picture's 1200 pixels. It outlives this test, so it is saved first,
  // and the non-fatal check after it makes sure the restore is reached.
  platform::SetPictureLimit(40 * 30 - 1);
  platform::Picture picture;
  EXPECT_FALSE(Decode(platform::TiffDecoder, file, picture));
  platform::SetPictureLimit(saved);
  // Decoding the same bytes under the old limit shows that the limit caused the refusal, not the
  // file.
  EXPECT_TRUE(Decode(platform::TiffDecoder, file, picture));

  // The magic alone does not make a TIFF.
  const std::uint8_t magicOnly[] = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0};
  // The bytes after the magic give a directory offset of 0x7FFFFFFF, far past the end of these ten
  // bytes.
  EXPECT_FALSE(platform::TiffDecoder.recognise(magicOnly, sizeof magicOnly));
}

}  // namespace
