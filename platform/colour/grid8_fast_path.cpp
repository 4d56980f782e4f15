// How lcms evaluates an 8-bit RGB to RGB transform through its 8-bit grid,
// and the tables that let our loops do the same.
//
// When lcms optimises such a transform by prelinearisation, the pipeline it
// keeps is exactly two stages: three curves (the grey ramp's shape, so that
// the grid's nodes sit where the colours change) and a 16-bit 3-D table. For
// 8-bit input it then precomputes, per channel and input level v, where v
// lands in the grid: the curve at v * 257 (16 bits), scaled by the grid's
// node count less one into 16.16 fixed point with lcms's own rounding
// (a + (a + 0x7FFF) / 0xFFFF), split into the node (times that axis's
// stride in the table) and the fraction. A pixel's value is then the
// tetrahedral interpolation of the four nodes around it, summed in 32-bit
// integers with 0x8001 added and rounded as (c0 + ((s + (s >> 16)) >> 16)),
// and the 16-bit result goes to 8 bits as round(x / 257) in integers.
//
// The pipeline is read back from the transform itself: lcms turns a
// transform into a device link by copying its optimised pipeline into the
// link's A2B0 tag, unchanged when the tag's type can hold it (lut16, in a
// version 2 link, holds curves and a table), and reading that tag back from
// the open link gives the copy, never written out and read in again.
#include "platform/colour/grid8_fast_path.h"

#include <lcms2_plugin.h>

#include <algorithm>
#include <new>

namespace platform {
namespace {

// The flags with which lcms evaluates the transform some other way, or may
// (not through an optimised pipeline at all, or through a grid it resampled
// with curves of its own around it).
constexpr cmsUInt32Number OtherEvaluation = cmsFLAGS_NOOPTIMIZE | cmsFLAGS_GAMUTCHECK | cmsFLAGS_NULLTRANSFORM |
                                            cmsFLAGS_CLUT_PRE_LINEARIZATION | cmsFLAGS_CLUT_POST_LINEARIZATION |
                                            cmsFLAGS_FORCE_CLUT;

bool KnownFormat(cmsUInt32Number format) { return format == TYPE_RGB_8 || format == TYPE_RGBA_8; }

// lcms's 16.16 placing of a 16-bit value scaled by the node count less one.
std::int32_t ToFixedDomain(std::int32_t a) { return a + (a + 0x7FFF) / 0xFFFF; }

// lcms's 16 to 8 bits: round(value / 257) in integers.
inline std::uint32_t From16To8(std::uint32_t value) { return ((value * 65281u + 8388608u) >> 24) & 0xFFu; }

// One output channel of the tetrahedron from `c0` through `d1`, `d2` to
// `d3`, the fractions in falling order. The sum is lcms's, taken modulo
// 2^32 as its 32-bit arithmetic takes it (a steep enough grid overflows),
// and its shifts are arithmetic.
inline std::uint32_t Interpolate(std::int32_t c0, std::int32_t d1, std::int32_t d2, std::int32_t d3,
                                 std::uint32_t first, std::uint32_t second, std::uint32_t third) {
  const std::uint32_t sum = static_cast<std::uint32_t>(d1 - c0) * first + static_cast<std::uint32_t>(d2 - d1) * second +
                            static_cast<std::uint32_t>(d3 - d2) * third + 0x8001u;
  const std::uint32_t rounded = sum + static_cast<std::uint32_t>(static_cast<std::int32_t>(sum) >> 16);
  return (static_cast<std::uint32_t>(c0) + static_cast<std::uint32_t>(static_cast<std::int32_t>(rounded) >> 16)) &
         0xFFFFu;
}

// lcms picks the tetrahedron by the order of the three fractions, the first
// of its six tests that holds winning a tie. Its sum is the same integer for
// either tetrahedron of a tie (the terms of the tied axes add to the same
// product), so here the order is found without branches: the step along the
// axis of the largest fraction, and the one along the axis of the smallest,
// chosen so that the two differ even when all three fractions are equal.
// All ones where `condition` holds, else zero: the choices below are masks,
// not branches, which a grainy picture would mispredict half the time.
inline std::uint32_t Mask(bool condition) { return 0u - static_cast<std::uint32_t>(condition); }

void GridPlain(const Grid8Tables& tables, const std::uint32_t* in, std::uint32_t* out, std::size_t count) {
  const std::uint16_t* grid = tables.grid.data();
  for (std::size_t n = 0; n < count; ++n) {
    const std::uint32_t word = in[n];
    const std::uint32_t r = word & 0xFF, g = (word >> 8) & 0xFF, b = (word >> 16) & 0xFF;
    const std::uint32_t base = tables.node[0][r] + tables.node[1][g] + tables.node[2][b];
    const std::int32_t fr = tables.rest[0][r], fg = tables.rest[1][g], fb = tables.rest[2][b];
    // No step along an axis whose fraction is 0: the node may be the last.
    const std::uint32_t sr = tables.step[0] & ~Mask(fr == 0), sg = tables.step[1] & ~Mask(fg == 0),
                        sb = tables.step[2] & ~Mask(fb == 0);
    const std::uint32_t redLargest = Mask(fr >= fg) & Mask(fr >= fb);
    const std::uint32_t greenLargest = ~redLargest & Mask(fg >= fb);
    const std::uint32_t blueSmallest = Mask(fb <= fg) & Mask(fb <= fr);
    const std::uint32_t greenSmallest = ~blueSmallest & Mask(fg <= fr);
    const std::uint32_t largestStep = (sr & redLargest) | (sg & greenLargest) | (sb & ~(redLargest | greenLargest));
    const std::uint32_t smallestStep =
        (sb & blueSmallest) | (sg & greenSmallest) | (sr & ~(blueSmallest | greenSmallest));
    const std::int32_t largest = std::max(std::max(fr, fg), fb);
    const std::int32_t smallest = std::min(std::min(fr, fg), fb);
    const std::int32_t middle = fr + fg + fb - largest - smallest;
    const std::uint32_t v1 = base + largestStep, v3 = base + sr + sg + sb, v2 = v3 - smallestStep;
    std::uint32_t result = word & 0xFF000000u;
    for (std::uint32_t k = 0; k < 3; ++k) {
      const std::uint32_t value =
          Interpolate(grid[base + k], grid[v1 + k], grid[v2 + k], grid[v3 + k], static_cast<std::uint32_t>(largest),
                      static_cast<std::uint32_t>(middle), static_cast<std::uint32_t>(smallest));
      result |= From16To8(value) << (8 * k);
    }
    out[n] = result;
  }
}

struct CloseProfile {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Link = std::unique_ptr<void, CloseProfile>;

// The optimised pipeline of `transform` as lcms keeps it, in `link`, a
// device link made from it, or null.
const cmsPipeline* OptimisedPipeline(cmsHTRANSFORM transform, Link& link) {
  link.reset(cmsTransform2DeviceLink(transform, 2.1, 0));
  if (!link) return nullptr;
  return static_cast<const cmsPipeline*>(cmsReadTag(link.get(), cmsSigAToB0Tag));
}

// The tables from lcms's prelinearised grid, as lcms derives its own from
// it: false when the pipeline is not curves then a 16-bit 3-to-3 table.
bool BuildTables(const cmsPipeline* pipeline, Grid8Tables& tables) {
  if (!pipeline || cmsPipelineStageCount(pipeline) != 2) return false;
  cmsStage* curveStage = cmsPipelineGetPtrToFirstStage(pipeline);
  cmsStage* gridStage = cmsPipelineGetPtrToLastStage(pipeline);
  if (cmsStageType(curveStage) != cmsSigCurveSetElemType || cmsStageType(gridStage) != cmsSigCLutElemType ||
      cmsStageInputChannels(gridStage) != 3 || cmsStageOutputChannels(gridStage) != 3)
    return false;
  const auto* curves = static_cast<const _cmsStageToneCurvesData*>(cmsStageData(curveStage));
  const auto* clut = static_cast<const _cmsStageCLutData*>(cmsStageData(gridStage));
  if (!curves || curves->nCurves != 3 || !curves->TheCurves || !clut || clut->HasFloatValues || !clut->Tab.T ||
      !clut->Params)
    return false;
  const cmsInterpParams& params = *clut->Params;
  if (params.nInputs != 3 || params.nOutputs != 3) return false;
  // opta[0] is the output count, opta[1] the stride of the last input
  // (blue), opta[2] that of the first (red).
  std::size_t entries = 3;
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t domain = params.Domain[c];
    if (domain < 1 || domain > 255 || params.nSamples[c] != domain + 1 || !curves->TheCurves[c]) return false;
    entries *= params.nSamples[c];
  }
  if (params.opta[0] != 3 || params.opta[1] != 3 * params.nSamples[2] ||
      params.opta[2] != params.opta[1] * params.nSamples[1] || entries != clut->nEntries)
    return false;
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t stride = params.opta[2 - c];
    tables.step[c] = stride;
    for (int v = 0; v < 256; ++v) {
      const cmsUInt16Number level = cmsEvalToneCurve16(curves->TheCurves[c], static_cast<cmsUInt16Number>(v * 257));
      const std::int32_t fixed = ToFixedDomain(static_cast<std::int32_t>(level * params.Domain[c]));
      const std::uint32_t node = static_cast<std::uint32_t>(fixed >> 16);
      const std::int32_t rest = fixed & 0xFFFF;
      // lcms never reads past the grid's last node; nor do we.
      if (node + (rest ? 1 : 0) > params.Domain[c]) return false;
      tables.node[c][v] = node * stride;
      tables.rest[c][v] = rest;
      tables.packed[c][v] = node << 16 | static_cast<std::uint32_t>(rest);
    }
  }
  tables.nodesPerSide = static_cast<int>(params.nSamples[0]);
  tables.grid.assign(clut->Tab.T, clut->Tab.T + entries);
  tables.grid.resize(entries + 2, 0);
  return true;
}

// A fixed sample of inputs: every mix of levels around the ends and the
// middle, the grey ramp, each channel alone, and a fixed pseudo-random
// spread, with varied alpha.
std::vector<std::uint32_t> Sample() {
  constexpr std::uint32_t levels[] = {0, 1, 2, 7, 8, 9, 63, 64, 127, 128, 129, 191, 247, 248, 254, 255};
  std::vector<std::uint32_t> sample;
  sample.reserve(4096 + 1024 + 8192);
  for (const std::uint32_t r : levels)
    for (const std::uint32_t g : levels)
      for (const std::uint32_t b : levels)
        sample.push_back(r | g << 8 | b << 16 | static_cast<std::uint32_t>(sample.size() & 0xFF) << 24);
  for (std::uint32_t v = 0; v < 256; ++v)
    for (const std::uint32_t shift : {0u, 8u, 16u, 24u})
      sample.push_back((shift == 24 ? v * 0x010101u : v << shift) | (255 - v) << 24);
  std::uint32_t state = 0x9E3779B9u;
  for (int i = 0; i < 8192; ++i) sample.push_back(state = state * 1664525u + 1013904223u);
  return sample;
}

// The transform's bytes for the sample against the plain loop's, R, G, B.
bool SampleAgrees(const Grid8Tables& tables, cmsHTRANSFORM transform) {
  const std::vector<std::uint32_t> sample = Sample();
  const std::size_t count = sample.size();
  const bool wordsIn = cmsGetTransformInputFormat(transform) == TYPE_RGBA_8;
  const bool wordsOut = cmsGetTransformOutputFormat(transform) == TYPE_RGBA_8;
  std::vector<std::uint8_t> in(4 * count), out(4 * count);
  for (std::size_t i = 0; i < count; ++i)
    for (int c = 0; c < (wordsIn ? 4 : 3); ++c)
      in[(wordsIn ? 4 : 3) * i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(sample[i] >> (8 * c));
  cmsDoTransform(transform, in.data(), out.data(), static_cast<cmsUInt32Number>(count));
  std::vector<std::uint32_t> ours(count);
  GridPlain(tables, sample.data(), ours.data(), count);
  for (std::size_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c)
      if (out[(wordsOut ? 4 : 3) * i + static_cast<std::size_t>(c)] != static_cast<std::uint8_t>(ours[i] >> (8 * c)))
        return false;
  return true;
}

}  // namespace

std::unique_ptr<Grid8Tables> MakeGrid8Tables(cmsHTRANSFORM transform) noexcept {
  if (!transform) return nullptr;
  if (!KnownFormat(cmsGetTransformInputFormat(transform)) || !KnownFormat(cmsGetTransformOutputFormat(transform)))
    return nullptr;
  if (_cmsGetTransformFlags(static_cast<struct _cmstransform_struct*>(transform)) & OtherEvaluation) return nullptr;
  try {
    auto tables = std::make_unique<Grid8Tables>();
    Link link;
    const bool built = BuildTables(OptimisedPipeline(transform, link), *tables);
    link.reset();
    if (!built || !SampleAgrees(*tables, transform)) return nullptr;
    return tables;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const char* Grid8LoopName(Grid8Loop loop) {
  switch (loop) {
    case Grid8Loop::Plain: return "Plain";
    case Grid8Loop::Avx2: return "Avx2";
  }
  return "?";
}

const char* Grid8LoopMissing(Grid8Loop loop) {
  switch (loop) {
    case Grid8Loop::Plain: return nullptr;
    case Grid8Loop::Avx2: return VectorLoopMissing(Avx2, VectorTier::Avx2);
  }
  return "unknown loop";
}

std::size_t RunGrid8Loop(Grid8Loop loop, const Grid8Tables& tables, const std::uint32_t* in, std::uint32_t* out,
                         std::size_t count) noexcept {
  if (!in || !out || count == 0 || Grid8LoopMissing(loop)) return 0;
  switch (loop) {
    case Grid8Loop::Plain: GridPlain(tables, in, out, count); return count;
#if VELMORA_X86_LOOPS
    case Grid8Loop::Avx2: return Grid8Avx2(tables, in, out, count);
#else
    default: return 0;
#endif
  }
  return 0;
}

void ConvertWithGrid8(const Grid8Tables& tables, const std::uint32_t* in, std::uint32_t* out,
                      std::size_t count) noexcept {
  if (!in || !out || count == 0) return;
  const std::size_t done = RunGrid8Loop(Grid8Loop::Avx2, tables, in, out, count);
  if (done < count) RunGrid8Loop(Grid8Loop::Plain, tables, in + done, out + done, count - done);
}

}  // namespace platform
