// Loading files by content: the decoder is chosen by the bytes, never by the
// name, and anything that is not a decodable regular file gives no image.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "decoder_test_support.h"
#include "platform/image_io.h"
#include "platform/pictures/image_store.h"

namespace {

using namespace velmora_test;
namespace fs = std::filesystem;

class ImageLoad : public PictureFilesTest {};

// 3 x 2 RGBA with some transparency, written by libpng.
const std::vector<std::uint32_t> PngPixels = {Rgba(255, 0, 0, 255), Rgba(0, 255, 0, 128), Rgba(0, 0, 255, 0),
                                              Rgba(1, 2, 3, 4),     Rgba(250, 251, 252, 253), Rgba(9, 8, 7, 255)};

Bytes SmallPng() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 3;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, PngPixels.data(), 0, nullptr));
  Bytes bytes(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, PngPixels.data(), 0, nullptr));
  bytes.resize(size);
  return bytes;
}

TEST_F(ImageLoad, ChoosesTheDecoderByContentNotByName) {
  for (const char* name : {"picture.bmp", "picture.png", "picture.jpg", "no extension"}) {
    SCOPED_TRACE(name);
    const platform::ImageHandle image = platform::LoadImage(Put(name, SmallPng()));
    ASSERT_NE(image, 0u);
    EXPECT_EQ(platform::ImageWidth(image), 3);
    EXPECT_EQ(platform::ImageHeight(image), 2);
    EXPECT_EQ(platform::ImageDepth(image), 32);
    const std::uint32_t* pixels = platform::ImagePixels(image);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(std::vector<std::uint32_t>(pixels, pixels + 6), PngPixels);
    platform::FreeImage(image);
  }
}

TEST_F(ImageLoad, GivesNoImageForWhatCannotBeDecoded) {
  const Bytes png = SmallPng();
  struct Case {
    const char* what;
    std::string path;
  };
  fs::create_directories(dir_ / "holiday.png");
  const Case cases[] = {
      {"GIF, for which there is no decoder", Put("anim.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0})},
      {"empty file", Put("empty.png", {})},
      {"bytes no decoder recognises", Put("noise.png", Bytes(300, 0x5A))},
      {"PNG cut short", Put("short.png", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)))},
      {"PNG with a damaged pixel chunk", [&] {
         Bytes damaged = png;
         damaged[damaged.size() - 20] ^= 0xFF;  // inside IDAT: its CRC no longer matches
         return Put("damaged.png", damaged);
       }()},
      {"folder with a picture's name", (dir_ / "holiday.png").string()},
      {"missing file", (dir_ / "missing.png").string()},
      {"empty path", ""},
      {"path with a NUL byte", Put("a.png", png) + std::string("\0x", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::LoadImage(c.path), 0u) << c.what;
}

TEST_F(ImageLoad, DoesNotWaitOnAFifo) {
  const std::string fifo = (dir_ / "pipe.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // With no writer, a blocking open would never return and this test would
  // run into its time-out.
  EXPECT_EQ(platform::LoadImage(fifo), 0u);
}

// The open asks the size and decodes from one reading of the file: what
// becomes of the file in between changes neither.
TEST_F(ImageLoad, APictureFileIsReadOnce) {
  const std::string path = Put("once.png", SmallPng());
  platform::PictureFile file = platform::OpenPictureFile(path);
  ASSERT_NE(file, nullptr);
  Put("once.png", Bytes(300, 0x5A));
  int width = 0, height = 0;
  ASSERT_TRUE(platform::PictureFileSize(file, width, height));
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  fs::remove(path);
  const platform::ImageHandle image = platform::DecodePictureFile(std::move(file));
  ASSERT_NE(image, 0u);
  const std::uint32_t* pixels = platform::ImagePixels(image);
  EXPECT_EQ(std::vector<std::uint32_t>(pixels, pixels + 6), PngPixels);
  platform::FreeImage(image);
  EXPECT_EQ(platform::DecodePictureFile(nullptr), 0u);
}

TEST_F(ImageLoad, DecodePictureLeavesNothingBehindOnFailure) {
  const Bytes png = SmallPng();
  platform::Picture picture;
  ASSERT_TRUE(platform::DecodePicture(png.data(), png.size(), picture));
  EXPECT_FALSE(platform::DecodePicture(png.data(), png.size() - 13, picture));
  EXPECT_EQ(picture.pixels, nullptr);
  EXPECT_EQ(picture.width, 0);
  EXPECT_FALSE(platform::DecodePicture(nullptr, 0, picture));
}

}  // namespace
