// Files that lie about their size: a few dozen bytes declaring a picture of
// hundreds of megapixels. Each is refused through LoadImage with the
// program's own limits, without the memory growing by more than a few
// megabytes (the peak resident size, from getrusage). A picture that really
// is large still opens.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>

#include "jpeg_writer.h"
#include "decoder_test_support.h"
#include "handmade_files.h"
#include "platform/image_io.h"
#include "platform/pictures/image_store.h"

namespace {

using namespace velmora_test;
using handmade::J2k;
using handmade::Jpeg;
namespace fs = std::filesystem;

void Put8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
void PutLe16(Bytes& b, unsigned v) { Put8(b, v & 0xFF), Put8(b, v >> 8); }
void PutLe32(Bytes& b, std::uint32_t v) { PutLe16(b, v & 0xFFFF), PutLe16(b, v >> 16); }
using handmade::Append;
using handmade::PutBe32;

// A BMP with a two-colour palette and the given pixel data.
Bytes Bmp(int width, int height, int bits, int compression, const Bytes& data) {
  Bytes b{'B', 'M'};
  PutLe32(b, 62 + data.size());
  PutLe32(b, 0);
  PutLe32(b, 62);
  PutLe32(b, 40);
  PutLe32(b, width);
  PutLe32(b, height);
  PutLe16(b, 1);
  PutLe16(b, bits);
  PutLe32(b, compression);
  for (int i = 0; i < 3; ++i) PutLe32(b, 0);
  PutLe32(b, 2);  // colours used
  PutLe32(b, 0);
  Append(b, {0, 0, 0, 0, 255, 255, 255, 0});
  Append(b, data);
  return b;
}

// A little-endian TIFF with one strip of `stripBytes` bytes of 0xFF, which
// G4 reads as rows that repeat the (white) row above, eight to a byte.
Bytes Tiff(std::uint32_t width, std::uint32_t height, unsigned bits, unsigned samples, unsigned compression,
           unsigned photometric, std::size_t stripBytes) {
  Bytes b{'I', 'I', 42, 0};
  PutLe32(b, 8);
  const struct {
    unsigned tag, type;
    std::uint32_t value;
  } entries[] = {{256, 4, width},       {257, 4, height},      {258, 3, bits},
                 {259, 3, compression}, {262, 3, photometric}, {273, 4, 8 + 2 + 9 * 12 + 4},
                 {277, 3, samples},     {278, 4, height},      {279, 4, static_cast<std::uint32_t>(stripBytes)}};
  PutLe16(b, 9);
  for (const auto& e : entries) {
    PutLe16(b, e.tag);
    PutLe16(b, e.type);
    PutLe32(b, 1);
    if (e.type == 3) PutLe16(b, e.value), PutLe16(b, 0);
    else PutLe32(b, e.value);
  }
  PutLe32(b, 0);
  Append(b, Bytes(stripBytes, 0xFF));
  return b;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PngChunk(Bytes& b, const char* type, const Bytes& data) {
  PutBe32(b, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = b.size();
  b.insert(b.end(), type, type + 4);
  Append(b, data);
  PutBe32(b, Crc32(b.data() + start, b.size() - start));
}

// An 8-bit RGB PNG whose IDAT holds a deflate stream of one zero byte.
Bytes Png(std::uint32_t width, std::uint32_t height) {
  Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBe32(header, width);
  PutBe32(header, height);
  Append(header, {8, 2, 0, 0, 0});
  PngChunk(b, "IHDR", header);
  PngChunk(b, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  PngChunk(b, "IEND", {});
  return b;
}

Bytes Tga(int width, int height, bool rle) {
  Bytes b{0, 0, std::uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLe16(b, width);
  PutLe16(b, height);
  Append(b, {32, 0x28});
  Append(b, rle ? Bytes{0xFF, 1, 2, 3, 4} : Bytes{1, 2, 3, 4});
  return b;
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class HostileSize : public PictureFilesTest {};

// The first group declares 32767 x 32767, whose pixel block would pass
// 2^31 bytes; the second stays below that, so only the data's shortness
// refuses it. The times are printed for the record, not checked.
TEST_F(HostileSize, TinyFilesDeclaringHugePicturesAreRefusedWithoutTheMemory) {
  constexpr int Huge = 32767, Large = 23170;
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"J2K one tile, empty packets", J2k(Huge, Huge, Huge, Huge)},
      {"progressive JPEG, one DC scan", Jpeg(Huge, Huge, true, 8)},
      {"G4 TIFF, one strip of 16 bytes", Tiff(Huge, Huge, 1, 1, 4, 0, 16)},
      {"baseline JPEG, 8 scan bytes", Jpeg(Huge, Huge, false, 8)},
      {"RLE8 BMP, end of bitmap at once", Bmp(Huge, Huge, 8, 1, {0, 1})},
      {"RLE8 BMP, cut off after one run", Bmp(Huge, Huge, 8, 1, {255, 1})},
      {"24-bit BMP, 2 pixel bytes", Bmp(Huge, Huge, 24, 0, {1, 2})},
      {"PNG, one deflated byte", Png(Huge, Huge)},
      {"TGA, one pixel", Tga(Huge, Huge, false)},
      {"RLE TGA, one run", Tga(Huge, Huge, true)},
      {"RLE8 BMP 23170 square, end of bitmap at once", Bmp(Large, Large, 8, 1, {0, 1})},
      {"RLE8 BMP 23170 square, a few runs", Bmp(Large, Large, 8, 1, {255, 1, 255, 0, 0, 0, 255, 1, 0, 1})},
      {"baseline JPEG 23170 square", Jpeg(Large, Large, false, 8)},
      {"progressive JPEG 23170 square", Jpeg(Large, Large, true, 8)},
      {"G4 TIFF 23170 square", Tiff(Large, Large, 1, 1, 4, 0, 16)},
      {"deflated RGB TIFF 23170 square", Tiff(Large, Large, 8, 3, 8, 2, 16)},
      {"PackBits grey TIFF 23170 square", Tiff(Large, Large, 8, 1, 32773, 1, 16)},
      {"PNG 23170 square", Png(Large, Large)},
      {"J2K 23170 square in 1024 tiles, one tile-part", J2k(Large, Large, 1024, 1024)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put("hostile", c.file);
    const long before = PeakKilobytes();
    const auto start = std::chrono::steady_clock::now();
    const platform::ImageHandle image = platform::LoadImage(path);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const long grown = PeakKilobytes() - before;
    std::printf("%-48s %4zu bytes  %8.3f ms  peak +%ld KiB\n", c.name, c.file.size(),
                std::chrono::duration<double, std::milli>(elapsed).count(), grown);
    EXPECT_EQ(image, 0u);
    platform::FreeImage(image);
    EXPECT_LT(grown, 8 * 1024) << "KiB of peak memory";
  }
}

// The files of the table are real pictures at a small size, so what refuses
// them above is the size they claim and nothing else.
TEST_F(HostileSize, TheSameFilesAtASmallSizeDecode) {
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"J2K one tile, empty packets", J2k(64, 64, 64, 64)},
      {"progressive JPEG, one DC scan", Jpeg(64, 64, true, 8)},
      {"baseline JPEG, 8 scan bytes", Jpeg(64, 64, false, 8)},
      {"G4 TIFF, one strip of 16 bytes", Tiff(64, 64, 1, 1, 4, 0, 16)},
      {"RLE8 BMP, end of bitmap at once", Bmp(64, 64, 8, 1, {0, 1})},
      {"RLE TGA, one run", Tga(128, 1, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::ImageHandle image = platform::LoadImage(Put("small", c.file));
    EXPECT_NE(image, 0u);
    platform::FreeImage(image);
  }
}

// Deltas and an early end leave pixels black, legitimately; but from 16 M
// pixels up the stream must set at least one pixel in 4096 itself.
TEST_F(HostileSize, ALargeRunLengthBitmapSetsSomeOfItsPixels) {
  const auto firstRow = [](int pixels) {
    Bytes runs;
    for (; pixels > 0; pixels -= 255) Append(runs, {std::uint8_t(std::min(pixels, 255)), 1});
    Append(runs, {0, 1});
    return runs;
  };
  const std::string enough = Put("enough.bmp", Bmp(4096, 4096, 8, 1, firstRow(4096)));
  const std::string tooFew = Put("too_few.bmp", Bmp(4096, 4096, 8, 1, firstRow(4095)));
  const platform::ImageHandle image = platform::LoadImage(enough);
  ASSERT_NE(image, 0u);
  const std::uint32_t* pixels = platform::ImagePixels(image);
  EXPECT_EQ(pixels[std::size_t(4096) * 4096 - 1], 0xFFFFFFFFu);  // bottom row: palette colour 1
  EXPECT_EQ(pixels[0], 0xFF000000u);                            // skipped: black
  platform::FreeImage(image);
  EXPECT_EQ(platform::LoadImage(tooFew), 0u);
}

// The open flow asks for the declared size before it lets anything go; the
// size is read without decoding, however large the claim. Sides no picture
// can have are not passed on at all (0 x 0 below): the caller multiplies
// them, and 2^32 - 1 squared does not fit in 64 bits.
TEST_F(HostileSize, DeclaredSizeIsReadWithoutDecoding) {
  const struct {
    const char* name;
    Bytes file;
    std::int64_t width, height;
  } cases[] = {
      {"J2K", J2k(32767, 32767, 32767, 32767), 32767, 32767},
      {"JPEG", Jpeg(30000, 20000, false, 8), 30000, 20000},
      {"TIFF", Tiff(32767, 7, 1, 1, 4, 0, 16), 32767, 7},
      {"PNG", Png(5, 32767), 5, 32767},
      {"BMP", Bmp(23170, 23170, 8, 1, {0, 1}), 23170, 23170},
      {"TGA", Tga(1, 1, false), 1, 1},
      {"J2K 2^32 - 1 square", J2k(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 0, 0},
      {"TIFF 2^32 - 1 square", Tiff(0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 4, 0, 16), 0, 0},
      {"TIFF one side 32768", Tiff(32768, 1, 1, 1, 4, 0, 16), 0, 0},
      {"TGA 0 x 5", Tga(0, 5, false), 0, 0},
  };
  const long before = PeakKilobytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::PictureFile file = platform::OpenPictureFile(Put("declared", c.file));
    ASSERT_NE(file, nullptr);
    int width = 1, height = 1;
    EXPECT_EQ(platform::PictureFileSize(file, width, height), c.width > 0);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
  EXPECT_LT(PeakKilobytes() - before, 8 * 1024) << "KiB of peak memory";

  int width = 1, height = 1;
  EXPECT_FALSE(platform::PictureFileSize(platform::OpenPictureFile(Put("text", Bytes{'h', 'e', 'l', 'l', 'o'})),
                                         width, height));
  EXPECT_EQ(platform::OpenPictureFile((dir_ / "missing.png").string()), nullptr);
  EXPECT_FALSE(platform::PictureFileSize(nullptr, width, height));
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
}

// Photo-like (gradients and grain), quality 90.
Bytes LargeJpeg(int width, int height) {
  std::minstd_rand grain(7);
  return WriteJpeg({.width = width, .height = height}, [&](int y, std::uint8_t* row) {
    for (int x = 0; x < width; ++x) {
      const int g = static_cast<int>(grain() % 9);
      row[x * 3 + 0] = static_cast<unsigned char>(x * 247 / width + g);
      row[x * 3 + 1] = static_cast<unsigned char>(y * 247 / height + g);
      row[x * 3 + 2] = static_cast<unsigned char>((x ^ y) & 0xF7);
    }
  });
}

TEST_F(HostileSize, ARealTwentyFourMegapixelPhotoStillOpens) {
  platform::PictureFile file = platform::OpenPictureFile(Put("large.jpg", LargeJpeg(6000, 4000)));
  int width = 0, height = 0;
  ASSERT_TRUE(platform::PictureFileSize(file, width, height));
  EXPECT_EQ(width, 6000);
  EXPECT_EQ(height, 4000);
  const platform::ImageHandle image = platform::DecodePictureFile(std::move(file));
  ASSERT_NE(image, 0u);
  EXPECT_EQ(platform::ImageWidth(image), 6000);
  EXPECT_EQ(platform::ImageHeight(image), 4000);
  // The bottom-right corner is all there: red and green near their tops.
  const std::uint32_t corner = platform::ImagePixels(image)[std::size_t(6000) * 4000 - 1];
  EXPECT_GT(corner & 0xFF, 230u);
  EXPECT_GT((corner >> 8) & 0xFF, 230u);
  platform::FreeImage(image);
}

}  // namespace
