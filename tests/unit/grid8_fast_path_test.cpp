// Our loops over lcms's 8-bit grid against Little CMS, the oracle: byte for
// byte, at every loop this processor has, over the whole cube for every
// table-based screen profile the tests make (smooth, noisy enough to
// overflow lcms's 32-bit sums, XYZ-based with curves) and every installed
// profile that lcms converts to through its grid, and on a spread of inputs
// for lcms's other grid sizes and other ways of making the transform; the
// transforms that must stay with lcms; and the program's display conversion
// taking the grid.
#include <gtest/gtest.h>

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "decoder_test_support.h"
#include "display_profiles.h"
#include "not_applicable.h"
#include "platform/colour/colour_profile.h"
#include "platform/colour/grid8_fast_path.h"

namespace {

using namespace velmora_test;
using Words = std::vector<std::uint32_t>;
using display_profiles::Bytes;

// ---- table profiles made here ---------------------------------------------

struct GridSource {
  cmsHTRANSFORM transform;  // from the connection space to the panel's RGB
  bool noisy;
};

// The panel's table: its true colour, or, for a noisy panel, any colour at
// all away from the grey axis (the grey ramp, which decides whether lcms may
// prelinearise, stays smooth), so that neighbouring nodes of lcms's grid
// differ by up to the whole range.
int SamplePanel(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const auto* source = static_cast<const GridSource*>(cargo);
  cmsDoTransform(source->transform, in, out, 1);
  const bool nearGrey = std::abs(in[1] - 0x8080) <= 0x400 && std::abs(in[2] - 0x8080) <= 0x400;
  if (source->noisy && !nearGrey) {
    const std::uint32_t seed = (in[0] * 31u + in[1]) * 131u + in[2];
    for (int c = 0; c < 3; ++c) out[c] = static_cast<cmsUInt16Number>((seed * 2654435761u >> (7 * c)) & 0xFFFF);
  }
  return TRUE;
}

// The wide-gamut panel as tables alone over `pcs` (Lab or XYZ), `points` a
// side, the B2A0 table followed by curves of `gamma` (1: none) whose inverse
// the table holds.
Bytes PanelTables(cmsColorSpaceSignature pcs, int points, double gamma, bool noisy) {
  const Bytes matrix = display_profiles::WideGamut();
  cmsHPROFILE panel = cmsOpenProfileFromMem(matrix.data(), static_cast<cmsUInt32Number>(matrix.size()));
  cmsHPROFILE space = pcs == cmsSigLabData ? cmsCreateLab4Profile(nullptr) : cmsCreateXYZProfile();
  const cmsUInt32Number pcsFormat = pcs == cmsSigLabData ? TYPE_Lab_16 : TYPE_XYZ_16;
  // The panel's RGB with the output curves undone, so that table then curves
  // give the panel again.
  cmsToneCurve* inverse = cmsBuildGamma(nullptr, 1.0 / gamma);
  cmsToneCurve* inverses[3] = {inverse, inverse, inverse};
  cmsHPROFILE linear = cmsCreateLinearizationDeviceLink(cmsSigRgbData, inverses);
  cmsHPROFILE chain[3] = {space, panel, linear};
  cmsHTRANSFORM toA =
      cmsCreateTransform(panel, TYPE_RGB_16, space, pcsFormat, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  cmsHTRANSFORM toB = cmsCreateMultiprofileTransform(chain, 3, pcsFormat, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                                     cmsFLAGS_NOOPTIMIZE);
  cmsHPROFILE out = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(out, 4.3);
  cmsSetDeviceClass(out, cmsSigDisplayClass);
  cmsSetColorSpace(out, cmsSigRgbData);
  cmsSetPCS(out, pcs);
  cmsWriteTag(out, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsToneCurve* forward = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* forwards[3] = {forward, forward, forward};
  const GridSource sources[2] = {{toA, false}, {toB, noisy}};
  const cmsTagSignature tags[2] = {cmsSigAToB0Tag, cmsSigBToA0Tag};
  for (int i = 0; i < 2; ++i) {
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(points), 3, 3, nullptr);
    cmsStageSampleCLut16bit(grid, SamplePanel, const_cast<GridSource*>(&sources[i]), 0);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, grid);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, i == 1 ? forwards : nullptr));
    cmsWriteTag(out, tags[i], pipeline);
    cmsPipelineFree(pipeline);
  }
  cmsFreeToneCurve(forward);
  cmsFreeToneCurve(inverse);
  cmsDeleteTransform(toA);
  cmsDeleteTransform(toB);
  cmsCloseProfile(linear);
  cmsCloseProfile(space);
  cmsCloseProfile(panel);
  return display_profiles::Saved(out);
}

struct Made {
  const char* name;
  Bytes profile;
};

std::vector<Made> MadeTableProfiles() {
  return {
      {"the tests' table panel", display_profiles::Tables()},
      {"noisy away from grey", PanelTables(cmsSigLabData, 65, 1.0, true)},
      {"XYZ tables, 9 points, curves after", PanelTables(cmsSigXYZData, 9, 2.2, false)},
  };
}


// ---- transforms -------------------------------------------------------------

// An lcms transform and the profiles it was made from.
struct Transform {
  std::vector<cmsHPROFILE> profiles;
  cmsHTRANSFORM transform = nullptr;
  Transform() = default;
  Transform(const Transform&) = delete;
  ~Transform() {
    if (transform) cmsDeleteTransform(transform);
    for (cmsHPROFILE profile : profiles) cmsCloseProfile(profile);
  }
};

cmsHPROFILE Open(const Bytes& bytes) {
  return cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
}

// sRGB to `display` as the program converts for a screen, or with other
// formats and flags.
std::unique_ptr<Transform> ToDisplay(const Bytes& display, cmsUInt32Number format = TYPE_RGB_8,
                                     cmsUInt32Number flags = cmsFLAGS_NOCACHE) {
  auto made = std::make_unique<Transform>();
  made->profiles = {cmsCreate_sRGBProfile(), Open(display)};
  if (made->profiles[1])
    made->transform =
        cmsCreateTransform(made->profiles[0], format, made->profiles[1], format, INTENT_PERCEPTUAL, flags);
  return made;
}

// The same conversion made once into a device link, saved, and reopened
// alone: a transform set up from a link's bytes.
std::unique_ptr<Transform> ThroughDeviceLink(const Bytes& display) {
  const auto direct = ToDisplay(display, TYPE_RGB_16, 0);
  auto made = std::make_unique<Transform>();
  if (!direct->transform) return made;
  const Bytes link = display_profiles::Saved(cmsTransform2DeviceLink(direct->transform, 4.3, 0));
  made->profiles = {Open(link)};
  made->transform = cmsCreateTransform(made->profiles[0], TYPE_RGB_8, nullptr, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  return made;
}

// ---- comparing --------------------------------------------------------------


// What lcms makes of the words' R, G, B, alpha kept.
Words LcmsWords(cmsHTRANSFORM transform, const Words& words) {
  const bool wide = cmsGetTransformInputFormat(transform) == TYPE_RGBA_8;
  const std::size_t size = wide ? 4 : 3;
  std::vector<std::uint8_t> bytes(words.size() * 4);
  for (std::size_t i = 0; i < words.size(); ++i)
    for (std::size_t c = 0; c < size; ++c) bytes[size * i + c] = static_cast<std::uint8_t>(words[i] >> (8 * c));
  cmsDoTransform(transform, bytes.data(), bytes.data(), static_cast<cmsUInt32Number>(words.size()));
  Words out(words.size());
  for (std::size_t i = 0; i < words.size(); ++i)
    out[i] = bytes[size * i] | bytes[size * i + 1] << 8 | bytes[size * i + 2] << 16 | (words[i] & 0xFF000000u);
  return out;
}

Words RunLoop(platform::Grid8Loop loop, const platform::Grid8Tables& tables, const Words& input) {
  Words out(input.size(), 0x5A5A5A5Au);
  const std::size_t done = platform::RunGrid8Loop(loop, tables, input.data(), out.data(), input.size());
  platform::RunGrid8Loop(platform::Grid8Loop::Plain, tables, input.data() + done, out.data() + done,
                         input.size() - done);
  return out;
}

std::string FirstDifference(const Words& got, const Words& expected) {
  const auto at = std::mismatch(got.begin(), got.end(), expected.begin());
  if (at.first == got.end()) return {};
  char text[96];
  std::snprintf(text, sizeof text, "word %zu: 0x%08X instead of 0x%08X",
                static_cast<std::size_t>(at.first - got.begin()), *at.first, *at.second);
  return text;
}

void ReportMissingLoops() {
  for (const platform::Grid8Loop loop : platform::Grid8Loops)
    if (const char* missing = platform::Grid8LoopMissing(loop))
      ReportNotApplicable(std::string("8-bit grid loop ") + platform::Grid8LoopName(loop), missing);
}

// Every loop against lcms on the cube's words, every `stride`-th of them.
void CompareOnCube(const std::string& what, cmsHTRANSFORM transform, const platform::Grid8Tables& tables,
                   std::uint32_t stride) {
  const std::uint32_t total = (1u << 24) / stride;
  const std::uint32_t chunk = std::min<std::uint32_t>(total, 1u << 20);
  for (std::uint32_t first = 0; first < total; first += chunk) {
    const Words input = display_profiles::CubeWords(first, chunk, stride);
    const Words expected = LcmsWords(transform, input);
    for (const platform::Grid8Loop loop : platform::Grid8Loops) {
      if (platform::Grid8LoopMissing(loop)) continue;
      const std::string difference = FirstDifference(RunLoop(loop, tables, input), expected);
      ASSERT_TRUE(difference.empty()) << what << ", loop " << platform::Grid8LoopName(loop) << ", from word " << first
                                      << ", " << difference;
    }
  }
}

// The profiles the tests make must all take the grid; of the installed
// ones, those that lcms converts to through its grid are held to it too.
void CheckEveryTableProfile(std::uint32_t stride) {
  ReportMissingLoops();
  for (const Made& made : MadeTableProfiles()) {
    SCOPED_TRACE(made.name);
    const auto transform = ToDisplay(made.profile);
    ASSERT_NE(transform->transform, nullptr);
    const auto tables = platform::MakeGrid8Tables(transform->transform);
    ASSERT_NE(tables, nullptr) << made.name << " is left to lcms";
    CompareOnCube(made.name, transform->transform, *tables, stride);
    if (::testing::Test::HasFatalFailure()) return;
  }
  int installed = 0;
  for (const auto& path : display_profiles::Installed()) {
    const auto transform = ToDisplay(ReadBytes(path.string()));
    if (!transform->transform) continue;
    const auto tables = platform::MakeGrid8Tables(transform->transform);
    if (!tables) continue;
    ++installed;
    CompareOnCube(path.string(), transform->transform, *tables, stride);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::printf("%d installed profiles through the 8-bit grid\n", installed);
}

// A spread of 65,536 inputs of each profile: every run.
TEST(Grid8FastPath, MatchesLcmsOnASpreadOfInputsOfEveryTableProfile) { CheckEveryTableProfile(256); }

// Every one of the 16,777,216 inputs of each profile, as a test of its own
// (label "cube"), left out of the sanitizer run.
TEST(Grid8FastPathCube, MatchesLcmsOnEveryInputOfEveryTableProfile) { CheckEveryTableProfile(1); }

// However the transform was set up: lcms's other grid sizes, words with a
// fourth byte, the cache on, and a device link reopened alone.
TEST(Grid8FastPath, MatchesLcmsForEveryWayOfMakingTheTransform) {
  ReportMissingLoops();
  const Bytes tables = display_profiles::Tables();
  struct Case {
    const char* name;
    std::unique_ptr<Transform> transform;
    int nodes;
  };
  Case cases[] = {
      {"fine grid", ToDisplay(tables, TYPE_RGB_8, cmsFLAGS_HIGHRESPRECALC), 49},
      {"coarse grid", ToDisplay(tables, TYPE_RGB_8, cmsFLAGS_LOWRESPRECALC), 17},
      {"words, cached", ToDisplay(tables, TYPE_RGBA_8, 0), 33},
      {"a device link", ThroughDeviceLink(tables), 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.transform->transform, nullptr);
    const auto grid = platform::MakeGrid8Tables(c.transform->transform);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->nodesPerSide, c.nodes);
    CompareOnCube(c.name, c.transform->transform, *grid, 509);
  }
}

// Transforms lcms evaluates some other way keep going through lcms.
TEST(Grid8FastPath, LeavesOtherEvaluationsToLcms) {
  const Bytes tables = display_profiles::Tables();
  struct Case {
    const char* name;
    std::unique_ptr<Transform> transform;
  } cases[] = {
      {"a matrix panel (lcms's matrix-shaper path)", ToDisplay(display_profiles::WideGamut())},
      {"16-bit words", ToDisplay(tables, TYPE_RGB_16)},
      {"blue first", ToDisplay(tables, TYPE_BGR_8)},
      {"not optimised", ToDisplay(tables, TYPE_RGB_8, cmsFLAGS_NOOPTIMIZE)},
      {"resampled into a bare grid", ToDisplay(tables, TYPE_RGB_8, cmsFLAGS_FORCE_CLUT)},
      // sRGB's output curves keep lcms from prelinearising: it resamples.
      {"from the table profile to sRGB", std::make_unique<Transform>()},
  };
  Transform& reverse = *cases[5].transform;
  reverse.profiles = {Open(tables), cmsCreate_sRGBProfile()};
  reverse.transform =
      cmsCreateTransform(reverse.profiles[0], TYPE_RGB_8, reverse.profiles[1], TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  for (const Case& c : cases) {
    ASSERT_NE(c.transform->transform, nullptr) << c.name;
    EXPECT_EQ(platform::MakeGrid8Tables(c.transform->transform), nullptr) << c.name;
  }
  EXPECT_EQ(platform::MakeGrid8Tables(nullptr), nullptr);
}

// An optimisation of lcms's own shape (curves, then a grid) whose
// evaluation is not what the grid says: the start-up sample catches it.
void NotTheGrid(const cmsUInt16Number in[], cmsUInt16Number out[], const void*) {
  for (int c = 0; c < 3; ++c) out[c] = static_cast<cmsUInt16Number>(in[c] ^ 0x0101);
}

cmsBool OptimiseIntoAGridEvaluatedOtherwise(cmsPipeline** lut, cmsUInt32Number, cmsUInt32Number*, cmsUInt32Number*,
                                            cmsUInt32Number*) {
  cmsContext context = cmsGetPipelineContextID(*lut);
  // The identity, as a grid of two nodes a side.
  cmsUInt16Number corners[8 * 3];
  for (int node = 0; node < 8; ++node)
    for (int c = 0; c < 3; ++c) corners[3 * node + c] = (node >> (2 - c) & 1) ? 0xFFFF : 0;
  cmsPipeline* replaced = cmsPipelineAlloc(context, 3, 3);
  cmsPipelineInsertStage(replaced, cmsAT_END, cmsStageAllocToneCurves(context, 3, nullptr));
  cmsPipelineInsertStage(replaced, cmsAT_END, cmsStageAllocCLut16bit(context, 2, 3, 3, corners));
  _cmsPipelineSetOptimizationParameters(replaced, NotTheGrid, nullptr, nullptr, nullptr);
  cmsPipelineFree(*lut);
  *lut = replaced;
  return TRUE;
}

TEST(Grid8FastPath, RefusesAGridThatDisagreesWithTheTransformOnTheSample) {
  cmsPluginOptimization plugin{};
  plugin.base.Magic = cmsPluginMagicNumber;
  plugin.base.ExpectedVersion = 2080;
  plugin.base.Type = cmsPluginOptimizationSig;
  plugin.OptimizePtr = OptimiseIntoAGridEvaluatedOtherwise;
  cmsContext context = cmsCreateContext(&plugin, nullptr);
  ASSERT_NE(context, nullptr);
  const Bytes tables = display_profiles::Tables();
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(context);
  cmsHPROFILE panel = cmsOpenProfileFromMemTHR(context, tables.data(), static_cast<cmsUInt32Number>(tables.size()));
  cmsHTRANSFORM transform =
      cmsCreateTransformTHR(context, srgb, TYPE_RGB_8, panel, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  ASSERT_NE(transform, nullptr);
  EXPECT_EQ(platform::MakeGrid8Tables(transform), nullptr);
  cmsDeleteTransform(transform);
  cmsCloseProfile(panel);
  cmsCloseProfile(srgb);
  cmsDeleteContext(context);
}

// The vector loop from every start and with a ragged end, as rows hand the
// words over, on the grid where neighbouring nodes differ the most.
TEST(Grid8FastPath, VectorLoopMatchesThePlainLoopFromEveryStart) {
  ReportMissingLoops();
  const auto transform = ToDisplay(PanelTables(cmsSigLabData, 65, 1.0, true));
  ASSERT_NE(transform->transform, nullptr);
  const auto tables = platform::MakeGrid8Tables(transform->transform);
  ASSERT_NE(tables, nullptr);
  Words input(1031);
  std::uint32_t state = 2024;
  for (std::uint32_t& word : input) word = state = state * 1664525u + 1013904223u;
  const Words expected = RunLoop(platform::Grid8Loop::Plain, *tables, input);
  for (const platform::Grid8Loop loop : platform::Grid8Loops) {
    if (platform::Grid8LoopMissing(loop)) continue;
    for (const std::size_t start : {0, 1, 3, 7, 9}) {
      const Words part(input.begin() + static_cast<std::ptrdiff_t>(start), input.end());
      EXPECT_EQ(FirstDifference(RunLoop(loop, *tables, part),
                                Words(expected.begin() + static_cast<std::ptrdiff_t>(start), expected.end())),
                "")
          << platform::Grid8LoopName(loop) << ", from " << start;
    }
  }
}

// The program's conversion for a screen takes the grid for table profiles
// (and gives lcms's bytes, which display_colour_test checks), and lcms's
// own path for matrix ones.
TEST(Grid8FastPath, TheScreensConversionTakesTheGridForTableProfilesAlone) {
  const struct {
    const char* name;
    Bytes profile;
    bool grid;
  } cases[] = {
      {"tables", display_profiles::Tables(), true},
      {"XYZ tables", PanelTables(cmsSigXYZData, 9, 2.2, false), true},
      {"wide matrix", display_profiles::WideGamut(), false},
      {"swapped matrix", display_profiles::Swapped(), false},
  };
  for (const auto& c : cases) {
    platform::ColourConversion conversion;
    ASSERT_TRUE(conversion.PrepareForDisplay(c.profile.data(), c.profile.size())) << c.name;
    EXPECT_EQ(conversion.DisplayGrid() != nullptr, c.grid) << c.name;
  }
  // Made again for another screen, the conversion forgets the grid.
  platform::ColourConversion conversion;
  const Bytes tables = display_profiles::Tables(), wide = display_profiles::WideGamut();
  ASSERT_TRUE(conversion.PrepareForDisplay(tables.data(), tables.size()));
  ASSERT_TRUE(conversion.PrepareForDisplay(wide.data(), wide.size()));
  EXPECT_EQ(conversion.DisplayGrid(), nullptr);
}

}  // namespace
