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
//
// --tier=plain|avx2|avx512 holds the colour dispatch at that tier, as an
// older processor would run it; --every-tier runs the whole program once at
// each tier (the full one included), each in a fresh process, and closes
// with one table of every figure's ratio to the copy, a column per tier.
// Every run ends with its own ratios in that form too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "bench/run_self.h"
#include "filters/catalogue.h"
#include "filters/colour_kernels.h"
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

// Each benchmark's median ratio to the copy, in the order they ran, under
// the name it was registered with.
std::vector<std::pair<std::string, double>> ratios;
std::string running;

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
  ratios.emplace_back(running, perIteration / Median(copies));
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

template <typename Function, typename... Args>
void Add(const std::string& name, Function function, Args... args) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [=](benchmark::State& state) {
                                 running = name;
                                 function(state, args...);
                               })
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



// "name<TAB>ratio" lines, between markers that the merging run looks for.
void PrintRatios() {
  std::printf("ratios:\n");
  for (const auto& [name, ratio] : ratios) std::printf("%s\t%.3f\n", name.c_str(), ratio);
  std::printf("end of ratios\n");
  std::fflush(stdout);
}

constexpr const char* TierNames[] = {"plain", "avx2", "avx512", "every"};

// Runs the program at every tier and prints one table.
int EveryTier(const std::vector<std::string>& passOn) {
  std::vector<std::string> names;
  std::map<std::string, std::map<std::string, double>> table;
  for (const char* tier : TierNames) {
    std::vector<std::string> args(passOn);
    args.push_back(std::string("--tier=") + tier);
    std::string output;
    std::fprintf(stderr, "filters_bench: running at tier %s\n", tier);
    if (!RunSelf(args, false, output)) {
      std::fprintf(stderr, "filters_bench: the run at tier %s failed\n", tier);
      return 1;
    }
    std::istringstream lines(output.substr(output.find("ratios:\n") == std::string::npos ? output.size()
                                                                                         : output.find("ratios:\n") + 8));
    for (std::string line; std::getline(lines, line) && line != "end of ratios";) {
      const auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string name = line.substr(0, tab);
      if (table.find(name) == table.end()) names.push_back(name);
      table[name][tier] = std::atof(line.c_str() + tab + 1);
    }
  }
  std::printf("\n%-40s", "ratio to memcpy (median of paired samples)");
  for (const char* tier : TierNames) std::printf(" %8s", tier);
  std::printf("\n");
  for (const std::string& name : names) {
    std::printf("%-40s", name.c_str());
    for (const char* tier : TierNames) {
      const auto found = table[name].find(tier);
      if (found == table[name].end())
        std::printf(" %8s", "-");
      else
        std::printf(" %8.3f", found->second);
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Our own flags first; the rest go to Google Benchmark.
  std::vector<char*> rest{argv[0]};
  std::vector<std::string> passOn;
  bool everyTier = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--every-tier") {
      everyTier = true;
    } else if (arg.rfind("--tier=", 0) == 0) {
      const std::string tier = arg.substr(7);
      const VectorTier tiers[] = {VectorTier::Plain, VectorTier::Avx2, VectorTier::Avx512, VectorTier::Every};
      bool known = false;
      for (int t = 0; t < 4; ++t) {
        if (tier != TierNames[t]) continue;
        LimitVectorTier(tiers[t]);
        known = true;
      }
      if (!known) {
        std::fprintf(stderr, "filters_bench: --tier=%s: not plain, avx2, avx512 or every\n", tier.c_str());
        return 1;
      }
    } else {
      rest.push_back(argv[i]);
      passOn.push_back(arg);
    }
  }
  if (everyTier) return EveryTier(passOn);
  int restCount = static_cast<int>(rest.size());
  Register();
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  return 0;
}
