// Our own loops for RGB matrix-shaper and grey profiles against Little CMS,
// the oracle: byte for byte, over every 8-bit input, for every such profile
// Debian ships (colord-data, icc-profiles-free), at every vector loop this
// processor has; and the profiles that the loops must leave to lcms.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder_test_support.h"
#include "display_profiles.h"
#include "not_applicable.h"
#include "platform/colour/colour_profile.h"
#include "platform/colour/srgb_fast_path.h"

namespace {

using namespace velmora_test;
using Words = std::vector<std::uint32_t>;


// Saved and closed, as the bytes a file would carry.
constexpr auto SaveProfile = display_profiles::Saved;

// lcms's own conversion to its built-in sRGB, as the program asks for it.
struct LcmsConversion {
  cmsHPROFILE profile = nullptr;
  cmsHTRANSFORM transform = nullptr;
  explicit LcmsConversion(const Bytes& bytes, bool grey = false) {
    profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsUInt32Number in =
        grey ? (COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3)) : TYPE_RGBA_8;
    if (profile) transform = cmsCreateTransform(profile, in, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(srgb);
  }
  ~LcmsConversion() {
    if (transform) cmsDeleteTransform(transform);
    if (profile) cmsCloseProfile(profile);
  }
  Words Convert(Words words) const {
    cmsDoTransform(transform, words.data(), words.data(), static_cast<cmsUInt32Number>(words.size()));
    return words;
  }
};


// Runs `loop` (the plain loop taking what it leaves) as the dispatch would.
void RunLoop(platform::SrgbLoop loop, const platform::SrgbTables& tables, Words& words) {
  const std::size_t done = platform::RunSrgbLoop(loop, tables, words.data(), words.size());
  platform::RunSrgbLoop(platform::SrgbLoop::Plain, tables, words.data() + done, words.size() - done);
}

// The first word where `got` differs from `expected`, or an empty string.
std::string FirstDifference(const Words& got, const Words& expected) {
  const auto at = std::mismatch(got.begin(), got.end(), expected.begin());
  if (at.first == got.end()) return {};
  char text[96];
  std::snprintf(text, sizeof text, "word %zu: 0x%08X instead of 0x%08X", static_cast<std::size_t>(at.first - got.begin()),
                *at.first, *at.second);
  return text;
}

// Compares every loop this processor has with lcms on `total` cube words
// spread evenly over the cube (all 16,777,216 when `total` is that).
void CheckProfile(const std::filesystem::path& path, std::uint32_t stride, int& fast, int& usable) {
  const Bytes bytes = ReadBytes(path.string());
  const LcmsConversion lcms(bytes);
  if (!lcms.profile || cmsGetColorSpace(lcms.profile) != cmsSigRgbData || !lcms.transform) return;
  ++usable;
  platform::ColourConversion conversion;
  const bool converts = conversion.Prepare(bytes.data(), bytes.size(), platform::ColourModel::Rgb);
  // The same tables the program builds, here from the test's own context.
  const auto tables = platform::MakeSrgbTables(nullptr, lcms.profile, false, lcms.transform);
  if (converts) {
    EXPECT_EQ(conversion.UsesFastPath(), tables != nullptr) << path;
  }
  const bool plain = cmsIsMatrixShaper(lcms.profile) && !cmsIsTag(lcms.profile, cmsSigAToB0Tag);
  // Every plain matrix-shaper that the program converts takes the fast path.
  if (converts && plain) {
    EXPECT_TRUE(conversion.UsesFastPath()) << path << " is left to lcms";
  }
  if (!tables) return;
  ++fast;
  const std::uint32_t total = (1u << 24) / stride;
  const std::uint32_t chunk = std::min<std::uint32_t>(total, 1u << 20);
  for (std::uint32_t first = 0; first < total; first += chunk) {
    const Words input = display_profiles::CubeWords(first, chunk, stride);
    const Words expected = lcms.Convert(input);
    for (const platform::SrgbLoop loop : platform::SrgbLoops) {
      if (platform::SrgbLoopMissing(loop)) continue;
      Words words = input;
      RunLoop(loop, *tables, words);
      const std::string difference = FirstDifference(words, expected);
      ASSERT_TRUE(difference.empty()) << path << ", loop " << platform::SrgbLoopName(loop) << ", from word "
                                      << first << ", " << difference;
    }
    // (A profile of sRGB itself the program leaves alone.)
    if (!converts) continue;
    Words program = input;
    conversion.ApplyToWords(program.data(), program.size());
    ASSERT_EQ(FirstDifference(program, expected), "") << path << ": the program's conversion";
  }
}

void CheckInstalledProfiles(std::uint32_t stride) {
  const auto profiles = display_profiles::Installed();
  if (profiles.empty()) GTEST_SKIP() << "no profiles under /usr/share/color/icc (colord-data, icc-profiles-free)";
  for (const platform::SrgbLoop loop : platform::SrgbLoops)
    if (const char* missing = platform::SrgbLoopMissing(loop))
      ReportNotApplicable(std::string("sRGB fast path loop ") + platform::SrgbLoopName(loop), missing);
  int fast = 0, usable = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& path : profiles) {
    CheckProfile(path, stride, fast, usable);
    if (::testing::Test::HasFatalFailure()) return;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d of %d RGB profiles through the fast path, %.1f s\n", fast, usable, seconds);
  // colord-data and icc-profiles-free hold 31 RGB profiles, every one a
  // plain matrix-shaper.
  EXPECT_GE(fast, 31);
}

// A spread of 65,536 inputs of each profile: every run.
TEST(SrgbFastPath, MatchesLcmsOnASpreadOfInputsOfEveryInstalledProfile) { CheckInstalledProfiles(16); }

// Every one of the 16,777,216 inputs of each profile: about 25 seconds in a
// Release build, so it runs as a test of its own (label "cube"), left out of
// the sanitizer run.
TEST(SrgbFastPathCube, MatchesLcmsOnEveryInputOfEveryInstalledProfile) { CheckInstalledProfiles(1); }

// The vector loops against the plain one on tables made here, beyond what
// the installed profiles reach: coefficients past 16 bits on one input (as
// ProPhoto's) or on several, negative ones, out-of-gamut sums both ways, and
// input tables past 15 bits.
TEST(SrgbFastPath, VectorLoopsMatchThePlainLoopOnExtremeTables) {
  const struct {
    const char* what;
    std::int32_t matrix[3][3];
    double gamma;
    double top;  // the input tables' last entry, in units of 1.0
  } cases[] = {
      {"small", {{9000, 5000, 2384}, {4000, 11000, 1384}, {300, 2000, 14084}}, 2.2, 1.0},
      {"one wide input", {{33329, -11910, -5035}, {-3738, 20188, -66}, {-152, -2500, 19036}}, 1.8, 1.0},
      {"wide inputs", {{40000, -38000, 14400}, {-50000, 60000, 6000}, {12000, -45000, 50000}}, 2.2, 1.0},
      {"past 15 bits", {{20000, -4000, 400}, {-3000, 19000, 400}, {100, -900, 17200}}, 1.0, 3.5},
  };
  std::vector<std::uint32_t> input(4099);
  std::uint32_t state = 12345;
  for (std::uint32_t& word : input) word = state = state * 1664525u + 1013904223u;
  for (const auto& c : cases) {
    auto tables = std::make_unique<platform::SrgbTables>();
    std::copy(&c.matrix[0][0], &c.matrix[0][0] + 9, &tables->matrix[0][0]);
    for (int channel = 0; channel < 3; ++channel)
      for (int i = 0; i < 256; ++i)
        tables->input[channel][i] =
            static_cast<std::int32_t>(std::lround(c.top * 16384 * std::pow(i / 255.0, c.gamma + 0.1 * channel)));
    for (int channel = 0; channel < 3; ++channel)
      for (std::size_t i = 0; i < platform::SrgbTables::OutputEntries; ++i)
        tables->output[channel][i] = static_cast<std::uint8_t>((i * (7 + channel)) >> 6);
    platform::DeriveLoopTables(*tables);
    Words expected = input;
    platform::RunSrgbLoop(platform::SrgbLoop::Plain, *tables, expected.data(), expected.size());
    for (const platform::SrgbLoop loop : platform::SrgbLoops) {
      if (platform::SrgbLoopMissing(loop)) continue;
      // Every start and a ragged end, as bands hand them over.
      for (const std::size_t start : {0, 1, 5, 15}) {
        Words words(input.begin() + start, input.end());
        RunLoop(loop, *tables, words);
        EXPECT_EQ(FirstDifference(words, Words(expected.begin() + start, expected.end())), "")
            << c.what << ", " << platform::SrgbLoopName(loop) << ", from " << start;
      }
    }
  }
}

// Grey profiles: the tables are lcms's answers for the 256 levels, spread to
// red, green and blue, alpha untouched.
TEST(SrgbFastPath, ConvertsGreyProfilesAsLcmsDoes) {
  std::vector<Bytes> profiles;
  for (const double gamma : {1.0, 1.8, 2.2}) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    profiles.push_back(SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve)));
    cmsFreeToneCurve(curve);
  }
  for (const char* name : {"/usr/share/color/icc/Gray.icc", "/usr/share/color/icc/Gray-CIE_L.icc"})
    if (std::filesystem::exists(name)) profiles.push_back(ReadBytes(name));
  Words input(256 * 4);
  for (std::uint32_t i = 0; i < input.size(); ++i) input[i] = (i % 256) * 0x010101u | (i * 37 % 256) << 24;
  for (const Bytes& bytes : profiles) {
    const LcmsConversion lcms(bytes, true);
    ASSERT_NE(lcms.transform, nullptr);
    platform::ColourConversion conversion;
    ASSERT_TRUE(conversion.Prepare(bytes.data(), bytes.size(), platform::ColourModel::Grey));
    EXPECT_TRUE(conversion.UsesFastPath());
    Words words = input;
    conversion.ApplyToWords(words.data(), words.size());
    EXPECT_EQ(FirstDifference(words, lcms.Convert(input)), "");
  }
}

// ---- profiles left to lcms ------------------------------------------------

Bytes RgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(curve);
  return SaveProfile(profile);
}

constexpr cmsCIExyYTRIPLE AdobePrimaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};

// RGB to XYZ through a table (A2B0) only: a LUT-based profile.
int SampleXyz(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  // Some smooth mapping into XYZ's 1.15 encoding (0x8000 is 1.0).
  const double r = in[0] / 65535.0, g = in[1] / 65535.0, b = in[2] / 65535.0;
  const double xyz[3] = {0.45 * r * r + 0.35 * g + 0.15 * b, 0.25 * r + 0.7 * g * g + 0.05 * b,
                         0.02 * r + 0.1 * g + 0.7 * b * b};
  for (int i = 0; i < 3; ++i) out[i] = static_cast<cmsUInt16Number>(std::min(xyz[i], 1.9) * 32768.0);
  return 1;
}

Bytes LutProfile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigInputClass);
  cmsSetColorSpace(profile, cmsSigRgbData);
  cmsSetPCS(profile, cmsSigXYZData);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 3, 3, nullptr);
  cmsStageSampleCLut16bit(clut, SampleXyz, nullptr, 0);
  // lutAtoBType's A curves, table and B curves.
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
  cmsPipelineFree(pipeline);
  return SaveProfile(profile);
}

// A tabulated curve that starts above black (lcms then compensates black
// points with an offset, another evaluation) or rises far beyond white.
cmsToneCurve* TableCurve(double start, double end) {
  std::vector<cmsUInt16Number> entries(256);
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i] = static_cast<cmsUInt16Number>(std::lround((start + (end - start) * std::pow(i / 255.0, 2.2)) * 65535));
  return cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(entries.size()), entries.data());
}

cmsToneCurve* SteepCurve() {
  // Parametric y = (a x + b)^g with a large a: 9.0 well before white.
  const cmsFloat64Number parameters[3] = {1.0, 40.0, 0.0};
  return cmsBuildParametricToneCurve(nullptr, 2, parameters);
}

TEST(SrgbFastPath, LeavesOtherProfilesToLcmsWithLcmsResult) {
  const struct {
    const char* what;
    Bytes profile;
  } cases[] = {
      {"a LUT-based profile", LutProfile()},
      {"a curve that lifts black", RgbProfile(AdobePrimaries, TableCurve(0.05, 1.0))},
      {"a curve far beyond white", RgbProfile(AdobePrimaries, SteepCurve())},
  };
  const Words spread = display_profiles::CubeWords(0, (1u << 24) / 97, 97);
  for (const auto& c : cases) {
    const LcmsConversion lcms(c.profile);
    ASSERT_NE(lcms.transform, nullptr) << c.what;
    platform::ColourConversion conversion;
    ASSERT_TRUE(conversion.Prepare(c.profile.data(), c.profile.size(), platform::ColourModel::Rgb)) << c.what;
    EXPECT_FALSE(conversion.UsesFastPath()) << c.what;
    Words words = spread;
    conversion.ApplyToWords(words.data(), words.size());
    EXPECT_EQ(FirstDifference(words, lcms.Convert(spread)), "") << c.what;
  }
}

// The start-up check: tables that do not give the transform's bytes (here
// those of one profile beside another profile's transform) are refused.
TEST(SrgbFastPath, RefusesTablesThatDisagreeWithTheTransformOnTheSample) {
  const Bytes adobe = RgbProfile(AdobePrimaries, cmsBuildGamma(nullptr, 2.2));
  const Bytes other = RgbProfile(AdobePrimaries, cmsBuildGamma(nullptr, 2.25));
  const LcmsConversion own(adobe), wrong(other);
  ASSERT_NE(own.transform, nullptr);
  ASSERT_NE(wrong.transform, nullptr);
  EXPECT_NE(platform::MakeSrgbTables(nullptr, own.profile, false, own.transform), nullptr);
  EXPECT_EQ(platform::MakeSrgbTables(nullptr, own.profile, false, wrong.transform), nullptr);
}

}  // namespace
