// The conversion of RGB matrix-shaper and grey profiles to sRGB without
// calling Little CMS for every pixel. lcms stays the one source of the
// colour science: it reads the profile, and every number in these tables is
// one that lcms itself computes when it sets up its own optimised 8-bit
// evaluation of the same conversion. Our loops only repeat that evaluation,
// faster, and give exactly lcms's bytes; a profile for which that cannot be
// shown (tables that cannot be built, a start-up sample that differs) keeps
// going through lcms.
#pragma once

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/processor.h"

namespace platform {

// What the loops read. For an RGB profile, in lcms's 1.14 fixed point:
//   v[c]   = input[c][channel c of the word]            (0..255 -> 1.14)
//   l[i]   = (sum_c matrix[i][c] * v[c] + 0x2000) >> 14  (arithmetic shift)
//   out[i] = output[i][clamp(l[i], 0, 16384)]
// For a grey profile, out[i] = grey[i][red byte of the word]. Alpha (the top
// byte) is never read or written.
struct SrgbTables {
  bool grey = false;
  std::int32_t input[3][256] = {};
  std::int32_t matrix[3][3] = {};
  // Three bytes beyond the last entry let a vector loop read any entry as the
  // low byte of a 32-bit word.
  static constexpr std::size_t OutputEntries = 16385;
  std::uint8_t output[3][OutputEntries + 3] = {};
  std::uint8_t greyTable[3][256] = {};
  // The input tables again as low and high bytes, for loops that look them
  // up with byte permutes; only where every entry fits in 0..32767 (so that
  // it is also a signed 16-bit number).
  bool inputFits15 = false;
  std::uint8_t inputByte[3][2][256] = {};
};

// Tables for converting `input` (an RGB or grey profile, as `model` says)
// through `transform` (lcms's transform of it to its built-in sRGB, made with
// `context`, perceptual, 8 bits RGBA out, the picture's word layout in), or
// null when the fast path does not apply or would differ from lcms. Checks a
// fixed sample of inputs against `transform` before saying yes. Never throws.
std::unique_ptr<SrgbTables> MakeSrgbTables(cmsContext context, cmsHPROFILE input, bool grey,
                                           cmsHTRANSFORM transform) noexcept;

// Fills the tables' second forms (inputByte, inputFits15) from `input`.
// MakeSrgbTables does it; tests that make tables of their own call it too.
void DeriveLoopTables(SrgbTables& tables) noexcept;

// Converts `count` words in place with the widest loop the processor (and the
// vector tier) allows.
void ConvertWithTables(const SrgbTables& tables, std::uint32_t* pixels, std::size_t count) noexcept;

// The loops one by one, for the tests and the benchmark: Plain is the
// reference and runs everywhere; each vector loop returns how many words it
// did from the start (0 when it cannot run here), leaving the rest.
//   Avx2        input and output tables by gathers, 8 words a step
//   Avx512Vbmi  input tables by byte permutes, output by gathers, 16 words
//               a step (gathers cost by the element: this halves them); the
//               matrix in 16-bit pairs where its coefficients allow
//   Neon        aarch64 Advanced SIMD: input tables by byte table lookups,
//               output by plain loads, 16 words a step
enum class SrgbLoop { Plain, Avx2, Avx512Vbmi, Neon };
inline constexpr SrgbLoop SrgbLoops[] = {SrgbLoop::Plain, SrgbLoop::Avx2, SrgbLoop::Avx512Vbmi, SrgbLoop::Neon};
const char* SrgbLoopName(SrgbLoop loop);
// Why the loop cannot run here, or null when it can.
const char* SrgbLoopMissing(SrgbLoop loop);
std::size_t RunSrgbLoop(SrgbLoop loop, const SrgbTables& tables, std::uint32_t* pixels, std::size_t count) noexcept;

// The x86 loops behind RunSrgbLoop (srgb_fast_path_x86.cpp).
#if VELMORA_X86_LOOPS
std::size_t SrgbMatrixAvx2(const SrgbTables& tables, std::uint32_t* pixels, std::size_t count);
std::size_t SrgbMatrixAvx512Vbmi(const SrgbTables& tables, std::uint32_t* pixels, std::size_t count);
#endif
// The Advanced SIMD loop (srgb_fast_path_neon.cpp): whole steps of 16 words,
// only where the input tables fit 15 bits.
#if VELMORA_NEON_LOOPS
std::size_t SrgbMatrixNeon(const SrgbTables& tables, std::uint32_t* pixels, std::size_t count);
#endif

}  // namespace platform
