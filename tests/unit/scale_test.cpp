#include "platform/pictures/scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>
#include "pixel_word.h"

namespace {

using platform::ScalePixelsNearest;
using platform::ScalePixelsSmooth;
using Pixels = std::vector<std::uint32_t>;

Pixels Smooth(const Pixels& src, int sw, int sh, int dw, int dh) {
  Pixels dst(static_cast<std::size_t>(dw) * dh, 0xDEADBEEF);
  ScalePixelsSmooth(src.data(), sw, sh, dst.data(), dw, dh);
  return dst;
}

Pixels Nearest(const Pixels& src, int sw, int sh, int dw, int dh) {
  Pixels dst(static_cast<std::size_t>(dw) * dh, 0xDEADBEEF);
  ScalePixelsNearest(src.data(), sw, sh, dst.data(), dw, dh);
  return dst;
}

// Deterministic noise so a copy or a permutation cannot pass by accident.
Pixels Noise(int w, int h) {
  Pixels p(static_cast<std::size_t>(w) * h);
  std::uint32_t state = 12345;
  for (auto& v : p) {
    state = state * 1664525u + 1013904223u;
    v = state;
  }
  return p;
}

struct Sizes {
  int sw, sh, dw, dh;
};

// Reductions, enlargements, mixed directions (which take either pass order)
// and sides of one pixel.
const Sizes kSizes[] = {
    {7, 5, 3, 2},   {3, 2, 7, 5},   {6000, 4, 320, 3}, {4, 3, 4, 300}, {300, 3, 7, 40},
    {3, 300, 40, 7}, {1, 1, 5, 9},  {9, 5, 1, 1},      {1, 7, 1, 3},   {5, 1, 11, 1},
    {13, 17, 13, 17},
};

TEST(Scale, UniformColourStaysExact) {
  for (const std::uint32_t colour : {Rgba(12, 200, 255, 255), Rgba(1, 2, 3, 4), Rgba(255, 255, 255, 128)}) {
    for (const auto& s : kSizes) {
      const Pixels src(static_cast<std::size_t>(s.sw) * s.sh, colour);
      const Pixels smooth = Smooth(src, s.sw, s.sh, s.dw, s.dh);
      const Pixels nearest = Nearest(src, s.sw, s.sh, s.dw, s.dh);
      for (std::size_t i = 0; i < smooth.size(); ++i) {
        ASSERT_EQ(smooth[i], colour) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " at " << i;
        ASSERT_EQ(nearest[i], colour) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " at " << i;
      }
    }
  }
}

TEST(Scale, SameSizeIsACopy) {
  const Pixels src = Noise(13, 17);
  EXPECT_EQ(Nearest(src, 13, 17, 13, 17), src);
  // Straight alpha cannot keep the colour of a fully transparent pixel.
  Pixels visible = src;
  for (auto& v : visible) {
    if ((v >> 24) == 0) v = 0;
  }
  EXPECT_EQ(Smooth(src, 13, 17, 13, 17), visible);
}

TEST(Scale, ReductionAveragesTheArea) {
  const Pixels square = {Rgba(0, 0, 0, 255), Rgba(255, 0, 0, 255), Rgba(0, 255, 0, 255), Rgba(1, 2, 255, 255)};
  EXPECT_EQ(Smooth(square, 2, 2, 1, 1), Pixels{Rgba(64, 64, 64, 255)});
  // 3 -> 2 across: the middle pixel is split half and half.
  const Pixels row = {Rgba(0, 0, 0, 255), Rgba(90, 90, 90, 255), Rgba(240, 240, 240, 255)};
  EXPECT_EQ(Smooth(row, 3, 1, 2, 1), (Pixels{Rgba(30, 30, 30, 255), Rgba(190, 190, 190, 255)}));
  // The same down a column takes the other pass.
  EXPECT_EQ(Smooth(row, 1, 3, 1, 2), (Pixels{Rgba(30, 30, 30, 255), Rgba(190, 190, 190, 255)}));
}

TEST(Scale, TransparentPixelsDoNotTintTheirNeighbours) {
  // Invisible bright green beside opaque red: the result is red, half covered.
  const Pixels pair = {Rgba(0, 255, 0, 0), Rgba(200, 0, 0, 255)};
  EXPECT_EQ(Smooth(pair, 2, 1, 1, 1), Pixels{Rgba(200, 0, 0, 128)});
  EXPECT_EQ(Smooth(pair, 1, 2, 1, 1), Pixels{Rgba(200, 0, 0, 128)});
  // Enlarged, the blend between them keeps the red and fades the alpha.
  const Pixels wide = Smooth(pair, 2, 1, 8, 1);
  for (const auto v : wide) {
    if ((v >> 24) != 0) {
      EXPECT_EQ(v & 0xFFFFFF, Rgba(200, 0, 0, 0)) << std::hex << v;
    }
  }
  // A fully transparent area comes out as zero, whatever colour it hid.
  const Pixels hidden(16, Rgba(9, 99, 199, 0));
  EXPECT_EQ(Smooth(hidden, 4, 4, 2, 3), Pixels(6, 0));
  EXPECT_EQ(Smooth(hidden, 4, 4, 9, 7), Pixels(63, 0));
}

TEST(Scale, EnlargingBlends) {
  const Pixels pair = {Rgba(0, 0, 0, 255), Rgba(255, 255, 255, 255)};
  const Pixels smooth = Smooth(pair, 2, 1, 8, 1);
  // Centres aligned: the outer quarter keeps the edge colour, and between
  // them the grey rises evenly (positions 0.25, 0.75, ..., 2.75 of 1 pixel).
  const std::uint32_t expected[] = {0, 0, 32, 96, 159, 223, 255, 255};
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(smooth[x], Rgba(expected[x], expected[x], expected[x], 255)) << x;
  }
  // Nearest stays blocky.
  EXPECT_EQ(Nearest(pair, 2, 1, 4, 1), (Pixels{pair[0], pair[0], pair[1], pair[1]}));
}

TEST(Scale, NearestTakesThePixelUnderEachCentre) {
  const Pixels src = Noise(10, 7);
  for (const auto& s : {Sizes{10, 7, 3, 4}, Sizes{10, 7, 23, 19}, Sizes{10, 7, 1, 1}, Sizes{10, 7, 9, 7}}) {
    const Pixels dst = Nearest(src, s.sw, s.sh, s.dw, s.dh);
    for (int y = 0; y < s.dh; ++y) {
      for (int x = 0; x < s.dw; ++x) {
        const int sx = (2 * x + 1) * s.sw / (2 * s.dw);
        const int sy = (2 * y + 1) * s.sh / (2 * s.dh);
        ASSERT_EQ(dst[y * s.dw + x], src[sy * s.sw + sx]) << s.dw << "x" << s.dh << " at " << x << "," << y;
      }
    }
  }
}

TEST(Scale, NearestNeverInventsColours) {
  const Pixels src = Noise(31, 17);
  const std::set<std::uint32_t> palette(src.begin(), src.end());
  for (const auto& size : {Sizes{31, 17, 1000, 3}, Sizes{31, 17, 5, 600}, Sizes{31, 17, 30, 16}}) {
    for (const auto v : Nearest(src, 31, 17, size.dw, size.dh)) ASSERT_TRUE(palette.count(v)) << std::hex << v;
  }
}

TEST(Scale, LargeReductionMatchesAPlainAverage) {
  // 6000 x 8 -> 4 x 1: every target pixel averages a 1500 x 8 block; the
  // reference sums the same block in integers.
  const int sw = 6000, sh = 8, dw = 4;
  Pixels src(static_cast<std::size_t>(sw) * sh);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) src[y * sw + x] = Rgba(x % 256, (x / 7 + y) % 256, (x * y) % 256, 255);
  }
  const Pixels dst = Smooth(src, sw, sh, dw, 1);
  for (int i = 0; i < dw; ++i) {
    std::uint64_t sum[3] = {0, 0, 0};
    for (int y = 0; y < sh; ++y) {
      for (int x = i * 1500; x < (i + 1) * 1500; ++x) {
        for (int c = 0; c < 3; ++c) sum[c] += (src[y * sw + x] >> (8 * c)) & 0xFF;
      }
    }
    for (int c = 0; c < 3; ++c) {
      const double mean = static_cast<double>(sum[c]) / (1500.0 * sh);
      EXPECT_NEAR(static_cast<double>((dst[i] >> (8 * c)) & 0xFF), mean, 0.5 + 1e-3) << i << " channel " << c;
    }
    EXPECT_EQ(dst[i] >> 24, 255u);
  }
}

TEST(Scale, ReductionOfNoiseIsTheNearestAlphaWeightedAreaAverage) {
  // Random colours and alphas; the reference integrates each target pixel's
  // area with fractional overlaps in double precision. Every channel must be
  // that average rounded to the nearest value.
  for (const auto& s : {Sizes{7, 5, 3, 2}, Sizes{53, 41, 10, 7}, Sizes{1500, 9, 320, 2}, Sizes{20, 30, 20, 7}}) {
    const Pixels src = Noise(s.sw, s.sh);
    const Pixels dst = Smooth(src, s.sw, s.sh, s.dw, s.dh);
    const auto overlap = [](int target, int source, int sn, int dn) {
      const double lo = static_cast<double>(target) * sn / dn, hi = static_cast<double>(target + 1) * sn / dn;
      return std::max(0.0, std::min(hi, source + 1.0) - std::max(lo, static_cast<double>(source)));
    };
    for (int y = 0; y < s.dh; ++y) {
      for (int x = 0; x < s.dw; ++x) {
        double sum[4] = {0, 0, 0, 0}, area = 0;
        for (int j = 0; j < s.sh; ++j) {
          for (int i = 0; i < s.sw; ++i) {
            const double w = overlap(x, i, s.sw, s.dw) * overlap(y, j, s.sh, s.dh);
            if (w == 0) continue;
            const std::uint32_t p = src[j * s.sw + i];
            const double a = p >> 24;
            for (int c = 0; c < 3; ++c) sum[c] += w * a * ((p >> (8 * c)) & 0xFF);
            sum[3] += w * a;
            area += w;
          }
        }
        const std::uint32_t got = dst[y * s.dw + x];
        const double alpha = sum[3] / area;
        ASSERT_NEAR(static_cast<double>(got >> 24), alpha, 0.5 + 1e-9) << s.sw << " -> " << s.dw << " at " << x << "," << y;
        if ((got >> 24) == 0) continue;
        for (int c = 0; c < 3; ++c) {
          ASSERT_NEAR(static_cast<double>((got >> (8 * c)) & 0xFF), sum[c] / sum[3], 0.5 + 1e-9)
              << s.sw << " -> " << s.dw << " at " << x << "," << y << " channel " << c;
        }
      }
    }
  }
}

}  // namespace
