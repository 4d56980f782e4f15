// The copy a 3840 x 2160 screen shows, converted from sRGB to the screen's
// published profile: the viewer makes one whenever it opens, and every shown
// picture is made again when the profile changes. Rows are split over the
// cores as the program does. Profiles: a panel described by tables alone
// (what calibration tools write, so lcms interpolates its grid), a
// wide-gamut matrix panel, and sRGB with red and green swapped; and the
// cost of reading a profile into a conversion, in this process and as the
// toolkit has it done, through a loader. lcms's grid interpolation
// branches on each pixel's place in its cell, so grainy pictures cost it
// more than smooth ones; the table panel goes through our own loops over
// lcms's grid, each of which is also timed alone on one thread beside lcms's
// own evaluation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "photo_jpeg.h"
#include "platform/codecs/decoders.h"
#include "platform/colour/display_colour.h"
#include "platform/colour/grid8_fast_path.h"
#include "platform/colour/screen_profile.h"
#include "tests/unit/display_profiles.h"
#include "tests/unit/hostile_profiles.h"

namespace {

constexpr int Width = 3840;
constexpr int Height = 2160;

// The photo the decode benchmarks use (smooth gradients with grain), at the
// screen's size: what the viewer shows of a photo.
const std::vector<std::uint32_t>& Screen() {
  static const std::vector<std::uint32_t> pixels = [] {
    const std::vector<std::uint8_t> file = EncodePhotoJpeg(Width, Height);
    platform::Picture photo;
    if (!platform::JpegDecoder.decode(file.data(), file.size(), photo)) return std::vector<std::uint32_t>();
    return std::vector<std::uint32_t>(photo.pixels.get(), photo.pixels.get() + std::size_t{Width} * Height);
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
  if (screen.empty()) {
    state.SkipWithError("the photo did not decode");
    return;
  }
  for (auto _ : state) {
    platform::Picture copy = platform::ConvertedForDisplay(*conversion, screen.data(), Width, Height, Width);
    benchmark::DoNotOptimize(copy.pixels.get());
  }
  state.SetItemsProcessed(state.iterations() * Width * Height);
}
// Wall time, and the CPU time of every thread: on a busy machine half the
// latter is what two idle cores would take.
BENCHMARK(ViewerCopy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One loop over the table panel's grid, on the calling thread alone.
void GridLoop(benchmark::State& state) {
  const auto loop = static_cast<platform::Grid8Loop>(state.range(0));
  state.SetLabel(platform::Grid8LoopName(loop));
  if (const char* missing = platform::Grid8LoopMissing(loop)) {
    state.SkipWithError(missing);
    return;
  }
  const auto conversion = platform::DisplayConversion(std::nullopt, ProfileOf(0));
  const std::vector<std::uint32_t>& screen = Screen();
  if (!conversion || !conversion->DisplayGrid() || screen.empty()) {
    state.SkipWithError("the table panel gave no grid");
    return;
  }
  std::vector<std::uint32_t> out(screen.size());
  for (auto _ : state) {
    const std::size_t done =
        platform::RunGrid8Loop(loop, *conversion->DisplayGrid(), screen.data(), out.data(), screen.size());
    platform::RunGrid8Loop(platform::Grid8Loop::Plain, *conversion->DisplayGrid(), screen.data() + done,
                           out.data() + done, screen.size() - done);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * Width * Height);
}
BENCHMARK(GridLoop)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// lcms's own evaluation of the same grid on the same thread, for the loops
// above to be read against in one run: packed R, G, B bytes (its fastest
// format) converted in place, the copy of the packed bytes included.
void LcmsGrid(benchmark::State& state) {
  const auto conversion = platform::DisplayConversion(std::nullopt, ProfileOf(0));
  const std::vector<std::uint32_t>& screen = Screen();
  if (!conversion || screen.empty()) {
    state.SkipWithError("the table panel gave no conversion");
    return;
  }
  std::vector<std::uint8_t> packed(3 * screen.size()), rgb(packed.size());
  for (std::size_t i = 0; i < screen.size(); ++i)
    for (int c = 0; c < 3; ++c)
      packed[3 * i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(screen[i] >> (8 * c));
  for (auto _ : state) {
    rgb = packed;
    conversion->ConvertRgb(rgb.data(), screen.size());
    benchmark::DoNotOptimize(rgb.data());
  }
  state.SetItemsProcessed(state.iterations() * Width * Height);
}
BENCHMARK(LcmsGrid)->Unit(benchmark::kMillisecond);

void PrepareConversion(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(NameOf(which));
  const platform::PublishedProfile profile = ProfileOf(which);
  for (auto _ : state) benchmark::DoNotOptimize(platform::DisplayConversion(std::nullopt, profile));
}
BENCHMARK(PrepareConversion)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// What the toolkit does off its GUI thread for a published profile: the
// bytes checked and copied in a fresh loader (its start, lock-in and
// limits included, as the spare is replaced for every job), and the
// conversion built here from the copy. 3: a hostile profile (16 pairs of a
// widening matrix and a 15-input table, as B2D0), refused in the loader.
void PrepareThroughLoader(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(which == 3 ? "hostile" : NameOf(which));
  const display_profiles::Bytes profile = which == 3 ? hostile_profiles::WideTableProfile("B2D0", 16) : ProfileOf(which);
  for (auto _ : state) {
    auto conversion = platform::PreparedScreenConversion(profile);
    if ((conversion != nullptr) != (which != 3)) {
      state.SkipWithError("not the outcome expected");
      return;
    }
    benchmark::DoNotOptimize(conversion);
  }
}
BENCHMARK(PrepareThroughLoader)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
