// The fixed-point colour loops: 16 words per step in 32-bit lanes. Each
// word's channels are spread to 16-bit pairs (red, green) and (blue, alpha),
// so one pairwise multiply-add takes two terms of a sum at once; the low and
// high halves of the coefficients make two such sums, which together hold
// the exact fixed-point value.
//
// Three forms of the same integer arithmetic: AVX-512 with VNNI, whose
// multiply-add also adds to the running sum; AVX-512 F+BW, and AVX2 at half
// the width, which take a multiply-add (vpmaddwd) and a 32-bit add for it.
// Both ways wrap alike and neither saturates, and the sums never come near
// wrapping: a channel (0..255) times a 16-bit coefficient is below 2^23 in
// magnitude, and MakeFixedPlan keeps the offsets and the sums of the high
// parts below 2^31 less the low sums' carry. So all three give the same bits.
#include "filters/colour_kernels.h"

#if VELMORA_X86_LOOPS

// GCC 12 takes the deliberately undefined start values inside its own AVX-512
// intrinsics for uninitialised variables.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstring>

namespace {

// Bytes R, G, B, A of each word to 16-bit (R, G) and (B, A) pairs, and,
// after packing has put 4 reds, 4 greens, 4 blues and 4 alphas in each
// 128-bit lane, back into words.
#define VELMORA_TO_RG _mm_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1)
#define VELMORA_TO_BA _mm_setr_epi8(2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15, -1)
#define VELMORA_TO_WORDS _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)

// Two 16-bit coefficients as the 32-bit lane a multiply-add pairs them in.
inline int Pair(std::int16_t first, std::int16_t second) {
  return static_cast<int>(static_cast<std::uint16_t>(first) |
                          static_cast<std::uint32_t>(static_cast<std::uint16_t>(second)) << 16);
}

// ---- AVX-512: one 512-bit vector per step.

// The step's own code needs F and BW; only the VNNI sum needs more, and the
// loop that runs it (compiled with `flatten`, so all of this ends up inline
// in it) has that too.
#define VELMORA_FIXED512 __attribute__((target("avx512f,avx512bw")))

// sum + first pairwise products + second pairwise products.
template <bool Vnni>
struct Sum512;

template <>
struct Sum512<true> {
  __attribute__((target("avx512f,avx512bw,avx512vnni"))) static inline __m512i Of(__m512i sum, __m512i a,
                                                                                  __m512i ka, __m512i b,
                                                                                  __m512i kb) {
    return _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(sum, a, ka), b, kb);
  }
};

template <>
struct Sum512<false> {
  VELMORA_FIXED512 static inline __m512i Of(__m512i sum, __m512i a, __m512i ka, __m512i b, __m512i kb) {
    return _mm512_add_epi32(_mm512_add_epi32(sum, _mm512_madd_epi16(a, ka)), _mm512_madd_epi16(b, kb));
  }
};

struct Row512 {
  __m512i lowRG, lowBA, highRG, highBA;  // coefficient pairs, 16 bits each
  __m512i offsetLow, offsetHigh;
};

template <int Shape, bool AlphaPasses, bool Vnni>
struct FixedStep512 {
  Row512 rows[4];
  __m128i shift;
  __m512i shiftMask;
  __m512i toRG, toBA, toWords;

  VELMORA_FIXED512 inline explicit FixedStep512(const FixedPlan& fixed) {
    for (int i = 0; i < 4; ++i) {
      rows[i].lowRG = _mm512_set1_epi32(Pair(fixed.low[i][0], fixed.low[i][1]));
      rows[i].lowBA = _mm512_set1_epi32(Pair(fixed.low[i][2], fixed.low[i][3]));
      rows[i].highRG = _mm512_set1_epi32(Pair(fixed.high[i][0], fixed.high[i][1]));
      rows[i].highBA = _mm512_set1_epi32(Pair(fixed.high[i][2], fixed.high[i][3]));
      rows[i].offsetLow = _mm512_set1_epi32(fixed.offsetLow[i]);
      rows[i].offsetHigh = _mm512_set1_epi32(fixed.offsetHigh[i]);
    }
    shift = _mm_cvtsi32_si128(fixed.shift);
    shiftMask = _mm512_set1_epi32((1 << fixed.shift) - 1);
    toRG = _mm512_broadcast_i32x4(VELMORA_TO_RG);
    toBA = _mm512_broadcast_i32x4(VELMORA_TO_BA);
    toWords = _mm512_broadcast_i32x4(VELMORA_TO_WORDS);
  }

  // The rounded channel, not yet clamped (packing clamps).
  VELMORA_FIXED512 inline __m512i Channel(const Row512& row, __m512i rg, __m512i ba) const {
    const __m512i low = Sum512<Vnni>::Of(row.offsetLow, rg, row.lowRG, ba, row.lowBA);
    const __m512i high = Sum512<Vnni>::Of(row.offsetHigh, rg, row.highRG, ba, row.highBA);
    // The value in units of 2^15: the low sum is never negative.
    const __m512i units = _mm512_add_epi32(high, _mm512_srli_epi32(low, 15));
    const __m512i rounded = _mm512_sra_epi32(units, shift);
    // Nothing below the cut: the sum was exactly a half before the added
    // half, so the result goes to the even neighbour.
    const __mmask16 half = _mm512_mask_testn_epi32_mask(_mm512_testn_epi32_mask(units, shiftMask), low,
                                                        _mm512_set1_epi32(0x7FFF));
    return _mm512_mask_and_epi32(rounded, half, rounded, _mm512_set1_epi32(~1));
  }

  VELMORA_FIXED512 inline __m512i Words(__m512i word) const {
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

  VELMORA_FIXED512 inline void Whole(std::uint32_t* at) const {
    _mm512_storeu_si512(at, Words(_mm512_loadu_si512(at)));
  }

  VELMORA_FIXED512 inline void Part(std::uint32_t* at, std::size_t words) const {
    const __mmask16 some = static_cast<__mmask16>((1u << words) - 1);
    _mm512_mask_storeu_epi32(at, some, Words(_mm512_maskz_loadu_epi32(some, at)));
  }
};

template <int Shape, bool AlphaPasses>
__attribute__((target("avx512f,avx512bw,avx512vnni"), flatten)) void FixedLoopVnni(std::uint32_t* pixels,
                                                                                  std::size_t count,
                                                                                  const FixedPlan& fixed) {
  const FixedStep512<Shape, AlphaPasses, true> step(fixed);
  EachStep<16>(pixels, count, step);
}

template <int Shape, bool AlphaPasses>
__attribute__((target("avx512f,avx512bw"), flatten)) void FixedLoop512(std::uint32_t* pixels, std::size_t count,
                                                                      const FixedPlan& fixed) {
  const FixedStep512<Shape, AlphaPasses, false> step(fixed);
  EachStep<16>(pixels, count, step);
}

// ---- AVX2: two 256-bit vectors per step.

#define VELMORA_FIXED256 __attribute__((target("avx2")))

struct Row256 {
  __m256i lowRG, lowBA, highRG, highBA;  // coefficient pairs, 16 bits each
  __m256i offsetLow, offsetHigh;
  // Where the colour rows leave alpha out, blue is paired with a constant
  // 1 instead, and the offsets ride in the multiply-adds as its
  // coefficients: the low one always (it is below 2^15), the high one where
  // it fits 16 bits (`Offsets`: every colour row's does). That takes one or
  // two of the five additions of a channel away.
  __m256i lowB1, highB1;
};

// How the colour rows take their offsets.
enum OffsetForm : int {
  OffsetsAdded = 0,    // added to both sums; blue is paired with alpha
  LowOffsetPaired = 1, // the low offset in the (blue, 1) pair, the high one added
  OffsetsPaired = 2,   // both in the (blue, 1) pair
};

template <int Shape, bool AlphaPasses, int Offsets>
struct FixedStep256 {
  Row256 rows[4];
  // Shift counts in every lane: a per-lane shift is one instruction, one by
  // a count in a register two.
  __m256i shift;
  // 32 - shift: moves the bits below the cut to the top of a lane.
  __m256i belowCut;
  __m256i toRG, toBA, toWords;

  VELMORA_FIXED256 inline explicit FixedStep256(const FixedPlan& fixed) {
    for (int i = 0; i < 4; ++i) {
      rows[i].lowRG = _mm256_set1_epi32(Pair(fixed.low[i][0], fixed.low[i][1]));
      rows[i].lowBA = _mm256_set1_epi32(Pair(fixed.low[i][2], fixed.low[i][3]));
      rows[i].highRG = _mm256_set1_epi32(Pair(fixed.high[i][0], fixed.high[i][1]));
      rows[i].highBA = _mm256_set1_epi32(Pair(fixed.high[i][2], fixed.high[i][3]));
      rows[i].offsetLow = _mm256_set1_epi32(fixed.offsetLow[i]);
      rows[i].offsetHigh = _mm256_set1_epi32(fixed.offsetHigh[i]);
      rows[i].lowB1 = _mm256_set1_epi32(Pair(fixed.low[i][2], static_cast<std::int16_t>(fixed.offsetLow[i])));
      rows[i].highB1 = _mm256_set1_epi32(
          Pair(fixed.high[i][2], static_cast<std::int16_t>(Offsets == OffsetsPaired ? fixed.offsetHigh[i] : 0)));
    }
    shift = _mm256_set1_epi32(fixed.shift);
    belowCut = _mm256_set1_epi32(32 - fixed.shift);
    toRG = _mm256_broadcastsi128_si256(VELMORA_TO_RG);
    toBA = _mm256_broadcastsi128_si256(VELMORA_TO_BA);
    toWords = _mm256_broadcastsi128_si256(VELMORA_TO_WORDS);
  }

  // A channel's exact value: in units of 2^15, and the low sum, whose 15
  // bits under that unit are the rest.
  struct Sum {
    __m256i units, low;
  };

  VELMORA_FIXED256 inline Sum Channel(const Row256& row, __m256i rg, __m256i ba) const {
    const __m256i low = _mm256_add_epi32(_mm256_add_epi32(row.offsetLow, _mm256_madd_epi16(rg, row.lowRG)),
                                         _mm256_madd_epi16(ba, row.lowBA));
    const __m256i high = _mm256_add_epi32(_mm256_add_epi32(row.offsetHigh, _mm256_madd_epi16(rg, row.highRG)),
                                          _mm256_madd_epi16(ba, row.highBA));
    // The low sum is never negative.
    return {_mm256_add_epi32(high, _mm256_srli_epi32(low, 15)), low};
  }

  // The same for a colour row, `b1` holding (blue, 1) pairs.
  VELMORA_FIXED256 inline Sum Colour(const Row256& row, __m256i rg, __m256i ba, __m256i b1) const {
    if (Offsets == OffsetsAdded) return Channel(row, rg, ba);
    const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(rg, row.lowRG), _mm256_madd_epi16(b1, row.lowB1));
    __m256i high = _mm256_add_epi32(_mm256_madd_epi16(rg, row.highRG), _mm256_madd_epi16(b1, row.highB1));
    if (Offsets == LowOffsetPaired) high = _mm256_add_epi32(high, row.offsetHigh);
    return {_mm256_add_epi32(high, _mm256_srli_epi32(low, 15)), low};
  }

  // Rounds the channels (not yet clamped: packing clamps). A sum with
  // nothing below the cut (the low sum's 15 bits, and the units' bits under
  // the shift, which a shift by 32 clears when there are none) was exactly
  // a half before the added half, and goes to the even neighbour. That test
  // and correction took a third of the arithmetic, so they are made only
  // for the steps where some low sum has its 15 bits clear. On noise that
  // is rare for most matrices; where a row's offset has no low bits, inputs
  // of 0 (black) clear them too, and black areas take the full way (on
  // Sepia 0.83 ns a word in cache, 0.65 on noise, 1.0 with the full test at
  // every step). Testing the units' bits first instead was no better: they
  // fall on 0 every few words for some coefficients (1.1, with 9 bits under
  // the shift); testing both made every step 10% slower.
  template <int N>
  VELMORA_FIXED256 inline void Round(const Sum (&sums)[N], __m256i (&out)[N]) const {
    const __m256i zero = _mm256_setzero_si256();
    __m256i lowest = _mm256_slli_epi32(sums[0].low, 17);
    for (int i = 0; i < N; ++i) {
      out[i] = _mm256_srav_epi32(sums[i].units, shift);
      if (i > 0) lowest = _mm256_min_epu32(lowest, _mm256_slli_epi32(sums[i].low, 17));
    }
    if (__builtin_expect(_mm256_movemask_epi8(_mm256_cmpeq_epi32(lowest, zero)) == 0, 1)) return;
    for (int i = 0; i < N; ++i) {
      const __m256i below =
          _mm256_or_si256(_mm256_sllv_epi32(sums[i].units, belowCut), _mm256_slli_epi32(sums[i].low, 17));
      const __m256i half = _mm256_cmpeq_epi32(below, zero);
      out[i] = _mm256_andnot_si256(_mm256_srli_epi32(half, 31), out[i]);
    }
  }

  VELMORA_FIXED256 inline __m256i Words(__m256i word) const {
    const __m256i rg = _mm256_shuffle_epi8(word, toRG);
    const __m256i ba = _mm256_shuffle_epi8(word, toBA);
    const __m256i b1 =
        Offsets == OffsetsAdded ? ba : _mm256_blend_epi16(ba, _mm256_set1_epi32(0x10000), 0xAA);
    const __m256i low = _mm256_set1_epi32(0xFF);
    __m256i r, g, b, a;
    if (Shape == PassColour) {
      r = _mm256_and_si256(word, low);
      g = _mm256_and_si256(_mm256_srli_epi32(word, 8), low);
      b = _mm256_and_si256(_mm256_srli_epi32(word, 16), low);
      if (AlphaPasses) {
        a = _mm256_srli_epi32(word, 24);
      } else {
        __m256i out[1];
        Round({Channel(rows[3], rg, ba)}, out);
        a = out[0];
      }
    } else if (Shape == GreyColour) {
      if (AlphaPasses) {
        __m256i out[1];
        Round({Colour(rows[0], rg, ba, b1)}, out);
        r = g = b = out[0];
        a = _mm256_srli_epi32(word, 24);
      } else {
        __m256i out[2];
        Round({Colour(rows[0], rg, ba, b1), Channel(rows[3], rg, ba)}, out);
        r = g = b = out[0];
        a = out[1];
      }
    } else {
      if (AlphaPasses) {
        __m256i out[3];
        Round({Colour(rows[0], rg, ba, b1), Colour(rows[1], rg, ba, b1), Colour(rows[2], rg, ba, b1)}, out);
        r = out[0], g = out[1], b = out[2];
        a = _mm256_srli_epi32(word, 24);
      } else {
        __m256i out[4];
        Round({Colour(rows[0], rg, ba, b1), Colour(rows[1], rg, ba, b1), Colour(rows[2], rg, ba, b1),
               Channel(rows[3], rg, ba)},
              out);
        r = out[0], g = out[1], b = out[2], a = out[3];
      }
    }
    // Signed saturation to 16 bits, then unsigned to 8: the clamp to 0..255.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r, g), _mm256_packs_epi32(b, a));
    return _mm256_shuffle_epi8(bytes, toWords);
  }

  VELMORA_FIXED256 inline void Whole(std::uint32_t* at) const {
    auto* first = reinterpret_cast<__m256i*>(at);
    _mm256_storeu_si256(first, Words(_mm256_loadu_si256(first)));
    _mm256_storeu_si256(first + 1, Words(_mm256_loadu_si256(first + 1)));
  }

  // Through a whole step's room on the stack: no word outside the block is
  // read or written.
  VELMORA_FIXED256 inline void Part(std::uint32_t* at, std::size_t words) const {
    alignas(32) std::uint32_t room[16] = {};
    std::memcpy(room, at, words * sizeof(std::uint32_t));
    Whole(room);
    std::memcpy(at, room, words * sizeof(std::uint32_t));
  }
};

template <int Shape, bool AlphaPasses, int Offsets>
__attribute__((target("avx2"), flatten)) void FixedLoop256(std::uint32_t* pixels, std::size_t count,
                                                         const FixedPlan& fixed) {
  const FixedStep256<Shape, AlphaPasses, Offsets> step(fixed);
  EachStep<16>(pixels, count, step);
}

template <int Shape, bool AlphaPasses>
void FixedLoop256Added(std::uint32_t* pixels, std::size_t count, const FixedPlan& fixed) {
  FixedLoop256<Shape, AlphaPasses, OffsetsAdded>(pixels, count, fixed);
}
template <int Shape, bool AlphaPasses>
void FixedLoop256LowPaired(std::uint32_t* pixels, std::size_t count, const FixedPlan& fixed) {
  FixedLoop256<Shape, AlphaPasses, LowOffsetPaired>(pixels, count, fixed);
}
template <int Shape, bool AlphaPasses>
void FixedLoop256Paired(std::uint32_t* pixels, std::size_t count, const FixedPlan& fixed) {
  FixedLoop256<Shape, AlphaPasses, OffsetsPaired>(pixels, count, fixed);
}

using Loop = void (*)(std::uint32_t*, std::size_t, const FixedPlan&);

// Indexed by shape * 2 + alpha passes.
#define VELMORA_LOOPS(L)                                                                            \
  {                                                                                                 \
    L<FullColour, false>, L<FullColour, true>, L<GreyColour, false>, L<GreyColour, true>,           \
        L<PassColour, false>, L<PassColour, true>,                                                  \
  }

constexpr Loop LoopsVnni[6] = VELMORA_LOOPS(FixedLoopVnni);
constexpr Loop Loops512[6] = VELMORA_LOOPS(FixedLoop512);
// Indexed by offset form, then as above.
constexpr Loop Loops256[3][6] = {VELMORA_LOOPS(FixedLoop256Added), VELMORA_LOOPS(FixedLoop256LowPaired),
                                 VELMORA_LOOPS(FixedLoop256Paired)};

int OffsetFormOf(const ColourPlan& plan, const FixedPlan& fixed) {
  if (plan.colourUsesAlpha || ColourShapeOf(plan) == PassColour) return OffsetsAdded;
  const int rows = ColourShapeOf(plan) == GreyColour ? 1 : 3;
  for (int i = 0; i < rows; ++i)
    if (fixed.offsetHigh[i] < -32768 || fixed.offsetHigh[i] > 32767) return LowOffsetPaired;
  return OffsetsPaired;
}

}  // namespace

std::size_t TransformFixedX86(ColourLoop loop, std::uint32_t* pixels, std::size_t count, const ColourPlan& plan,
                              const FixedPlan& fixed) {
  const Loop* loops = loop == ColourLoop::FixedAvx512 ? LoopsVnni
                      : loop == ColourLoop::FixedAvx512Bw ? Loops512
                                                          : Loops256[OffsetFormOf(plan, fixed)];
  loops[ColourShapeOf(plan) * 2 + (plan.alphaPasses ? 1 : 0)](pixels, count, fixed);
  return count;
}

#endif
