// The x86 loops of the sRGB fast path: lcms's 8-bit matrix-shaper evaluation
// (see srgb_fast_path.cpp), 8 or 16 words a step. The curves are table
// lookups, by gather or (the input curves, with VBMI) byte permutes; the matrix is 32-bit products, as in
// lcms, since a coefficient can exceed 16 bits (ProPhoto's 2.03 is 33329 in
// 1.14). Each lane computes what the plain loop computes for its word: the
// same products, sums (which cannot overflow: the tables are refused where
// they could), arithmetic shift and clamp.
#include "platform/colour/srgb_fast_path.h"

#if VELMORA_X86_LOOPS

// GCC 12 takes the deliberately undefined start values inside its own AVX-512
// intrinsics for uninitialised variables.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

// Gathers leave the processor's stream prefetcher idle; fetching the words
// about 4 KiB ahead keeps them coming. The index stops at the last word, so
// no address beyond the block is ever formed.
constexpr std::size_t PrefetchWords = 1024;

inline const char* Ahead(const std::uint32_t* pixels, std::size_t n, std::size_t count) {
  return reinterpret_cast<const char*>(pixels + std::min(n + PrefetchWords, count - 1));
}

#define VELMORA_SRGB_AVX2 __attribute__((target("avx2")))
#define VELMORA_SRGB_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

}  // namespace

VELMORA_SRGB_AVX2 std::size_t SrgbMatrixAvx2(const SrgbTables& tables, std::uint32_t* pixels, std::size_t count) {
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i half = _mm256_set1_epi32(0x2000);
  const __m256i one = _mm256_set1_epi32(16384);
  const __m256i zero = _mm256_setzero_si256();
  __m256i matrix[3][3];
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) matrix[i][c] = _mm256_set1_epi32(tables.matrix[i][c]);
  std::size_t n = 0;
  for (; count - n >= 8; n += 8) {
    _mm_prefetch(Ahead(pixels, n, count), _MM_HINT_T0);
    const __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + n));
    const __m256i r = _mm256_i32gather_epi32(tables.input[0], _mm256_and_si256(word, lowByte), 4);
    const __m256i g =
        _mm256_i32gather_epi32(tables.input[1], _mm256_and_si256(_mm256_srli_epi32(word, 8), lowByte), 4);
    const __m256i b =
        _mm256_i32gather_epi32(tables.input[2], _mm256_and_si256(_mm256_srli_epi32(word, 16), lowByte), 4);
    __m256i out = _mm256_and_si256(word, alpha);
    for (int i = 0; i < 3; ++i) {
      const __m256i sum = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(matrix[i][0], r), _mm256_mullo_epi32(matrix[i][1], g)),
          _mm256_add_epi32(_mm256_mullo_epi32(matrix[i][2], b), half));
      const __m256i index = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sum, 14), zero), one);
      // Four bytes from the entry on (the table has room past its end); the
      // low one is the entry.
      const __m256i value = _mm256_and_si256(
          _mm256_i32gather_epi32(reinterpret_cast<const int*>(tables.output[i]), index, 1), lowByte);
      out = _mm256_or_si256(out, _mm256_slli_epi32(value, 8 * i));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + n), out);
  }
  return n;
}

namespace {

// The 256-entry byte table `plane` looked up by every byte of `index`: two
// 128-entry permutes, and the top bit of each byte picks between them.
struct BytePlane {
  __m512i quarter[4];
  VELMORA_SRGB_VBMI void Load(const std::uint8_t* plane) {
    for (int q = 0; q < 4; ++q) quarter[q] = _mm512_loadu_si512(plane + 64 * q);
  }
  VELMORA_SRGB_VBMI __m512i Look(__m512i index, __mmask64 upper) const {
    const __m512i low = _mm512_permutex2var_epi8(quarter[0], index, quarter[1]);
    const __m512i high = _mm512_permutex2var_epi8(quarter[2], index, quarter[3]);
    return _mm512_mask_blend_epi8(upper, low, high);
  }
};

// The matrix as two multiply-adds of 16-bit pairs a row instead of three
// 32-bit products: lanes (r, g) and (b, d), d being the input with the
// largest coefficients, whose coefficient is split into two halves so that
// every factor fits in 16 bits (ProPhoto's red, 33329, does not). The
// products and their sum are the same integers as lcms's. False when some
// coefficient cannot be put so.
struct PairedMatrix {
  int doubled = 0;
  std::int32_t pairA[3] = {}, pairB[3] = {};

  bool Make(const std::int32_t (&matrix)[3][3]) {
    std::int32_t largest[3] = {};
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 3; ++i) largest[c] = std::max(largest[c], std::abs(matrix[i][c]));
    doubled = static_cast<int>(std::max_element(largest, largest + 3) - largest);
    for (int i = 0; i < 3; ++i) {
      std::int32_t factor[4] = {matrix[i][0], matrix[i][1], matrix[i][2], 0};
      const std::int32_t whole = matrix[i][doubled];
      factor[doubled] = whole / 2;
      factor[3] = whole - whole / 2;
      for (const std::int32_t f : factor)
        if (f < -32768 || f > 32767) return false;
      pairA[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(factor[0] & 0xFFFF) |
                                           static_cast<std::uint32_t>(factor[1] & 0xFFFF) << 16);
      pairB[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(factor[2] & 0xFFFF) |
                                           static_cast<std::uint32_t>(factor[3] & 0xFFFF) << 16);
    }
    return true;
  }
};

template <bool Paired>
VELMORA_SRGB_VBMI std::size_t MatrixVbmi(const SrgbTables& tables, const PairedMatrix& paired,
                                         std::uint32_t* pixels, std::size_t count) {
  const __m512i lowByte = _mm512_set1_epi32(0xFF);
  const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  const __m512i half = _mm512_set1_epi32(0x2000);
  const __m512i one = _mm512_set1_epi32(16384);
  const __m512i zero = _mm512_setzero_si512();
  BytePlane planes[3][2];
  for (int c = 0; c < 3; ++c)
    for (int b = 0; b < 2; ++b) planes[c][b].Load(tables.inputByte[c][b]);
  __m512i matrix[3][3], pairA[3], pairB[3];
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) matrix[i][c] = _mm512_set1_epi32(tables.matrix[i][c]);
    pairA[i] = _mm512_set1_epi32(paired.pairA[i]);
    pairB[i] = _mm512_set1_epi32(paired.pairB[i]);
  }
  std::size_t n = 0;
  for (; count - n >= 16; n += 16) {
    _mm_prefetch(Ahead(pixels, n, count), _MM_HINT_T0);
    const __m512i word = _mm512_loadu_si512(pixels + n);
    const __mmask64 upper = _mm512_movepi8_mask(word);
    // Every byte looked up in channel c's tables; only the bytes of channel
    // c are kept, moved to the bottom of their word.
    __m512i in[3];
    for (int c = 0; c < 3; ++c) {
      const __m512i low = planes[c][0].Look(word, upper);
      const __m512i high = planes[c][1].Look(word, upper);
      const __m512i lowOf = c == 0 ? low : _mm512_srli_epi32(low, 8 * c);
      const __m512i highOf = c == 1 ? high : c == 0 ? _mm512_slli_epi32(high, 8) : _mm512_srli_epi32(high, 8);
      in[c] = _mm512_or_si512(_mm512_and_si512(lowOf, lowByte),
                              _mm512_and_si512(highOf, _mm512_set1_epi32(0xFF00)));
    }
    __m512i a, b;
    if constexpr (Paired) {
      a = _mm512_or_si512(in[0], _mm512_slli_epi32(in[1], 16));
      b = _mm512_or_si512(in[2], _mm512_slli_epi32(in[paired.doubled], 16));
    }
    __m512i out = _mm512_and_si512(word, alpha);
    for (int i = 0; i < 3; ++i) {
      __m512i sum;
      if constexpr (Paired) {
        sum = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(a, pairA[i]), _mm512_madd_epi16(b, pairB[i])),
                               half);
      } else {
        sum = _mm512_add_epi32(
            _mm512_add_epi32(_mm512_mullo_epi32(matrix[i][0], in[0]), _mm512_mullo_epi32(matrix[i][1], in[1])),
            _mm512_add_epi32(_mm512_mullo_epi32(matrix[i][2], in[2]), half));
      }
      const __m512i index = _mm512_min_epi32(_mm512_max_epi32(_mm512_srai_epi32(sum, 14), zero), one);
      const __m512i value = _mm512_and_si512(_mm512_i32gather_epi32(index, tables.output[i], 1), lowByte);
      out = _mm512_or_si512(out, _mm512_slli_epi32(value, 8 * i));
    }
    _mm512_storeu_si512(pixels + n, out);
  }
  return n;
}

}  // namespace

std::size_t SrgbMatrixAvx512Vbmi(const SrgbTables& tables, std::uint32_t* pixels, std::size_t count) {
  if (!tables.inputFits15) return 0;
  PairedMatrix paired;
  return paired.Make(tables.matrix) ? MatrixVbmi<true>(tables, paired, pixels, count)
                                    : MatrixVbmi<false>(tables, paired, pixels, count);
}

}  // namespace platform

#endif
