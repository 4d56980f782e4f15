// The filter engine on a 24-megapixel picture, beside a plain copy of the
// same 96 MB: every figure carries its ratio to that copy.
//
// The machines this runs on are shared, and their load changes from one
// second to the next; a copy timed once at the start says little about a
// transform timed a minute later. So each transform iteration also times
// one copy, right before it, and the ratio is taken between those paired
// samples. The blocks come from the program's own allocator, as the
// picture blocks the transform sees in the program do (aligned, and on
// huge pages where the system gives them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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

// A picture-sized block from the program's allocator, filled with noise.
class Block {
 public:
  Block() : words_(static_cast<std::uint32_t*>(platform::AllocateMemory(std::int64_t{Count} * 4))) {
    if (!words_) {
      std::fputs("filters_bench: no memory for a picture-sized block\n", stderr);
      std::exit(1);
    }
    std::uint32_t x = 12345;
    for (std::size_t n = 0; n < Count; ++n) words_[n] = x = x * 1664525u + 1013904223u;
  }
  ~Block() { platform::FreeMemory(words_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  std::uint32_t* data() const { return words_; }

 private:
  std::uint32_t* words_;
};

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// One timed copy of the whole block, between two blocks kept for the run.
double CopySeconds() {
  static const Block from, to;
  const auto start = Clock::now();
  std::memcpy(to.data(), from.data(), Count * 4);
  benchmark::DoNotOptimize(to.data());
  return Seconds(start);
}

// Times the body only; `prepare` runs untimed before each iteration, and a
// copy of the block is timed beside every run of the body. The ratio is that
// of the medians of the paired samples; the best of each is given too, as
// load only ever adds time.
template <typename Prepare, typename Body>
void Timed(benchmark::State& state, Prepare prepare, Body body) {
  std::vector<double> bodies, copies;
  for (auto _ : state) {
    prepare();
    copies.push_back(CopySeconds());
    const auto start = Clock::now();
    body();
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    bodies.push_back(seconds);
  }
  const double perIteration = Median(bodies);
  state.counters["Mpx/s"] = Megapixels / perIteration;
  state.counters["xMemcpy"] = perIteration / Median(copies);
  state.counters["xMemcpyBest"] = *std::min_element(bodies.begin(), bodies.end()) /
                                  *std::min_element(copies.begin(), copies.end());
}

void Memcpy(benchmark::State& state) {
  const Block from, to;
  Timed(state, [] {}, [&] {
    std::memcpy(to.data(), from.data(), Count * 4);
    benchmark::DoNotOptimize(to.data());
  });
}

void Transform(benchmark::State& state, int index) {
  const Block pixels;
  const ColourMatrix matrix = FilterMatrix(index);
  // Repeated in place: the cost does not depend on the values, and restoring
  // the block between runs would dwarf the identity, which computes nothing.
  Timed(state, [] {}, [&] { TransformPixels(pixels.data(), Count, matrix); });
}

void Apply(benchmark::State& state, int index) {
  const Block pixels;
  PixelBuffer buffer{pixels.data(), Width, Height, 32};
  platform::ImageHandle image = 0;
  Timed(state,
        [&] { platform::FreeImage(image); }, [&] { image = ApplyFilter(&buffer, index); });
  platform::FreeImage(image);
}

void ToBuffer(benchmark::State& state) {
  const Block pixels;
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
  const Block pixels;
  PixelBuffer buffer{pixels.data(), Width, Height, 32};
  platform::ImageHandle image = 0;
  Timed(state, [&] { platform::FreeImage(image); }, [&] { image = BufferToImage(&buffer); });
  platform::FreeImage(image);
}

// A fixed number of samples each: the paired copy would otherwise make the
// identity, which takes no time at all, run for ever.
constexpr int Samples = 40;

template <typename... Args>
void Add(const std::string& name, Args&&... args) {
  benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
      ->UseManualTime()
      ->Iterations(Samples)
      ->Unit(benchmark::kMillisecond);
}

void Register() {
  Add("Memcpy", Memcpy);
  Add("ImageToBuffer", ToBuffer);
  Add("BufferToImage", ToImage);
  for (int i = 0; i < FilterCount; ++i) Add("Transform/" + std::string(FilterCatalogueNames[i]), Transform, i);
  for (int i = 0; i < FilterCount; ++i) Add("ApplyFilter/" + std::string(FilterCatalogueNames[i]), Apply, i);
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
