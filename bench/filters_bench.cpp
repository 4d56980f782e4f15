// The filter engine on a 24-megapixel picture, beside a plain copy of the
// same 96 MB: every figure carries its ratio to that copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "filters/catalogue.h"
#include "filters/colour_matrix.h"
#include "filters/pixel_buffer.h"
#include "platform/image.h"

namespace {

constexpr int Width = 6000;
constexpr int Height = 4000;
constexpr std::size_t Count = std::size_t{Width} * Height;
constexpr double Megapixels = Count / 1e6;

using Clock = std::chrono::steady_clock;

const std::vector<std::uint32_t>& Source() {
  static const std::vector<std::uint32_t> words = [] {
    std::vector<std::uint32_t> w(Count);
    std::uint32_t x = 12345;
    for (auto& word : w) word = x = x * 1664525u + 1013904223u;
    return w;
  }();
  return words;
}

// Seconds for one plain copy of the block, the median of a few, taken once
// so that every benchmark divides by the same figure whatever the run order.
double MemcpySeconds() {
  static const double seconds = [] {
    std::vector<std::uint32_t> to(Count, 1);
    std::vector<double> runs;
    for (int i = 0; i < 21; ++i) {
      const auto start = Clock::now();
      std::memcpy(to.data(), Source().data(), Count * 4);
      benchmark::DoNotOptimize(to.data());
      runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::nth_element(runs.begin(), runs.begin() + 10, runs.end());
    return runs[10];
  }();
  return seconds;
}

void Report(benchmark::State& state, double totalSeconds) {
  const double perIteration = totalSeconds / static_cast<double>(state.iterations());
  state.counters["Mpx/s"] = Megapixels / perIteration;
  state.counters["xMemcpy"] = perIteration / MemcpySeconds();
}

// Times the body only; `prepare` runs untimed before each iteration.
template <typename Prepare, typename Body>
void Timed(benchmark::State& state, Prepare prepare, Body body) {
  double total = 0;
  for (auto _ : state) {
    prepare();
    const auto start = Clock::now();
    body();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  Report(state, total);
}

void Memcpy(benchmark::State& state) {
  std::vector<std::uint32_t> to(Count, 1);
  Timed(state, [] {}, [&] {
    std::memcpy(to.data(), Source().data(), Count * 4);
    benchmark::DoNotOptimize(to.data());
  });
}

void Transform(benchmark::State& state, int index) {
  std::vector<std::uint32_t> pixels(Source());
  const ColourMatrix matrix = FilterMatrix(index);
  // Repeated in place: the cost does not depend on the values, and restoring
  // the block between runs would dwarf the identity, which computes nothing.
  Timed(state, [] {}, [&] { TransformPixels(pixels.data(), Count, matrix); });
}

void Apply(benchmark::State& state, int index) {
  std::vector<std::uint32_t> pixels(Source());
  PixelBuffer buffer{pixels.data(), Width, Height, 32};
  platform::ImageHandle image = 0;
  Timed(state,
        [&] { platform::FreeImage(image); }, [&] { image = ApplyFilter(&buffer, index); });
  platform::FreeImage(image);
}

void ToBuffer(benchmark::State& state) {
  std::vector<std::uint32_t> pixels(Source());
  PixelBuffer source{pixels.data(), Width, Height, 32};
  const platform::ImageHandle image = BufferToImage(&source);
  PixelBuffer buffer;
  Timed(state,
        [&] {
          platform::FreeMemory(buffer.Pixels);
          buffer.Pixels = nullptr;
        },
        [&] { ImageToBuffer(image, &buffer); });
  platform::FreeMemory(buffer.Pixels);
  platform::FreeImage(image);
}

void ToImage(benchmark::State& state) {
  std::vector<std::uint32_t> pixels(Source());
  PixelBuffer buffer{pixels.data(), Width, Height, 32};
  platform::ImageHandle image = 0;
  Timed(state, [&] { platform::FreeImage(image); }, [&] { image = BufferToImage(&buffer); });
  platform::FreeImage(image);
}

void Register() {
  benchmark::RegisterBenchmark("Memcpy", Memcpy)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ImageToBuffer", ToBuffer)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BufferToImage", ToImage)->UseManualTime()->Unit(benchmark::kMillisecond);
  for (int i = 0; i < FilterCount; ++i) {
    const std::string name(FilterCatalogueNames[i]);
    benchmark::RegisterBenchmark(("Transform/" + name).c_str(), Transform, i)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (int i = 0; i < FilterCount; ++i) {
    const std::string name(FilterCatalogueNames[i]);
    benchmark::RegisterBenchmark(("ApplyFilter/" + name).c_str(), Apply, i)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
