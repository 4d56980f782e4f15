// Area averaging in exact integers. Target pixel i covers source positions
// [i*s, (i+1)*s) in units of 1/d source pixel, so every overlap with a source
// pixel is a whole number of units: a target's weights are integers that add
// up to s, and the sums below hold the exact area integral. Only the final
// division rounds, so a uniform area keeps its colour exactly.
//
// Vertical pass first, over the source rows under one target row, into planar
// per-column sums: that loop touches every source pixel and runs the same
// few operations on neighbouring words, which the compiler turns into wide
// vector code. The horizontal pass then only reads one short row per target
// row.
#include "platform/pictures/box_reduce.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace platform {
namespace {

// The source run under one target index: its first and last source index,
// the weights of those two (partly covered) pixels, and d for those between.
struct Span {
  int first = 0;
  int last = 0;
  std::uint32_t firstWeight = 0;
  std::uint32_t lastWeight = 0;
};

std::unique_ptr<Span[]> BuildSpans(int s, int d) {
  std::unique_ptr<Span[]> spans(new (std::nothrow) Span[static_cast<std::size_t>(d)]);
  if (!spans) return spans;
  for (int i = 0; i < d; ++i) {
    const std::int64_t lo = std::int64_t{i} * s;
    const std::int64_t hi = lo + s;
    Span& span = spans[i];
    span.first = static_cast<int>(lo / d);
    span.last = static_cast<int>((hi - 1) / d);
    if (span.first == span.last) {
      span.firstWeight = span.lastWeight = static_cast<std::uint32_t>(s);
    } else {
      span.firstWeight = static_cast<std::uint32_t>((std::int64_t{span.first} + 1) * d - lo);
      span.lastWeight = static_cast<std::uint32_t>(hi - std::int64_t{span.last} * d);
    }
  }
  return spans;
}

// Per-column sums of alpha-weighted colour and of alpha over the source rows
// under one target row, each row times its weight. A column's weights add up
// to sh <= 32767, so a sum stays below 32767 * 255 * 255 < 2^32.
struct Columns {
  std::uint32_t* red;
  std::uint32_t* green;
  std::uint32_t* blue;
  std::uint32_t* alpha;
};

template <bool First>
__attribute__((always_inline)) inline void AddRowTo(const std::uint32_t* __restrict row, int width,
                                                    std::uint32_t weight, std::uint32_t* __restrict red,
                                                    std::uint32_t* __restrict green, std::uint32_t* __restrict blue,
                                                    std::uint32_t* __restrict alpha) {
  // The source is read once, straight through; fetching 4 KiB ahead keeps
  // the loop fed across 4 KiB boundaries, where hardware prefetchers stop
  // guessing. They stop there whatever the system's page size, which they
  // do not know; on a system with larger pages the same distance still
  // reaches each page before the loop does. So this is a distance, not a
  // page size.
  constexpr std::uintptr_t AheadBytes = 4096;
  constexpr int Chunk = 64;
  for (int start = 0; start < width; start += Chunk) {
    // The address is computed as an integer: 4 KiB ahead may lie past the
    // picture's last row, where a prefetch is harmless but a pointer may not
    // point.
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(row + start) + AheadBytes;
    for (int line = 0; line < Chunk; line += 16)
      __builtin_prefetch(reinterpret_cast<const void*>(ahead + line * sizeof(std::uint32_t)));
    const int end = start + Chunk < width ? start + Chunk : width;
    for (int x = start; x < end; ++x) {
      const std::uint32_t word = row[x];
      const std::uint32_t coverage = (word >> 24) * weight;
      // The first row starts the sums, which saves clearing them.
      red[x] = (First ? 0 : red[x]) + (word & 0xFF) * coverage;
      green[x] = (First ? 0 : green[x]) + ((word >> 8) & 0xFF) * coverage;
      blue[x] = (First ? 0 : blue[x]) + ((word >> 16) & 0xFF) * coverage;
      alpha[x] = (First ? 0 : alpha[x]) + coverage;
    }
  }
}

// The one loop over every source pixel, compiled for the widest vector unit
// the processor has where the build has x86 vector code; elsewhere the
// compiler's own choice for the target serves.
#if defined(VELMORA_X86_VECTOR) && VELMORA_X86_VECTOR && defined(__x86_64__)
#define VELMORA_WIDEST_VECTORS __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define VELMORA_WIDEST_VECTORS
#endif
VELMORA_WIDEST_VECTORS void AddRow(
    const std::uint32_t* row, int width, std::uint32_t weight, bool first, const Columns& to) {
  if (first)
    AddRowTo<true>(row, width, weight, to.red, to.green, to.blue, to.alpha);
  else
    AddRowTo<false>(row, width, weight, to.red, to.green, to.blue, to.alpha);
}

// The four channel sums of one target pixel; below 2^53, as a target's
// weights multiply to sw * sh <= 2^30.
struct Totals {
  std::uint64_t red = 0, green = 0, blue = 0, alpha = 0;
};

Totals SpanTotals(const Columns& columns, const Span& span, std::uint32_t fullWeight) {
  const auto add = [&](Totals& totals, int x, std::uint64_t weight) {
    totals.red += weight * columns.red[x];
    totals.green += weight * columns.green[x];
    totals.blue += weight * columns.blue[x];
    totals.alpha += weight * columns.alpha[x];
  };
  Totals totals;
  if (span.first == span.last) {
    add(totals, span.first, span.firstWeight);
    return totals;
  }
  // Columns between the two edges all weigh d: summed first, scaled once.
  for (int x = span.first + 1; x < span.last; ++x) add(totals, x, 1);
  totals.red *= fullWeight;
  totals.green *= fullWeight;
  totals.blue *= fullWeight;
  totals.alpha *= fullWeight;
  add(totals, span.first, span.firstWeight);
  add(totals, span.last, span.lastWeight);
  return totals;
}

// Nearest integer to numerator / denominator, halves up. The division of two
// integers below 2^53 lands on a half only when the quotient is one, so the
// rounding is that of the exact fraction.
std::uint32_t RoundedQuotient(std::uint64_t numerator, std::uint64_t denominator) {
  return static_cast<std::uint32_t>(static_cast<double>(numerator) / static_cast<double>(denominator) + 0.5);
}

// Columns per strip: four sums of this many words fit the first-level cache.
constexpr int Strip = 512;

}  // namespace

bool ReducePixelsBox(const std::uint32_t* src, int sw, int sh, std::uint32_t* dst, int dw, int dh) {
  const std::unique_ptr<Span[]> across = BuildSpans(sw, dw);
  const std::unique_ptr<Span[]> down = BuildSpans(sh, dh);
  const std::size_t width = static_cast<std::size_t>(sw);
  const std::unique_ptr<std::uint32_t[]> sums(new (std::nothrow) std::uint32_t[width * 4]);
  if (!across || !down || !sums) return false;
  const Columns columns{sums.get(), sums.get() + width, sums.get() + 2 * width, sums.get() + 3 * width};
  // Every target pixel's weights multiply to sw * sh in all.
  const std::uint64_t area = std::uint64_t(sw) * std::uint64_t(sh);
  const std::ptrdiff_t pitch = sw;

  for (int y = 0; y < dh; ++y) {
    const Span& rows = down[y];
    // A strip at a time, so that its sums stay in the nearest cache while
    // every row under the target row is added in.
    for (int left = 0; left < sw; left += Strip) {
      const int count = sw - left < Strip ? sw - left : Strip;
      const Columns strip{columns.red + left, columns.green + left, columns.blue + left, columns.alpha + left};
      const std::uint32_t* from = src + left;
      AddRow(from + rows.first * pitch, count, rows.firstWeight, true, strip);
      for (int j = rows.first + 1; j < rows.last; ++j) AddRow(from + j * pitch, count, dh, false, strip);
      if (rows.last != rows.first) AddRow(from + rows.last * pitch, count, rows.lastWeight, false, strip);
    }

    std::uint32_t* out = dst + std::ptrdiff_t{y} * dw;
    for (int x = 0; x < dw; ++x) {
      const Totals totals = SpanTotals(columns, across[x], dw);
      const std::uint32_t alpha = RoundedQuotient(totals.alpha, area);
      // Nothing visible left: the colour of a fully transparent pixel means
      // nothing, and zero keeps the result independent of what it hid.
      if (alpha == 0) {
        out[x] = 0;
        continue;
      }
      // Colour sums are alpha-weighted; dividing by the alpha sum gives the
      // straight colour back.
      out[x] = RoundedQuotient(totals.red, totals.alpha) | RoundedQuotient(totals.green, totals.alpha) << 8 |
               RoundedQuotient(totals.blue, totals.alpha) << 16 | alpha << 24;
    }
  }
  return true;
}

}  // namespace platform
