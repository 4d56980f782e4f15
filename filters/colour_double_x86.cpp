// The double-precision vector loops.
//
// The loops compute exactly what the plain loop computes: every product of a
// single-precision coefficient and a channel value 0..255 needs at most 32
// significant bits, so it is exact in double precision, and whether the
// compiler fuses a product into the following add or not, each partial sum
// is rounded once, as the plain loop rounds it. The terms are added in the
// same order, and the conversion rounds halves to even like the plain loop.
//
// One loop serves both vector widths, written in the compilers' generic
// vector types; each width's entry point is compiled for its own
// instruction set with the loop inline in it.
#include "filters/colour_kernels.h"

#if VELMORA_X86_LOOPS

#include <cstring>

// The helpers below pass vectors wider than the default target takes; they
// are only ever compiled inline in the entry points, under those entry
// points' targets, so no call ever passes one.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// `Lanes` words at a time, as `Lanes` doubles.
template <int Lanes>
struct Wide {
  typedef std::uint32_t Words __attribute__((vector_size(Lanes * 4)));
  typedef std::int32_t Ints __attribute__((vector_size(Lanes * 4)));
  typedef double Doubles __attribute__((vector_size(Lanes * 8)));
};

// Every lane x, sign of zero included.
template <class Vector, class Lane>
__attribute__((always_inline)) inline Vector Splat(Lane x) {
  Vector v;
  for (std::size_t lane = 0; lane < sizeof(Vector) / sizeof(Lane); ++lane) v[lane] = x;
  return v;
}

template <int Lanes>
struct DoubleRows {
  typename Wide<Lanes>::Doubles k[4][4];
  typename Wide<Lanes>::Doubles offset[4];
};

// Rounds to the nearest integer, halves to even, then clamps, like the plain
// loop: max first, so that a NaN sum becomes 0. Adding and taking away
// 1.5 * 2^52 rounds a value in 0..255 to an integer in the processor's
// default mode, which nothing here changes.
template <int Lanes>
__attribute__((always_inline)) inline typename Wide<Lanes>::Words ToChannel(typename Wide<Lanes>::Doubles s) {
  using D = typename Wide<Lanes>::Doubles;
  const D zero = Splat<D>(0.0), top = Splat<D>(255.0), round = Splat<D>(0x1.8p52);
  s = s > zero ? s : zero;
  s = s < top ? s : top;
  s = (s + round) - round;
  return (typename Wide<Lanes>::Words)__builtin_convertvector(s, typename Wide<Lanes>::Ints);
}

template <int Lanes>
__attribute__((always_inline)) inline typename Wide<Lanes>::Words Channel(
    const DoubleRows<Lanes>& rows, int i, typename Wide<Lanes>::Doubles r, typename Wide<Lanes>::Doubles g,
    typename Wide<Lanes>::Doubles b, typename Wide<Lanes>::Doubles a, bool useAlpha) {
  auto s = rows.k[i][0] * r;
  s = rows.k[i][1] * g + s;
  s = rows.k[i][2] * b + s;
  if (useAlpha) s = rows.k[i][3] * a + s;
  return ToChannel<Lanes>(s + rows.offset[i]);
}

// Whole groups of 8 words, `Lanes` at a time.
template <int Lanes, int Shape, bool AlphaPasses, bool ColourUsesAlpha>
__attribute__((always_inline)) inline void DoubleLoop(std::uint32_t* pixels, std::size_t groups,
                                                      const ColourPlan& plan) {
  using W = typename Wide<Lanes>::Words;
  using I = typename Wide<Lanes>::Ints;
  using D = typename Wide<Lanes>::Doubles;
  DoubleRows<Lanes> rows;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) rows.k[i][j] = Splat<D>(plan.coefficient[i][j]);
    rows.offset[i] = Splat<D>(plan.offset[i]);
  }
  const W low = Splat<W>(0xFFu);
  const W alphaBits = Splat<W>(0xFF000000u);
  constexpr bool NeedAlpha = ColourUsesAlpha || !AlphaPasses;
  const auto step = [&](std::uint32_t* at) __attribute__((always_inline)) {
    W word;
    std::memcpy(&word, at, sizeof word);
    // Channel values fit signed lanes, which convert in one instruction.
    const D r = __builtin_convertvector((I)(word & low), D);
    const D g = __builtin_convertvector((I)((word >> 8) & low), D);
    const D b = __builtin_convertvector((I)((word >> 16) & low), D);
    const D a = NeedAlpha ? __builtin_convertvector((I)(word >> 24), D) : D{};
    W out;
    if (Shape == PassColour) {
      out = word & ~alphaBits;
    } else if (Shape == GreyColour) {
      const W y = Channel<Lanes>(rows, 0, r, g, b, a, ColourUsesAlpha);
      out = y | y << 8 | y << 16;
    } else {
      out = Channel<Lanes>(rows, 0, r, g, b, a, ColourUsesAlpha);
      out |= Channel<Lanes>(rows, 1, r, g, b, a, ColourUsesAlpha) << 8;
      out |= Channel<Lanes>(rows, 2, r, g, b, a, ColourUsesAlpha) << 16;
    }
    if (AlphaPasses)
      out |= word & alphaBits;
    else
      out |= Channel<Lanes>(rows, 3, r, g, b, a, true) << 24;
    std::memcpy(at, &out, sizeof out);
  };
  // A line (16 words) at a time while the line ahead is inside the block,
  // asking for that line first; then the rest.
  const std::size_t count = groups * 8;
  std::size_t n = 0;
  for (; n + PrefetchWords < count; n += 16) {
    __builtin_prefetch(pixels + n + PrefetchWords);
    for (std::size_t lane = 0; lane < 16; lane += Lanes) step(pixels + n + lane);
  }
  for (; n < count; n += Lanes) step(pixels + n);
}

template <int Shape, bool AlphaPasses, bool ColourUsesAlpha>
__attribute__((target("avx512f,avx2,fma"))) void Loop512(std::uint32_t* pixels, std::size_t groups,
                                                        const ColourPlan& plan) {
  DoubleLoop<8, Shape, AlphaPasses, ColourUsesAlpha>(pixels, groups, plan);
}

template <int Shape, bool AlphaPasses, bool ColourUsesAlpha>
__attribute__((target("avx2,fma"))) void Loop256(std::uint32_t* pixels, std::size_t groups, const ColourPlan& plan) {
  DoubleLoop<4, Shape, AlphaPasses, ColourUsesAlpha>(pixels, groups, plan);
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

#endif
