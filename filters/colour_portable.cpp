// The exact loops in plain C++, for every processor: the fixed-point
// arithmetic of the x86 loops and the byte tables, written so that the
// compiler vectorises the fixed-point one for whatever it targets (SSE2 on
// any x86-64, Advanced SIMD on aarch64). They give the reference loop's bits
// for every matrix they take, at a fraction of its cost (it computes in
// double precision one word at a time).
//
// The fixed-point sums are those of colour_fixed_x86.cpp, lane for lane: a
// channel times the low 15 bits of each coefficient, and times its high
// part, summed with the split offset in 32 bits, which never wrap (the plan
// keeps them clear of it). Each word is a loop iteration of its own with
// nothing carried from one to the next, which is what the vectoriser needs:
// it takes 4 (SSE2, NEON) or more words per step.
//
// Those integer sums take two 32-bit multiplies a term, and a 32-bit
// multiply is slow where SSE2 is all there is (five instructions for four
// lanes). So there the fixed-point loop first tries single precision, which every
// vector unit multiplies at full speed, and keeps the integers for the few
// words that need them. A float sum is within a bound E of the exact sum
// (below), so where it lies further than E from every half-way point it
// rounds to the same integer, and the clamp keeps it the same too. Blocks of
// 8 words where some channel falls within E of a half are redone in the
// integers (8 rather than 16: 7% less time on Sepia, whose blocks of 16 went
// to the integers one in twenty times). Matrices with no fine parts at all (whole numbers and halves:
// "Black and White", "Invert", "High Saturation") have E = 0 and are exact
// throughout, halves included: the rounding by adding and taking away
// 1.5 * 2^23 rounds halves to even, as the formula does. Where the compiler
// evaluates floats in a wider format (x87) that rounding would not happen,
// and the integers do everything. On one core of a 2.6 GHz Xeon, SSE2, in
// cache: Sepia 5.1 ns a word in the integers alone, 3.7 this way; grey
// matrices 2.0 and 1.6.
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "filters/colour_kernels.h"

namespace {

// The plan's numbers as 32-bit lanes, held in locals so that the compiler
// sees they cannot change under the stores.
struct Rows {
  std::int32_t low[4][4], high[4][4], offsetLow[4], offsetHigh[4];
  int shift;
  std::int32_t belowShift;  // the units' bits under the cut
};

Rows RowsOf(const FixedPlan& fixed) {
  Rows rows{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      rows.low[i][j] = fixed.low[i][j];
      rows.high[i][j] = fixed.high[i][j];
    }
    rows.offsetLow[i] = fixed.offsetLow[i];
    rows.offsetHigh[i] = fixed.offsetHigh[i];
  }
  rows.shift = fixed.shift;
  rows.belowShift = static_cast<std::int32_t>((1u << fixed.shift) - 1);
  return rows;
}

// Output channel i of a word with channels r, g, b, a, rounded halves to
// even and clamped. Without `WithAlpha` the alpha term is left out: its
// coefficient is 0 (the colour rows of every filter but one), and the
// multiplies are most of the cost.
template <bool WithAlpha>
inline std::uint32_t Channel(const Rows& rows, int i, std::int32_t r, std::int32_t g, std::int32_t b,
                             std::int32_t a) {
  std::int32_t low = rows.offsetLow[i] + rows.low[i][0] * r + rows.low[i][1] * g + rows.low[i][2] * b;
  std::int32_t high = rows.offsetHigh[i] + rows.high[i][0] * r + rows.high[i][1] * g + rows.high[i][2] * b;
  if (WithAlpha) {
    low += rows.low[i][3] * a;
    high += rows.high[i][3] * a;
  }
  // The value in units of 2^15 (the low sum is never negative); the plan
  // added half a unit of the result, so the shift rounds halves up.
  const std::int32_t units = high + (low >> 15);
  std::int32_t rounded = units >> rows.shift;
  // Nothing below the cut: the sum was exactly a half, which goes to the
  // even neighbour. Written as a mask, not a branch, so that it vectorises.
  const std::int32_t half = ((units & rows.belowShift) | (low & 0x7FFF)) == 0;
  rounded &= ~half;
  rounded = rounded < 0 ? 0 : rounded;
  rounded = rounded > 255 ? 255 : rounded;
  return static_cast<std::uint32_t>(rounded);
}

template <int Shape, bool AlphaPasses, bool ColourUsesAlpha>
void FixedLoop(std::uint32_t* __restrict pixels, std::size_t count, const FixedPlan& fixed) {
  const Rows rows = RowsOf(fixed);
  for (std::size_t n = 0; n < count; ++n) {
    const std::uint32_t word = pixels[n];
    const auto r = static_cast<std::int32_t>(word & 0xFF);
    const auto g = static_cast<std::int32_t>((word >> 8) & 0xFF);
    const auto b = static_cast<std::int32_t>((word >> 16) & 0xFF);
    const auto a = static_cast<std::int32_t>(word >> 24);
    std::uint32_t colour;
    if (Shape == PassColour) {
      colour = word & 0xFFFFFFu;
    } else if (Shape == GreyColour) {
      colour = Channel<ColourUsesAlpha>(rows, 0, r, g, b, a) * 0x010101u;
    } else {
      colour = Channel<ColourUsesAlpha>(rows, 0, r, g, b, a) | Channel<ColourUsesAlpha>(rows, 1, r, g, b, a) << 8 |
               Channel<ColourUsesAlpha>(rows, 2, r, g, b, a) << 16;
    }
    const std::uint32_t alpha = AlphaPasses ? word & 0xFF000000u : Channel<true>(rows, 3, r, g, b, a) << 24;
    pixels[n] = colour | alpha;
  }
}

// Only where a 32-bit vector multiply is slow: x86-64 below SSE4.1. With a
// native one (Advanced SIMD's mla, SSE4.1's pmulld) the integers are the
// shorter way: on aarch64 (GCC 12, -O3) Sepia's integer loop takes 83
// instructions for 4 words, the floats 116.
#if FLT_EVAL_METHOD == 0 && defined(__x86_64__) && !defined(__SSE4_1__)
#define VELMORA_FLOAT_FIRST 1
#else
#define VELMORA_FLOAT_FIRST 0
#endif

// The rows in single precision, each coefficient (and the offset) split in
// two: a coarse part, a multiple of 2^-coarse, and the fine rest. The coarse
// products and their sums are all multiples of 2^-coarse below 2^24 such
// units, so a float holds every one exactly; only the fine sum, a few
// hundredths at most, rounds. So the float result is off by far less than a
// float near 1000 could even show, and only sums within that much of a half
// (ties most of all, where some fine part is not zero) are left to the
// integers. For each row, how far from a half the result must lie.
//
// Most matrices need no split: one float sum per channel, each product and
// addition rounding by at most 2^-24 of the row's bound B (the offset plus
// every coefficient times 255), and the offset once at its conversion, is
// within E = 10 B 2^-24 of the exact sum (nine roundings at most; the tenth
// makes the bound strict), which leaves Sepia 1 word in 3000 to redo at
// half the arithmetic (2.2 against 4.2 ns a word on one 2.6 GHz core, in
// cache). But where the coefficients are round decimals that add up to
// halves (tenths: 0.1 five times), the exact sums lie within E of a half
// for a tenth of the words or more, and the split, whose bound is far
// tighter, is the faster way. A sample of colours decides (`single`).
struct FloatRows {
  float coarse[4][4], fine[4][4], coarseOffset[4], fineOffset[4];
  float clear[4];  // 0.5 less the bound on the fine sum's error, rounded down
  float whole[4][4], wholeOffset[4];  // the single-sum form
  float wholeClear[4];                // 0.5 less its E, rounded down
  bool single;
  bool usable;     // false: the integers do everything
};

// 0.5 less a bound, rounded down.
float ClearOf(double e) {
  float clear = static_cast<float>(0.5 - e);
  if (static_cast<double>(clear) > 0.5 - e) clear = std::nextafter(clear, 0.0f);
  return clear;
}

// Sums above 2^22 in magnitude never come here, so this lands on the
// nearest whole number, halves to even.
inline float Nearest(float x) { return (x + 0x1.8p23f) - 0x1.8p23f; }

// Whether the single sums leave few enough words unsure: none of the
// cube's corners, which flat and blown-out areas of a photo repeat over
// whole blocks (white under Polaroid is 331.5 in decimals, 2 10^-6 off in
// floats: every block of white went to the integers, 7.4 ns a word), and at
// most 2 of 128 other colours (a block of 8 words then goes to the integers
// about once in eight; the split costs twice the arithmetic on every block).
bool SingleIsFaster(const ColourPlan& plan, const FloatRows& rows) {
  int unsure = 0;
  std::uint32_t x = 12345;
  for (int n = 0; n < 8 + 128; ++n) {
    x = x * 1664525u + 1013904223u;
    const std::uint32_t word = n < 8 ? (n & 1 ? 0xFFu : 0) | (n & 2 ? 0xFF00u : 0) | (n & 4 ? 0xFF0000u : 0) |
                                           0xFF000000u
                                     : x;
    const float in[4] = {static_cast<float>(word & 0xFF), static_cast<float>((word >> 8) & 0xFF),
                         static_cast<float>((word >> 16) & 0xFF), static_cast<float>(word >> 24)};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
      if (i < 3 ? plan.colourPasses || (plan.grey && i > 0) : plan.alphaPasses) continue;
      float sum = rows.wholeOffset[i];
      for (int j = 0; j < 4; ++j) sum += rows.whole[i][j] * in[j];
      any = any || std::fabs(sum - Nearest(sum)) > rows.wholeClear[i];
    }
    if (any && n < 8) return false;
    unsure += any;
  }
  return unsure <= 2;
}

FloatRows FloatRowsOf(const ColourPlan& plan) {
  FloatRows rows{};
  rows.usable = VELMORA_FLOAT_FIRST;
  for (int i = 0; i < 4; ++i) {
    double bound = std::fabs(plan.offset[i]);
    for (int j = 0; j < 4; ++j) bound += std::fabs(plan.coefficient[i][j]) * 255.0;
    // The integers' own plan has already refused what is not finite.
    if (!(bound < 0x1p20)) {
      rows.usable = false;
      continue;
    }
    // The coarse sums, with the parts' rounding (half a unit each, on five
    // terms), stay below 2^23 units.
    int exponent = 0;
    std::frexp(bound + 1.0, &exponent);
    const int coarse = 22 - exponent;
    auto split = [&](double value, float& high, float& low) {
      const double part = std::ldexp(std::nearbyint(std::ldexp(value, coarse)), -coarse);
      high = static_cast<float>(part);
      low = static_cast<float>(value - part);
    };
    double fineBound = 0;
    for (int j = 0; j < 4; ++j) {
      split(plan.coefficient[i][j], rows.coarse[i][j], rows.fine[i][j]);
      fineBound += std::fabs(static_cast<double>(rows.fine[i][j])) * 255.0;
    }
    split(plan.offset[i], rows.coarseOffset[i], rows.fineOffset[i]);
    fineBound += std::fabs(static_cast<double>(rows.fineOffset[i]));
    const bool fineExact = static_cast<double>(rows.fineOffset[i]) == plan.offset[i] -
                                                                         static_cast<double>(rows.coarseOffset[i]);
    // The fine sum rounds at each of its products and additions, the offset's
    // fine part at its conversion, and the fine sum plus the coarse sum's
    // distance from its whole number once more: each by at most 2^-24 of
    // magnitudes under 0.5 + the fine bound. Nothing rounds when every fine
    // part is zero.
    const double e = fineBound == 0.0 && fineExact ? 0.0 : 8.0 * 0x1p-24 * (0.5 + 2.0 * fineBound);
    if (e > 0.25) rows.usable = false;
    rows.clear[i] = ClearOf(e);
    // The single sum: exact (E = 0) where the split left nothing fine.
    for (int j = 0; j < 4; ++j) rows.whole[i][j] = static_cast<float>(plan.coefficient[i][j]);
    rows.wholeOffset[i] = static_cast<float>(plan.offset[i]);
    const bool exact = e == 0.0 && static_cast<double>(rows.wholeOffset[i]) == plan.offset[i];
    rows.wholeClear[i] = ClearOf(exact ? 0.0 : 10.0 * 0x1p-24 * bound);
  }
  rows.single = SingleIsFaster(plan, rows);
  return rows;
}

// Output channel i in single precision; sets `unsure` where the exact sum
// may round otherwise.
template <bool WithAlpha, bool Single>
inline std::uint32_t FloatChannel(const FloatRows& rows, int i, float r, float g, float b, float a,
                                  std::int32_t& unsure) {
  if (Single) {
    float sum = rows.wholeOffset[i] + rows.whole[i][0] * r + rows.whole[i][1] * g + rows.whole[i][2] * b;
    if (WithAlpha) sum += rows.whole[i][3] * a;
    const float nearest = Nearest(sum);
    // Exact: both are multiples of the sum's last place, at most half apart.
    unsure |= std::fabs(sum - nearest) > rows.wholeClear[i];
    float clamped = nearest < 0.0f ? 0.0f : nearest;
    clamped = clamped > 255.0f ? 255.0f : clamped;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(clamped));
  }
  float high = rows.coarseOffset[i] + rows.coarse[i][0] * r + rows.coarse[i][1] * g + rows.coarse[i][2] * b;
  float low = rows.fineOffset[i] + rows.fine[i][0] * r + rows.fine[i][1] * g + rows.fine[i][2] * b;
  if (WithAlpha) {
    high += rows.coarse[i][3] * a;
    low += rows.fine[i][3] * a;
  }
  const float whole = Nearest(high);
  // The coarse sum's distance from its whole number is exact; with the fine
  // sum it is the exact sum's distance, to within the row's bound.
  const float rest = (high - whole) + low;
  const float step = Nearest(rest);
  unsure |= std::fabs(rest - step) > rows.clear[i];
  float clamped = whole + step;
  clamped = clamped < 0.0f ? 0.0f : clamped;
  clamped = clamped > 255.0f ? 255.0f : clamped;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(clamped));
}

// 8 words at a time in floats, each block whose words are not all sure
// again in the integers, and what is left over in the integers.
template <int Shape, bool AlphaPasses, bool ColourUsesAlpha, bool Single>
void FloatFirstLoop(std::uint32_t* __restrict pixels, std::size_t count, const FixedPlan& fixed,
                    const FloatRows& rows) {
  constexpr std::size_t Block = 8;
  std::size_t n = 0;
  for (; n + Block <= count; n += Block) {
    std::uint32_t out[Block];
    std::int32_t unsure = 0;
    for (std::size_t w = 0; w < Block; ++w) {
      const std::uint32_t word = pixels[n + w];
      const auto r = static_cast<float>(static_cast<std::int32_t>(word & 0xFF));
      const auto g = static_cast<float>(static_cast<std::int32_t>((word >> 8) & 0xFF));
      const auto b = static_cast<float>(static_cast<std::int32_t>((word >> 16) & 0xFF));
      const auto a = static_cast<float>(static_cast<std::int32_t>(word >> 24));
      std::uint32_t colour;
      if (Shape == PassColour) {
        colour = word & 0xFFFFFFu;
      } else if (Shape == GreyColour) {
        colour = FloatChannel<ColourUsesAlpha, Single>(rows, 0, r, g, b, a, unsure) * 0x010101u;
      } else {
        colour = FloatChannel<ColourUsesAlpha, Single>(rows, 0, r, g, b, a, unsure) |
                 FloatChannel<ColourUsesAlpha, Single>(rows, 1, r, g, b, a, unsure) << 8 |
                 FloatChannel<ColourUsesAlpha, Single>(rows, 2, r, g, b, a, unsure) << 16;
      }
      const std::uint32_t alpha =
          AlphaPasses ? word & 0xFF000000u : FloatChannel<true, Single>(rows, 3, r, g, b, a, unsure) << 24;
      out[w] = colour | alpha;
    }
    if (unsure)
      FixedLoop<Shape, AlphaPasses, ColourUsesAlpha>(pixels + n, Block, fixed);
    else
      std::memcpy(pixels + n, out, sizeof out);
  }
  FixedLoop<Shape, AlphaPasses, ColourUsesAlpha>(pixels + n, count - n, fixed);
}

template <int Shape, bool AlphaPasses, bool ColourUsesAlpha>
void FixedFirstOrNot(std::uint32_t* pixels, std::size_t count, const ColourPlan& plan, const FixedPlan& fixed) {
  const FloatRows rows = FloatRowsOf(plan);
  if (rows.usable && rows.single)
    FloatFirstLoop<Shape, AlphaPasses, ColourUsesAlpha, true>(pixels, count, fixed, rows);
  else if (rows.usable)
    FloatFirstLoop<Shape, AlphaPasses, ColourUsesAlpha, false>(pixels, count, fixed, rows);
  else
    FixedLoop<Shape, AlphaPasses, ColourUsesAlpha>(pixels, count, fixed);
}

using Loop = void (*)(std::uint32_t*, std::size_t, const ColourPlan&, const FixedPlan&);

// Indexed by shape * 4 + alpha passes * 2 + colour uses alpha.
constexpr Loop FixedLoops[12] = {
    FixedFirstOrNot<FullColour, false, false>, FixedFirstOrNot<FullColour, false, true>,
    FixedFirstOrNot<FullColour, true, false>,  FixedFirstOrNot<FullColour, true, true>,
    FixedFirstOrNot<GreyColour, false, false>, FixedFirstOrNot<GreyColour, false, true>,
    FixedFirstOrNot<GreyColour, true, false>,  FixedFirstOrNot<GreyColour, true, true>,
    FixedFirstOrNot<PassColour, false, false>, FixedFirstOrNot<PassColour, false, true>,
    FixedFirstOrNot<PassColour, true, false>,  FixedFirstOrNot<PassColour, true, true>};

// `Lookups` has bit i set when channel i needs its table; the others only
// move their source channel into place (or keep it).
template <int Lookups>
void TableLoop(std::uint32_t* __restrict pixels, std::size_t count, const TablePlan& plan) {
  const unsigned from[4] = {8u * plan.source[0], 8u * plan.source[1], 8u * plan.source[2], 8u * plan.source[3]};
  for (std::size_t n = 0; n < count; ++n) {
    const std::uint32_t word = pixels[n];
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t in = (word >> from[i]) & 0xFF;
      out |= static_cast<std::uint32_t>(Lookups & (1 << i) ? plan.table[i][in] : in) << (8 * i);
    }
    pixels[n] = out;
  }
}

using TableLoopFunction = void (*)(std::uint32_t*, std::size_t, const TablePlan&);

template <int... Lookups>
constexpr std::array<TableLoopFunction, sizeof...(Lookups)> MakeTableLoops(std::integer_sequence<int, Lookups...>) {
  return {TableLoop<Lookups>...};
}

constexpr auto TableLoops = MakeTableLoops(std::make_integer_sequence<int, 16>());

}  // namespace

std::size_t TransformFixedPortable(ColourLoop, std::uint32_t* pixels, std::size_t count, const ColourPlan& plan,
                                   const FixedPlan& fixed) {
  FixedLoops[ColourShapeOf(plan) * 4 + (plan.alphaPasses ? 2 : 0) + (plan.colourUsesAlpha ? 1 : 0)](pixels, count,
                                                                                                   plan, fixed);
  return count;
}

std::size_t TransformTablePortable(std::uint32_t* pixels, std::size_t count, const TablePlan& tables) {
  int lookups = 0;
  for (int i = 0; i < 4; ++i)
    if (!tables.identity[i]) lookups |= 1 << i;
  TableLoops[lookups](pixels, count, tables);
  return count;
}
