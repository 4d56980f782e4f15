// The fixed-point colour loop: 16 words per step in 32-bit lanes. Each word's
// channels are spread to 16-bit pairs (red, green) and (blue, alpha), so one
// pairwise multiply-add takes two terms of a sum at once; the low and high
// halves of the coefficients make two such sums, which together hold the
// exact fixed-point value.
#include "filters/colour_kernels.h"

#if VELMORA_X86_LOOPS

// GCC 12 takes the deliberately undefined start values inside its own AVX-512
// intrinsics for uninitialised variables.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

namespace {

#define VELMORA_FIXED __attribute__((target("avx512f,avx512bw,avx512vnni")))

struct Row {
  __m512i lowRG, lowBA, highRG, highBA;  // coefficient pairs, 16 bits each
  __m512i offsetLow, offsetHigh;
};

VELMORA_FIXED inline __m512i Pair(std::int16_t first, std::int16_t second) {
  return _mm512_set1_epi32(static_cast<int>(static_cast<std::uint16_t>(first) |
                                            static_cast<std::uint32_t>(static_cast<std::uint16_t>(second)) << 16));
}

template <int Shape, bool AlphaPasses>
struct FixedStep {
  Row rows[4];
  __m128i shift;
  __m512i shiftMask;
  __m512i toRG, toBA, toWords;

  VELMORA_FIXED inline explicit FixedStep(const FixedPlan& fixed) {
    for (int i = 0; i < 4; ++i) {
      rows[i].lowRG = Pair(fixed.low[i][0], fixed.low[i][1]);
      rows[i].lowBA = Pair(fixed.low[i][2], fixed.low[i][3]);
      rows[i].highRG = Pair(fixed.high[i][0], fixed.high[i][1]);
      rows[i].highBA = Pair(fixed.high[i][2], fixed.high[i][3]);
      rows[i].offsetLow = _mm512_set1_epi32(fixed.offsetLow[i]);
      rows[i].offsetHigh = _mm512_set1_epi32(fixed.offsetHigh[i]);
    }
    shift = _mm_cvtsi32_si128(fixed.shift);
    shiftMask = _mm512_set1_epi32((1 << fixed.shift) - 1);
    // Bytes R, G, B, A of each word to 16-bit (R, G) and (B, A) pairs.
    toRG = _mm512_broadcast_i32x4(_mm_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1));
    toBA = _mm512_broadcast_i32x4(_mm_setr_epi8(2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15, -1));
    // After packing, each 128-bit lane holds 4 reds, 4 greens, 4 blues, 4
    // alphas; this puts them back into words.
    toWords = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  }

  // The rounded channel, not yet clamped (packing clamps).
  VELMORA_FIXED inline __m512i Channel(const Row& row, __m512i rg, __m512i ba) const {
    const __m512i low = _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(row.offsetLow, rg, row.lowRG), ba, row.lowBA);
    const __m512i high = _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(row.offsetHigh, rg, row.highRG), ba, row.highBA);
    // The value in units of 2^15: the low sum is never negative.
    const __m512i units = _mm512_add_epi32(high, _mm512_srli_epi32(low, 15));
    const __m512i rounded = _mm512_sra_epi32(units, shift);
    // Nothing below the cut: the sum was exactly a half before the added
    // half, so the result goes to the even neighbour.
    const __mmask16 half = _mm512_mask_testn_epi32_mask(_mm512_testn_epi32_mask(units, shiftMask), low,
                                                        _mm512_set1_epi32(0x7FFF));
    return _mm512_mask_and_epi32(rounded, half, rounded, _mm512_set1_epi32(~1));
  }

  VELMORA_FIXED inline __m512i Words(__m512i word) const {
    const __m512i rg = _mm512_shuffle_epi8(word, toRG);
    const __m512i ba = _mm512_shuffle_epi8(word, toBA);
    const __m512i low = _mm512_set1_epi32(0xFF);
    __m512i r, g, b;
    if (Shape == PassColour) {
      r = _mm512_and_si512(word, low);
      g = _mm512_and_si512(_mm512_srli_epi32(word, 8), low);
      b = _mm512_and_si512(_mm512_srli_epi32(word, 16), low);
    } else if (Shape == GreyColour) {
      r = g = b = Channel(rows[0], rg, ba);
    } else {
      r = Channel(rows[0], rg, ba);
      g = Channel(rows[1], rg, ba);
      b = Channel(rows[2], rg, ba);
    }
    const __m512i a = AlphaPasses ? _mm512_srli_epi32(word, 24) : Channel(rows[3], rg, ba);
    // Signed saturation to 16 bits, then unsigned to 8: the clamp to 0..255.
    const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(r, g), _mm512_packs_epi32(b, a));
    return _mm512_shuffle_epi8(bytes, toWords);
  }

  VELMORA_FIXED inline void Whole(std::uint32_t* at) const { _mm512_storeu_si512(at, Words(_mm512_loadu_si512(at))); }

  VELMORA_FIXED inline void Part(std::uint32_t* at, std::size_t words) const {
    const __mmask16 some = static_cast<__mmask16>((1u << words) - 1);
    _mm512_mask_storeu_epi32(at, some, Words(_mm512_maskz_loadu_epi32(some, at)));
  }
};

template <int Shape, bool AlphaPasses>
__attribute__((target("avx512f,avx512bw,avx512vnni"), flatten)) void FixedLoop(std::uint32_t* pixels,
                                                                              std::size_t count,
                                                                              const FixedPlan& fixed) {
  const FixedStep<Shape, AlphaPasses> step(fixed);
  EachStep<16>(pixels, count, step);
}

using Loop = void (*)(std::uint32_t*, std::size_t, const FixedPlan&);

constexpr Loop Loops[6] = {
    FixedLoop<FullColour, false>, FixedLoop<FullColour, true>, FixedLoop<GreyColour, false>,
    FixedLoop<GreyColour, true>,  FixedLoop<PassColour, false>, FixedLoop<PassColour, true>,
};

}  // namespace

std::size_t TransformFixedAvx512(std::uint32_t* pixels, std::size_t count, const ColourPlan& plan,
                                 const FixedPlan& fixed) {
  Loops[ColourShapeOf(plan) * 2 + (plan.alphaPasses ? 1 : 0)](pixels, count, fixed);
  return count;
}

#endif
