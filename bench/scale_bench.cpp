#include "platform/pictures/scale.h"

#include <benchmark/benchmark.h>

#include "platform/image.h"
#include "preview/fit.h"

#include <cstdint>
#include <string>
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
// The same on a 2880 x 1800 display at ratio 2: 1350 x 900 units, made
// straight at the display's 2700 x 1800 pixels.
void NearestPhotoToViewerAtRatio2(benchmark::State& state) { Run(state, false, 6000, 4000, 2700, 1800); }
void NearestPhotoTo1440x960(benchmark::State& state) { Run(state, false, 6000, 4000, 1440, 960); }
// A small picture enlarged into the preview.
void SmoothEnlarge(benchmark::State& state) { Run(state, true, 160, 120, 320, 240); }

// What the preview does with a 24-megapixel result on a display of ratio
// range(0) / 100: copy it, reduce the copy smoothly straight to the device
// pixels behind the fitted 320 x 213 units, free it (all but the 1 MB the
// gadget copies for itself).
void PreviewOfPhotoAtRatio(benchmark::State& state) {
  const double ratio = static_cast<double>(state.range(0)) / 100.0;
  const auto pixels = PhotoLike(6000, 4000);
  const platform::ImageHandle result = platform::CreateImageFromPixels(pixels.data(), 6000, 4000);
  const FitSize size = FitPreview(6000, 4000);
  const int width = DeviceSide(size.width, ratio), height = DeviceSide(size.height, ratio);
  for (auto _ : state) {
    const platform::ImageHandle copy = platform::CopyImage(result);
    platform::ResizeImage(copy, width, height, platform::ScaleMode::Smooth);
    platform::FreeImage(copy);
  }
  platform::FreeImage(result);
  state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

BENCHMARK(SmoothPhotoToPreview)->Unit(benchmark::kMillisecond);
BENCHMARK(PreviewOfPhotoAtRatio)->Arg(100)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(NearestPhotoToViewer)->Unit(benchmark::kMillisecond);
BENCHMARK(NearestPhotoToViewerAtRatio2)->Unit(benchmark::kMillisecond);
BENCHMARK(NearestPhotoTo1440x960)->Unit(benchmark::kMillisecond);
BENCHMARK(SmoothEnlarge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
