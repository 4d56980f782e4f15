// JPEG decoding over files written here with libjpeg itself: every colour
// space the decoder takes, CMYK with and without Adobe's inverted convention,
// and the failures (cut-off data, odd component counts, oversized headers).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "jpeg_writer.h"
#include "decoder_test_support.h"
#include "handmade_files.h"

namespace {

using namespace velmora_test;

struct JpegFixture {
  int components;
  J_COLOR_SPACE input;
  J_COLOR_SPACE stored;
  bool adobeMarker;
  bool progressive;
};

// 16 x 16, one flat colour per 8 x 8 quadrant, kept within a step or two of
// its value by quality 100 with full chroma.
Bytes EncodeJpeg(const JpegFixture& fixture, const std::vector<std::vector<std::uint8_t>>& quadrants) {
  const JpegSettings settings{.width = 16,
                              .height = 16,
                              .components = fixture.components,
                              .input = fixture.input,
                              .quality = 100,
                              .fullChroma = true,
                              .adjust = [&](jpeg_compress_struct& cinfo) {
                                jpeg_set_colorspace(&cinfo, fixture.stored);
                                cinfo.write_Adobe_marker = fixture.adobeMarker;
                                if (fixture.progressive) jpeg_simple_progression(&cinfo);
                              }};
  return WriteJpeg(settings, [&](int y, std::uint8_t* row) {
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < fixture.components; ++c) row[x * fixture.components + c] = quadrants[(y / 8) * 2 + x / 8][c];
  });
}

std::vector<std::uint32_t> Quadrants(const std::vector<std::uint32_t>& colours) {
  std::vector<std::uint32_t> pixels(256);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) pixels[y * 16 + x] = colours[(y / 8) * 2 + x / 8];
  return pixels;
}

TEST(JpegDecoder, DecodesEveryColourSpace) {
  const std::vector<std::vector<std::uint8_t>> rgb = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 150, 50}};
  const auto rgbExpected = Quadrants({Rgba(255, 0, 0), Rgba(0, 255, 0), Rgba(0, 0, 255), Rgba(200, 150, 50)});
  // Adobe files store 255 - ink, so R = C * K / 255 on the stored values.
  const std::vector<std::vector<std::uint8_t>> adobeCmyk = {
      {255, 128, 0, 255}, {200, 100, 50, 128}, {0, 0, 0, 0}, {255, 255, 255, 255}};
  const auto adobeExpected = Quadrants({Rgba(255, 128, 0), Rgba(100, 50, 25), Rgba(0, 0, 0), Rgba(255, 255, 255)});
  // Without the marker the values are ink amounts.
  const std::vector<std::vector<std::uint8_t>> plainCmyk = {
      {0, 127, 255, 0}, {55, 155, 205, 127}, {255, 255, 255, 255}, {0, 0, 0, 0}};
  const auto plainExpected = Quadrants({Rgba(255, 128, 0), Rgba(100, 50, 25), Rgba(0, 0, 0), Rgba(255, 255, 255)});

  struct Case {
    const char* name;
    JpegFixture fixture;
    std::vector<std::vector<std::uint8_t>> quadrants;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"grey", {1, JCS_GRAYSCALE, JCS_GRAYSCALE, false, false}, {{0}, {100}, {200}, {255}},
       Quadrants({Rgba(0, 0, 0), Rgba(100, 100, 100), Rgba(200, 200, 200), Rgba(255, 255, 255)})},
      {"YCbCr", {3, JCS_RGB, JCS_YCbCr, false, false}, rgb, rgbExpected},
      {"RGB stored as RGB", {3, JCS_RGB, JCS_RGB, false, false}, rgb, rgbExpected},
      {"progressive YCbCr", {3, JCS_RGB, JCS_YCbCr, false, true}, rgb, rgbExpected},
      {"Adobe CMYK", {4, JCS_CMYK, JCS_CMYK, true, false}, adobeCmyk, adobeExpected},
      {"Adobe YCCK", {4, JCS_CMYK, JCS_YCCK, true, false}, adobeCmyk, adobeExpected},
      {"plain CMYK", {4, JCS_CMYK, JCS_CMYK, false, false}, plainCmyk, plainExpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = EncodeJpeg(c.fixture, c.quadrants);
    ASSERT_TRUE(platform::JpegDecoder.recognise(file.data(), file.size()));
    platform::Picture picture;
    ASSERT_TRUE(Decode(platform::JpegDecoder, file, picture));
    EXPECT_EQ(picture.width, 16);
    EXPECT_EQ(picture.height, 16);
    EXPECT_EQ(picture.depth, 24);
    EXPECT_TRUE(PixelsNear(picture, c.expected, 3));
  }
}

TEST(JpegDecoder, RefusesDamagedOrUnsupportedFiles) {
  const std::vector<std::vector<std::uint8_t>> rgb = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ExpectTruncationsRejected(platform::JpegDecoder, EncodeJpeg({3, JCS_RGB, JCS_YCbCr, false, false}, rgb));
  ExpectTruncationsRejected(platform::JpegDecoder, EncodeJpeg({3, JCS_RGB, JCS_YCbCr, false, true}, rgb));

  // Two components have no colour meaning.
  const Bytes twoComponents =
      EncodeJpeg({2, JCS_UNKNOWN, JCS_UNKNOWN, false, false}, {{1, 2}, {3, 4}, {5, 6}, {7, 8}});
  platform::Picture picture;
  EXPECT_FALSE(Decode(platform::JpegDecoder, twoComponents, picture));
  EXPECT_EQ(picture.pixels, nullptr);

  // Not a JPEG at all.
  EXPECT_FALSE(platform::JpegDecoder.recognise(reinterpret_cast<const std::uint8_t*>("\xFF"), 1));
  EXPECT_FALSE(platform::JpegDecoder.recognise(reinterpret_cast<const std::uint8_t*>("GIF89a"), 6));
}

TEST(JpegDecoder, RefusesPicturesAboveTheLimitBeforeDecoding) {
  const Bytes file = EncodeJpeg({1, JCS_GRAYSCALE, JCS_GRAYSCALE, false, false}, {{0}, {1}, {2}, {3}});
  const std::int64_t saved = platform::PictureLimit();
  platform::SetPictureLimit(255);
  platform::Picture picture;
  EXPECT_FALSE(Decode(platform::JpegDecoder, file, picture));
  platform::SetPictureLimit(256);
  EXPECT_TRUE(Decode(platform::JpegDecoder, file, picture));
  platform::SetPictureLimit(saved);
}

// Thousands of tiny scans would keep the decoder looping over a small file;
// a real progressive file has about a dozen, and 500 are allowed.
TEST(JpegDecoder, RefusesFilesWithMoreThan500Scans) {
  platform::Picture picture;
  EXPECT_TRUE(Decode(platform::JpegDecoder, handmade::Jpeg(8, 8, true, 1, 500), picture));
  EXPECT_FALSE(Decode(platform::JpegDecoder, handmade::Jpeg(8, 8, true, 1, 501), picture));
  EXPECT_EQ(picture.pixels, nullptr);
}

// Huffman coding spends at least a bit on each 8 x 8 block: a file shorter
// than one byte per eight blocks cannot hold the picture it declares.
TEST(JpegDecoder, RefusesDataTooShortForTheDeclaredPicture) {
  // 4096 blocks need 512 bytes; the file is about 140 bytes plus the scan.
  platform::Picture picture;
  EXPECT_FALSE(Decode(platform::JpegDecoder, handmade::Jpeg(512, 512, false, 8), picture));
  EXPECT_FALSE(Decode(platform::JpegDecoder, handmade::Jpeg(512, 512, true, 8), picture));
  EXPECT_TRUE(Decode(platform::JpegDecoder, handmade::Jpeg(512, 512, false, 1024), picture));
  EXPECT_TRUE(Decode(platform::JpegDecoder, handmade::Jpeg(512, 512, true, 512), picture));
}

}  // namespace
