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
#include <array>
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

using Loop = void (*)(std::uint32_t*, std::size_t, const FixedPlan&);

// Indexed by shape * 4 + alpha passes * 2 + colour uses alpha.
constexpr Loop FixedLoops[12] = {
    FixedLoop<FullColour, false, false>, FixedLoop<FullColour, false, true>, FixedLoop<FullColour, true, false>,
    FixedLoop<FullColour, true, true>,   FixedLoop<GreyColour, false, false>, FixedLoop<GreyColour, false, true>,
    FixedLoop<GreyColour, true, false>,  FixedLoop<GreyColour, true, true>,   FixedLoop<PassColour, false, false>,
    FixedLoop<PassColour, false, true>,  FixedLoop<PassColour, true, false>,  FixedLoop<PassColour, true, true>};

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
                                                                                                   fixed);
  return count;
}

std::size_t TransformTablePortable(std::uint32_t* pixels, std::size_t count, const TablePlan& tables) {
  int lookups = 0;
  for (int i = 0; i < 4; ++i)
    if (!tables.identity[i]) lookups |= 1 << i;
  TableLoops[lookups](pixels, count, tables);
  return count;
}
