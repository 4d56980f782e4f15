// The colour transform against the formula written out term by term: every
// output bit of every loop must match it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "not_applicable.h"
#include "filters/catalogue.h"
#include "filters/colour_kernels.h"
#include "filters/colour_matrix.h"
#include "platform/pictures/image_store.h"
#include "platform/test_seam.h"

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

// Every loop that can run at the held tier, the reference loop and the
// dispatch (the loop the tier picks, in bands over the cores) over every
// colour, against the formula. scripts/test runs this at every tier the
// processor has, so each loop meets the cube at its own tier.
class CatalogueCube : public ::testing::TestWithParam<int> {};

TEST_P(CatalogueCube, EveryLoopGivesTheFormulaForEveryColour) {
  const ColourMatrix matrix = FilterMatrix(GetParam());
  const auto reference = std::make_unique<Reference>(matrix);
  const std::string name(FilterCatalogueNames[GetParam()]);
  constexpr std::uint32_t Count = 1u << 24;
  std::vector<std::uint32_t> input(Count), expected(Count), cube(Count);
  // The loops that can run here, each named; the reference loop and the
  // dispatch besides them.
  struct Run {
    std::string name;
    std::function<std::size_t(std::uint32_t*)> run;
  };
  std::vector<Run> runs = {
      {"reference loop", [&](std::uint32_t* words) {
         TransformPlain(words, Count, MakeColourPlan(matrix));
         return std::size_t{Count};
       }},
      {"dispatch", [&](std::uint32_t* words) {
         TransformPixels(words, Count, matrix);
         return std::size_t{Count};
       }}};
  for (const ColourLoop loop : ColourLoops) {
    if (ColourLoopMissing(loop)) continue;
    runs.push_back({ColourLoopName(loop), [&, loop](std::uint32_t* words) {
                      return RunColourLoop(loop, words, Count, matrix);
                    }});
  }
  // Alpha cycles along the cube; a matrix whose colour or alpha depends on
  // alpha sees every colour at every alpha.
  const int passes = GetParam() == 28 ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t i = 0; i < Count; ++i) {
      input[i] = CubeWord(i, pass);
      expected[i] = reference->Word(input[i]);
    }
    for (const Run& run : runs) {
      cube = input;
      // A loop that does not take the matrix does nothing, and says so.
      const std::size_t done = run.run(cube.data());
      if (done == 0) {
        EXPECT_EQ(cube, input) << name << ", " << run.name << " refused the matrix but changed words";
        continue;
      }
      EXPECT_EQ(done, Count) << name << ", " << run.name;
      std::uint32_t mismatches = 0, first = 0;
      for (std::uint32_t i = 0; i < Count; ++i)
        if (cube[i] != expected[i] && mismatches++ == 0) first = i;
      EXPECT_EQ(mismatches, 0u) << name << ", " << run.name << ": first at input " << std::hex << input[first]
                                << " gave " << cube[first] << ", formula " << expected[first];
    }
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

// Matrices the table loop takes: each output channel weighs at most one
// input channel (moved, scaled, shifted, inverted, dropped), alpha included.
ColourMatrix RandomTableMatrix(std::mt19937& random) {
  ColourMatrix m = RandomMatrix(random, 0);
  std::uniform_int_distribution<int> source(-1, 3);
  for (int i = 0; i < 4; ++i) {
    const int keep = source(random);
    for (int j = 0; j < 4; ++j)
      if (j != keep) m.m[i][j] = 0;
  }
  return m;
}

// Random words, with every channel value at every position somewhere.
std::vector<std::uint32_t> RandomWords(std::mt19937& random, std::size_t count) {
  std::uniform_int_distribution<std::uint32_t> words;
  std::vector<std::uint32_t> input(count);
  for (auto& word : input) word = words(random);
  for (std::uint32_t v = 0; v < 256 && v < count; ++v) input[v] = v * 0x01010101u;
  return input;
}

// The reference loop and the dispatch that picks a loop per matrix, on the
// matrices no filter uses.
TEST(ColourTransform, PlainLoopAndDispatchMatchTheFormulaForArbitraryMatrices) {
  std::mt19937 random(20240611);
  const std::vector<std::uint32_t> input = RandomWords(random, 4099);  // a ragged tail
  for (int trial = 0; trial < 192; ++trial) {
    const ColourMatrix matrix = trial < 64    ? RandomMatrix(random, trial % 16)
                                : trial < 128 ? RandomFixedMatrix(random, trial % 16)
                                              : RandomTableMatrix(random);
    const Reference reference(matrix);
    std::vector<std::uint32_t> plain = input;
    TransformPlain(plain.data(), plain.size(), MakeColourPlan(matrix));
    std::vector<std::uint32_t> dispatched = input;
    TransformPixels(dispatched.data(), dispatched.size(), matrix);
    std::size_t plainBad = 0, dispatchBad = 0;
    for (std::size_t n = 0; n < input.size(); ++n) {
      plainBad += plain[n] != reference.Word(input[n]);
      dispatchBad += dispatched[n] != reference.Word(input[n]);
    }
    EXPECT_EQ(plainBad, 0u) << "trial " << trial;
    EXPECT_EQ(dispatchBad, 0u) << "trial " << trial;
  }
}

// Every vector loop against the formula, or, where it cannot run, listed as
// not applicable with the reason: a processor without the instructions is
// no fault of the build, so neither a failure nor a skip.
class VectorLoop : public ::testing::TestWithParam<ColourLoop> {
 protected:
  void SetUp() override {
    if (const char* missing = ColourLoopMissing(GetParam())) {
      velmora_test::ReportNotApplicable(ColourLoopName(GetParam()), missing);
      applicable_ = false;
    }
  }

  // False when the loop cannot run here; each test then checks nothing.
  bool applicable_ = true;

  // Runs the loop on `input` starting `offset` words past a 64-byte
  // boundary; every word it did must match the formula and every word it
  // left must be untouched. Returns how many it did.
  std::size_t Check(const std::vector<std::uint32_t>& input, std::size_t offset, const ColourMatrix& matrix,
                    const Reference& reference, const std::string& what) {
    std::vector<std::uint32_t> space(input.size() + 32);
    std::uint32_t* start = space.data();
    while (reinterpret_cast<std::uintptr_t>(start) % 64 != 0) ++start;
    start += offset;
    std::copy(input.begin(), input.end(), start);
    const std::size_t done = RunColourLoop(GetParam(), start, input.size(), matrix);
    EXPECT_LE(done, input.size()) << what;
    std::size_t bad = 0;
    for (std::size_t n = 0; n < input.size(); ++n)
      bad += start[n] != (n < done ? reference.Word(input[n]) : input[n]);
    EXPECT_EQ(bad, 0u) << what << ", offset " << offset << ", " << input.size() << " words, " << done << " done";
    return done;
  }
};

TEST_P(VectorLoop, MatchesTheFormulaForArbitraryMatrices) {
  if (!applicable_) return;
  std::mt19937 random(20240611);
  const std::vector<std::uint32_t> input = RandomWords(random, 4099);
  // A third anywhere (which the exact loops must refuse whenever they cannot
  // match the formula), a third in the fixed-point range, a third of one
  // input per output. The double-precision loops take everything, the
  // others the third meant for them (the fixed-point loop all but a few
  // whose magnitudes lie too far apart).
  const bool fixed = GetParam() == ColourLoop::FixedAvx2 || GetParam() == ColourLoop::FixedAvx512Bw ||
                     GetParam() == ColourLoop::FixedAvx512 || GetParam() == ColourLoop::FixedPortable ||
                     GetParam() == ColourLoop::FixedNeon;
  const bool table = GetParam() == ColourLoop::TableAvx512 || GetParam() == ColourLoop::TablePortable;
  const int meantFor = fixed ? 1 : table ? 2 : -1;
  int taken = 0;
  for (int trial = 0; trial < 192; ++trial) {
    const ColourMatrix matrix = trial < 64    ? RandomMatrix(random, trial % 16)
                                : trial < 128 ? RandomFixedMatrix(random, trial % 16)
                                              : RandomTableMatrix(random);
    const Reference reference(matrix);
    const std::size_t done = Check(input, trial % 16, matrix, reference, "trial " + std::to_string(trial));
    if (done > 0 && (meantFor < 0 || trial / 64 == meantFor)) ++taken;
  }
  EXPECT_GE(taken, meantFor < 0 ? 192 : meantFor == 1 ? 60 : 64) << "the loop refused matrices meant for it";
}

TEST_P(VectorLoop, MatchesTheFormulaForTheCatalogueAtEveryStartAndLength) {
  if (!applicable_) return;
  std::mt19937 random(7);
  const std::vector<std::uint32_t> words = RandomWords(random, 1024);
  for (int index = 1; index < FilterCount; ++index) {
    const ColourMatrix matrix = FilterMatrix(index);
    const Reference reference(matrix);
    const std::string name(FilterCatalogueNames[index]);
    Check(words, static_cast<std::size_t>(index) % 16, matrix, reference, name);
    // Short blocks at every start: all head and tail, or none at all.
    for (std::size_t offset = 0; offset < 16; ++offset)
      for (std::size_t length : {0u, 1u, 7u, 15u, 16u, 17u, 33u})
        Check(std::vector<std::uint32_t>(words.begin(), words.begin() + length), offset, matrix, reference, name);
  }
}

// Halves of a channel value next to a weight fine enough to set the
// fixed-point scale: every input whose fine term is zero and whose halves
// add up to an odd number lands exactly on a half, at every scale the loops
// tell apart.
TEST_P(VectorLoop, RoundsHalvesToEvenAtEveryScale) {
  if (!applicable_) return;
  std::vector<std::uint32_t> words;
  for (std::uint32_t v = 0; v < 256; ++v) {
    for (std::uint32_t fine : {0u, 1u}) words.push_back(v | fine << 8 | (v * 7 & 0xFF) << 16 | (v * 13 & 0xFF) << 24);
  }
  for (int k = 1; k <= 30; ++k) {
    const float f = std::ldexp(1.0f, -k);
    for (int shape = 0; shape < 4; ++shape) {
      ColourMatrix m{};
      const bool grey = shape & 1, alpha = shape & 2;
      for (int i = 0; i < 3; ++i) {
        m.m[i][0] = 0.5f;
        m.m[i][1] = f;
        if (!grey) m.m[i][2] = i * 0.5f;
      }
      if (alpha) {
        m.m[3][1] = f;
        m.m[3][3] = 0.5f;
        m.m[3][4] = 0.5f;
      } else {
        m.m[3][3] = 1;
      }
      m.m[4][4] = 1;
      Check(words, static_cast<std::size_t>(k) % 16, m, Reference(m),
            "fine weight 2^-" + std::to_string(k) + ", shape " + std::to_string(shape));
    }
  }
}

// Held at a tier, the dispatch leaves out exactly the loops above it and
// still computes what the plain loop does.
TEST(ColourTransform, HeldTierLeavesOutTheLoopsAboveIt) {
  std::mt19937 random(11);
  const std::vector<std::uint32_t> input = RandomWords(random, 999);
  const VectorTier held = HeldVectorTier();
  constexpr VectorTier needs[] = {VectorTier::Avx2,  VectorTier::Avx512, VectorTier::Avx2,  VectorTier::Avx512,
                                  VectorTier::Every, VectorTier::Every,  VectorTier::Plain, VectorTier::Plain,
                                  VectorTier::Neon};
  static_assert(std::size(needs) == std::size(ColourLoops));
  for (const VectorTier tier : {VectorTier::Plain, VectorTier::Neon, VectorTier::Avx2, VectorTier::Avx512}) {
    LimitVectorTier(tier);
    for (std::size_t i = 0; i < std::size(ColourLoops); ++i) {
      if (needs[i] <= tier) continue;
      EXPECT_NE(ColourLoopMissing(ColourLoops[i]), nullptr) << ColourLoopName(ColourLoops[i]);
    }
    for (const int index : {1, 5, 14}) {
      const ColourMatrix matrix = FilterMatrix(index);
      std::vector<std::uint32_t> plain = input, dispatched = input;
      TransformPlain(plain.data(), plain.size(), MakeColourPlan(matrix));
      TransformPixels(dispatched.data(), dispatched.size(), matrix);
      EXPECT_EQ(dispatched, plain) << "tier " << static_cast<int>(tier) << ", filter " << index;
    }
  }
  LimitVectorTier(held);
}

INSTANTIATE_TEST_SUITE_P(EveryLoop, VectorLoop, ::testing::ValuesIn(ColourLoops),
                         [](const ::testing::TestParamInfo<ColourLoop>& info) {
                           return std::string(ColourLoopName(info.param));
                         });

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

// The pass, and its copy into the result image, in row bands: the same bytes
// on any number of threads, whatever the sides (rows that do not split
// evenly, fewer rows than bands, a picture large enough to be banded
// without a hold).
TEST(FilterBands, SameBytesOnAnyNumberOfThreads) {
  struct Release {
    ~Release() { platform::testing::HoldBands(0); }
  } release;
  std::mt19937 random(5);
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{333, 101}, std::pair{2048, 600}}) {
    const std::size_t count = static_cast<std::size_t>(width) * height;
    const std::vector<std::uint32_t> input = RandomWords(random, count);
    for (const int index : {9, 14, 25, 28}) {
      const ColourMatrix matrix = FilterMatrix(index);
      std::vector<std::uint32_t> expected = input;
      TransformPlain(expected.data(), count, MakeColourPlan(matrix));
      const std::string what = std::string(FilterCatalogueNames[index]) + ", " + std::to_string(width) + " x " +
                               std::to_string(height);
      // 0: the program's own choice of bands.
      for (const int bands : {1, 2, 3, 4, 0}) {
        platform::testing::HoldBands(bands);
        std::vector<std::uint32_t> words = input;
        PixelBuffer buffer{words.data(), static_cast<std::int16_t>(width), static_cast<std::int16_t>(height), 32};
        const platform::ImageHandle image = ApplyColourMatrix(&buffer, matrix);
        ASSERT_NE(image, 0u) << what;
        EXPECT_EQ(words, expected) << what << ", " << bands << " bands";
        const std::uint32_t* pixels = platform::ImagePixels(image);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels)) << what << ", " << bands << " bands";
        platform::FreeImage(image);

        words = input;
        TransformPixels(words.data(), count, matrix);
        EXPECT_EQ(words, expected) << what << ", " << bands << " bands, in place";

        PixelBuffer result{expected.data(), static_cast<std::int16_t>(width), static_cast<std::int16_t>(height), 32};
        const platform::ImageHandle copy = BufferToImage(&result);
        ASSERT_NE(copy, 0u) << what;
        const std::uint32_t* copied = platform::ImagePixels(copy);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copied)) << what << ", " << bands << " bands, copy";
        platform::FreeImage(copy);
      }
    }
  }
}

}  // namespace
