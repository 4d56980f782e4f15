// What opening through the loader costs and what its limits hold, each figure
// from one run:
//   - the slowest ordinary files at 24 MP (a progressive JPEG, a lossless
//     JPEG 2000 codestream, an LZW TIFF): opened through the loader, beside
//     the same decode in this process, against the loader's CPU budget;
//   - the loader's own cost on a 24 MP JPEG: an open through the loader
//     against the same decode in this process into memory faulted in ahead;
//   - each decode bomb, declaring 4000 x 4000: how long from the open until
//     it ends, opened or refused, and this process's peak memory then.
// The files are made here (in /tmp) on the first run.
#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "photo_jpeg.h"
#include "platform/image.h"
#include "platform/image_io.h"
#include "platform/loader/picture_job.h"
#include "platform/pictures/image_store.h"
#include "tests/unit/decode_bombs.h"

namespace {

constexpr int Width = 6000, Height = 4000;

std::vector<std::uint8_t> PhotoRgb() {
  std::vector<std::uint8_t> rgb(std::size_t(Width) * Height * 3);
  std::mt19937 noise(7);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const int grain = static_cast<int>(noise() % 9) - 4;
      std::uint8_t* p = &rgb[(std::size_t(y) * Width + x) * 3];
      p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / Width + grain, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / Height + grain, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(int(127 + 120 * std::sin(x * 0.003 + y * 0.002)), 0, 255));
    }
  return rgb;
}

void Save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return;
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

bool Exists(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in) std::fclose(in);
  return in != nullptr;
}

std::vector<std::uint8_t> Load(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return bytes;
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(in);
  return bytes;
}

void WriteProgressiveJpeg(const std::string& path, const std::vector<std::uint8_t>& rgb) {
  JpegSettings settings;
  settings.width = Width;
  settings.height = Height;
  settings.adjust = [](jpeg_compress_struct& cinfo) { jpeg_simple_progression(&cinfo); };
  Save(path, WriteJpeg(settings, [&](int y, std::uint8_t* row) {
         std::memcpy(row, &rgb[std::size_t(y) * Width * 3], std::size_t(Width) * 3);
       }));
}

void WriteLzwTiff(const std::string& path, const std::vector<std::uint8_t>& rgb) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, Width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, Height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, 2);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  for (int y = 0; y < Height; ++y) TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(&rgb[std::size_t(y) * Width * 3]), y, 0);
  TIFFClose(tiff);
}

// OpenJPEG's defaults: the reversible 5/3 wavelet, one layer, lossless.
void WriteLosslessJ2k(const std::string& path, const std::vector<std::uint8_t>& rgb) {
  opj_image_cmptparm_t parts[3] = {};
  for (auto& part : parts) {
    part.dx = part.dy = 1;
    part.w = Width;
    part.h = Height;
    part.prec = 8;
  }
  opj_image_t* image = opj_image_create(3, parts, OPJ_CLRSPC_SRGB);
  image->x1 = Width;
  image->y1 = Height;
  for (std::size_t i = 0; i < std::size_t(Width) * Height; ++i)
    for (int c = 0; c < 3; ++c) image->comps[c].data[i] = rgb[i * 3 + c];
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_mct = 1;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &parameters, image);
  opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
  const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  if (!ok) std::fprintf(stderr, "JPEG 2000 encoding failed\n");
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
}

struct File {
  const char* name;
  std::string path;
};

const std::vector<File>& Files() {
  static const std::vector<File> files = [] {
    std::vector<File> made = {{"baseline JPEG", "/tmp/velmora_loader_bench_baseline.jpg"},
                              {"progressive JPEG", "/tmp/velmora_loader_bench_progressive.jpg"},
                              {"lossless JPEG 2000", "/tmp/velmora_loader_bench_lossless.j2k.tif"},
                              {"LZW TIFF", "/tmp/velmora_loader_bench_lzw.tif"}};
    bool all = true;
    for (const File& f : made) all = all && Exists(f.path);
    if (!all) {
      const std::vector<std::uint8_t> rgb = PhotoRgb();
      Save(made[0].path, EncodePhotoJpeg(Width, Height));
      WriteProgressiveJpeg(made[1].path, rgb);
      WriteLosslessJ2k(made[2].path, rgb);
      WriteLzwTiff(made[3].path, rgb);
    }
    return made;
  }();
  return files;
}

void Register() {
  platform::UseJpegImageDecoder();
  platform::UseJpeg2000ImageDecoder();
  platform::UsePngImageDecoder();
  platform::UseTgaImageDecoder();
  platform::UseTiffImageDecoder();
}


// Through the loader, as an open does it.
void BM_LoaderOpen(benchmark::State& state) {
  Register();
  const File& file = Files()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(file.name);
  for (auto _ : state) {
    const platform::ImageHandle image = platform::LoadImage(file.path);
    if (!image) state.SkipWithError("the loader gave no picture");
    platform::FreeImage(image);
  }
  state.counters["budget_s"] = platform::loader::picture::CpuBudgetSeconds(std::int64_t{Width} * Height);
}

// The same decode in this process; its picture block is a spare kept from
// the last round, its pages faulted in already.
void BM_InProcessDecode(benchmark::State& state) {
  Register();
  const File& file = Files()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(file.name);
  const std::vector<std::uint8_t> bytes = Load(file.path);
  for (auto _ : state) {
    platform::Picture picture;
    if (!platform::DecodePicture(bytes.data(), bytes.size(), picture)) state.SkipWithError("no picture");
  }
}

long PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// A bomb, from the call until it ends, with this process's peak memory.
void BM_DecodeBomb(benchmark::State& state) {
  Register();
  const int kind = static_cast<int>(state.range(0));
  const char* names[] = {"arithmetic JPEG, 490 DC refinements", "TIFF of 4000 strips of one 99-scan JPEG"};
  state.SetLabel(names[kind]);
  const std::string path = "/tmp/velmora_loader_bench_bomb.tif";
  Save(path, kind == 0 ? decode_bombs::ArithmeticRefinementJpeg(4000, 4000, 490)
                       : decode_bombs::RepeatedStripTiff(4000, 4000));
  int opened = 0;
  for (auto _ : state) {
    const platform::ImageHandle image = platform::LoadImage(path);
    opened += image != 0;
    platform::FreeImage(image);
  }
  state.counters["opened"] = opened;
  state.counters["peak_MB"] = static_cast<double>(PeakMegabytes());
  state.counters["budget_s"] = platform::loader::picture::CpuBudgetSeconds(4000 * 4000);
}

}  // namespace

BENCHMARK(BM_LoaderOpen)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_InProcessDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DecodeBomb)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
