#include "platform/pictures/scale.h"

#include "platform/pictures/box_reduce.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

namespace platform {
namespace {

template <typename T>
std::unique_ptr<T[]> Allocate(std::int64_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]);
}

// One direction of the separable resampling: for every target index a run of
// consecutive source indices and their weights, which add up to 1.
struct Kernel {
  std::unique_ptr<int[]> first;
  std::unique_ptr<int[]> count;
  std::unique_ptr<int[]> offset;  // of the target's first weight in `weight`
  std::unique_ptr<float[]> weight;
  std::int64_t taps = 0;
};

bool BuildKernel(int s, int d, Kernel& k) {
  // At most every source index once plus one shared boundary per target when
  // reducing, two taps per target when enlarging.
  const std::int64_t maxTaps = std::int64_t{s} + 2 * std::int64_t{d};
  k.first = Allocate<int>(d);
  k.count = Allocate<int>(d);
  k.offset = Allocate<int>(d);
  k.weight = Allocate<float>(maxTaps);
  if (!k.first || !k.count || !k.offset || !k.weight) return false;

  std::int64_t taps = 0;
  auto add = [&](int i, int first, int count) {
    k.first[i] = first;
    k.count[i] = count;
    k.offset[i] = static_cast<int>(taps);
    taps += count;
  };
  for (int i = 0; i < d; ++i) {
    if (s == d) {
      add(i, i, 1);
      k.weight[k.offset[i]] = 1.0f;
    } else if (d < s) {
      // Box filter: target i covers [i*s, (i+1)*s) in units of 1/d source
      // pixel, so every overlap is a whole number and the weights are exact
      // fractions of s.
      const std::int64_t lo = std::int64_t{i} * s;
      const std::int64_t hi = lo + s;
      const int first = static_cast<int>(lo / d);
      const int last = static_cast<int>((hi - 1) / d);
      add(i, first, last - first + 1);
      for (int j = first; j <= last; ++j) {
        const std::int64_t from = std::max<std::int64_t>(lo, std::int64_t{j} * d);
        const std::int64_t to = std::min<std::int64_t>(hi, std::int64_t{j + 1} * d);
        k.weight[k.offset[i] + (j - first)] = static_cast<float>(static_cast<double>(to - from) / s);
      }
    } else {
      // Bilinear with pixel centres aligned: source position
      // (i + 0.5) * s / d - 0.5, as the fraction num / den, clamped at the
      // edges so the outermost pixels keep their own colour.
      const std::int64_t num = (2 * std::int64_t{i} + 1) * s - d;
      const std::int64_t den = 2 * std::int64_t{d};
      const std::int64_t j = num <= 0 ? 0 : num / den;
      const std::int64_t rest = num <= 0 ? 0 : num % den;
      if (j >= s - 1 || rest == 0) {
        add(i, static_cast<int>(j >= s - 1 ? s - 1 : j), 1);
        k.weight[k.offset[i]] = 1.0f;
      } else {
        const double f = static_cast<double>(rest) / static_cast<double>(den);
        add(i, static_cast<int>(j), 2);
        k.weight[k.offset[i]] = static_cast<float>(1.0 - f);
        k.weight[k.offset[i] + 1] = static_cast<float>(f);
      }
    }
  }
  k.taps = taps;
  return true;
}

// Colours are carried premultiplied by alpha (c * a, and a itself) so that a
// transparent pixel adds nothing to its neighbours' colour, only to the
// coverage; the division at the end gives straight alpha back.
inline void AddPremultiplied(std::uint32_t p, float w, float* acc) {
  const float wa = w * static_cast<float>(p >> 24);
  acc[0] += wa * static_cast<float>(p & 0xFF);
  acc[1] += wa * static_cast<float>((p >> 8) & 0xFF);
  acc[2] += wa * static_cast<float>((p >> 16) & 0xFF);
  acc[3] += wa;
}

void ClearRow(float* row, int width) {
  for (std::int64_t n = 0; n < std::int64_t{width} * 4; ++n) row[n] = 0.0f;
}

// acc += w * source row, over a whole row.
void AccumulateWords(const std::uint32_t* row, int width, float w, float* acc) {
  for (int x = 0; x < width; ++x) AddPremultiplied(row[x], w, acc + 4 * std::ptrdiff_t{x});
}

void AccumulateFloats(const float* row, int width, float w, float* acc) {
  for (std::int64_t n = 0; n < std::int64_t{width} * 4; ++n) acc[n] += w * row[n];
}

void HorizontalFromWords(const std::uint32_t* row, const Kernel& k, int dw, float* out) {
  for (int i = 0; i < dw; ++i) {
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float* w = &k.weight[k.offset[i]];
    const std::uint32_t* p = row + k.first[i];
    for (int t = 0; t < k.count[i]; ++t) AddPremultiplied(p[t], w[t], acc);
    for (int c = 0; c < 4; ++c) out[4 * std::ptrdiff_t{i} + c] = acc[c];
  }
}

void HorizontalFromFloats(const float* row, const Kernel& k, int dw, float* out) {
  for (int i = 0; i < dw; ++i) {
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float* w = &k.weight[k.offset[i]];
    const float* p = row + 4 * std::ptrdiff_t{k.first[i]};
    for (int t = 0; t < k.count[i]; ++t) {
      for (int c = 0; c < 4; ++c) acc[c] += w[t] * p[4 * t + c];
    }
    for (int c = 0; c < 4; ++c) out[4 * std::ptrdiff_t{i} + c] = acc[c];
  }
}

inline std::uint32_t ToByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 254.5f) return 255;
  return static_cast<std::uint32_t>(v + 0.5f);
}

void Finish(const float* acc, int width, std::uint32_t* out) {
  for (int x = 0; x < width; ++x, acc += 4) {
    const std::uint32_t alpha = ToByte(acc[3]);
    // Nothing visible left: the colour of a fully transparent pixel means
    // nothing, and zero keeps the result independent of rounding noise.
    if (alpha == 0) {
      out[x] = 0;
      continue;
    }
    const float unpremultiply = 1.0f / acc[3];
    out[x] = ToByte(acc[0] * unpremultiply) | ToByte(acc[1] * unpremultiply) << 8 |
             ToByte(acc[2] * unpremultiply) << 16 | alpha << 24;
  }
}

// Vertical pass first: the source rows under each target row are summed into
// one full-width row, which is then scaled across. Cheap when the height
// shrinks a lot, since each source row is read once per target row it
// touches.
bool ScaleVerticalFirst(const std::uint32_t* src, int sw, std::uint32_t* dst, int dw, int dh, const Kernel& kx,
                        const Kernel& ky) {
  auto column = Allocate<float>(std::int64_t{sw} * 4);
  auto across = Allocate<float>(std::int64_t{dw} * 4);
  if (!column || !across) return false;
  for (int y = 0; y < dh; ++y) {
    ClearRow(column.get(), sw);
    const float* w = &ky.weight[ky.offset[y]];
    for (int t = 0; t < ky.count[y]; ++t) {
      AccumulateWords(src + std::ptrdiff_t{ky.first[y] + t} * sw, sw, w[t], column.get());
    }
    HorizontalFromFloats(column.get(), kx, dw, across.get());
    Finish(across.get(), dw, dst + std::ptrdiff_t{y} * dw);
  }
  return true;
}

// Horizontal pass first: each source row is scaled across once into a small
// cache of two rows (enough, as the rows a target row needs never go back
// and neighbouring targets share at most two), and target rows are summed
// from those.
bool ScaleHorizontalFirst(const std::uint32_t* src, int sw, std::uint32_t* dst, int dw, int dh, const Kernel& kx,
                          const Kernel& ky) {
  auto cache = Allocate<float>(std::int64_t{dw} * 8);
  auto acc = Allocate<float>(std::int64_t{dw} * 4);
  if (!cache || !acc) return false;
  float* slot[2] = {cache.get(), cache.get() + std::ptrdiff_t{dw} * 4};
  int slotRow[2] = {-1, -1};
  int recent = 0;
  auto scaledRow = [&](int row) -> const float* {
    for (int s = 0; s < 2; ++s) {
      if (slotRow[s] == row) {
        recent = s;
        return slot[s];
      }
    }
    const int s = 1 - recent;
    HorizontalFromWords(src + std::ptrdiff_t{row} * sw, kx, dw, slot[s]);
    slotRow[s] = row;
    recent = s;
    return slot[s];
  };
  for (int y = 0; y < dh; ++y) {
    ClearRow(acc.get(), dw);
    const float* w = &ky.weight[ky.offset[y]];
    for (int t = 0; t < ky.count[y]; ++t) AccumulateFloats(scaledRow(ky.first[y] + t), dw, w[t], acc.get());
    Finish(acc.get(), dw, dst + std::ptrdiff_t{y} * dw);
  }
  return true;
}

bool ValidSizes(const std::uint32_t* src, int sw, int sh, const std::uint32_t* dst, int dw, int dh) {
  return src && dst && sw > 0 && sh > 0 && dw > 0 && dh > 0;
}

}  // namespace

void ScalePixelsSmooth(const std::uint32_t* src, int sw, int sh, std::uint32_t* dst, int dw, int dh) {
  if (!ValidSizes(src, sw, sh, dst, dw, dh)) return;
  // Shrinking (the preview of every picture) takes the exact integer area
  // average; enlarging either way interpolates below.
  const bool reduces = dw <= sw && dh <= sh && (dw < sw || dh < sh);
  if (reduces && ReducePixelsBox(src, sw, sh, dst, dw, dh)) return;
  Kernel kx, ky;
  if (BuildKernel(sw, dw, kx) && BuildKernel(sh, dh, ky)) {
    // Work in tap visits: horizontal first scales every source row once and
    // then sums dw-wide rows; vertical first sums sw-wide rows once per tap
    // and then scales dh rows across.
    const std::int64_t horizontalFirst = std::int64_t{sh} * kx.taps + ky.taps * dw;
    const std::int64_t verticalFirst = ky.taps * sw + std::int64_t{dh} * kx.taps;
    const bool done = horizontalFirst < verticalFirst ? ScaleHorizontalFirst(src, sw, dst, dw, dh, kx, ky)
                                                      : ScaleVerticalFirst(src, sw, dst, dw, dh, kx, ky);
    if (done) return;
  }
  // Short of memory even for a few rows: a coarser picture beats none.
  ScalePixelsNearest(src, sw, sh, dst, dw, dh);
}

void ScalePixelsNearest(const std::uint32_t* src, int sw, int sh, std::uint32_t* dst, int dw, int dh) {
  if (!ValidSizes(src, sw, sh, dst, dw, dh)) return;
  // The source index under target centre i is floor((2i + 1) * s / (2d)),
  // kept exact by stepping quotient and remainder instead of using floats,
  // so every row and column picks the same pixel whatever the sizes.
  const std::int64_t den = 2 * std::int64_t{dw};
  const std::int64_t stepQuotient = (2 * std::int64_t{sw}) / den;
  const std::int64_t stepRest = (2 * std::int64_t{sw}) % den;
  for (int y = 0; y < dh; ++y) {
    const std::int64_t sy = ((2 * std::int64_t{y} + 1) * sh) / (2 * std::int64_t{dh});
    const std::uint32_t* row = src + sy * sw;
    std::uint32_t* out = dst + std::ptrdiff_t{y} * dw;
    std::int64_t sx = std::int64_t{sw} / den;  // i = 0: s / (2d)
    std::int64_t rest = std::int64_t{sw} % den;
    for (int x = 0; x < dw; ++x) {
      out[x] = row[sx];
      sx += stepQuotient;
      rest += stepRest;
      if (rest >= den) {
        rest -= den;
        ++sx;
      }
    }
  }
}

}  // namespace platform
