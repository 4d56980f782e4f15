// Matrices whose every output channel weighs at most one input channel (a
// colour scaled or shifted, a channel dropped or moved, an inversion) as one
// byte table per output channel.
//
// The other inputs of such a row meet coefficients of +-0, and +-0 times a
// channel value adds nothing but a sign of zero, which no rounded result
// can show. So the formula's value for a word depends on the one input
// alone, and running the plain loop once over the 256 words with every
// channel equal to v fills entry v of all four tables with exactly the
// formula's result.
#include "filters/colour_kernels.h"

bool MakeTablePlan(const ColourMatrix& matrix, TablePlan& tables) {
  for (int i = 0; i < 4; ++i) {
    tables.source[i] = i;
    int used = 0;
    for (int j = 0; j < 4; ++j) {
      // NaN counts as used, like any other non-zero weight.
      if (!(matrix.m[i][j] == 0.0f)) {
        tables.source[i] = j;
        ++used;
      }
    }
    if (used > 1) return false;
  }
  std::uint32_t words[256];
  for (std::uint32_t v = 0; v < 256; ++v) words[v] = v * 0x01010101u;
  TransformPlain(words, 256, MakeColourPlan(matrix));
  for (int i = 0; i < 4; ++i) {
    tables.identity[i] = true;
    for (std::uint32_t v = 0; v < 256; ++v) {
      tables.table[i][v] = static_cast<std::uint8_t>(words[v] >> (8 * i));
      if (tables.table[i][v] != v) tables.identity[i] = false;
    }
  }
  return true;
}
