// The matrix in the form the pixel loops want it, and the loops themselves:
// a plain one that works everywhere and vector ones for processors that
// have the instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/colour_matrix.h"

struct ColourPlan {
  // coefficient[i][j]: weight of input channel j in output channel i, widened
  // from single precision; offset[i] is the offset column already times 255.
  // Both widenings and that product are exact.
  double coefficient[4][4];
  double offset[4];
  // Red, green and blue rows are equal: one sum serves all three.
  bool grey;
  // Red, green and blue rows are those of the identity: colour goes through
  // untouched and only alpha is computed.
  bool colourPasses;
  // The alpha row is 0, 0, 0, 1, 0: alpha goes through untouched.
  bool alphaPasses;
  // Some colour row weighs alpha; when none does, its term (always +-0) is
  // left out, which never changes a rounded result.
  bool colourUsesAlpha;
};

ColourPlan MakeColourPlan(const ColourMatrix& matrix);

// The reference loop: the formula term by term, one word at a time.
void TransformPlain(std::uint32_t* pixels, std::size_t count, const ColourPlan& plan);

// Vector loops; each handles whole groups only and returns how many words it
// did (a multiple of 8), leaving the rest to the plain loop. 0 when the
// processor lacks the instructions.
std::size_t TransformAvx512(std::uint32_t* pixels, std::size_t count, const ColourPlan& plan);
std::size_t TransformAvx2(std::uint32_t* pixels, std::size_t count, const ColourPlan& plan);

// The same matrix in exact fixed point with 2^(15 + shift) units: each
// coefficient is high * 2^15 + low, low in 0..32767; the offsets (times 255,
// plus half a unit for rounding) are split the same way.
struct FixedPlan {
  int shift;
  std::int16_t low[4][4];
  std::int16_t high[4][4];
  std::int32_t offsetLow[4];
  std::int32_t offsetHigh[4];
};

// False when the fixed-point loop cannot reproduce the formula bit for bit
// for this matrix (magnitudes too far apart, or not finite).
bool MakeFixedPlan(const ColourPlan& plan, FixedPlan& fixed);

// The fixed-point loop: whole groups of 16 words only, like the vector loops
// above; 0 when the processor lacks the instructions.
std::size_t TransformFixedAvx512(std::uint32_t* pixels, std::size_t count, const ColourPlan& plan,
                                 const FixedPlan& fixed);
