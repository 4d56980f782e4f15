// How lcms evaluates an RGB matrix-shaper to its own sRGB at 8 bits, and the
// tables that let our loops do the same. When both ends of a transform are
// matrix-shapers and the input is 8 bits, lcms multiplies the two matrices
// into one and precomputes, once per transform: the input curves at the 256
// input values in 1.14 fixed point, the matrix in 1.14, and the output
// curves (the reverse of sRGB's) at the 16385 steps of 1.14 from 0 to 1,
// already quantised to 8 bits. Each pixel is then three lookups, nine integer
// products, a rounding shift, a clamp and three lookups. The functions below
// recompute those tables step by step the way lcms does, from lcms's own
// curve evaluation and matrix routines, so that our loops give its bytes.
#include "platform/colour/srgb_fast_path.h"

#include <lcms2_plugin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace platform {
namespace {

// lcms keeps XYZ in 1.15 fixed point, whose largest value is this; its RGB
// input matrix is scaled down by it and its RGB output matrix up by it. The
// two factors cancel in exact arithmetic but not in doubles, and the rounding
// to 1.14 below sees the difference, so they are applied exactly as lcms
// applies them.
constexpr double MaxEncodableXyz = 1.0 + 32767.0 / 32768.0;
constexpr double InputScale = 1.0 / MaxEncodableXyz;
constexpr double OutputScale = MaxEncodableXyz;

constexpr std::int32_t One14 = 16384;

// A double to 1.14 fixed point, rounded half up: lcms's DOUBLE_TO_1FIXED14.
std::int32_t To1Fixed14(double value) { return static_cast<std::int32_t>(std::floor(value * 16384.0 + 0.5)); }

// lcms's rounding of a 0..1 value to 16 bits: add a half, saturate, and floor
// by adding 1.5 * 2^36, which leaves 16 fraction bits in the low word of the
// double (so a value within 2^-17 below a whole number rounds up to it), then
// shift the fraction out. Done bit for bit as lcms does it.
std::uint16_t QuickSaturateWord(double value) {
  value += 0.5;
  if (value <= 0) return 0;
  if (value >= 65535.0) return 0xFFFF;
  const double shifted = (value - 32767.0) + 68719476736.0 * 1.5;
  std::uint64_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  const std::int32_t low = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
  return static_cast<std::uint16_t>((low >> 16) + 32767);
}

// lcms's 16 to 8 bits: round(value / 257) in integers.
std::uint8_t From16To8(std::uint16_t value) {
  return static_cast<std::uint8_t>(((std::uint32_t{value} * 65281u + 8388608u) >> 24) & 0xFFu);
}

constexpr cmsTagSignature ColourantTags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
constexpr cmsTagSignature CurveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};

// The colourants as lcms's RGB-to-XYZ matrix: one column per colourant.
bool ReadColourants(cmsHPROFILE profile, cmsMAT3& matrix) {
  for (int c = 0; c < 3; ++c) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, ColourantTags[c]));
    if (!xyz) return false;
    matrix.v[0].n[c] = xyz->X;
    matrix.v[1].n[c] = xyz->Y;
    matrix.v[2].n[c] = xyz->Z;
  }
  return true;
}

// A profile that lcms converts as a plain matrix-shaper: RGB, XYZ connection
// space, colourants and curves, and no table of any intent (lcms would use a
// table in preference to the matrix).
bool PlainMatrixShaper(cmsHPROFILE profile) {
  constexpr cmsTagSignature tables[] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag,
                                        cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag};
  for (const cmsTagSignature tag : tables)
    if (cmsIsTag(profile, tag)) return false;
  return cmsGetColorSpace(profile) == cmsSigRgbData && cmsGetPCS(profile) == cmsSigXYZData &&
         cmsIsMatrixShaper(profile);
}

// The matrix from the profile's RGB to sRGB, as lcms forms it: the profile's
// RGB-to-XYZ matrix scaled by InputScale, then sRGB's inverted (lcms's own
// inversion) and scaled by OutputScale, and the two multiplied (lcms's own
// product) in that order; at last each entry rounded to 1.14. The built-in
// sRGB's colourants are lcms's unrounded ones, not a file's s15.16 values.
bool BuildMatrix(cmsHPROFILE input, SrgbTables& tables, cmsHPROFILE srgb) {
  cmsMAT3 toXyz, srgbToXyz, fromXyz;
  if (!ReadColourants(input, toXyz) || !ReadColourants(srgb, srgbToXyz)) return false;
  if (!_cmsMAT3inverse(&srgbToXyz, &fromXyz)) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      toXyz.v[i].n[j] *= InputScale;
      fromXyz.v[i].n[j] *= OutputScale;
    }
  cmsMAT3 product;
  _cmsMAT3per(&product, &fromXyz, &toXyz);
  // A product that is (nearly) the identity makes lcms drop the matrix and
  // join the curves instead: another evaluation, left to lcms.
  // (lcms asks at two steps, with two tolerances; either one decides here.)
  bool nearIdentity = true;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::fabs(product.v[i].n[j] - (i == j ? 1.0 : 0.0)) >= 1e-5) nearIdentity = false;
  if (nearIdentity || _cmsMAT3isIdentity(&product)) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double value = product.v[i].n[j];
      if (!(std::fabs(value) < 65536.0)) return false;
      tables.matrix[i][j] = To1Fixed14(value);
    }
  return true;
}

// Input curve c at i / 255, in 1.14: lcms's first shaper. lcms evaluates the
// curve in single precision at (float)(i / 255.0) and rounds the result as
// the matrix. A curve above 8 there, or not a number, is left to lcms, and so
// is a curve that does not map black to black: lcms then adds black point
// compensation, a matrix with an offset, and evaluates differently.
bool BuildInputTables(cmsHPROFILE input, SrgbTables& tables) {
  for (int c = 0; c < 3; ++c) {
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(input, CurveTags[c]));
    if (!curve) return false;
    for (int i = 0; i < 256; ++i) {
      const float y = cmsEvalToneCurveFloat(curve, static_cast<float>(i / 255.0));
      if (!(y > -8.0f && y < 8.0f)) return false;
      if (i == 0 && y != 0.0f) return false;
      tables.input[c][i] = To1Fixed14(y);
    }
  }
  return true;
}

// Output curve c at i / 16384: lcms's second shaper for 8-bit output. lcms
// reverses sRGB's curve (exactly, for the built-in parametric one), evaluates
// it in single precision at (float)(i / 16384.0), clamps to 0..1, rounds to
// 16 bits and from there to 8.
bool BuildOutputTables(cmsHPROFILE srgb, SrgbTables& tables) {
  for (int c = 0; c < 3; ++c) {
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, CurveTags[c]));
    cmsToneCurve* reversed = curve ? cmsReverseToneCurve(curve) : nullptr;
    if (!reversed) return false;
    for (std::size_t i = 0; i < SrgbTables::OutputEntries; ++i) {
      float value = cmsEvalToneCurveFloat(reversed, static_cast<float>(static_cast<double>(i) / 16384.0));
      if (value < 0) value = 0;
      if (value > 1.0) value = 1.0;
      tables.output[c][i] = From16To8(QuickSaturateWord(value * 65535.0));
    }
    cmsFreeToneCurve(reversed);
  }
  return true;
}

// The output tables depend on lcms's built-in sRGB alone, the same for every
// profile: made once (some 50,000 curve evaluations), then copied.
struct SrgbOutput {
  bool ok = false;
  SrgbTables tables;
};

const SrgbOutput* MakeSrgbOutput(cmsContext context) {
  auto* made = new (std::nothrow) SrgbOutput;
  if (!made) return nullptr;
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(context);
  made->ok = srgb && BuildOutputTables(srgb, made->tables);
  if (srgb) cmsCloseProfile(srgb);
  return made;
}

bool CopyOutputTables(cmsContext context, SrgbTables& tables) {
  // Kept for the life of the program, like lcms's own built-in profiles.
  static const SrgbOutput* const output = MakeSrgbOutput(context);
  if (!output || !output->ok) return false;
  std::memcpy(tables.output, output->tables.output, sizeof tables.output);
  return true;
}

// lcms sums in 32-bit integers; where a sum could leave that range its result
// is not defined, and such a profile is left to lcms.
bool SumsFit(const SrgbTables& tables) {
  // std::max, not std::fmax: the two differ only where a NaN is involved,
  // and these values come from integers, so they never are. GCC 12 for
  // aarch64 also stops with an internal error when it vectorises an fmax
  // reduction like this one.
  double largest[3] = {};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) largest[c] = std::max(largest[c], std::fabs(double(tables.input[c][i])));
  for (int i = 0; i < 3; ++i) {
    double bound = 0x2000;
    for (int c = 0; c < 3; ++c) bound += std::fabs(double(tables.matrix[i][c])) * largest[c];
    if (bound >= 2147483647.0) return false;
  }
  return true;
}

// Grey to sRGB: lcms's own transform run on every grey value. The tables
// hold its answers, so they are lcms's by construction.
bool BuildGreyTables(cmsHTRANSFORM transform, SrgbTables& tables) {
  std::uint32_t words[256];
  for (std::uint32_t v = 0; v < 256; ++v) words[v] = v * 0x010101u;
  cmsDoTransform(transform, words, words, 256);
  for (int v = 0; v < 256; ++v)
    for (int c = 0; c < 3; ++c) tables.greyTable[c][v] = static_cast<std::uint8_t>(words[v] >> (8 * c));
  return true;
}

// A fixed sample of inputs: every mix of a few levels that matter (black,
// white, the middle, the ends of the curves' first and last steps), the grey
// ramp, and a fixed pseudo-random spread, with varied alpha.
bool SampleAgrees(const SrgbTables& tables, cmsHTRANSFORM transform) {
  constexpr std::uint32_t levels[] = {0, 1, 2, 3, 16, 64, 127, 128, 192, 253, 254, 255};
  constexpr std::size_t mixes = std::size(levels) * std::size(levels) * std::size(levels);
  constexpr std::size_t count = mixes + 256 + 1024;
  std::uint32_t* sample = new (std::nothrow) std::uint32_t[2 * count];
  if (!sample) return false;
  std::size_t n = 0;
  for (const std::uint32_t r : levels)
    for (const std::uint32_t g : levels)
      for (const std::uint32_t b : levels) {
        sample[n] = r | g << 8 | b << 16 | static_cast<std::uint32_t>(n & 0xFF) << 24;
        ++n;
      }
  for (std::uint32_t v = 0; v < 256; ++v) sample[n++] = v * 0x010101u | (255 - v) << 24;
  std::uint32_t state = 0x9E3779B9u;
  while (n < count) {
    state = state * 1664525u + 1013904223u;
    sample[n++] = state;
  }
  std::uint32_t* theirs = sample + count;
  std::memcpy(theirs, sample, count * sizeof *sample);
  cmsDoTransform(transform, theirs, theirs, static_cast<cmsUInt32Number>(count));
  RunSrgbLoop(SrgbLoop::Plain, tables, sample, count);
  const bool same = std::memcmp(sample, theirs, count * sizeof *sample) == 0;
  delete[] sample;
  return same;
}

void MatrixPlain(const SrgbTables& tables, std::uint32_t* pixels, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) {
    const std::uint32_t word = pixels[n];
    const std::int32_t r = tables.input[0][word & 0xFF];
    const std::int32_t g = tables.input[1][(word >> 8) & 0xFF];
    const std::int32_t b = tables.input[2][(word >> 16) & 0xFF];
    std::uint32_t out = word & 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
      // lcms's sum, rounding and flooring shift (arithmetic: out-of-gamut
      // sums are negative) and its clamp to 0..1 in 1.14.
      const std::int32_t level =
          (tables.matrix[i][0] * r + tables.matrix[i][1] * g + tables.matrix[i][2] * b + 0x2000) >> 14;
      const std::int32_t index = level < 0 ? 0 : level > One14 ? One14 : level;
      out |= std::uint32_t{tables.output[i][index]} << (8 * i);
    }
    pixels[n] = out;
  }
}

void GreyPlain(const SrgbTables& tables, std::uint32_t* pixels, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) {
    const std::uint32_t word = pixels[n];
    const std::uint32_t v = word & 0xFF;
    pixels[n] = (word & 0xFF000000u) | tables.greyTable[0][v] | std::uint32_t{tables.greyTable[1][v]} << 8 |
                std::uint32_t{tables.greyTable[2][v]} << 16;
  }
}

}  // namespace

void DeriveLoopTables(SrgbTables& tables) noexcept {
  tables.inputFits15 = true;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) {
      const std::int32_t value = tables.input[c][i];
      if (value < 0 || value > 0x7FFF) tables.inputFits15 = false;
      tables.inputByte[c][0][i] = static_cast<std::uint8_t>(value);
      tables.inputByte[c][1][i] = static_cast<std::uint8_t>(value >> 8);
    }
}

std::unique_ptr<SrgbTables> MakeSrgbTables(cmsContext context, cmsHPROFILE input, bool grey,
                                           cmsHTRANSFORM transform) noexcept {
  if (!input || !transform) return nullptr;
  std::unique_ptr<SrgbTables> tables(new (std::nothrow) SrgbTables);
  if (!tables) return nullptr;
  tables->grey = grey;
  if (grey) return BuildGreyTables(transform, *tables) ? std::move(tables) : nullptr;
  if (!PlainMatrixShaper(input)) return nullptr;
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(context);
  if (!srgb) return nullptr;
  const bool built = BuildMatrix(input, *tables, srgb) && BuildInputTables(input, *tables) &&
                     CopyOutputTables(context, *tables) && SumsFit(*tables);
  cmsCloseProfile(srgb);
  if (!built) return nullptr;
  DeriveLoopTables(*tables);
  if (!SampleAgrees(*tables, transform)) return nullptr;
  return tables;
}

const char* SrgbLoopName(SrgbLoop loop) {
  switch (loop) {
    case SrgbLoop::Plain: return "Plain";
    case SrgbLoop::Avx2: return "Avx2";
    case SrgbLoop::Avx512Vbmi: return "Avx512Vbmi";
    case SrgbLoop::Neon: return "Neon";
  }
  return "?";
}

const char* SrgbLoopMissing(SrgbLoop loop) {
  switch (loop) {
    case SrgbLoop::Plain: return nullptr;
    case SrgbLoop::Avx2: return VectorLoopMissing(Avx2, VectorTier::Avx2);
    case SrgbLoop::Avx512Vbmi: return VectorLoopMissing(Avx512F | Avx512Bw | Avx512Vbmi, VectorTier::Every);
    case SrgbLoop::Neon: return VectorLoopMissing(AdvancedSimd, VectorTier::Neon);
  }
  return "unknown loop";
}

std::size_t RunSrgbLoop(SrgbLoop loop, const SrgbTables& tables, std::uint32_t* pixels, std::size_t count) noexcept {
  if (!pixels || count == 0 || SrgbLoopMissing(loop)) return 0;
  if (tables.grey) {
    // A grey picture is three byte lookups a word; the plain loop is as fast
    // as memory lets it be.
    if (loop != SrgbLoop::Plain) return 0;
    GreyPlain(tables, pixels, count);
    return count;
  }
  switch (loop) {
    case SrgbLoop::Plain: MatrixPlain(tables, pixels, count); return count;
#if VELMORA_X86_LOOPS
    case SrgbLoop::Avx2: return SrgbMatrixAvx2(tables, pixels, count);
    case SrgbLoop::Avx512Vbmi: return SrgbMatrixAvx512Vbmi(tables, pixels, count);
#endif
#if VELMORA_NEON_LOOPS
    case SrgbLoop::Neon: return SrgbMatrixNeon(tables, pixels, count);
#endif
    default: return 0;
  }
  return 0;
}

void ConvertWithTables(const SrgbTables& tables, std::uint32_t* pixels, std::size_t count) noexcept {
  if (!pixels || count == 0) return;
  std::size_t done = RunSrgbLoop(SrgbLoop::Avx512Vbmi, tables, pixels, count);
  if (done == 0) done = RunSrgbLoop(SrgbLoop::Avx2, tables, pixels, count);
  if (done == 0) done = RunSrgbLoop(SrgbLoop::Neon, tables, pixels, count);
  if (done < count) RunSrgbLoop(SrgbLoop::Plain, tables, pixels + done, count - done);
}

}  // namespace platform
