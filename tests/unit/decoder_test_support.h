// Helpers shared by the decoder tests: file bytes, pixel words and a
// comparison that names the first differing pixel.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/codecs/decoders.h"
#include "platform/image_io.h"
#include "platform/pictures/image_store.h"
#include "pixel_word.h"

namespace velmora_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Decode(const platform::Decoder& decoder, const Bytes& bytes, platform::Picture& out) {
  return decoder.decode(bytes.data(), bytes.size(), out);
}

// Every channel of every pixel within `tolerance` of the expected word.
inline ::testing::AssertionResult PixelsNear(const platform::Picture& picture,
                                             const std::vector<std::uint32_t>& expected, int tolerance = 0) {
  const std::size_t count = std::size_t(picture.width) * picture.height;
  if (count != expected.size())
    return ::testing::AssertionFailure() << "picture has " << count << " pixels, expected " << expected.size();
  for (std::size_t i = 0; i < count; ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int got = (picture.pixels[i] >> shift) & 0xFF, want = (expected[i] >> shift) & 0xFF;
      if (std::abs(got - want) > tolerance)
        return ::testing::AssertionFailure()
               << "pixel " << i % picture.width << "," << i / picture.width << " channel " << shift / 8 << ": got "
               << got << ", expected " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

// Cut-off copies of a valid file, at a few lengths, must all fail, and
// quietly: the libraries' own handlers would print to the terminal.
inline void ExpectTruncationsRejected(const platform::Decoder& decoder, const Bytes& whole) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  for (std::size_t length : {std::size_t{0}, std::size_t{2}, std::size_t{8}, whole.size() / 3, whole.size() / 2,
                             whole.size() - whole.size() / 8, whole.size() - 2}) {
    if (length >= whole.size()) continue;
    platform::Picture picture;
    EXPECT_FALSE(decoder.decode(whole.data(), length, picture)) << decoder.name << " cut to " << length;
    EXPECT_EQ(picture.pixels, nullptr);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Loads files through the program's decoder registry from a scratch folder
// of the test's own (per process, so parallel test runs never share one).
class PictureFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UseJpegImageDecoder();
    platform::UseJpeg2000ImageDecoder();
    platform::UsePngImageDecoder();
    platform::UseTgaImageDecoder();
    platform::UseTiffImageDecoder();
    const std::string suite = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    dir_ = std::filesystem::path(::testing::TempDir()) / ("velmora_" + suite + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Put(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    WriteBytes(path, bytes);
    return path;
  }

  std::filesystem::path dir_;
};

// The picture the program opens through its loader (LoadImage, from a
// scratch file) is the one the decoders give in this process, bit for bit:
// size, depth and every pixel. Registers every decoder first.
inline ::testing::AssertionResult LoaderMatchesDecoder(const Bytes& file) {
  platform::UseJpegImageDecoder();
  platform::UseJpeg2000ImageDecoder();
  platform::UsePngImageDecoder();
  platform::UseTgaImageDecoder();
  platform::UseTiffImageDecoder();
  platform::Picture here;
  if (!platform::DecodePicture(file.data(), file.size(), here))
    return ::testing::AssertionFailure() << "the decoders refuse the file";
  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            ("velmora_loader_" + std::to_string(::getpid()) + ".pic")).string();
  WriteBytes(path, file);
  const platform::ImageHandle image = platform::LoadImage(path);
  std::filesystem::remove(path);
  if (!image) return ::testing::AssertionFailure() << "the loader gives no picture";
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  const std::uint32_t* pixels = platform::ImagePixels(image);
  if (platform::ImageWidth(image) != here.width || platform::ImageHeight(image) != here.height ||
      platform::ImageDepth(image) != here.depth) {
    result = ::testing::AssertionFailure() << "loader " << platform::ImageWidth(image) << "x"
                                           << platform::ImageHeight(image) << " depth " << platform::ImageDepth(image)
                                           << ", decoders " << here.width << "x" << here.height << " depth "
                                           << here.depth;
  } else {
    const std::size_t count = std::size_t(here.width) * here.height;
    for (std::size_t i = 0; i < count; ++i)
      if (pixels[i] != here.pixels[i]) {
        result = ::testing::AssertionFailure() << "pixel " << i << ": loader " << std::hex << pixels[i]
                                               << ", decoders " << here.pixels[i];
        break;
      }
  }
  platform::FreeImage(image);
  return result;
}

}  // namespace velmora_test
