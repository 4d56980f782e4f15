// The copies shown on a display with a profile of its own: which published
// profile counts for a screen, which ones leave the sRGB values alone, and
// that a converted copy holds lcms's own result with alpha as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "display_profiles.h"
#include "hostile_profiles.h"
#include "platform/colour/display_colour.h"
#include "platform/colour/screen_profile.h"

namespace {

using platform::PublishedProfile;
using Bytes = display_profiles::Bytes;

// Every level of every channel once, and alpha of every value.
std::vector<std::uint32_t> Colours() {
  std::vector<std::uint32_t> words;
  for (std::uint32_t i = 0; i < 256 * 6; ++i) {
    const std::uint32_t level = i & 0xFF, a = (i * 7) & 0xFF;
    const std::uint32_t r = i < 256 ? level : (i * 37) & 0xFF, g = (i * 91 + level) & 0xFF, b = 255 - level;
    words.push_back(r | g << 8 | b << 16 | a << 24);
  }
  return words;
}

// `words` as lcms puts them on the display, alpha kept.
std::vector<std::uint32_t> Expected(const Bytes& profile, const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> rgb;
  for (std::uint32_t w : words)
    for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<std::uint8_t>(w >> (8 * c)));
  const std::vector<std::uint8_t> out = display_profiles::ToDisplay(profile, rgb);
  std::vector<std::uint32_t> expected;
  for (std::size_t i = 0; i < words.size(); ++i)
    expected.push_back(out[3 * i] | out[3 * i + 1] << 8 | out[3 * i + 2] << 16 | (words[i] & 0xFF000000u));
  return expected;
}

TEST(DisplayColour, ScreenProfileChosenAndConvertedAsLcmsDoes) {
  const Bytes swapped = display_profiles::Swapped(), wide = display_profiles::WideGamut();
  const Bytes tables = display_profiles::Tables(), srgb = display_profiles::Srgb();
  Bytes cut(swapped.begin(), swapped.begin() + static_cast<std::ptrdiff_t>(swapped.size() / 2));
  // Well-formed, but longer than any profile believed.
  Bytes oversized(swapped);
  oversized.resize(platform::MaxProfileBytes + 1);
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  const Bytes grey = display_profiles::Saved(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  cmsFreeToneCurve(gamma);
  // A screen's profile is converted to, through B2D0: a short pipeline is
  // used, one that would freeze the transform's making is not.
  const Bytes shortPipeline = hostile_profiles::RepeatedMatrixProfile(3, "B2D0");
  const Bytes longPipeline = hostile_profiles::RepeatedMatrixProfile(5000, "B2D0");

  const PublishedProfile none;
  struct Case {
    const char* name;
    PublishedProfile screen, everyScreen;
    const Bytes* expected;  // null: shown as it is
  } cases[] = {
      {"nothing published", none, none, nullptr},
      {"every screen's", none, swapped, &swapped},
      {"the screen's own", wide, none, &wide},
      {"the screen's own wins", swapped, wide, &swapped},
      {"tables only", tables, none, &tables},
      {"the screen's sRGB wins", srgb, wide, nullptr},
      {"sRGB for every screen", none, srgb, nullptr},
      {"damaged", cut, wide, nullptr},
      {"set but empty", Bytes{}, wide, nullptr},
      {"oversized", oversized, none, nullptr},
      {"grey", none, grey, nullptr},
      {"a short B2D0 pipeline", shortPipeline, none, &shortPipeline},
      {"a B2D0 of 5000 stages", longPipeline, none, nullptr},
  };
  const std::vector<std::uint32_t> colours = Colours();
  // Rows taken from a wider block: the copy follows the stride.
  constexpr int Width = 256, Height = 6, Stride = 300;
  std::vector<std::uint32_t> block(Stride * Height, 0xDEADBEEF);
  for (int y = 0; y < Height; ++y)
    std::copy_n(colours.begin() + y * Width, Width, block.begin() + y * Stride);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto conversion = platform::DisplayConversion(c.screen, c.everyScreen);
    ASSERT_EQ(conversion != nullptr, c.expected != nullptr);
    if (!conversion) continue;
    const platform::Picture copy = platform::ConvertedForDisplay(*conversion, block.data(), Width, Height, Stride);
    ASSERT_TRUE(copy.pixels);
    const std::vector<std::uint32_t> got(copy.pixels.get(), copy.pixels.get() + colours.size());
    EXPECT_EQ(got, Expected(*c.expected, colours));
  }
}

// Every profile the two packages install (scripts/install-deps): as the
// loader makes the copy the toolkit converts through, the copy gives exactly
// the bytes that a conversion from the published profile gives, on a spread
// of inputs, and exactly the profiles with a conversion have a copy.
TEST(DisplayColour, TheCheckedCopyConvertsAsThePublishedProfile) {
  std::vector<std::filesystem::path> profiles;
  for (const char* folder : {"/usr/share/color/icc/colord", "/usr/share/color/icc"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      if (entry.is_regular_file() && (entry.path().extension() == ".icc" || entry.path().extension() == ".icm"))
        profiles.push_back(entry.path());
  }
  if (profiles.empty()) GTEST_SKIP() << "no profiles under /usr/share/color/icc (colord-data, icc-profiles-free)";
  std::vector<std::uint8_t> spread;
  for (int r = 0; r < 256; r += 3)
    for (int g = 1; g < 256; g += 5)
      for (int b = 2; b < 256; b += 7) spread.insert(spread.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
  int converted = 0;
  for (const auto& path : profiles) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    const Bytes published{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto direct = platform::DisplayConversion(published, std::nullopt);
    const auto copy = platform::CheckedScreenProfile(published.data(), published.size());
    ASSERT_EQ(direct != nullptr, copy.has_value());
    if (!copy) continue;
    const auto fromCopy = platform::ScreenConversionFrom(*copy);
    ASSERT_TRUE(fromCopy);
    std::vector<std::uint8_t> expected = spread, got = spread;
    direct->ConvertRgb(expected.data(), expected.size() / 3);
    fromCopy->ConvertRgb(got.data(), got.size() / 3);
    EXPECT_TRUE(got == expected);
    ++converted;
  }
  // colord-data alone installs some twenty RGB profiles with a conversion.
  EXPECT_GE(converted, 20);
}

}  // namespace
