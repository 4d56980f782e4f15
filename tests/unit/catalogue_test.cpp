// The filters by name and index, and what they do to known pixels.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "filters/catalogue.h"
#include "platform/pictures/image_store.h"

namespace {

std::uint32_t Word(unsigned r, unsigned g, unsigned b, unsigned a) { return r | g << 8 | b << 16 | a << 24; }

int IndexOf(std::string_view name) {
  for (int i = 0; i < FilterCount; ++i)
    if (FilterCatalogueNames[i] == name) return i;
  return -1;
}

// Runs the filter over a row of copies of one pixel, long enough for the
// vector loops and with a tail for the plain one, and returns the pixels of
// the image it built.
std::vector<std::uint32_t> Filtered(int index, std::uint32_t word, int count = 19) {
  std::vector<std::uint32_t> block(count, word);
  PixelBuffer buffer{block.data(), static_cast<std::int16_t>(count), 1, 32};
  const platform::ImageHandle image = ApplyFilter(&buffer, index);
  if (image == 0) return {};
  const std::uint32_t* pixels = platform::ImagePixels(image);
  std::vector<std::uint32_t> result(pixels, pixels + count);
  platform::FreeImage(image);
  return result;
}

}  // namespace

TEST(Catalogue, NamesInListOrder) {
  EXPECT_EQ(std::set<std::string_view>(FilterCatalogueNames.begin(), FilterCatalogueNames.end()).size(), 29u);
  // Not alphabetical: "Green" follows the greyscales and "Halo" follows "Invert".
  const std::pair<int, const char*> fixed[] = {
      {0, "Original"},         {1, "Antique"},          {9, "Greyscale (HDTV)"}, {12, "Greyscale (NTSC)"},
      {13, "Green"},           {14, "Invert"},          {15, "Halo"},            {16, "High Saturation"},
      {22, "Polaroid"},        {25, "Sepia"},           {26, "Sharp Colour"},    {27, "Swap RGB to BGR"},
      {28, "White to Alpha"},
  };
  for (const auto& [index, name] : fixed) EXPECT_EQ(FilterCatalogueNames[index], name);
}

TEST(Catalogue, MatrixShapes) {
  const std::set<int> grey = {1, 2, 3, 9, 10, 11, 12};
  for (int i = 0; i < FilterCount; ++i) {
    SCOPED_TRACE(std::string(FilterCatalogueNames[i]));
    const ColourMatrix m = FilterMatrix(i);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(m.m[4][j], j == 4 ? 1.0f : 0.0f);
    const bool passesAlpha = m.m[3][0] == 0 && m.m[3][1] == 0 && m.m[3][2] == 0 && m.m[3][3] == 1 && m.m[3][4] == 0;
    EXPECT_EQ(passesAlpha, i != IndexOf("White to Alpha"));
    EXPECT_EQ(std::memcmp(m.m[0], m.m[1], sizeof m.m[0]) == 0 && std::memcmp(m.m[0], m.m[2], sizeof m.m[0]) == 0,
              grey.count(i) == 1);
    for (int k = 0; k < i; ++k) {
      const ColourMatrix other = FilterMatrix(k);
      EXPECT_NE(std::memcmp(&m, &other, sizeof m), 0) << "same as " << FilterCatalogueNames[k];
    }
  }
}

TEST(Catalogue, IndexesOutsideTheTableMeanOriginal) {
  const ColourMatrix original = FilterMatrix(0);
  const std::uint32_t word = Word(10, 20, 30, 0);  // colour behind full transparency survives too
  const std::vector<std::uint32_t> unchanged(19, word);
  for (const int index : {0, -1, 29, 1000, INT_MIN, INT_MAX}) {
    const ColourMatrix m = FilterMatrix(index);
    EXPECT_EQ(std::memcmp(&m, &original, sizeof m), 0) << index;
    EXPECT_EQ(Filtered(index, word), unchanged) << index;
  }
  std::vector<std::uint32_t> block(4, word);
  PixelBuffer buffer{block.data(), 2, 2, 32};
  const platform::ImageHandle image = ApplyDefaultFilter(&buffer);
  ASSERT_NE(image, 0u);
  EXPECT_EQ(platform::ImagePixels(image)[3], word);
  platform::FreeImage(image);
}

TEST(Catalogue, KnownPixels) {
  struct Case {
    const char* filter;
    std::uint32_t in, out;
  };
  const Case cases[] = {
      // Sums of exactly 4.5 round to the even 4.
      {"Black and White", Word(57, 58, 58, 255), Word(4, 4, 4, 255)},
      // With the decimal coefficients blue would reach 133.5 and round to 134.
      {"Sepia", Word(100, 150, 200, 255), Word(192, 171, 133, 255)},
      // Sums of 600 and -200 clamp both ways.
      {"High Saturation", Word(200, 0, 0, 255), Word(255, 0, 0, 255)},
      // The offset lifts even transparent black: 63.75 rounds to 64.
      {"Low Saturation", Word(0, 0, 0, 0), Word(64, 64, 64, 0)},
      {"White to Alpha", Word(255, 255, 255, 255), Word(255, 255, 255, 0)},
      {"White to Alpha", Word(10, 20, 30, 255), Word(10, 20, 30, 195)},
      {"Swap RGB to BGR", Word(10, 20, 30, 40), Word(30, 20, 10, 40)},
      {"Invert", Word(0, 128, 255, 77), Word(255, 127, 0, 77)},
      {"Red", Word(10, 20, 30, 40), Word(10, 0, 0, 40)},
      {"Green", Word(10, 20, 30, 40), Word(0, 20, 0, 40)},
      {"Blue", Word(10, 20, 30, 40), Word(0, 0, 30, 40)},
      // 0.16 times 255 is 40.8.
      {"Antique", Word(0, 0, 0, 255), Word(41, 41, 41, 255)},
      // 254.745 rounds up to 255.
      {"Greyscale (Mean)", Word(255, 255, 255, 255), Word(255, 255, 255, 255)},
      {"Original", Word(1, 2, 3, 0), Word(1, 2, 3, 0)},
  };
  for (const Case& c : cases) {
    const int index = IndexOf(c.filter);
    ASSERT_GE(index, 0) << c.filter;
    EXPECT_EQ(Filtered(index, c.in), std::vector<std::uint32_t>(19, c.out))
        << c.filter << " on " << std::hex << c.in;
    EXPECT_EQ(Filtered(index, c.in, 1), std::vector<std::uint32_t>(1, c.out)) << c.filter << ", one pixel";
  }
}

