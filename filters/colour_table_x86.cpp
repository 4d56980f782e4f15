// The table loop: 16 words per step. One byte shuffle moves each output
// channel's input into place; then, for every output channel whose table is
// not the identity, two 128-entry byte permutes look all 64 bytes up in the
// low and high halves of its table, and byte masks keep the half that the
// top bit of each byte chose, at that channel's positions only. A dozen
// simple instructions per 64 bytes instead of the fixed-point loop's fifty.
#include "filters/colour_kernels.h"

#if VELMORA_X86_LOOPS

// GCC 12 takes the deliberately undefined start values inside its own AVX-512
// intrinsics for uninitialised variables.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <array>
#include <utility>

namespace {

#define VELMORA_TABLE __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Bytes of output channel i: every fourth byte from byte i.
constexpr __mmask64 ChannelBytes[4] = {0x1111111111111111ull, 0x2222222222222222ull, 0x4444444444444444ull,
                                       0x8888888888888888ull};

// `Lookups` has bit i set when channel i needs its table.
template <int Lookups>
struct TableStep {
  __m512i quarter[4][4];  // each table in four 64-byte quarters
  __m512i sources;        // byte shuffle: input channel of each output byte

  VELMORA_TABLE inline explicit TableStep(const TablePlan& plan) {
    for (int i = 0; i < 4; ++i)
      for (int q = 0; q < 4; ++q) quarter[i][q] = _mm512_loadu_si512(plan.table[i] + 64 * q);
    alignas(16) char pick[16];
    for (int word = 0; word < 4; ++word)
      for (int i = 0; i < 4; ++i) pick[4 * word + i] = static_cast<char>(4 * word + plan.source[i]);
    sources = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(pick)));
  }

  VELMORA_TABLE inline __m512i Words(__m512i word) const {
    const __m512i in = _mm512_shuffle_epi8(word, sources);
    const __mmask64 upper = _mm512_movepi8_mask(in);
    __m512i out = in;
    for (int i = 0; i < 4; ++i) {
      if (!(Lookups & (1 << i))) continue;
      // The permutes read seven bits of each byte; the eighth picks the half.
      const __m512i low = _mm512_permutex2var_epi8(quarter[i][0], in, quarter[i][1]);
      const __m512i high = _mm512_permutex2var_epi8(quarter[i][2], in, quarter[i][3]);
      out = _mm512_mask_mov_epi8(out, ChannelBytes[i], _mm512_mask_blend_epi8(upper, low, high));
    }
    return out;
  }

  VELMORA_TABLE inline void Whole(std::uint32_t* at) const {
    _mm512_storeu_si512(at, Words(_mm512_loadu_si512(at)));
  }

  VELMORA_TABLE inline void Part(std::uint32_t* at, std::size_t words) const {
    const __mmask16 some = static_cast<__mmask16>((1u << words) - 1);
    _mm512_mask_storeu_epi32(at, some, Words(_mm512_maskz_loadu_epi32(some, at)));
  }
};

template <int Lookups>
__attribute__((target("avx512f,avx512bw,avx512vbmi"), flatten)) void TableLoop(std::uint32_t* pixels,
                                                                              std::size_t count,
                                                                              const TablePlan& plan) {
  const TableStep<Lookups> step(plan);
  EachStep<16>(pixels, count, step);
}

using Loop = void (*)(std::uint32_t*, std::size_t, const TablePlan&);

template <int... Lookups>
constexpr std::array<Loop, sizeof...(Lookups)> MakeLoops(std::integer_sequence<int, Lookups...>) {
  return {TableLoop<Lookups>...};
}

constexpr auto Loops = MakeLoops(std::make_integer_sequence<int, 16>());

}  // namespace

std::size_t TransformTableAvx512(std::uint32_t* pixels, std::size_t count, const TablePlan& tables) {
  int lookups = 0;
  for (int i = 0; i < 4; ++i)
    if (!tables.identity[i]) lookups |= 1 << i;
  Loops[lookups](pixels, count, tables);
  return count;
}

#endif
