#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "filters/catalogue.h"
#include "platform/image.h"
#include "platform/image_io.h"
#include "platform/pictures/image_store.h"
#include "failing_allocation.h"
#include "jpeg_writer.h"
#include "pixel_word.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every byte value in every channel somewhere, transparent pixels with a
// colour among them, and noise so that large pictures need several IDATs.
std::uint32_t Pattern(int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return Rgba(x & 0xFF, y & 0xFF, h & 0xFF, (h >> 8) % 3 == 0 ? 0 : (h >> 16) & 0xFF);
}

// A smooth gradient without noise: rows that deflate to almost nothing,
// where a weak match search would cost most of the file's size.
std::uint32_t Smooth(int x, int y) { return Rgba((x / 7) & 0xFF, (y / 5) & 0xFF, ((x + y) / 11) & 0xFF, 255); }

// Noise from a well-mixed hash of the position, for the pictures below.
std::uint32_t Mix(int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ (static_cast<std::uint32_t>(y) + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  return h ^ h >> 16;
}

// Gradients under a little sensor noise, the same in every channel, as in a
// camera picture.
std::uint32_t Grainy(int x, int y) {
  const std::uint32_t n = Mix(x, y) & 7;
  return Rgba((x / 8 + n) & 0xFF, (y / 4 + 40 + n) & 0xFF, ((x + y) / 16 + 90 + n) & 0xFF, 255);
}

// The same gradients under stronger noise of its own in each channel: rows
// on the edge between those that need a lazy match search and those that
// do as well without one.
std::uint32_t HeavyGrain(int x, int y) {
  const std::uint32_t h = Mix(x, y);
  return Rgba((x / 8 + (h & 7)) & 0xFF, (y / 4 + 40 + (h >> 3 & 7)) & 0xFF, ((x + y) / 16 + 90 + (h >> 6 & 7)) & 0xFF,
              255);
}

// Soft blobs in a narrow range of colours (value noise on a 16-pixel grid):
// rows where level 9's longer matches win by several per cent over a short
// search.
std::uint32_t Soft(int x, int y) {
  constexpr int grid = 16;
  const int gx = x / grid, gy = y / grid, fx = x % grid, fy = y % grid;
  const std::uint32_t corners[4] = {Mix(gx, gy), Mix(gx + 1, gy), Mix(gx, gy + 1), Mix(gx + 1, gy + 1)};
  std::uint32_t pixel = 0xFF000000u;
  for (int channel = 0; channel < 3; ++channel) {
    int v[4];
    for (int k = 0; k < 4; ++k) v[k] = static_cast<int>(corners[k] >> (8 * channel) & 0xFF);
    const int top = v[0] * (grid - fx) + v[1] * fx, bottom = v[2] * (grid - fx) + v[3] * fx;
    const int value = (top * (grid - fy) + bottom * fy) / (grid * grid);
    pixel |= static_cast<std::uint32_t>(value / 8 + 60) << (8 * channel);
  }
  return pixel;
}

// Random colours, opaque: matches only cost here.
std::uint32_t Random(int x, int y) {
  const std::uint32_t h = Mix(x, y);
  return Rgba(h & 0xFF, h >> 8 & 0xFF, h >> 16 & 0xFF, 255);
}

// One colour, half transparent: rows that deflate to nearly nothing.
std::uint32_t Flat(int, int) { return Rgba(90, 140, 200, 128); }

// Grain under an alpha channel of its own, a soft ramp with transparent
// stripes, as after "White to Alpha".
std::uint32_t GrainWithAlpha(int x, int y) {
  const std::uint32_t alpha = (x / 40 + y / 30) % 7 == 0 ? 0 : (x / 3 + y / 5) & 0xFF;
  return (Grainy(x, y) & 0x00FFFFFFu) | alpha << 24;
}

// Bands of smooth rows and of grain taller than a slice, so that slices
// deflated by different means meet in one stream, each way round.
std::uint32_t Bands(int x, int y) { return (y / 800) % 2 == 0 ? Smooth(x, y) : HeavyGrain(x, y); }

using PixelFunction = std::uint32_t (*)(int, int);

platform::ImageHandle MakeImage(int width, int height, PixelFunction pixel = Pattern) {
  const platform::ImageHandle image = platform::CreateImage(width, height);
  if (!image || !platform::StartDrawing(image)) return image;
  std::uint32_t* rows = platform::DrawingBuffer();
  const std::ptrdiff_t pitch = platform::DrawingBufferPitch();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) rows[y * pitch + x] = pixel(x, y);
  }
  platform::StopDrawing();
  return image;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::uint32_t BigEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct PngFile {
  std::vector<std::string> chunks;  // types in file order, IDAT runs collapsed to one
  Bytes header;                     // IHDR data
  Bytes compressed;                 // all IDAT data joined
  bool crcsValid = true;
  int idatCount = 0;
};

// Walks the file chunk by chunk; fails the test on a malformed layout.
PngFile ParsePng(const Bytes& file) {
  static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  PngFile png;
  EXPECT_GE(file.size(), 8u);
  if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
    ADD_FAILURE() << "no PNG signature";
    return png;
  }
  std::size_t at = 8;
  while (at < file.size()) {
    if (file.size() - at < 12) {
      ADD_FAILURE() << "truncated chunk at " << at;
      return png;
    }
    const std::uint32_t length = BigEndian(&file[at]);
    if (file.size() - at - 12 < length) {
      ADD_FAILURE() << "chunk overruns the file at " << at;
      return png;
    }
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const std::uint8_t* data = &file[at + 8];
    const auto crc = crc32(crc32(0, &file[at + 4], 4), data, length);
    png.crcsValid = png.crcsValid && crc == BigEndian(data + length);
    if (type == "IDAT") {
      ++png.idatCount;
      png.compressed.insert(png.compressed.end(), data, data + length);
    }
    if (type == "IHDR") png.header.assign(data, data + length);
    if (type != "IDAT" || png.chunks.empty() || png.chunks.back() != "IDAT") png.chunks.push_back(type);
    at += 12 + length;
  }
  return png;
}

// The scanlines a PNG of the picture must hold: filter byte 0, then RGBA.
Bytes Scanlines(int width, int height, PixelFunction pixel = Pattern) {
  Bytes raw;
  raw.reserve((1 + 4 * static_cast<std::size_t>(width)) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixel(x, y);
      for (int shift = 0; shift < 32; shift += 8) raw.push_back(static_cast<std::uint8_t>(p >> shift));
    }
  }
  return raw;
}

// Inflates the joined IDAT data, which must be exactly one zlib stream.
Bytes Inflate(const Bytes& compressed, std::size_t expected) {
  Bytes raw(expected + 1);
  uLongf rawSize = raw.size();
  uLong used = compressed.size();
  EXPECT_EQ(uncompress2(raw.data(), &rawSize, compressed.data(), &used), Z_OK);
  EXPECT_EQ(used, compressed.size()) << "bytes after the end of the zlib stream";
  raw.resize(rawSize);
  return raw;
}

// libpng's reading of the file as RGBA words; empty when it refuses it.
std::vector<std::uint32_t> ReadWithLibpng(const fs::path& path, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height);
  if (!png_image_finish_read(&image, nullptr, words.data(), 0, nullptr)) return {};
  return words;
}

class PngEncoder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-png-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    for (const auto image : images_) platform::FreeImage(image);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  platform::ImageHandle Keep(platform::ImageHandle image) {
    images_.push_back(image);
    return image;
  }
  // Names in the folder: a failed or finished save leaves no temporary file.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path folder_;
  std::vector<platform::ImageHandle> images_;
};

// The file as a whole: chunk layout, header, compression level, filters and
// every byte of every pixel, for a single pixel, odd sizes and a picture
// large enough to span several IDAT chunks.
TEST_F(PngEncoder, FileHoldsExactlyThePicture) {
  // 2000 x 700 and 40 x 30000 are deflated in two slices, the narrow one
  // with a window that spans some two hundred rows.
  platform::UsePngImageDecoder();
  const std::pair<int, int> sizes[] = {{1, 1}, {37, 23}, {700, 500}, {2000, 700}, {8, 32767}, {40, 30000}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const auto image = Keep(MakeImage(width, height));
    ASSERT_NE(image, 0u);
    const fs::path path = folder_ / "picture.png";
    std::string error;
    ASSERT_TRUE(platform::SavePngImage(image, path.string(), &error)) << error;

    const PngFile png = ParsePng(ReadFile(path));
    EXPECT_EQ(png.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_TRUE(png.crcsValid);
    if (width * height >= 2000 * 700) {
      EXPECT_GT(png.idatCount, 1);
    }
    ASSERT_EQ(png.header.size(), 13u);
    EXPECT_EQ(BigEndian(&png.header[0]), static_cast<std::uint32_t>(width));
    EXPECT_EQ(BigEndian(&png.header[4]), static_cast<std::uint32_t>(height));
    EXPECT_EQ(png.header[8], 8);   // bit depth
    EXPECT_EQ(png.header[9], 6);   // truecolour with alpha
    EXPECT_EQ(png.header[10], 0);  // deflate
    EXPECT_EQ(png.header[11], 0);  // adaptive filter method
    EXPECT_EQ(png.header[12], 0);  // not interlaced

    // The zlib header's FLEVEL says which level the stream was made with;
    // 3 is "maximum compression", what zlib writes at level 9.
    ASSERT_GE(png.compressed.size(), 2u);
    EXPECT_EQ(png.compressed[0] & 0x0F, 8);
    EXPECT_EQ(png.compressed[1] >> 6, 3);

    // Every row with filter None and every byte as stored, which also
    // checks the stream's Adler-32.
    EXPECT_TRUE(Inflate(png.compressed, Scanlines(width, height).size()) == Scanlines(width, height));

    // Two independent decoders read the same pixels.
    int readWidth = 0, readHeight = 0;
    const auto words = ReadWithLibpng(path, readWidth, readHeight);
    ASSERT_EQ(readWidth, width);
    ASSERT_EQ(readHeight, height);
    const Bytes file = ReadFile(path);
    platform::Picture picture;
    ASSERT_TRUE(platform::DecodePicture(file.data(), file.size(), picture));
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height);
    std::size_t wrong = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * width + x;
        wrong += words[i] != Pattern(x, y) || picture.pixels[i] != Pattern(x, y);
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{"picture.png"});
}

TEST_F(PngEncoder, PictureWithoutAlphaStillSavesRgbaOpaque) {
  platform::Picture picture;
  ASSERT_TRUE(platform::AllocatePicture(picture, 5, 3));
  picture.depth = 24;
  for (int i = 0; i < 15; ++i) picture.pixels[i] = Rgba(i, 2 * i, 3 * i, 255);
  const auto image = Keep(platform::AdoptPicture(std::move(picture)));
  ASSERT_EQ(platform::ImageDepth(image), 24);
  const fs::path path = folder_ / "flat.png";
  ASSERT_TRUE(platform::SavePngImage(image, path.string()));

  const PngFile png = ParsePng(ReadFile(path));
  ASSERT_EQ(png.header.size(), 13u);
  EXPECT_EQ(png.header[9], 6);
  Bytes raw(3 * 21);
  uLongf rawSize = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &rawSize, png.compressed.data(), png.compressed.size()), Z_OK);
  for (int i = 0; i < 15; ++i) {
    const std::uint8_t* p = &raw[(i / 5) * 21 + 1 + 4 * (i % 5)];
    EXPECT_EQ(Rgba(p[0], p[1], p[2], p[3]), Rgba(i, 2 * i, 3 * i, 255)) << i;
  }
}

// One zlib stream at level 9 over the same rows: the size the image data
// may exceed by 1 %.
uLongf Level9Bytes(const Bytes& raw) {
  Bytes single(compressBound(raw.size()));
  uLongf singleSize = single.size();
  EXPECT_EQ(compress2(single.data(), &singleSize, raw.data(), raw.size(), 9), Z_OK);
  return singleSize;
}

// The slices are cut the same way whatever the number of threads, so the
// file is the same byte for byte; and however each kind of rows is deflated
// (by libdeflate or by zlib, at whatever effort), the stream stays within
// 1 % of one zlib stream at level 9 over the same rows. Each picture spans
// four slices.
TEST_F(PngEncoder, SameFileWhateverTheThreadCount) {
  const int width = 1500, height = 2400;
  const struct {
    const char* name;
    PixelFunction pixel;
  } pictures[] = {
      {"smooth", Smooth}, {"soft", Soft},     {"grainy", Grainy},         {"heavy grain", HeavyGrain},
      {"noisy", Pattern}, {"random", Random}, {"flat", Flat},             {"grain with alpha", GrainWithAlpha},
      {"bands", Bands},
  };
  for (const auto& [name, pixel] : pictures) {
    SCOPED_TRACE(name);
    const auto image = Keep(MakeImage(width, height, pixel));
    ASSERT_NE(image, 0u);
    Bytes first;
    for (const int threads : {1, 2, 4, 0}) {
      SCOPED_TRACE(threads);
      const fs::path path = folder_ / "threads.png";
      ASSERT_TRUE(platform::SavePngImage(image, path.string(), nullptr, threads));
      const Bytes file = ReadFile(path);
      if (first.empty()) {
        first = file;
        continue;
      }
      EXPECT_TRUE(file == first);
    }
    const PngFile png = ParsePng(first);
    EXPECT_GE(png.idatCount, 4);
    const Bytes raw = Scanlines(width, height, pixel);
    EXPECT_TRUE(Inflate(png.compressed, raw.size()) == raw);
    const uLongf level9 = Level9Bytes(raw);
    EXPECT_LE(png.compressed.size(), level9 * 101 / 100) << "level 9 alone: " << level9;
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{"threads.png"});
}

// Decoded JPEG photos: a photo with fine texture and sensor noise deflates
// about as badly as noise, yet greedy matching loses several per cent on it
// where a lazy search does not; toned sepia, its three channels nearly one,
// is where libdeflate's levels land anywhere from 1 % smaller than level 9
// to 11 % larger. The file stays within 1 % of one zlib stream at level 9,
// and is the same whatever the number of threads.
TEST_F(PngEncoder, DecodedPhotosAsSmallAsLevel9) {
  platform::UseJpegImageDecoder();
  const Bytes jpeg = WriteTexturedPhotoJpeg(2000, 1500);
  int sepia = -1;
  for (int i = 0; i < FilterCount; ++i)
    if (FilterCatalogueNames[i] == "Sepia") sepia = i;
  ASSERT_GE(sepia, 0);
  for (const bool toned : {false, true}) {
    SCOPED_TRACE(toned ? "sepia" : "as decoded");
    platform::Picture picture;
    ASSERT_TRUE(platform::DecodePicture(jpeg.data(), jpeg.size(), picture));
    const int width = picture.width, height = picture.height;
    if (toned) TransformPixels(picture.pixels.get(), static_cast<std::size_t>(width) * height, FilterMatrix(sepia));
    Bytes raw;
    for (int y = 0; y < height; ++y) {
      raw.push_back(0);
      const auto* row =
          reinterpret_cast<const std::uint8_t*>(picture.pixels.get() + static_cast<std::size_t>(y) * width);
      raw.insert(raw.end(), row, row + 4 * static_cast<std::size_t>(width));
    }
    const auto image = Keep(platform::AdoptPicture(std::move(picture)));
    ASSERT_NE(image, 0u);

    Bytes first;
    for (const int threads : {1, 2, 4}) {
      SCOPED_TRACE(threads);
      const fs::path path = folder_ / "photo.png";
      ASSERT_TRUE(platform::SavePngImage(image, path.string(), nullptr, threads));
      const Bytes file = ReadFile(path);
      if (first.empty()) first = file;
      EXPECT_TRUE(file == first);
    }
    const PngFile png = ParsePng(first);
    EXPECT_GT(png.idatCount, 1);
    EXPECT_TRUE(Inflate(png.compressed, raw.size()) == raw);
    const uLongf level9 = Level9Bytes(raw);
    EXPECT_LE(png.compressed.size(), level9 * 101 / 100) << "level 9 alone: " << level9;
  }
}

// Other readers of PNG files: pngcheck and Python's zlib, where installed.
TEST_F(PngEncoder, OtherToolsReadTheFile) {
  // Two slices, joined.
  const int width = 1200, height = 1400;
  const auto image = Keep(MakeImage(width, height));
  const fs::path path = folder_ / "tools.png";
  ASSERT_TRUE(platform::SavePngImage(image, path.string(), nullptr, 2));
  const Bytes raw = Scanlines(width, height);
  {
    std::ofstream out(folder_ / "expected.raw", std::ios::binary);
    out.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  }
  bool ran = false;
  if (std::system("command -v pngcheck >/dev/null 2>&1") == 0) {
    ran = true;
    EXPECT_EQ(std::system(("pngcheck -q '" + path.string() + "' >/dev/null").c_str()), 0);
  }
  if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
    ran = true;
    const std::string script =
        "import struct, sys, zlib\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "at, idat = 8, b''\n"
        "while at < len(data):\n"
        "    n, kind = struct.unpack('>I4s', data[at:at + 8])\n"
        "    if kind == b'IDAT': idat += data[at + 8:at + 8 + n]\n"
        "    at += 12 + n\n"
        "d = zlib.decompressobj()\n"
        "raw = d.decompress(idat) + d.flush()\n"
        "sys.exit(0 if d.eof and not d.unused_data and raw == open(sys.argv[2], 'rb').read() else 1)\n";
    WriteFile(folder_ / "check.py", script);
    EXPECT_EQ(std::system(("python3 '" + (folder_ / "check.py").string() + "' '" + path.string() + "' '" +
                           (folder_ / "expected.raw").string() + "'")
                              .c_str()),
              0);
  }
  if (!ran) GTEST_SKIP() << "neither pngcheck nor python3 is installed";
}

TEST_F(PngEncoder, FailuresLeaveEverythingAsItWas) {
  const auto image = Keep(MakeImage(4, 4));
  const auto freed = MakeImage(4, 4);
  platform::FreeImage(freed);
  const fs::path existing = folder_ / "existing.png";
  WriteFile(existing, "the old picture");
  fs::create_directory(folder_ / "holiday.png");
  WriteFile(folder_ / "holiday.png" / "inside", "x");

  struct Case {
    platform::ImageHandle image;
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {0, existing, ""},
      {freed, existing, ""},
      {image, folder_ / "missing" / "picture.png", std::strerror(ENOENT)},
      {image, folder_ / "holiday.png", std::strerror(EISDIR)},
      {image, folder_.string() + "/holiday.png/", std::strerror(EISDIR)},
      {image, folder_.string() + "/new/", std::strerror(EISDIR)},
      {image, existing / "child.png", std::strerror(ENOTDIR)},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(platform::SavePngImage(c.image, c.path.string(), &error)) << c.path;
    EXPECT_FALSE(error.empty()) << c.path;
    if (!c.reason.empty()) {
      EXPECT_EQ(error, c.reason) << c.path;
    }
    // A caller that does not want the reason need not ask for it.
    EXPECT_FALSE(platform::SavePngImage(c.image, c.path.string())) << c.path;
  }
  const Bytes old = ReadFile(existing);
  EXPECT_EQ(std::string(old.begin(), old.end()), "the old picture");
  EXPECT_TRUE(fs::is_directory(folder_ / "holiday.png"));
  EXPECT_EQ(ReadFile(folder_ / "holiday.png" / "inside").size(), 1u);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"existing.png", "holiday.png"}));
}

// A write that fails half-way (here the file-size limit, the same path as a
// full disk) must not cost the user the file being replaced.
TEST_F(PngEncoder, FailedWriteKeepsTheOldFile) {
  // Several slices, so that the write fails while threads are deflating.
  const auto image = Keep(MakeImage(1000, 500));
  const fs::path existing = folder_ / "existing.png";
  WriteFile(existing, "the old picture");

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string errors[2];
  bool savedOk[2];
  for (const int threads : {1, 4}) {
    savedOk[threads / 4] = platform::SavePngImage(image, existing.string(), &errors[threads / 4], threads);
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(savedOk[i]);
    EXPECT_EQ(errors[i], std::strerror(EFBIG));
  }
  const Bytes old = ReadFile(existing);
  EXPECT_EQ(std::string(old.begin(), old.end()), "the old picture");
  EXPECT_EQ(Listing(), std::vector<std::string>{"existing.png"});
}

// Memory running out at any point of a save, starting the deflating threads
// included (where the workers already started must be joined), is a failed
// save: the reason given, the old file as it was, no temporary file left.
TEST_F(PngEncoder, RunningOutOfMemoryFailsTheSaveCleanly) {
  // Enough slices for three threads.
  const auto image = Keep(MakeImage(1000, 600));
  const fs::path existing = folder_ / "existing.png";
  const std::string path = existing.string();
  const std::string reasons[] = {"There is not enough memory to save the picture", "The picture could not be encoded"};
  int failures = 0;
  for (long n = 0; n < 1000; ++n) {
    SCOPED_TRACE(n);
    WriteFile(existing, "the old picture");
    std::string error;
    // Only the saving thread's allocations fail: building paths, preparing
    // buffers, starting the workers.
    velmora_test::FailNthAllocation(static_cast<int>(n) + 1, true);
    const bool saved = platform::SavePngImage(image, path, &error, 3);
    const bool failed = velmora_test::AllocationFailed();
    velmora_test::FailNthAllocation(0);
    if (!failed) {
      // The save needs fewer allocations than this: every one has failed once.
      EXPECT_TRUE(saved) << error;
      break;
    }
    ++failures;
    EXPECT_FALSE(saved);
    EXPECT_NE(std::find(std::begin(reasons), std::end(reasons), error), std::end(reasons)) << error;
    const Bytes old = ReadFile(existing);
    EXPECT_EQ(std::string(old.begin(), old.end()), "the old picture");
    EXPECT_EQ(Listing(), std::vector<std::string>{"existing.png"});
  }
  EXPECT_GT(failures, 10);
}

TEST_F(PngEncoder, SavingAgainReplacesTheFileAndKeepsItsPermissions) {
  const auto first = Keep(MakeImage(3, 3));
  const auto second = Keep(MakeImage(9, 2));
  const fs::path path = folder_ / "result.png";
  ASSERT_TRUE(platform::SavePngImage(first, path.string()));

  const mode_t mask = umask(0);
  umask(mask);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << "a new file gets the ordinary permissions";

  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  ASSERT_TRUE(platform::SavePngImage(second, path.string()));
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  const PngFile png = ParsePng(ReadFile(path));
  ASSERT_EQ(png.header.size(), 13u);
  EXPECT_EQ(BigEndian(&png.header[0]), 9u);
  EXPECT_EQ(BigEndian(&png.header[4]), 2u);
  EXPECT_EQ(Listing(), std::vector<std::string>{"result.png"});
}

TEST_F(PngEncoder, SavingThroughALinkReplacesTheFileItPointsTo) {
  const auto image = Keep(MakeImage(2, 2));
  WriteFile(folder_ / "real.png", "old");
  fs::create_symlink("real.png", folder_ / "link.png");
  ASSERT_TRUE(platform::SavePngImage(image, (folder_ / "link.png").string()));
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.png"));
  EXPECT_EQ(ParsePng(ReadFile(folder_ / "real.png")).chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"link.png", "real.png"}));
}

}  // namespace
