#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/image.h"
#include "platform/image_io.h"

namespace {

// A 24-megapixel camera picture stand-in: smooth gradients, as in skies and
// walls, with a little sensor-like noise so deflate has real work to do.
platform::ImageHandle PhotoLike(int width, int height) {
  const platform::ImageHandle image = platform::CreateImage(width, height);
  if (!image || !platform::StartDrawing(image)) return image;
  std::uint32_t* rows = platform::DrawingBuffer();
  const std::ptrdiff_t pitch = platform::DrawingBufferPitch();
  std::uint32_t state = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const std::uint32_t noise = (state >> 28) & 7;
      const std::uint32_t r = (x * 200 / width + noise) & 0xFF;
      const std::uint32_t g = (y * 180 / height + 40 + noise) & 0xFF;
      const std::uint32_t b = ((x + 2 * y) * 120 / (width + 2 * height) + 90 + noise) & 0xFF;
      rows[y * pitch + x] = r | g << 8 | b << 16 | 0xFFu << 24;
    }
  }
  platform::StopDrawing();
  return image;
}

void SavePhoto(benchmark::State& state) {
  const int width = 6000, height = 4000;
  const platform::ImageHandle image = PhotoLike(width, height);
  char folder[] = "/tmp/velmora-save-bench-XXXXXX";
  if (!image || !mkdtemp(folder)) {
    state.SkipWithError("no picture or no folder");
    return;
  }
  const std::string path = std::string(folder) + "/photo.png";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!platform::SavePngImage(image, path)) state.SkipWithError("save failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  struct stat info {};
  stat(path.c_str(), &info);
  const double pictureMB = static_cast<double>(width) * height * 4 / 1e6;
  state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
  state.counters["MB/s"] = pictureMB * static_cast<double>(state.iterations()) / seconds;
  state.counters["file_MB"] = static_cast<double>(info.st_size) / 1e6;
  unlink(path.c_str());
  rmdir(folder);
  platform::FreeImage(image);
}

BENCHMARK(SavePhoto)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
