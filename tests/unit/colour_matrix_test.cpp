// The colour transform against the formula written out term by term: every
// output bit of every loop must match it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "filters/catalogue.h"
#include "filters/colour_kernels.h"
#include "filters/colour_matrix.h"
#include "platform/image_store.h"

namespace {

// The formula as written: products of the widened coefficients, summed left
// to right, rounded halves to even, then clamped. Products are kept in tables
// only so that the whole colour cube can be checked quickly; each entry is
// the very product the formula forms.
class Reference {
 public:
  explicit Reference(const ColourMatrix& m) {
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j)
        for (int v = 0; v < 256; ++v) product_[i][j][v] = static_cast<double>(m.m[i][j]) * v;
      offset_[i] = static_cast<double>(m.m[i][4]) * 255;
    }
  }

  int Channel(int i, unsigned r, unsigned g, unsigned b, unsigned a) const {
    const double s = product_[i][0][r] + product_[i][1][g] + product_[i][2][b] + product_[i][3][a] + offset_[i];
    const long rounded = std::lrint(s);
    return rounded < 0 ? 0 : rounded > 255 ? 255 : static_cast<int>(rounded);
  }

  std::uint32_t Word(std::uint32_t in) const {
    const unsigned r = in & 0xFF, g = (in >> 8) & 0xFF, b = (in >> 16) & 0xFF, a = in >> 24;
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out |= static_cast<std::uint32_t>(Channel(i, r, g, b, a)) << (8 * i);
    return out;
  }

 private:
  double product_[4][4][256];
  double offset_[4];
};

constexpr unsigned Alphas[4] = {0, 1, 128, 255};

// The cube is laid out blue fastest, so that the red and green part of each
// sum is shared along a run of 256 words.
std::uint32_t CubeWord(std::uint32_t index, int pass) {
  const std::uint32_t r = index >> 16, g = (index >> 8) & 0xFF, b = index & 0xFF;
  return r | g << 8 | b << 16 | Alphas[(index + pass) & 3] << 24;
}

class CatalogueCube : public ::testing::TestWithParam<int> {};

TEST_P(CatalogueCube, EveryColourMatchesTheFormula) {
  const ColourMatrix matrix = FilterMatrix(GetParam());
  const auto reference = std::make_unique<Reference>(matrix);
  constexpr std::uint32_t Count = 1u << 24;
  static std::vector<std::uint32_t> cube(Count);
  // Alpha cycles along the cube; a matrix whose colour or alpha depends on
  // alpha sees every colour at every alpha.
  const int passes = GetParam() == 28 ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t i = 0; i < Count; ++i) cube[i] = CubeWord(i, pass);
    TransformPixels(cube.data(), Count, matrix);
    std::uint32_t mismatches = 0, first = 0;
    for (std::uint32_t rg = 0; rg < Count; rg += 256) {
      const std::uint32_t* row = cube.data() + rg;
      for (std::uint32_t b = 0; b < 256; ++b) {
        if (row[b] != reference->Word(CubeWord(rg + b, pass)) && mismatches++ == 0) first = rg + b;
      }
    }
    EXPECT_EQ(mismatches, 0u) << FilterCatalogueNames[GetParam()] << ": first at input " << std::hex
                              << CubeWord(first, pass) << " gave " << cube[first] << ", formula "
                              << reference->Word(CubeWord(first, pass));
  }
}

INSTANTIATE_TEST_SUITE_P(AllFilters, CatalogueCube, ::testing::Range(0, FilterCount));

// Matrices no filter uses, from tiny to large coefficients of either sign,
// in every shape the loops tell apart: equal colour rows, colour passed
// through or computed, alpha passed through or computed, colour weighing
// alpha or not.
ColourMatrix RandomMatrix(std::mt19937& random, int shape) {
  std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
  std::uniform_int_distribution<int> kind(0, 9);
  auto coefficient = [&]() -> float {
    switch (kind(random)) {
      case 0: return 0.0f;
      case 1: return unit(random) * 1e6f;
      case 2: return unit(random) * 1e-7f;
      case 3: return std::round(unit(random) * 4) / 4;
      default: return unit(random);
    }
  };
  ColourMatrix m{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 5; ++j) m.m[i][j] = coefficient();
  if (shape & 1)
    for (int i = 1; i < 3; ++i)
      for (int j = 0; j < 5; ++j) m.m[i][j] = m.m[0][j];
  if (shape & 2) {
    const float pass[5] = {0, 0, 0, 1, 0};
    for (int j = 0; j < 5; ++j) m.m[3][j] = pass[j];
  }
  if (shape & 4)
    for (int i = 0; i < 3; ++i) m.m[i][3] = 0;
  if (shape & 8)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 5; ++j) m.m[i][j] = i == j ? 1.0f : 0.0f;
  m.m[4][4] = 1;
  return m;
}

// Matrices the fixed-point loop takes: coefficients with few enough bits
// between their largest and smallest, many of them halves and quarters so
// that sums land exactly on a half and must round to even.
ColourMatrix RandomFixedMatrix(std::mt19937& random, int shape) {
  ColourMatrix m = RandomMatrix(random, shape);
  std::uniform_int_distribution<int> fraction(0, 24);
  std::uniform_int_distribution<int> sign(0, 1);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 5; ++j) {
      if (m.m[i][j] == 0.0f || (shape & 8 && i < 3) || (shape & 2 && i == 3)) continue;
      const float magnitude = std::fmod(std::fabs(m.m[i][j]), 6.0f);
      const float step = std::ldexp(1.0f, -fraction(random) / 3 * (sign(random) ? 3 : 1));
      m.m[i][j] = (sign(random) ? -1.0f : 1.0f) * std::round(magnitude / step) * step;
    }
  }
  return m;
}

enum class Loop { Plain, Avx2, Avx512, Fixed, Dispatch };

// Words done; the vector loops do none on a processor without their
// instructions.
std::size_t RunLoop(Loop loop, std::uint32_t* pixels, std::size_t count, const ColourMatrix& matrix) {
  const ColourPlan plan = MakeColourPlan(matrix);
  switch (loop) {
    case Loop::Plain: TransformPlain(pixels, count, plan); return count;
    case Loop::Avx2: return TransformAvx2(pixels, count, plan);
    case Loop::Avx512: return TransformAvx512(pixels, count, plan);
    case Loop::Fixed: {
      FixedPlan fixed;
      return MakeFixedPlan(plan, fixed) ? TransformFixedAvx512(pixels, count, plan, fixed) : 0;
    }
    case Loop::Dispatch: TransformPixels(pixels, count, matrix); return count;
  }
  return 0;
}

TEST(ColourTransform, EveryLoopMatchesTheFormulaForArbitraryMatrices) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::uint32_t> words;
  std::vector<std::uint32_t> input(4099);  // a ragged tail for the plain loop
  for (auto& word : input) word = words(random);
  const Loop loops[] = {Loop::Plain, Loop::Avx2, Loop::Avx512, Loop::Fixed, Loop::Dispatch};
  int fixedRuns = 0;
  for (int trial = 0; trial < 128; ++trial) {
    // Half the trials in the fixed-point loop's range, half anywhere (which
    // it must refuse whenever it cannot match the formula).
    const ColourMatrix matrix = trial < 64 ? RandomMatrix(random, trial % 16) : RandomFixedMatrix(random, trial % 16);
    const Reference reference(matrix);
    for (const Loop loop : loops) {
      std::vector<std::uint32_t> pixels = input;
      const std::size_t done = RunLoop(loop, pixels.data(), pixels.size(), matrix);
      if (done == 0) continue;  // not on this processor, or not this matrix
      fixedRuns += loop == Loop::Fixed;
      std::size_t bad = 0;
      for (std::size_t n = 0; n < done; ++n) bad += pixels[n] != reference.Word(input[n]);
      EXPECT_EQ(bad, 0u) << "loop " << static_cast<int>(loop) << ", trial " << trial;
    }
  }
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni")) {
    EXPECT_GE(fixedRuns, 60) << "the fixed-point loop took too few of the matrices meant for it";
  }
}

TEST(ColourTransform, RewritesInPlaceAndBuildsTheImageFromTheResult) {
  std::vector<std::uint32_t> words = {0x4D00FF00u, 0x00FF8000u, 0xFF000000u, 0x80102030u, 0x01020304u, 0xFFFFFFFFu};
  PixelBuffer buffer{words.data(), 3, 2, 32};
  const platform::ImageHandle image = ApplyColourMatrix(&buffer, FilterMatrix(14));
  ASSERT_NE(image, 0u);
  const std::vector<std::uint32_t> inverted = {0x4DFF00FFu, 0x00007FFFu, 0xFFFFFFFFu, 0x80EFDFCFu, 0x01FDFCFBu, 0xFF000000u};
  EXPECT_EQ(words, inverted);
  EXPECT_EQ(buffer.Pixels, words.data());
  const std::uint32_t* pixels = platform::ImagePixels(image);
  EXPECT_EQ(std::vector<std::uint32_t>(pixels, pixels + 6), inverted);
  platform::FreeImage(image);
}

}  // namespace
