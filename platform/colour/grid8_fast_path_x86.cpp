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

// Gathers cost by the element, so each node's three entries (and the one
// after, which the grid has room for) come as one 64-bit element: four
// words' nodes a gather. Splitting them into channels interleaves the two
// gathers, which leaves the words in the order 0, 1, 4, 5, 2, 3, 6, 7; the
// fractions are put in that order too, and the finished words back in
// theirs. (The order is its own inverse.)
VELMORA_GRID8_AVX2 inline __m256i Spread(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

// Red and green (low and high halves) and blue (low half) of the nodes at
// `index`, in the spread order.
struct Node {
  __m256i redGreen, blue;
};

VELMORA_GRID8_AVX2 inline Node Gather(const std::uint16_t* grid, __m256i index) {
  const auto* base = reinterpret_cast<const long long*>(grid);
  const __m256i low = _mm256_i32gather_epi64(base, _mm256_castsi256_si128(index), 2);
  const __m256i high = _mm256_i32gather_epi64(base, _mm256_extracti128_si256(index, 1), 2);
  const __m256 lowFloats = _mm256_castsi256_ps(low), highFloats = _mm256_castsi256_ps(high);
  return {_mm256_castps_si256(_mm256_shuffle_ps(lowFloats, highFloats, _MM_SHUFFLE(2, 0, 2, 0))),
          _mm256_castps_si256(_mm256_shuffle_ps(lowFloats, highFloats, _MM_SHUFFLE(3, 1, 3, 1)))};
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
  const __m256i times =
      _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(value, 16), _mm256_slli_epi32(value, 8)), value);
  return _mm256_srli_epi32(_mm256_add_epi32(times, _mm256_set1_epi32(0x800000)), 24);
}

}  // namespace

VELMORA_GRID8_AVX2 std::size_t Grid8Avx2(const Grid8Tables& tables, const std::uint32_t* in, std::uint32_t* out,
                                         std::size_t count) {
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi32(-1);
  const __m256i stepR = _mm256_set1_epi32(static_cast<int>(tables.step[0]));
  const __m256i stepG = _mm256_set1_epi32(static_cast<int>(tables.step[1]));
  const __m256i stepB = _mm256_set1_epi32(static_cast<int>(tables.step[2]));
  const int* packedR = reinterpret_cast<const int*>(tables.packed[0]);
  const int* packedG = reinterpret_cast<const int*>(tables.packed[1]);
  const int* packedB = reinterpret_cast<const int*>(tables.packed[2]);
  const std::uint16_t* grid = tables.grid.data();
  std::size_t n = 0;
  for (; count - n >= 8; n += 8) {
    const __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + n));
    const __m256i pr = _mm256_i32gather_epi32(packedR, _mm256_and_si256(word, lowByte), 4);
    const __m256i pg = _mm256_i32gather_epi32(packedG, _mm256_and_si256(_mm256_srli_epi32(word, 8), lowByte), 4);
    const __m256i pb = _mm256_i32gather_epi32(packedB, _mm256_and_si256(_mm256_srli_epi32(word, 16), lowByte), 4);
    const __m256i base = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(pr, 16), stepR),
                                                           _mm256_mullo_epi32(_mm256_srli_epi32(pg, 16), stepG)),
                                          _mm256_mullo_epi32(_mm256_srli_epi32(pb, 16), stepB));
    const __m256i fr = _mm256_and_si256(pr, lowHalf);
    const __m256i fg = _mm256_and_si256(pg, lowHalf);
    const __m256i fb = _mm256_and_si256(pb, lowHalf);
    // No step along an axis whose fraction is 0.
    const __m256i sr = _mm256_andnot_si256(_mm256_cmpeq_epi32(fr, zero), stepR);
    const __m256i sg = _mm256_andnot_si256(_mm256_cmpeq_epi32(fg, zero), stepG);
    const __m256i sb = _mm256_andnot_si256(_mm256_cmpeq_epi32(fb, zero), stepB);
    // The same choice of axes as the plain loop (masks are all ones where
    // the comparison holds).
    const __m256i gAboveR = _mm256_cmpgt_epi32(fg, fr), bAboveR = _mm256_cmpgt_epi32(fb, fr);
    const __m256i bAboveG = _mm256_cmpgt_epi32(fb, fg);
    const __m256i redLargest = _mm256_andnot_si256(_mm256_or_si256(gAboveR, bAboveR), ones);
    const __m256i blueSmallest = _mm256_andnot_si256(_mm256_or_si256(bAboveG, bAboveR), ones);
    // fg >= fb picks green over blue as the largest; fg <= fr, green over
    // red as the smallest.
    const __m256i largestStep =
        _mm256_blendv_epi8(_mm256_blendv_epi8(sb, sg, _mm256_xor_si256(bAboveG, ones)), sr, redLargest);
    const __m256i smallestStep =
        _mm256_blendv_epi8(_mm256_blendv_epi8(sr, sg, _mm256_xor_si256(gAboveR, ones)), sb, blueSmallest);
    Lanes f;
    f.first = _mm256_max_epi32(_mm256_max_epi32(fr, fg), fb);
    f.third = _mm256_min_epi32(_mm256_min_epi32(fr, fg), fb);
    f.second = _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(fr, fg), fb), _mm256_add_epi32(f.first, f.third));
    const __m256i v1 = _mm256_add_epi32(base, largestStep);
    const __m256i v3 = _mm256_add_epi32(_mm256_add_epi32(base, sr), _mm256_add_epi32(sg, sb));
    const __m256i v2 = _mm256_sub_epi32(v3, smallestStep);
    const Node n0 = Gather(grid, base), n1 = Gather(grid, v1), n2 = Gather(grid, v2), n3 = Gather(grid, v3);
    const Lanes g{Spread(f.first), Spread(f.second), Spread(f.third)};
    const __m256i red = Channel(_mm256_and_si256(n0.redGreen, lowHalf), _mm256_and_si256(n1.redGreen, lowHalf),
                                _mm256_and_si256(n2.redGreen, lowHalf), _mm256_and_si256(n3.redGreen, lowHalf), g);
    const __m256i green = Channel(_mm256_srli_epi32(n0.redGreen, 16), _mm256_srli_epi32(n1.redGreen, 16),
                                  _mm256_srli_epi32(n2.redGreen, 16), _mm256_srli_epi32(n3.redGreen, 16), g);
    const __m256i blue = Channel(_mm256_and_si256(n0.blue, lowHalf), _mm256_and_si256(n1.blue, lowHalf),
                                 _mm256_and_si256(n2.blue, lowHalf), _mm256_and_si256(n3.blue, lowHalf), g);
    const __m256i colour =
        Spread(_mm256_or_si256(red, _mm256_or_si256(_mm256_slli_epi32(green, 8), _mm256_slli_epi32(blue, 16))));
    const __m256i result = _mm256_or_si256(_mm256_and_si256(word, alpha), colour);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), result);
  }
  return n;
}

}  // namespace platform

#endif  // VELMORA_X86_LOOPS
