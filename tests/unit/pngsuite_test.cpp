// The PNG suite as a whole: every valid file decodes to its published pixels,
// every deliberately broken one is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "decoder_test_support.h"

namespace {

using namespace velmora_test;
namespace fs = std::filesystem;

const fs::path Suite = fs::path(VELMORA_TESTDATA_DIR) / "pngsuite";

// The expected-pixel files are one flat JSON array of integers.
std::vector<int> ReadNumbers(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  // Turning the punctuation into spaces leaves plain whitespace-separated integers: "[12,255]" is
  // read as 12 and 255. Reading stops at the first thing that is not a number, and an unreadable
  // file gives an empty list, so the caller has to check the count.
  for (char& c : s)
    if (c == '[' || c == ']' || c == ',') c = ' ';
  std::istringstream numbers(s);
  std::vector<int> values;
  for (int v; numbers >> v;) values.push_back(v);
  return values;
}

// There is no bounds check: b must hold at least at + 4 bytes.
std::uint32_t BigEndian32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(PngSuite, EveryValidFileDecodesToItsPixels) {
  if (!fs::is_directory(Suite)) GTEST_SKIP() << "PNG suite not found at " << Suite;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(Suite)) {
    const std::string name = entry.path().stem().string();
    if (entry.path().extension() != ".png" || name[0] == 'x') continue;
    SCOPED_TRACE(name);
    const Bytes file = ReadBytes(entry.path().string());
    platform::Picture picture;
    ASSERT_TRUE(platform::PngDecoder.recognise(file.data(), file.size()));
    ASSERT_TRUE(Decode(platform::PngDecoder, file, picture));
    // IHDR data starts at byte 16, after the 8-byte signature and the chunk's 4-byte length and
    // 4-byte type; width comes first, then height.
    EXPECT_EQ(picture.width, static_cast<int>(BigEndian32(file, 16)));
    EXPECT_EQ(picture.height, static_cast<int>(BigEndian32(file, 20)));

    // 16-bit files are checked against their stored 16-bit values: the
    // suite's own 8-bit reductions disagree with one another by 1, and any
    // sound reduction lies within 1 of the high byte.
    const bool sixteenBit = name.substr(6, 2) == "16";
    const int tolerance = sixteenBit ? 1 : 0;
    const std::vector<int> expected = ReadNumbers(Suite / "rgba" / (name + ".json"));
    ASSERT_EQ(expected.size(), std::size_t(picture.width) * picture.height * 4);
    // Compared byte by byte in memory order, R, G, B, A, which matches the words on a
    // little-endian machine.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(picture.pixels.get());
    bool anyTransparent = false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // A stored 0x1234 becomes 0x12, or 18, so 17 to 19 pass.
      const int want = sixteenBit ? expected[i] >> 8 : expected[i];
      ASSERT_NEAR(bytes[i], want, tolerance) << "byte " << i;
      if (i % 4 == 3 && want < 255) anyTransparent = true;
    }
    // In a name such as basn6a08, character 4 is the PNG colour type and characters 6 and 7 the
    // bit depth. Types 4 and 6 carry an alpha channel, so they must report 32 bits even when every
    // pixel is opaque.
    const char colourType = name[4];
    if (anyTransparent || colourType == '4' || colourType == '6') {
      EXPECT_EQ(picture.depth, 32);
    } else if (name.rfind("bas", 0) == 0) {
      EXPECT_EQ(picture.depth, 24);
    }
    ++checked;
  }
  // Without a minimum, an empty or incomplete folder would pass with nothing checked.
  EXPECT_GE(checked, 150);
}

TEST(PngSuite, EveryCorruptFileIsRefused) {
  if (!fs::is_directory(Suite)) GTEST_SKIP() << "PNG suite not found at " << Suite;
  int checked = 0;
  ::testing::internal::CaptureStderr();
  for (const auto& entry : fs::directory_iterator(Suite)) {
    if (entry.path().extension() != ".png" || entry.path().stem().string()[0] != 'x') continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes file = ReadBytes(entry.path().string());
    platform::Picture picture;
    EXPECT_FALSE(Decode(platform::PngDecoder, file, picture));
    // A refused file must not leave a partly decoded picture behind.
    EXPECT_EQ(picture.pixels, nullptr);
    ++checked;
  }
  // This call also ends the capture, so the loop above uses no ASSERT that could return before it.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "libpng must not print";
  EXPECT_GE(checked, 14);
}

TEST(PngSuite, TruncatedFilesAreRefused) {
  if (!fs::is_directory(Suite)) GTEST_SKIP() << "PNG suite not found at " << Suite;
  // One RGBA, one interlaced palette and one 16-bit greyscale file.
  for (const char* name : {"basn6a08.png", "basi3p02.png", "basn0g16.png"}) {
    SCOPED_TRACE(name);
    ExpectTruncationsRejected(platform::PngDecoder, ReadBytes((Suite / name).string()));
  }
}

}  // namespace
