// Copying pictures into the flat pixel block and building images back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "filters/catalogue.h"
#include "filters/colour_matrix.h"
#include "filters/pixel_buffer.h"
#include "filters/pixel_buffer_size.h"
#include "platform/pictures/image_store.h"

using namespace platform;

namespace {

ImageHandle ImageWith(int width, int height, const std::vector<std::uint32_t>& words, int depth = 32) {
  Picture picture;
  if (!AllocatePicture(picture, width, height)) return 0;
  std::copy(words.begin(), words.end(), picture.pixels.get());
  picture.depth = depth;
  return AdoptPicture(std::move(picture));
}

std::vector<std::uint32_t> PixelsOf(ImageHandle image) {
  const std::uint32_t* pixels = ImagePixels(image);
  if (!pixels) return {};
  return std::vector<std::uint32_t>(pixels, pixels + static_cast<std::size_t>(ImageWidth(image)) * ImageHeight(image));
}

std::vector<std::uint32_t> BlockOf(const PixelBuffer& buffer) {
  return std::vector<std::uint32_t>(buffer.Pixels, buffer.Pixels + buffer.Width * buffer.Height);
}

// Every alpha value with colour behind it, fully transparent pixels included.
std::vector<std::uint32_t> Pattern(std::size_t count) {
  std::vector<std::uint32_t> words(count);
  for (std::size_t i = 0; i < count; ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u) ^ (i << 24);
  return words;
}

const PixelBuffer Untouched{reinterpret_cast<std::uint32_t*>(0x40), 11, 12, 13};

void ExpectUntouched(const PixelBuffer& buffer) {
  EXPECT_EQ(buffer.Pixels, Untouched.Pixels);
  EXPECT_EQ(buffer.Width, Untouched.Width);
  EXPECT_EQ(buffer.Height, Untouched.Height);
  EXPECT_EQ(buffer.Depth, Untouched.Depth);
}

}  // namespace

TEST(PixelBuffer, OnePixelGivesOneWordWithTheChannelLayout) {
  const ImageHandle image = ImageWith(1, 1, {40u << 24 | 30u << 16 | 20u << 8 | 10u});
  PixelBuffer buffer;
  ASSERT_EQ(ImageToBuffer(image, &buffer), &buffer);
  EXPECT_EQ(buffer.Width, 1);
  EXPECT_EQ(buffer.Height, 1);
  EXPECT_EQ(buffer.Depth, 32);
  EXPECT_EQ(MemorySize(buffer.Pixels), 4);
  EXPECT_EQ(buffer.Pixels[0], 673059850u);  // 40 * 2^24 + 30 * 2^16 + 20 * 2^8 + 10
  FreeMemory(buffer.Pixels);
  FreeImage(image);
}

TEST(PixelBuffer, RoundTripKeepsEveryChannelOfEveryPixel) {
  const std::vector<std::uint32_t> words = Pattern(37 * 23);
  const ImageHandle source = ImageWith(37, 23, words);
  PixelBuffer buffer;
  ASSERT_NE(ImageToBuffer(source, &buffer), nullptr);
  EXPECT_EQ(BlockOf(buffer), words);

  const ImageHandle result = BufferToImage(&buffer);
  ASSERT_NE(result, 0u);
  EXPECT_NE(result, source);
  EXPECT_EQ(ImageWidth(result), 37);
  EXPECT_EQ(ImageHeight(result), 23);
  EXPECT_EQ(ImageDepth(result), 32);
  EXPECT_EQ(PixelsOf(result), words);
  // Neither copy changed what it copied from.
  EXPECT_EQ(PixelsOf(source), words);
  EXPECT_EQ(BlockOf(buffer), words);
  FreeMemory(buffer.Pixels);
  FreeImage(result);
  FreeImage(source);
}

TEST(PixelBuffer, PicturesWithoutAlphaArriveOpaque) {
  const std::vector<std::uint32_t> words = Pattern(9 * 5);
  const ImageHandle source = ImageWith(9, 5, words, 24);
  PixelBuffer buffer;
  ASSERT_NE(ImageToBuffer(source, &buffer), nullptr);
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(buffer.Pixels[i], words[i] | 0xFF000000u) << i;
  FreeMemory(buffer.Pixels);
  FreeImage(source);
}

TEST(PixelBuffer, CopyFromAMissingImageLeavesTheRecordAlone) {
  const ImageHandle freed = CreateImage(2, 2);
  FreeImage(freed);
  for (const ImageHandle image : {ImageHandle{0}, freed}) {
    PixelBuffer buffer = Untouched;
    EXPECT_EQ(ImageToBuffer(image, &buffer), nullptr);
    ExpectUntouched(buffer);
  }
}

TEST(PixelBuffer, BlockSizeIsASigned32BitByteCount) {
  struct Case {
    std::int64_t width, height, bytes;
  };
  const Case cases[] = {
      {1, 1, 4},
      {32767, 16384, 2147418112},  // the largest that fits
      {32767, 16385, 0},           // 2^31 + 65532
      {16384, 32768, 0},           // exactly 2^31
      {32767, 32767, 0},
      {0, 5, 0},
      {5, -1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PixelBlockBytes(c.width, c.height), c.bytes) << c.width << " x " << c.height;
}

// The buffer cannot hold 2^31 bytes, and so no picture may reach that size:
// decoders and the image store refuse it before allocating.
TEST(PixelBuffer, NoPictureReachesTwoGigabytes) {
  Picture picture;
  EXPECT_FALSE(AllocatePicture(picture, MaxImageSide, 16385));
  EXPECT_FALSE(AllocatePicture(picture, 16384, 32768));
  EXPECT_EQ(picture.pixels, nullptr);
  EXPECT_EQ(CreateImage(MaxImageSide, MaxImageSide), 0u);
  EXPECT_TRUE(PictureSizeAllowed(MaxImageSide, 16384));  // the largest the buffer holds
  EXPECT_EQ(PixelBlockBytes(MaxImageSide, 16384), 2147418112);
}

// Every entry point that takes a record refuses an empty one the same way:
// no image, no pixel touched, no image created on the side.
TEST(PixelBuffer, EmptyRecordsBuildNoImageAnywhere) {
  const std::uint32_t original = 0x80402010u;
  std::uint32_t word = original;
  const PixelBuffer cases[] = {
      PixelBuffer{},
      PixelBuffer{nullptr, 1, 1, 32},
      PixelBuffer{&word, 0, 1, 32},
      PixelBuffer{&word, 1, 0, 32},
  };
  const ImageHandle before = CreateImage(1, 1);
  for (PixelBuffer buffer : cases) {
    EXPECT_EQ(BufferToImage(&buffer), 0u);
    EXPECT_EQ(ApplyColourMatrix(&buffer, FilterMatrix(14)), 0u);
    EXPECT_EQ(ApplyFilter(&buffer, 25), 0u);
    EXPECT_EQ(ApplyFilter(&buffer, -1), 0u);
    EXPECT_EQ(ApplyDefaultFilter(&buffer), 0u);
  }
  EXPECT_EQ(word, original);
  EXPECT_EQ(BufferToImage(nullptr), 0u);
  EXPECT_EQ(ApplyColourMatrix(nullptr, FilterMatrix(14)), 0u);
  // A depth of zero marks a record that holds no picture.
  const PixelBuffer noDepth{&word, 1, 1, 0};
  EXPECT_EQ(BufferToImage(&noDepth), 0u);
  // Handles come from a counter: nothing was created in between.
  const ImageHandle after = CreateImage(1, 1);
  EXPECT_EQ(after, before + 1);
  FreeImage(before);
  FreeImage(after);
}

TEST(PixelBuffer, AnyNonZeroDepthBuildsA32BitImage) {
  std::uint32_t word = 0x80402010u;
  // Depth is only tested for zero: the image is 32 bits whatever it says.
  const PixelBuffer odd{&word, 1, 1, 8};
  const ImageHandle image = BufferToImage(&odd);
  EXPECT_EQ(ImageDepth(image), 32);
  EXPECT_EQ(PixelsOf(image), std::vector<std::uint32_t>{word});
  FreeImage(image);
}
