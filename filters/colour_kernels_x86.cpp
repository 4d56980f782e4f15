// Vector loops for the colour transform. They compute exactly what the plain
// loop computes: every product of a single-precision coefficient and a
// channel value 0..255 needs at most 32 significant bits, so it is exact in
// double precision, and a fused multiply-add therefore rounds each partial
// sum exactly as the separate multiply and add would. The terms are added in
// the same order, and the conversion rounds halves to even like the plain
// loop. Only the processor decides which loop runs.
// GCC 12 takes the deliberately undefined start values inside its own AVX-512
// conversion intrinsics for uninitialised variables.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "filters/colour_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

namespace {

// How the red, green and blue rows are computed.
constexpr int FullColour = 0;
constexpr int GreyColour = 1;  // one sum for all three
constexpr int PassColour = 2;  // copied from the input

// ---- 8 words per step, 512-bit doubles ------------------------------------

#define VELMORA_AVX512 __attribute__((target("avx512f,avx2,fma"), always_inline)) inline

struct Rows512 {
  __m512d k[4][4];
  __m512d offset[4];
};

VELMORA_AVX512 __m256i Channel512(const Rows512& rows, int i, __m512d r, __m512d g, __m512d b, __m512d a,
                                  bool useAlpha) {
  __m512d s = _mm512_mul_pd(rows.k[i][0], r);
  s = _mm512_fmadd_pd(rows.k[i][1], g, s);
  s = _mm512_fmadd_pd(rows.k[i][2], b, s);
  if (useAlpha) s = _mm512_fmadd_pd(rows.k[i][3], a, s);
  s = _mm512_add_pd(s, rows.offset[i]);
  // max first: a NaN sum becomes 0 instead of reaching the conversion.
  s = _mm512_min_pd(_mm512_max_pd(s, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
  return _mm512_cvtpd_epi32(s);
}

template <int Colour, bool AlphaPasses, bool ColourUsesAlpha>
__attribute__((target("avx512f,avx2,fma"))) void Loop512(std::uint32_t* pixels, std::size_t groups,
                                                        const ColourPlan& plan) {
  Rows512 rows;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) rows.k[i][j] = _mm512_set1_pd(plan.coefficient[i][j]);
    rows.offset[i] = _mm512_set1_pd(plan.offset[i]);
  }
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  constexpr bool NeedAlpha = ColourUsesAlpha || !AlphaPasses;
  for (std::size_t n = 0; n < groups; ++n) {
    auto* at = reinterpret_cast<__m256i*>(pixels + n * 8);
    const __m256i word = _mm256_loadu_si256(at);
    const __m512d r = _mm512_cvtepi32_pd(_mm256_and_si256(word, low));
    const __m512d g = _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(word, 8), low));
    const __m512d b = _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(word, 16), low));
    const __m512d a = NeedAlpha ? _mm512_cvtepi32_pd(_mm256_srli_epi32(word, 24)) : _mm512_setzero_pd();
    __m256i out;
    if (Colour == PassColour) {
      out = _mm256_andnot_si256(alphaBits, word);
    } else if (Colour == GreyColour) {
      const __m256i y = Channel512(rows, 0, r, g, b, a, ColourUsesAlpha);
      out = _mm256_or_si256(y, _mm256_or_si256(_mm256_slli_epi32(y, 8), _mm256_slli_epi32(y, 16)));
    } else {
      out = Channel512(rows, 0, r, g, b, a, ColourUsesAlpha);
      out = _mm256_or_si256(out, _mm256_slli_epi32(Channel512(rows, 1, r, g, b, a, ColourUsesAlpha), 8));
      out = _mm256_or_si256(out, _mm256_slli_epi32(Channel512(rows, 2, r, g, b, a, ColourUsesAlpha), 16));
    }
    if (AlphaPasses)
      out = _mm256_or_si256(out, _mm256_and_si256(word, alphaBits));
    else
      out = _mm256_or_si256(out, _mm256_slli_epi32(Channel512(rows, 3, r, g, b, a, true), 24));
    _mm256_storeu_si256(at, out);
  }
}

// ---- 4 words per step, 256-bit doubles ------------------------------------

#define VELMORA_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

struct Rows256 {
  __m256d k[4][4];
  __m256d offset[4];
};

VELMORA_AVX2 __m128i Channel256(const Rows256& rows, int i, __m256d r, __m256d g, __m256d b, __m256d a,
                                bool useAlpha) {
  __m256d s = _mm256_mul_pd(rows.k[i][0], r);
  s = _mm256_fmadd_pd(rows.k[i][1], g, s);
  s = _mm256_fmadd_pd(rows.k[i][2], b, s);
  if (useAlpha) s = _mm256_fmadd_pd(rows.k[i][3], a, s);
  s = _mm256_add_pd(s, rows.offset[i]);
  s = _mm256_min_pd(_mm256_max_pd(s, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
  return _mm256_cvtpd_epi32(s);
}

template <int Colour, bool AlphaPasses, bool ColourUsesAlpha>
__attribute__((target("avx2,fma"))) void Loop256(std::uint32_t* pixels, std::size_t groups, const ColourPlan& plan) {
  Rows256 rows;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) rows.k[i][j] = _mm256_set1_pd(plan.coefficient[i][j]);
    rows.offset[i] = _mm256_set1_pd(plan.offset[i]);
  }
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i alphaBits = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  constexpr bool NeedAlpha = ColourUsesAlpha || !AlphaPasses;
  // Two halves of 4 words per step, so that each group is a multiple of 8
  // like the wider loop's.
  for (std::size_t n = 0; n < groups * 2; ++n) {
    auto* at = reinterpret_cast<__m128i*>(pixels + n * 4);
    const __m128i word = _mm_loadu_si128(at);
    const __m256d r = _mm256_cvtepi32_pd(_mm_and_si128(word, low));
    const __m256d g = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(word, 8), low));
    const __m256d b = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(word, 16), low));
    const __m256d a = NeedAlpha ? _mm256_cvtepi32_pd(_mm_srli_epi32(word, 24)) : _mm256_setzero_pd();
    __m128i out;
    if (Colour == PassColour) {
      out = _mm_andnot_si128(alphaBits, word);
    } else if (Colour == GreyColour) {
      const __m128i y = Channel256(rows, 0, r, g, b, a, ColourUsesAlpha);
      out = _mm_or_si128(y, _mm_or_si128(_mm_slli_epi32(y, 8), _mm_slli_epi32(y, 16)));
    } else {
      out = Channel256(rows, 0, r, g, b, a, ColourUsesAlpha);
      out = _mm_or_si128(out, _mm_slli_epi32(Channel256(rows, 1, r, g, b, a, ColourUsesAlpha), 8));
      out = _mm_or_si128(out, _mm_slli_epi32(Channel256(rows, 2, r, g, b, a, ColourUsesAlpha), 16));
    }
    if (AlphaPasses)
      out = _mm_or_si128(out, _mm_and_si128(word, alphaBits));
    else
      out = _mm_or_si128(out, _mm_slli_epi32(Channel256(rows, 3, r, g, b, a, true), 24));
    _mm_storeu_si128(at, out);
  }
}

using Loop = void (*)(std::uint32_t*, std::size_t, const ColourPlan&);

constexpr Loop Loops512[12] = {
    Loop512<FullColour, false, false>, Loop512<FullColour, false, true>,
    Loop512<FullColour, true, false>, Loop512<FullColour, true, true>,
    Loop512<GreyColour, false, false>, Loop512<GreyColour, false, true>,
    Loop512<GreyColour, true, false>, Loop512<GreyColour, true, true>,
    Loop512<PassColour, false, false>, Loop512<PassColour, false, true>,
    Loop512<PassColour, true, false>, Loop512<PassColour, true, true>,
};

constexpr Loop Loops256[12] = {
    Loop256<FullColour, false, false>, Loop256<FullColour, false, true>,
    Loop256<FullColour, true, false>, Loop256<FullColour, true, true>,
    Loop256<GreyColour, false, false>, Loop256<GreyColour, false, true>,
    Loop256<GreyColour, true, false>, Loop256<GreyColour, true, true>,
    Loop256<PassColour, false, false>, Loop256<PassColour, false, true>,
    Loop256<PassColour, true, false>, Loop256<PassColour, true, true>,
};

Loop Pick(const Loop (&loops)[12], const ColourPlan& plan) {
  const int colour = plan.colourPasses ? PassColour : plan.grey ? GreyColour : FullColour;
  return loops[colour * 4 + (plan.alphaPasses ? 2 : 0) + (plan.colourUsesAlpha ? 1 : 0)];
}

}  // namespace

std::size_t TransformAvx512(std::uint32_t* pixels, std::size_t count, const ColourPlan& plan) {
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
    return 0;
  const std::size_t groups = count / 8;
  Pick(Loops512, plan)(pixels, groups, plan);
  return groups * 8;
}

std::size_t TransformAvx2(std::uint32_t* pixels, std::size_t count, const ColourPlan& plan) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return 0;
  const std::size_t groups = count / 8;
  Pick(Loops256, plan)(pixels, groups, plan);
  return groups * 8;
}

#else

std::size_t TransformAvx512(std::uint32_t*, std::size_t, const ColourPlan&) { return 0; }
std::size_t TransformAvx2(std::uint32_t*, std::size_t, const ColourPlan&) { return 0; }

#endif
