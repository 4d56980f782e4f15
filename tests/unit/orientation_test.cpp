// Pictures arrive upright: the Orientation of a JPEG's Exif block and of a
// TIFF's tag 274, all eight values, from one upright fixture written in each
// stored form; and damaged Exif blocks, which leave the picture as stored.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "jpeg_writer.h"
#include "decoder_test_support.h"
#include "platform/codecs/exif_orientation.h"
#include "platform/codecs/orientation.h"

namespace {

using namespace velmora_test;

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> words;  // top row first
  std::uint32_t At(int x, int y) const { return words[std::size_t(y) * width + x]; }
};

// The three plain moves, written out from what each does to a picture;
// every stored form below is built from them.
Pixels Mirror(const Pixels& p) {  // left and right exchanged
  Pixels out{p.width, p.height, {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) out.words.push_back(p.At(p.width - 1 - x, y));
  return out;
}
Pixels Flip(const Pixels& p) {  // top and bottom exchanged
  Pixels out{p.width, p.height, {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) out.words.push_back(p.At(x, p.height - 1 - y));
  return out;
}
Pixels Transpose(const Pixels& p) {  // rows become columns
  Pixels out{p.height, p.width, {}};
  for (int y = 0; y < p.width; ++y)
    for (int x = 0; x < p.height; ++x) out.words.push_back(p.At(y, x));
  return out;
}

// How a camera stores an upright scene under each orientation: value 6, for
// one, is a camera turned a quarter clockwise, so the stored picture is the
// scene turned a quarter anticlockwise, and its first row is the scene's
// right-hand column.
Pixels StoredForm(const Pixels& upright, int orientation) {
  switch (orientation) {
    case 2: return Mirror(upright);
    case 3: return Mirror(Flip(upright));
    case 4: return Flip(upright);
    case 5: return Transpose(upright);
    case 6: return Flip(Transpose(upright));
    case 7: return Mirror(Flip(Transpose(upright)));
    case 8: return Mirror(Transpose(upright));
    default: return upright;
  }
}

// ---- Exif blocks ----------------------------------------------------------

struct ExifEntry {
  unsigned tag, type;
  std::uint32_t count, value;  // a SHORT value sits at the start of the value field
};

// "Exif\0\0", the TIFF header and IFD0 with the given entries (at offset 8
// unless told), in either byte order; `next` is IFD0's link to IFD1.
struct ExifBlock {
  bool bigEndian = false;
  std::vector<ExifEntry> entries;
  std::uint32_t ifdOffset = 8;
  unsigned magic = 42;
  std::uint32_t next = 0;

  void Put16(Bytes& b, unsigned v) const {
    const std::uint8_t hi = std::uint8_t(v >> 8), lo = std::uint8_t(v);
    b.push_back(bigEndian ? hi : lo);
    b.push_back(bigEndian ? lo : hi);
  }
  void Put32(Bytes& b, std::uint32_t v) const {
    Put16(b, bigEndian ? v >> 16 : v & 0xFFFF);
    Put16(b, bigEndian ? v & 0xFFFF : v >> 16);
  }
  Bytes Build() const {
    Bytes b{'E', 'x', 'i', 'f', 0, 0};
    const std::uint8_t order = bigEndian ? 'M' : 'I';
    b.push_back(order);
    b.push_back(order);
    Put16(b, magic);
    Put32(b, ifdOffset);
    Put16(b, unsigned(entries.size()));
    for (const ExifEntry& e : entries) {
      Put16(b, e.tag);
      Put16(b, e.type);
      Put32(b, e.count);
      if (e.type == 3 && e.count == 1) {
        Put16(b, e.value);
        Put16(b, 0);
      } else {
        Put32(b, e.value);
      }
    }
    Put32(b, next);
    return b;
  }
};

constexpr unsigned Short = 3, Long = 4, Ascii = 2;

// IFD0 as cameras write it: the orientation among other tags.
ExifBlock CameraExif(unsigned orientation, bool bigEndian) {
  return {.bigEndian = bigEndian,
          .entries = {{0x010F, Ascii, 4, 0}, {0x0110, Ascii, 4, 0}, {0x0112, Short, 1, orientation},
                      {0x011A, 5, 1, 0}, {0x8769, Long, 1, 0}}};
}

// ---- JPEG -----------------------------------------------------------------

Bytes EncodeJpeg(const Pixels& p) {
  return WriteJpeg({.width = p.width, .height = p.height, .quality = 100, .fullChroma = true},
                   [&](int y, std::uint8_t* row) {
                     for (int x = 0; x < p.width; ++x)
                       for (int c = 0; c < 3; ++c) row[x * 3 + c] = std::uint8_t(p.At(x, y) >> (8 * c));
                   });
}

// APP1 markers right after SOI, where cameras put theirs.
Bytes WithApp1(Bytes jpeg, const std::vector<Bytes>& blocks) {
  Bytes markers;
  for (const Bytes& block : blocks) {
    const std::size_t length = block.size() + 2;
    markers.insert(markers.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)});
    markers.insert(markers.end(), block.begin(), block.end());
  }
  jpeg.insert(jpeg.begin() + 2, markers.begin(), markers.end());
  return jpeg;
}

// 40 x 24, fifteen flat 8 x 8 blocks of different colours: wider than high,
// and neither side a whole number of the decoder's 16-pixel tiles and strips.
Pixels BlockScene() {
  Pixels p{40, 24, {}};
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      const unsigned block = unsigned(y / 8 * 5 + x / 8);
      p.words.push_back(Rgba(block * 17, 255 - block * 13, (block * 71) % 256));
    }
  return p;
}

// ---- TIFF -----------------------------------------------------------------

std::string TempPath() {
  return ::testing::TempDir() + "velmora_orientation_fixture_" + std::to_string(getpid()) + ".tif";
}

// 8-bit RGB, interleaved (read sample by sample) or in separate planes
// (read through libtiff's RGBA reader); rows per strip 2.
Bytes WriteTiff(const Pixels& p, unsigned orientation, bool separatePlanes) {
  TIFF* tiff = TIFFOpen(TempPath().c_str(), "w");
  EXPECT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(p.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(p.height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<std::uint8_t> row;
  for (int plane = 0; plane < (separatePlanes ? 3 : 1); ++plane)
    for (int y = 0; y < p.height; ++y) {
      row.clear();
      for (int x = 0; x < p.width; ++x)
        for (int c = 0; c < 3; ++c)
          if (!separatePlanes || c == plane) row.push_back(std::uint8_t(p.At(x, y) >> (8 * c)));
      TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), std::uint16_t(plane));
    }
  TIFFClose(tiff);
  Bytes bytes = ReadBytes(TempPath());
  std::remove(TempPath().c_str());
  return bytes;
}

// 37 x 21 of distinct colours: a few tiles and strips of the turning, with
// ragged ends.
Pixels NoisyScene() {
  Pixels p{37, 21, {}};
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 37; ++x) p.words.push_back(Rgba(x * 7, y * 12, (x * 31 + y * 57) % 256));
  return p;
}

// The little-endian file's IFD entry for `tag`, found by walking its first
// directory (libtiff writes it after the pixel data).
std::size_t TiffEntry(const Bytes& file, unsigned tag) {
  const auto le16 = [&](std::size_t at) { return unsigned(file[at] | file[at + 1] << 8); };
  const std::size_t ifd = file[4] | file[5] << 8 | file[6] << 16 | std::size_t(file[7]) << 24;
  for (unsigned i = 0; i < le16(ifd); ++i)
    if (le16(ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

::testing::AssertionResult Upright(const platform::Picture& picture, const Pixels& expected, int tolerance) {
  if (picture.width != expected.width || picture.height != expected.height)
    return ::testing::AssertionFailure() << "size " << picture.width << " x " << picture.height << ", expected "
                                         << expected.width << " x " << expected.height;
  return PixelsNear(picture, expected.words, tolerance);
}

// ---- the tables ----------------------------------------------------------

// The turning itself at sizes around its 4-pixel blocks and 64-pixel tiles,
// each side a whole number of them or not, down to one pixel.
TEST(Orientation, OrientPictureTurnsEverySizeUpright) {
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 7}, {7, 1}, {4, 4}, {5, 3}, {8, 12}, {65, 67}, {130, 9}};
  for (const auto& [width, height] : sizes)
    for (int orientation = 0; orientation <= 9; ++orientation) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", orientation " +
                   std::to_string(orientation));
      Pixels upright{width, height, {}};
      for (int i = 0; i < width * height; ++i) upright.words.push_back(std::uint32_t(i) * 2654435761u);
      const Pixels stored = StoredForm(upright, orientation);
      platform::Picture picture;
      ASSERT_TRUE(platform::AllocatePicture(picture, stored.width, stored.height));
      picture.depth = 32;
      std::copy(stored.words.begin(), stored.words.end(), picture.pixels.get());
      ASSERT_TRUE(platform::OrientPicture(picture, orientation));
      EXPECT_EQ(picture.depth, 32);
      EXPECT_TRUE(Upright(picture, upright, 0));
    }
}

TEST(Orientation, JpegExifTurnsEveryOrientationUpright) {
  const Pixels upright = BlockScene();
  for (bool bigEndian : {false, true})
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(bigEndian ? "big-endian" : "little-endian") + " Exif, orientation " +
                   std::to_string(orientation));
      const Bytes file = WithApp1(EncodeJpeg(StoredForm(upright, orientation)),
                                  {CameraExif(orientation, bigEndian).Build()});
      platform::Picture picture;
      ASSERT_TRUE(Decode(platform::JpegDecoder, file, picture));
      EXPECT_EQ(picture.depth, 24);
      EXPECT_TRUE(Upright(picture, upright, 3));
    }
}

// Through the loader, a turn that takes a copy (6: the sides exchanged) and
// one that does not (3) give the decoders' pictures exactly.
TEST(Orientation, TheLoaderTurnsAsTheDecodersDo) {
  const Pixels upright = BlockScene();
  for (int orientation : {3, 6}) {
    SCOPED_TRACE(orientation);
    EXPECT_TRUE(LoaderMatchesDecoder(
        WithApp1(EncodeJpeg(StoredForm(upright, orientation)), {CameraExif(orientation, false).Build()})));
    EXPECT_TRUE(LoaderMatchesDecoder(WriteTiff(StoredForm(NoisyScene(), orientation), orientation, false)));
  }
}

TEST(Orientation, TiffTagTurnsEveryOrientationUpright) {
  const Pixels upright = NoisyScene();
  for (bool separatePlanes : {false, true})
    for (unsigned orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(separatePlanes ? "separate planes" : "interleaved") + ", orientation " +
                   std::to_string(orientation));
      const Bytes file = WriteTiff(StoredForm(upright, int(orientation)), orientation, separatePlanes);
      platform::Picture picture;
      ASSERT_TRUE(Decode(platform::TiffDecoder, file, picture));
      EXPECT_EQ(picture.depth, 24);
      EXPECT_TRUE(Upright(picture, upright, 0));
    }
}

// libtiff itself refuses to set such values, so they are patched into the
// file: each must leave the picture as stored, not fail it. It refuses them
// while it reads the directory, with an error, as it does a value out of
// range in any tag (a ResolutionUnit of 7 here, which has no say in the
// pixels either); the decoder tells them from real damage by when they come,
// not by what libtiff says. So a strip that cannot be read still fails.
TEST(Orientation, TiffOutOfRangeTagMeansAsStored) {
  const Pixels scene = NoisyScene();
  const Pixels stored = StoredForm(scene, 6);
  const auto patched = [&](unsigned tag, unsigned value) {
    Bytes file = WriteTiff(stored, 6, false);
    const std::size_t entry = TiffEntry(file, tag);
    file[entry + 8] = std::uint8_t(value);
    file[entry + 9] = std::uint8_t(value >> 8);
    return file;
  };
  const struct {
    unsigned tag, value;
    bool asStored;  // the orientation's value is refused; the ResolutionUnit's leaves it at 6
  } cases[] = {{TIFFTAG_ORIENTATION, 0, true},
               {TIFFTAG_ORIENTATION, 9, true},
               {TIFFTAG_ORIENTATION, 0xFFFF, true},
               {TIFFTAG_RESOLUTIONUNIT, 7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tag) + " = " + std::to_string(c.value));
    platform::Picture picture;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(Decode(platform::TiffDecoder, patched(c.tag, c.value), picture));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(Upright(picture, c.asStored ? stored : scene, 0));
  }

  Bytes damaged = patched(TIFFTAG_ORIENTATION, 9);
  const std::size_t offsets = TiffEntry(damaged, TIFFTAG_STRIPOFFSETS);
  const std::size_t firstOffset = damaged[offsets + 8] | damaged[offsets + 9] << 8 | damaged[offsets + 10] << 16;
  damaged[firstOffset + 3] = 0x7F;  // the first strip starts 2 GiB on, past the end
  platform::Picture picture;
  EXPECT_FALSE(Decode(platform::TiffDecoder, damaged, picture));
}

TEST(Orientation, DamagedExifMeansAsStored) {
  const auto cut = [](Bytes b, std::size_t length) {
    b.resize(length);
    return b;
  };
  const ExifBlock six = CameraExif(6, false);
  const std::size_t orientationEntry = 6 + 8 + 2 + 2 * 12;  // in the built block
  const struct {
    const char* name;
    std::vector<Bytes> blocks;
  } cases[] = {
      {"no Exif block", {}},
      {"XMP in APP1, not Exif", {Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 0, 'M', 'M', 0, 42}}},
      {"Exif signature only", {cut(six.Build(), 6)}},
      {"TIFF header cut before the directory offset", {cut(six.Build(), 10)}},
      {"directory cut inside its entry count", {cut(six.Build(), 15)}},
      {"entries cut before the orientation entry", {cut(six.Build(), orientationEntry)}},
      {"orientation entry cut inside its count", {cut(six.Build(), orientationEntry + 6)}},
      {"orientation value cut in half", {cut(six.Build(), orientationEntry + 9)}},
      {"byte order neither II nor MM", {[&] {
         Bytes b = six.Build();
         b[7] = 'M';
         return b;
       }()}},
      {"magic 43 (BigTIFF) is not Exif's", {ExifBlock{.entries = six.entries, .magic = 43}.Build()}},
      {"directory offset past the block", {ExifBlock{.entries = six.entries, .ifdOffset = 4000}.Build()}},
      {"directory offset that wraps in 32 bits",
       {ExifBlock{.entries = six.entries, .ifdOffset = 0xFFFFFFFEu}.Build()}},
      {"directory offset into the header", {ExifBlock{.entries = six.entries, .ifdOffset = 2}.Build()}},
      {"entry count 65535, orientation missing",
       {[&] {
         Bytes b = ExifBlock{.entries = {{0x010F, Ascii, 4, 0}}}.Build();
         b[14] = b[15] = 0xFF;
         return b;
       }()}},
      {"directories linked in a loop, orientation only in the second (a thumbnail's)",
       {[] {
         // IFD0 at 8 without orientation links to IFD1 at 26, which holds
         // orientation 6 and links back to IFD0.
         Bytes bytes = ExifBlock{.entries = {{0x010F, Ascii, 4, 0}}, .next = 26}.Build();
         const Bytes ifd1 = ExifBlock{.entries = {{0x0112, Short, 1, 6}}, .next = 8}.Build();
         bytes.insert(bytes.end(), ifd1.begin() + 6 + 8, ifd1.end());
         return bytes;
       }()}},
      {"orientation with a huge count", {ExifBlock{.entries = {{0x0112, Short, 0xFFFFFFFFu, 6}}}.Build()}},
      {"orientation as LONG", {ExifBlock{.entries = {{0x0112, Long, 1, 6}}}.Build()}},
      {"orientation 0", {CameraExif(0, false).Build()}},
      {"orientation 9", {CameraExif(9, true).Build()}},
      {"orientation 65535", {CameraExif(0xFFFF, false).Build()}},
  };
  const Pixels stored = BlockScene();
  const Bytes plain = EncodeJpeg(stored);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Picture picture;
    ASSERT_TRUE(Decode(platform::JpegDecoder, WithApp1(plain, c.blocks), picture));
    EXPECT_TRUE(Upright(picture, stored, 3));
    // The reader alone, on an exactly sized copy, so that AddressSanitizer
    // sees any read past the block.
    for (const Bytes& block : c.blocks) {
      std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[block.size()]);
      std::memcpy(copy.get(), block.data(), block.size());
      EXPECT_LE(platform::ExifOrientation(copy.get(), block.size()), 1);
    }
  }
}

}  // namespace
