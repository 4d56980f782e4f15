// Opening a 6000 x 4000 JPEG until the preview shows it, beside decoding the
// same file with libjpeg alone. Run with --peak-memory to open the picture
// once in a fresh process and report the peak memory above the program's
// baseline instead.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/test_seam.h"
#include "shell/open_image.h"
#include "shell/program.h"
#include "shell/state.h"

namespace {

constexpr int Width = 6000;
constexpr int Height = 4000;

std::string PicturePath() { return "/tmp/velmora_open_bench_6000x4000.jpg"; }

// A photo-like picture: smooth gradients with some grain, quality 90.
void WriteJpegOnce() {
  if (FILE* existing = std::fopen(PicturePath().c_str(), "rb")) {
    std::fclose(existing);
    return;
  }
  FILE* out = std::fopen(PicturePath().c_str(), "wb");
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = Width;
  cinfo.image_height = Height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(Width * 3);
  std::mt19937 noise(7);
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      const int grain = static_cast<int>(noise() % 9) - 4;
      row[x * 3 + 0] = static_cast<unsigned char>(std::clamp(x * 255 / Width + grain, 0, 255));
      row[x * 3 + 1] = static_cast<unsigned char>(std::clamp(y * 255 / Height + grain, 0, 255));
      row[x * 3 + 2] = static_cast<unsigned char>(std::clamp(int(127 + 120 * std::sin(x * 0.003 + y * 0.002)), 0, 255));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(out);
}

bool StartQuietProgram() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  platform::testing::SetModalResponder([](const platform::testing::ModalRequest&) { return std::string(); });
  return StartProgram();
}

void BM_DecodeWithLibjpegAlone(benchmark::State& state) {
  WriteJpegOnce();
  std::vector<unsigned char> pixels(static_cast<size_t>(Width) * Height * 4);
  for (auto _ : state) {
    FILE* in = std::fopen(PicturePath().c_str(), "rb");
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels.data() + static_cast<size_t>(cinfo.output_scanline) * Width * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["MP/s"] = benchmark::Counter(double(Width) * Height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeWithLibjpegAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenUntilPreviewShows(benchmark::State& state) {
  WriteJpegOnce();
  if (!StartQuietProgram()) {
    state.SkipWithError("the main window did not open");
    return;
  }
  // The first open in a process pays for fresh memory from the kernel; the
  // figure that matters for a session is every open after it (the cold one
  // is printed by --peak-memory).
  OpenImageFile(PicturePath());
  for (auto _ : state) {
    OpenImageFile(PicturePath());
    benchmark::DoNotOptimize(ResultImage);
  }
  if (!platform::IsImage(ResultImage)) state.SkipWithError("the picture did not open");
  EndProgram(true);
  state.counters["MP/s"] = benchmark::Counter(double(Width) * Height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenUntilPreviewShows)->Unit(benchmark::kMillisecond)->UseRealTime();

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int ReportPeakMemory() {
  WriteJpegOnce();
  if (!StartQuietProgram()) return 1;
  const long baseline = PeakKilobytes();
  const auto start = std::chrono::steady_clock::now();
  OpenImageFile(PicturePath());
  const double coldMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long peak = PeakKilobytes();
  std::printf("first open in a fresh process: %.0f ms\n", coldMs);
  const double pictureMb = double(Width) * Height * 4 / 1e6;
  std::printf("baseline %.1f MB, peak %.1f MB, above baseline %.1f MB = %.2f x the %.0f MB picture\n",
              baseline / 1e3, peak / 1e3, (peak - baseline) / 1e3, (peak - baseline) / 1e3 / pictureMb, pictureMb);
  EndProgram(true);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--peak-memory") == 0) return ReportPeakMemory();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
