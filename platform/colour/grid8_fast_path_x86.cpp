// The x86 loop of the 8-bit grid path (see grid8_fast_path.cpp), 8 words a
// step: the level tables and the four nodes of each word's tetrahedron by
// gathers, the interpolation in 32-bit lanes. Each lane computes what the
// plain loop computes for its word: the same tetrahedron, the same
// wrapping products and sums, the same arithmetic shifts.
#include "platform/colour/grid8_fast_path.h"

#if VELMORA_X86_LOOPS

#include <immintrin.h>

namespace platform {
namespace {

#define VELMORA_GRID8_AVX2 __attribute__((target("avx2")))

struct Lanes {
  __m256i first, second, third;  // the fractions, largest first
};

// The 16-bit entries at `index` and `index` + 1 of the grid, as the low and
// high halves of each lane (the grid has room past its last entry).
VELMORA_GRID8_AVX2 inline __m256i Pair(const std::uint16_t* grid, __m256i index) {
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(grid), index, 2);
}

// One output channel from the four nodes' entries (16 bits each, in 32-bit
// lanes), rounded to 8 bits.
VELMORA_GRID8_AVX2 inline __m256i Channel(__m256i c0, __m256i d1, __m256i d2, __m256i d3, const Lanes& f) {
  const __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(d1, c0), f.first),
                       _mm256_mullo_epi32(_mm256_sub_epi32(d2, d1), f.second)),
      _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(d3, d2), f.third), _mm256_set1_epi32(0x8001)));
  const __m256i rounded = _mm256_add_epi32(sum, _mm256_srai_epi32(sum, 16));
  const __m256i value =
      _mm256_and_si256(_mm256_add_epi32(c0, _mm256_srai_epi32(rounded, 16)), _mm256_set1_epi32(0xFFFF));
  // round(value / 257): (value * 65281 + 2^23) >> 24, 65281 being 2^16 - 2^8 + 1.
  const __m256i times = _mm256_add_epi32(
      _mm256_sub_epi32(_mm256_slli_epi32(value, 16), _mm256_slli_epi32(value, 8)), value);
  return _mm256_srli_epi32(_mm256_add_epi32(times, _mm256_set1_epi32(0x800000)), 24);
}

}  // namespace

VELMORA_GRID8_AVX2 std::size_t Grid8Avx2(const Grid8Tables& tables, const std::uint32_t* in, std::uint32_t* out,
                                         std::size_t count) {
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i stepR = _mm256_set1_epi32(static_cast<int>(tables.step[0]));
  const __m256i stepG = _mm256_set1_epi32(static_cast<int>(tables.step[1]));
  const __m256i stepB = _mm256_set1_epi32(static_cast<int>(tables.step[2]));
  const int* nodeR = reinterpret_cast<const int*>(tables.node[0]);
  const int* nodeG = reinterpret_cast<const int*>(tables.node[1]);
  const int* nodeB = reinterpret_cast<const int*>(tables.node[2]);
  const std::uint16_t* grid = tables.grid.data();
  std::size_t n = 0;
  for (; count - n >= 8; n += 8) {
    const __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + n));
    const __m256i r = _mm256_and_si256(word, lowByte);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(word, 8), lowByte);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(word, 16), lowByte);
    const __m256i base = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_i32gather_epi32(nodeR, r, 4), _mm256_i32gather_epi32(nodeG, g, 4)),
        _mm256_i32gather_epi32(nodeB, b, 4));
    const __m256i fr = _mm256_i32gather_epi32(tables.rest[0], r, 4);
    const __m256i fg = _mm256_i32gather_epi32(tables.rest[1], g, 4);
    const __m256i fb = _mm256_i32gather_epi32(tables.rest[2], b, 4);
    // No step along an axis whose fraction is 0.
    const __m256i sr = _mm256_andnot_si256(_mm256_cmpeq_epi32(fr, zero), stepR);
    const __m256i sg = _mm256_andnot_si256(_mm256_cmpeq_epi32(fg, zero), stepG);
    const __m256i sb = _mm256_andnot_si256(_mm256_cmpeq_epi32(fb, zero), stepB);
    // The same choice of axes as the plain loop (masks are all ones where
    // the comparison holds).
    const __m256i rBelowG = _mm256_cmpgt_epi32(fg, fr), rBelowB = _mm256_cmpgt_epi32(fb, fr);
    const __m256i gBelowB = _mm256_cmpgt_epi32(fb, fg), gAboveR = rBelowG;
    const __m256i bAboveG = gBelowB, bAboveR = rBelowB;
    const __m256i redLargest = _mm256_andnot_si256(_mm256_or_si256(rBelowG, rBelowB), _mm256_set1_epi32(-1));
    const __m256i blueSmallest = _mm256_andnot_si256(_mm256_or_si256(bAboveG, bAboveR), _mm256_set1_epi32(-1));
    // fg >= fb, and fg <= fr.
    const __m256i gNotBelowB = _mm256_xor_si256(gBelowB, _mm256_set1_epi32(-1));
    const __m256i gNotAboveR = _mm256_xor_si256(gAboveR, _mm256_set1_epi32(-1));
    const __m256i largestStep = _mm256_blendv_epi8(_mm256_blendv_epi8(sb, sg, gNotBelowB), sr, redLargest);
    const __m256i smallestStep = _mm256_blendv_epi8(_mm256_blendv_epi8(sr, sg, gNotAboveR), sb, blueSmallest);
    Lanes f;
    f.first = _mm256_max_epi32(_mm256_max_epi32(fr, fg), fb);
    f.third = _mm256_min_epi32(_mm256_min_epi32(fr, fg), fb);
    f.second = _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(fr, fg), fb), _mm256_add_epi32(f.first, f.third));
    const __m256i v1 = _mm256_add_epi32(base, largestStep);
    const __m256i v3 = _mm256_add_epi32(_mm256_add_epi32(base, sr), _mm256_add_epi32(sg, sb));
    const __m256i v2 = _mm256_sub_epi32(v3, smallestStep);
    const __m256i two = _mm256_set1_epi32(2);
    // Red and green of each node in one gather, blue (and the next entry) in another.
    const __m256i p0 = Pair(grid, base), q0 = Pair(grid, _mm256_add_epi32(base, two));
    const __m256i p1 = Pair(grid, v1), q1 = Pair(grid, _mm256_add_epi32(v1, two));
    const __m256i p2 = Pair(grid, v2), q2 = Pair(grid, _mm256_add_epi32(v2, two));
    const __m256i p3 = Pair(grid, v3), q3 = Pair(grid, _mm256_add_epi32(v3, two));
    const __m256i red = Channel(_mm256_and_si256(p0, lowHalf), _mm256_and_si256(p1, lowHalf),
                                _mm256_and_si256(p2, lowHalf), _mm256_and_si256(p3, lowHalf), f);
    const __m256i green = Channel(_mm256_srli_epi32(p0, 16), _mm256_srli_epi32(p1, 16), _mm256_srli_epi32(p2, 16),
                                  _mm256_srli_epi32(p3, 16), f);
    const __m256i blue = Channel(_mm256_and_si256(q0, lowHalf), _mm256_and_si256(q1, lowHalf),
                                 _mm256_and_si256(q2, lowHalf), _mm256_and_si256(q3, lowHalf), f);
    const __m256i result =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(word, alpha), red),
                        _mm256_or_si256(_mm256_slli_epi32(green, 8), _mm256_slli_epi32(blue, 16)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), result);
  }
  return n;
}

}  // namespace platform

#endif  // VELMORA_X86_LOOPS
