// The copy a 3840 x 2160 screen shows, converted from sRGB to the screen's
// published profile: the viewer makes one whenever it opens, and every shown
// picture is made again when the profile changes. Rows are split over the
// cores as the program does. Profiles: a panel described by tables alone
// (what calibration tools write, so lcms interpolates its grid), a
// wide-gamut matrix panel, and sRGB with red and green swapped; and the
// cost of reading a profile into a conversion.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/codecs/display_colour.h"
#include "tests/unit/display_profiles.h"

namespace {

constexpr int Width = 3840;
constexpr int Height = 2160;

const std::vector<std::uint32_t>& Screen() {
  static const std::vector<std::uint32_t> pixels = [] {
    // A photo-like spread of colours, so that the grid's cells vary as they do.
    std::vector<std::uint32_t> made(static_cast<std::size_t>(Width) * Height);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < made.size(); ++i) {
      const std::uint32_t x = static_cast<std::uint32_t>(i % Width), y = static_cast<std::uint32_t>(i / Width);
      state = state * 1664525u + 1013904223u;
      const std::uint32_t noise = state >> 28;
      made[i] = ((x * 255 / Width + noise) & 0xFF) | (((y * 255 / Height + noise) & 0xFF) << 8) |
                ((((x + y) / 24 + noise) & 0xFF) << 16) | 0xFF000000u;
    }
    return made;
  }();
  return pixels;
}

display_profiles::Bytes ProfileOf(int which) {
  switch (which) {
    case 0: return display_profiles::Tables();
    case 1: return display_profiles::WideGamut();
    default: return display_profiles::Swapped();
  }
}

const char* NameOf(int which) { return which == 0 ? "tables" : which == 1 ? "wide_matrix" : "swapped"; }

void ViewerCopy(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(NameOf(which));
  const platform::PublishedProfile profile = ProfileOf(which);
  const auto conversion = platform::DisplayConversion(std::nullopt, profile);
  if (!conversion) {
    state.SkipWithError("the profile gave no conversion");
    return;
  }
  const std::vector<std::uint32_t>& screen = Screen();
  for (auto _ : state) {
    platform::Picture copy = platform::ConvertedForDisplay(*conversion, screen.data(), Width, Height, Width);
    benchmark::DoNotOptimize(copy.pixels.get());
  }
  state.SetItemsProcessed(state.iterations() * Width * Height);
}
// Wall time, and the CPU time of every thread: on a busy machine half the
// latter is what two idle cores would take.
BENCHMARK(ViewerCopy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void PrepareConversion(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(NameOf(which));
  const platform::PublishedProfile profile = ProfileOf(which);
  for (auto _ : state) benchmark::DoNotOptimize(platform::DisplayConversion(std::nullopt, profile));
}
BENCHMARK(PrepareConversion)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
