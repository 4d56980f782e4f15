// Saving a 24-megapixel picture as PNG, beside zlib level 9 alone deflating
// the same scanlines on one core in the same run. Five pictures: a
// camera-like one (smooth gradients with a little sensor noise), a noisy one
// (the same gradients under heavy noise, as from a high-sensitivity shot), a
// decoded JPEG photo (quality 90: smooth gradients, fine texture and sensor
// noise, made here with libjpeg as a camera would), decoded JPEG gradients
// (smooth gradients under Gaussian noise of sigma 6 in each channel, quality
// 90), and big_picture_bench's and peer_bench's photo-like JPEG under Sepia,
// the picture those two save (its three channels nearly one: libdeflate
// deflates it, where zlib deflates the plain JPEG photo). The summary at the
// end gives the ratios to zlib:
// the compression alone (the picture's image data deflated on every core
// and written to /dev/null; its CPU time too, every thread counted), the
// whole save (file writing, flushing it to
// disk and the rest included), the same for CPU time (every thread of the
// save counted; on a machine whose cores other programs keep busy, what
// the save would take with its cores free is about this over the number of
// cores), and file size / zlib's stream size.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "filters/catalogue.h"
#include "photo_jpeg.h"
#include "platform/codecs/png_parallel_writer.h"
#include "platform/image.h"
#include "platform/image_io.h"
#include "platform/pictures/image_store.h"
#include "tests/unit/jpeg_writer.h"

namespace {

constexpr int Width = 6000;
constexpr int Height = 4000;

enum Kind { Photo, Noisy, JpegPhoto, JpegGradients, SepiaPhoto };
const char* const KindNames[] = {"photo", "noisy", "jpeg photo", "jpeg gradients", "sepia photo"};

// Smooth gradients under Gaussian noise of sigma 6, independent in each
// channel, as quality-90 JPEG.
std::vector<std::uint8_t> WriteNoisyGradientJpeg() {
  JpegSettings settings;
  settings.width = Width;
  settings.height = Height;
  settings.quality = 90;
  return WriteJpeg(settings, [](int y, std::uint8_t* row) {
    for (int x = 0; x < Width; ++x) {
      const double u = static_cast<double>(x) / Width, v = static_cast<double>(y) / Height;
      const double base[3] = {30 + 190 * u, 50 + 150 * v, 200 - 120 * (0.5 * u + 0.5 * v)};
      for (int c = 0; c < 3; ++c) {
        // Box-Muller on two hashed uniforms.
        const std::uint32_t h1 = jpeg_fixture::Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 40 + c);
        const std::uint32_t h2 = jpeg_fixture::Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 50 + c);
        const double a = (static_cast<double>(h1) + 1) / 4294967297.0, b = static_cast<double>(h2) / 4294967296.0;
        const double gauss = std::sqrt(-2 * std::log(a)) * std::cos(2 * std::numbers::pi * b);
        row[3 * x + c] = static_cast<std::uint8_t>(std::clamp(std::lround(base[c] + 6 * gauss), 0L, 255L));
      }
    }
  });
}

std::uint32_t Pixel(Kind kind, int x, int y, std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  if (kind == Photo) {
    const std::uint32_t noise = (state >> 28) & 7;
    const std::uint32_t r = (x * 200 / Width + noise) & 0xFF;
    const std::uint32_t g = (y * 180 / Height + 40 + noise) & 0xFF;
    const std::uint32_t b = ((x + 2 * y) * 120 / (Width + 2 * Height) + 90 + noise) & 0xFF;
    return r | g << 8 | b << 16 | 0xFFu << 24;
  }
  const std::uint32_t noise = state >> 24;
  const std::uint32_t r = (x * 200 / Width + (noise & 63)) & 0xFF;
  const std::uint32_t g = (y * 180 / Height + ((noise >> 2) & 63)) & 0xFF;
  const std::uint32_t b = (((x + y) & 255) + ((noise >> 1) & 63)) & 0xFF;
  return r | g << 8 | b << 16 | 0xFFu << 24;
}

platform::ImageHandle MakePicture(Kind kind) {
  if (kind == JpegPhoto || kind == JpegGradients || kind == SepiaPhoto) {
    platform::UseJpegImageDecoder();
    const std::vector<std::uint8_t> jpeg = kind == JpegPhoto       ? WriteTexturedPhotoJpeg(Width, Height)
                                           : kind == JpegGradients ? WriteNoisyGradientJpeg()
                                                                   : EncodePhotoJpeg(Width, Height);
    platform::Picture picture;
    if (!platform::DecodePicture(jpeg.data(), jpeg.size(), picture)) return 0;
    if (kind == SepiaPhoto) {
      for (int i = 0; i < FilterCount; ++i)
        if (FilterCatalogueNames[i] == "Sepia")
          TransformPixels(picture.pixels.get(), static_cast<std::size_t>(Width) * Height, FilterMatrix(i));
    }
    return platform::AdoptPicture(std::move(picture));
  }
  const platform::ImageHandle image = platform::CreateImage(Width, Height);
  if (!image || !platform::StartDrawing(image)) return image;
  std::uint32_t* rows = platform::DrawingBuffer();
  const std::ptrdiff_t pitch = platform::DrawingBufferPitch();
  std::uint32_t state = 1;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) rows[y * pitch + x] = Pixel(kind, x, y, state);
  }
  platform::StopDrawing();
  return image;
}

// What the summary compares, per picture.
struct Figures {
  double compressSeconds = 0;
  double compressCpuSeconds = 0;
  double saveSeconds = 0;
  double saveCpuSeconds = 0;
  double oneThreadSeconds = 0;
  double fileBytes = 0;
  double zlibSeconds = 0;
  double zlibCpuSeconds = 0;
  double zlibBytes = 0;
};
std::map<int, Figures> figures;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of the whole process, every thread included.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The scanlines a PNG of the picture holds: filter byte 0, then the row's
// RGBA bytes.
std::vector<std::uint8_t> Scanlines(platform::ImageHandle image) {
  const std::uint32_t* pixels = platform::ImagePixels(image);
  const std::size_t rowBytes = 1 + 4 * static_cast<std::size_t>(Width);
  std::vector<std::uint8_t> raw(rowBytes * Height);
  for (int y = 0; y < Height; ++y) {
    raw[y * rowBytes] = 0;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(pixels + static_cast<std::size_t>(y) * Width), rowBytes - 1,
                &raw[y * rowBytes + 1]);
  }
  return raw;
}

// Each round times the yardstick, one zlib stream at level 9 over the same
// scanlines on the calling thread, and then the save, so that both see the
// same share of a busy machine. The benchmark's own time is the save's.
void BM_SaveBesideZlib9(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const platform::ImageHandle image = MakePicture(kind);
  char folder[] = "/tmp/velmora-save-bench-XXXXXX";
  if (!platform::ImagePixels(image) || !mkdtemp(folder)) {
    state.SkipWithError("no picture or no folder");
    return;
  }
  const std::string path = std::string(folder) + "/picture.png";
  const std::vector<std::uint8_t> raw = Scanlines(image);
  std::vector<std::uint8_t> out(compressBound(raw.size()));
  uLongf zlibBytes = 0;
  Figures f;
  for (auto _ : state) {
    double cpu = ProcessCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    zlibBytes = out.size();
    if (compress2(out.data(), &zlibBytes, raw.data(), raw.size(), 9) != Z_OK) state.SkipWithError("zlib failed");
    f.zlibSeconds += Seconds(start);
    f.zlibCpuSeconds += ProcessCpuSeconds() - cpu;

    // The compression alone: the image data on every core, into a file
    // that keeps nothing.
    {
      std::FILE* nowhere = std::fopen("/dev/null", "wb");
      int error = 0;
      cpu = ProcessCpuSeconds();
      start = std::chrono::steady_clock::now();
      if (!nowhere || !platform::WritePngImageData(nowhere, platform::ImagePixels(image), Width, Height, 0, error))
        state.SkipWithError("compression failed");
      f.compressSeconds += Seconds(start);
      f.compressCpuSeconds += ProcessCpuSeconds() - cpu;
      if (nowhere) std::fclose(nowhere);
    }

    cpu = ProcessCpuSeconds();
    start = std::chrono::steady_clock::now();
    if (!platform::SavePngImage(image, path)) state.SkipWithError("save failed");
    const double save = Seconds(start);
    f.saveCpuSeconds += ProcessCpuSeconds() - cpu;
    f.saveSeconds += save;
    state.SetIterationTime(save);

    // The same save on one thread shows how much the second core gave in
    // this run: a machine whose other programs keep the cores busy (or
    // whose scheduler shares them out per session) gives little.
    start = std::chrono::steady_clock::now();
    if (!platform::SavePngImage(image, path, nullptr, 1)) state.SkipWithError("save failed");
    f.oneThreadSeconds += Seconds(start);
  }
  const double rounds = static_cast<double>(state.iterations());
  f.zlibSeconds /= rounds;
  f.compressSeconds /= rounds;
  f.compressCpuSeconds /= rounds;
  f.zlibCpuSeconds /= rounds;
  f.saveSeconds /= rounds;
  f.saveCpuSeconds /= rounds;
  f.oneThreadSeconds /= rounds;
  struct stat info {};
  stat(path.c_str(), &info);
  f.fileBytes = static_cast<double>(info.st_size);
  f.zlibBytes = static_cast<double>(zlibBytes);
  figures[kind] = f;
  state.SetLabel(KindNames[kind]);
  state.counters["compress_s"] = f.compressSeconds;
  state.counters["compress_ratio"] = f.compressSeconds / f.zlibSeconds;
  state.counters["compress_cpu_ratio"] = f.compressCpuSeconds / f.zlibCpuSeconds;
  state.counters["save_s"] = f.saveSeconds;
  state.counters["save_cpu_s"] = f.saveCpuSeconds;
  state.counters["one_thread_s"] = f.oneThreadSeconds;
  state.counters["zlib9_s"] = f.zlibSeconds;
  state.counters["zlib9_cpu_s"] = f.zlibCpuSeconds;
  state.counters["time_ratio"] = f.saveSeconds / f.zlibSeconds;
  state.counters["cpu_ratio"] = f.saveCpuSeconds / f.zlibCpuSeconds;
  state.counters["size_ratio"] = f.fileBytes / f.zlibBytes;
  unlink(path.c_str());
  rmdir(folder);
  platform::FreeImage(image);
}
BENCHMARK(BM_SaveBesideZlib9)->Arg(Photo)->Arg(Noisy)->Arg(JpegPhoto)->Arg(JpegGradients)->Arg(SepiaPhoto)->Unit(benchmark::kSecond)->Iterations(2)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [kind, f] : figures) {
    if (f.saveSeconds <= 0 || f.zlibSeconds <= 0) continue;
    std::printf("%s: compression %.2f s / zlib level 9 alone %.2f s = %.2f (CPU %.2f s / %.2f s = %.2f); "
                "save %.2f s (on one thread %.2f s) = %.2f; "
                "CPU %.2f s / %.2f s = %.2f; file %.2f MB / zlib stream %.2f MB = %+.2f %%\n",
                KindNames[kind], f.compressSeconds, f.zlibSeconds, f.compressSeconds / f.zlibSeconds,
                f.compressCpuSeconds, f.zlibCpuSeconds, f.compressCpuSeconds / f.zlibCpuSeconds, f.saveSeconds,
                f.oneThreadSeconds, f.saveSeconds / f.zlibSeconds, f.saveCpuSeconds, f.zlibCpuSeconds,
                f.saveCpuSeconds / f.zlibCpuSeconds, f.fileBytes / 1e6, f.zlibBytes / 1e6,
                100.0 * (f.fileBytes / f.zlibBytes - 1));
  }
  return 0;
}
