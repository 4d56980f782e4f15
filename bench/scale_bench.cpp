#include "platform/scale.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Photo-like content: smooth gradients with some noise, fully opaque.
std::vector<std::uint32_t> PhotoLike(int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  std::uint32_t state = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const std::uint32_t noise = (state >> 24) & 15;
      const std::uint32_t r = (x * 255 / width + noise) & 0xFF;
      const std::uint32_t g = (y * 255 / height + noise) & 0xFF;
      const std::uint32_t b = ((x + y) * 127 / (width + height) + noise) & 0xFF;
      pixels[static_cast<std::size_t>(y) * width + x] = r | g << 8 | b << 16 | 0xFFu << 24;
    }
  }
  return pixels;
}

void Run(benchmark::State& state, bool smooth, int sw, int sh, int dw, int dh) {
  const auto src = PhotoLike(sw, sh);
  std::vector<std::uint32_t> dst(static_cast<std::size_t>(dw) * dh);
  for (auto _ : state) {
    if (smooth) {
      platform::ScalePixelsSmooth(src.data(), sw, sh, dst.data(), dw, dh);
    } else {
      platform::ScalePixelsNearest(src.data(), sw, sh, dst.data(), dw, dh);
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["source_MPixel/s"] =
      benchmark::Counter(static_cast<double>(sw) * sh * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// The preview of a 24-megapixel photo, on every open and filter change.
void SmoothPhotoToPreview(benchmark::State& state) { Run(state, true, 6000, 4000, 320, 213); }
// The full-size viewer of the same photo on a 1440 x 900 display.
void NearestPhotoToViewer(benchmark::State& state) { Run(state, false, 6000, 4000, 1350, 900); }
void NearestPhotoTo1440x960(benchmark::State& state) { Run(state, false, 6000, 4000, 1440, 960); }
// A small picture enlarged into the preview.
void SmoothEnlarge(benchmark::State& state) { Run(state, true, 160, 120, 320, 240); }

BENCHMARK(SmoothPhotoToPreview)->Unit(benchmark::kMillisecond);
BENCHMARK(NearestPhotoToViewer)->Unit(benchmark::kMillisecond);
BENCHMARK(NearestPhotoTo1440x960)->Unit(benchmark::kMillisecond);
BENCHMARK(SmoothEnlarge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
