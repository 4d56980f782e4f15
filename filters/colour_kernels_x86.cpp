// The double-precision vector loops, and which x86 loops this processor can
// run.
//
// The loops compute exactly what the plain loop computes: every product of a
// single-precision coefficient and a channel value 0..255 needs at most 32
// significant bits, so it is exact in double precision, and a fused
// multiply-add therefore rounds each partial sum exactly as the separate
// multiply and add would. The terms are added in the same order, and the
// conversion rounds halves to even like the plain loop.
//
// One loop serves both vector widths; the width's instructions come from a
// small table of operations (Wide512, Wide256). Each width's entry point is
// compiled for its own instruction set with `flatten`, which pulls the loop
// and those operations inline under that target.
#include "filters/colour_kernels.h"

#if VELMORA_X86_LOOPS

// GCC 12 takes the deliberately undefined start values inside its own AVX-512
// conversion intrinsics for uninitialised variables; and it warns that the
// loop, compiled on its own, would pass vectors differently, which never
// happens because it is only ever compiled inline in the entry points.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wpsabi"
#include <immintrin.h>

namespace {

#define VELMORA_AVX512 __attribute__((target("avx512f,avx2,fma"))) static inline
#define VELMORA_AVX2 __attribute__((target("avx2,fma"))) static inline

// 8 words per step: 256-bit words, 512-bit doubles.
struct Wide512 {
  using Words = __m256i;
  using Doubles = __m512d;
  static constexpr std::size_t Count = 8;
  VELMORA_AVX512 Words Load(const std::uint32_t* at) { return _mm256_loadu_si256(reinterpret_cast<const Words*>(at)); }
  VELMORA_AVX512 void Store(std::uint32_t* at, Words w) { _mm256_storeu_si256(reinterpret_cast<Words*>(at), w); }
  VELMORA_AVX512 Words Set(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  VELMORA_AVX512 Words And(Words a, Words b) { return _mm256_and_si256(a, b); }
  VELMORA_AVX512 Words AndNot(Words a, Words b) { return _mm256_andnot_si256(a, b); }
  VELMORA_AVX512 Words Or(Words a, Words b) { return _mm256_or_si256(a, b); }
  template <int Bits>
  VELMORA_AVX512 Words Right(Words a) { return _mm256_srli_epi32(a, Bits); }
  template <int Bits>
  VELMORA_AVX512 Words Left(Words a) { return _mm256_slli_epi32(a, Bits); }
  VELMORA_AVX512 Doubles Set(double x) { return _mm512_set1_pd(x); }
  VELMORA_AVX512 Doubles Zero() { return _mm512_setzero_pd(); }
  VELMORA_AVX512 Doubles ToDoubles(Words w) { return _mm512_cvtepi32_pd(w); }
  VELMORA_AVX512 Words ToWords(Doubles d) { return _mm512_cvtpd_epi32(d); }
  VELMORA_AVX512 Doubles Mul(Doubles a, Doubles b) { return _mm512_mul_pd(a, b); }
  VELMORA_AVX512 Doubles MulAdd(Doubles a, Doubles b, Doubles c) { return _mm512_fmadd_pd(a, b, c); }
  VELMORA_AVX512 Doubles Add(Doubles a, Doubles b) { return _mm512_add_pd(a, b); }
  VELMORA_AVX512 Doubles Max(Doubles a, Doubles b) { return _mm512_max_pd(a, b); }
  VELMORA_AVX512 Doubles Min(Doubles a, Doubles b) { return _mm512_min_pd(a, b); }
};

// 4 words per step: 128-bit words, 256-bit doubles.
struct Wide256 {
  using Words = __m128i;
  using Doubles = __m256d;
  static constexpr std::size_t Count = 4;
  VELMORA_AVX2 Words Load(const std::uint32_t* at) { return _mm_loadu_si128(reinterpret_cast<const Words*>(at)); }
  VELMORA_AVX2 void Store(std::uint32_t* at, Words w) { _mm_storeu_si128(reinterpret_cast<Words*>(at), w); }
  VELMORA_AVX2 Words Set(std::uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
  VELMORA_AVX2 Words And(Words a, Words b) { return _mm_and_si128(a, b); }
  VELMORA_AVX2 Words AndNot(Words a, Words b) { return _mm_andnot_si128(a, b); }
  VELMORA_AVX2 Words Or(Words a, Words b) { return _mm_or_si128(a, b); }
  template <int Bits>
  VELMORA_AVX2 Words Right(Words a) { return _mm_srli_epi32(a, Bits); }
  template <int Bits>
  VELMORA_AVX2 Words Left(Words a) { return _mm_slli_epi32(a, Bits); }
  VELMORA_AVX2 Doubles Set(double x) { return _mm256_set1_pd(x); }
  VELMORA_AVX2 Doubles Zero() { return _mm256_setzero_pd(); }
  VELMORA_AVX2 Doubles ToDoubles(Words w) { return _mm256_cvtepi32_pd(w); }
  VELMORA_AVX2 Words ToWords(Doubles d) { return _mm256_cvtpd_epi32(d); }
  VELMORA_AVX2 Doubles Mul(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
  VELMORA_AVX2 Doubles MulAdd(Doubles a, Doubles b, Doubles c) { return _mm256_fmadd_pd(a, b, c); }
  VELMORA_AVX2 Doubles Add(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }
  VELMORA_AVX2 Doubles Max(Doubles a, Doubles b) { return _mm256_max_pd(a, b); }
  VELMORA_AVX2 Doubles Min(Doubles a, Doubles b) { return _mm256_min_pd(a, b); }
};

template <class V>
struct DoubleRows {
  typename V::Doubles k[4][4];
  typename V::Doubles offset[4];
};

template <class V>
typename V::Words Channel(const DoubleRows<V>& rows, int i, typename V::Doubles r, typename V::Doubles g,
                          typename V::Doubles b, typename V::Doubles a, bool useAlpha) {
  auto s = V::Mul(rows.k[i][0], r);
  s = V::MulAdd(rows.k[i][1], g, s);
  s = V::MulAdd(rows.k[i][2], b, s);
  if (useAlpha) s = V::MulAdd(rows.k[i][3], a, s);
  s = V::Add(s, rows.offset[i]);
  // max first: a NaN sum becomes 0 instead of reaching the conversion.
  s = V::Min(V::Max(s, V::Zero()), V::Set(255.0));
  return V::ToWords(s);
}

// Whole groups of 8 words, V::Count at a time.
template <class V, int Shape, bool AlphaPasses, bool ColourUsesAlpha>
void DoubleLoop(std::uint32_t* pixels, std::size_t groups, const ColourPlan& plan) {
  DoubleRows<V> rows;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) rows.k[i][j] = V::Set(plan.coefficient[i][j]);
    rows.offset[i] = V::Set(plan.offset[i]);
  }
  const auto low = V::Set(std::uint32_t{0xFF});
  const auto alphaBits = V::Set(std::uint32_t{0xFF000000u});
  constexpr bool NeedAlpha = ColourUsesAlpha || !AlphaPasses;
  for (std::size_t n = 0; n < groups * 8; n += V::Count) {
    std::uint32_t* at = pixels + n;
    const auto word = V::Load(at);
    const auto r = V::ToDoubles(V::And(word, low));
    const auto g = V::ToDoubles(V::And(V::template Right<8>(word), low));
    const auto b = V::ToDoubles(V::And(V::template Right<16>(word), low));
    const auto a = NeedAlpha ? V::ToDoubles(V::template Right<24>(word)) : V::Zero();
    typename V::Words out;
    if (Shape == PassColour) {
      out = V::AndNot(alphaBits, word);
    } else if (Shape == GreyColour) {
      const auto y = Channel<V>(rows, 0, r, g, b, a, ColourUsesAlpha);
      out = V::Or(y, V::Or(V::template Left<8>(y), V::template Left<16>(y)));
    } else {
      out = Channel<V>(rows, 0, r, g, b, a, ColourUsesAlpha);
      out = V::Or(out, V::template Left<8>(Channel<V>(rows, 1, r, g, b, a, ColourUsesAlpha)));
      out = V::Or(out, V::template Left<16>(Channel<V>(rows, 2, r, g, b, a, ColourUsesAlpha)));
    }
    if (AlphaPasses)
      out = V::Or(out, V::And(word, alphaBits));
    else
      out = V::Or(out, V::template Left<24>(Channel<V>(rows, 3, r, g, b, a, true)));
    V::Store(at, out);
  }
}

template <int Shape, bool AlphaPasses, bool ColourUsesAlpha>
__attribute__((target("avx512f,avx2,fma"), flatten)) void Loop512(std::uint32_t* pixels, std::size_t groups,
                                                                  const ColourPlan& plan) {
  DoubleLoop<Wide512, Shape, AlphaPasses, ColourUsesAlpha>(pixels, groups, plan);
}

template <int Shape, bool AlphaPasses, bool ColourUsesAlpha>
__attribute__((target("avx2,fma"), flatten)) void Loop256(std::uint32_t* pixels, std::size_t groups,
                                                         const ColourPlan& plan) {
  DoubleLoop<Wide256, Shape, AlphaPasses, ColourUsesAlpha>(pixels, groups, plan);
}

using Loop = void (*)(std::uint32_t*, std::size_t, const ColourPlan&);

// Indexed by shape * 4 + alpha passes * 2 + colour uses alpha.
#define VELMORA_LOOPS(L)                                                                                  \
  {                                                                                                       \
    L<FullColour, false, false>, L<FullColour, false, true>, L<FullColour, true, false>,                  \
        L<FullColour, true, true>, L<GreyColour, false, false>, L<GreyColour, false, true>,               \
        L<GreyColour, true, false>, L<GreyColour, true, true>, L<PassColour, false, false>,               \
        L<PassColour, false, true>, L<PassColour, true, false>, L<PassColour, true, true>,                \
  }

constexpr Loop Loops512[12] = VELMORA_LOOPS(Loop512);
constexpr Loop Loops256[12] = VELMORA_LOOPS(Loop256);

}  // namespace

std::size_t TransformDoubleX86(ColourLoop loop, std::uint32_t* pixels, std::size_t count, const ColourPlan& plan) {
  const Loop* loops = loop == ColourLoop::DoubleAvx512 ? Loops512 : Loops256;
  const std::size_t groups = count / 8;
  loops[ColourShapeOf(plan) * 4 + (plan.alphaPasses ? 2 : 0) + (plan.colourUsesAlpha ? 1 : 0)](pixels, groups, plan);
  return groups * 8;
}

const char* X86LoopMissing(ColourLoop loop) {
  switch (loop) {
    case ColourLoop::DoubleAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? nullptr
                                                                            : "processor lacks AVX2 or FMA";
    case ColourLoop::DoubleAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                 ? nullptr
                 : "processor lacks AVX-512F";
    case ColourLoop::FixedAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                     __builtin_cpu_supports("avx512vnni")
                 ? nullptr
                 : "processor lacks AVX-512 BW or VNNI";
    case ColourLoop::TableAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                     __builtin_cpu_supports("avx512vbmi")
                 ? nullptr
                 : "processor lacks AVX-512 BW or VBMI";
  }
  return "unknown loop";
}

#endif
