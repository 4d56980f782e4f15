// The colour transform in exact integers, for matrices where that gives
// every bit the double-precision formula gives.
//
// Every single-precision coefficient, and the offset times 255, is an integer
// times a power of two, so with one common scale 2^F every term of a sum is
// an integer. When the double-precision partial sums of the formula cannot
// round (they stay below 2^53 units of the finest term), the formula's sum
// is exactly the integer sum, and rounding that fixed-point integer halves to
// even is exact too. Matrices with a wider spread of magnitudes than the
// integer loop can carry keep the double-precision loops.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "filters/colour_kernels.h"

namespace {

// The exponent of the lowest set bit of a finite, non-zero double.
int LowestBitExponent(double x) {
  int exponent = 0;
  std::frexp(x, &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(std::fabs(x), 53 - exponent));
  return exponent - 53 + __builtin_ctzll(mantissa);
}

}  // namespace

bool MakeFixedPlan(const ColourPlan& plan, FixedPlan& fixed) {
  // The finest scale any term needs.
  int finest = -1000;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 5; ++j) {
      const double value = j < 4 ? plan.coefficient[i][j] : plan.offset[i];
      if (!std::isfinite(value)) return false;
      if (value != 0.0) finest = std::max(finest, -LowestBitExponent(value));
    }
  }
  for (int i = 0; i < 4; ++i) {
    // Every partial sum of the formula is a multiple of 2^-finest no larger
    // than this bound; below 2^53 such multiples, double precision holds it
    // exactly (one bit spare for the bound's own rounding).
    double bound = std::fabs(plan.offset[i]);
    for (int j = 0; j < 4; ++j) bound += std::fabs(plan.coefficient[i][j]) * 255.0;
    if (finest > -1000 && std::ldexp(bound, finest) >= 0x1p52) return false;
  }

  // At least 15 fraction bits, so that every coefficient splits into a low
  // part of 15 bits and a high part, both 16-bit multipliers.
  const int scale = std::max(finest, 15);
  if (scale - 15 > 30) return false;
  fixed.shift = scale - 15;
  for (int i = 0; i < 4; ++i) {
    std::int64_t highBound = 0;
    for (int j = 0; j < 4; ++j) {
      const double scaled = std::ldexp(plan.coefficient[i][j], scale);
      if (std::fabs(scaled) >= 0x1p30) return false;
      const auto whole = static_cast<std::int64_t>(scaled);
      fixed.low[i][j] = static_cast<std::int16_t>(whole & 0x7FFF);
      fixed.high[i][j] = static_cast<std::int16_t>(whole >> 15);
      highBound += std::int64_t{fixed.high[i][j] < 0 ? -fixed.high[i][j] : fixed.high[i][j]} * 255;
    }
    const double offset = std::ldexp(plan.offset[i], scale);
    if (std::fabs(offset) >= 0x1p60) return false;
    // Half a unit added up front turns rounding into truncation; the loop
    // recognises the halves (nothing left below the cut) and makes them even.
    const std::int64_t start = static_cast<std::int64_t>(offset) + (std::int64_t{1} << (scale - 1));
    fixed.offsetLow[i] = static_cast<std::int32_t>(start & 0x7FFF);
    const std::int64_t high = start >> 15;
    // The high sums, plus what the low sums carry (below 2^11), fit 32 bits.
    if ((high < 0 ? -high : high) + highBound >= (std::int64_t{1} << 31) - (std::int64_t{1} << 11)) return false;
    fixed.offsetHigh[i] = static_cast<std::int32_t>(high);
  }
  return true;
}
