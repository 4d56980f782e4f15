// What opening through the loader costs and what its limits hold, each figure
// from one run:
//   - the slowest ordinary files at 24 MP (a progressive JPEG, a lossless
//     JPEG 2000 codestream, an LZW TIFF): opened through the loader, beside
//     the same decode in this process, against the loader's CPU budget;
//   - the loader's own cost on a 24 MP JPEG (BM_LoaderOwnCost): an open
//     through the loader against the same read and decode in this process
//     into memory faulted in ahead, in interleaved rounds, with libjpeg
//     alone into fresh and into faulted memory for scale;
//   - the same photo tagged Adobe RGB, whose conversion to sRGB runs in the
//     loader (under taskset -c 0,1 for two cores);
//   - each decode bomb, declaring 4000 x 4000: how long from the open until
//     it ends, opened or refused, and this process's peak memory then (run
//     them alone, --benchmark_filter=Bomb, for a peak of their own).
// The files are made here (in /tmp) on the first run.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <openjpeg.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
// After cstdio: it uses FILE.
#include <jpeglib.h>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "photo_jpeg.h"
#include "platform/image.h"
#include "platform/image_io.h"
#include "platform/loader/picture_job.h"
#include "platform/pictures/image_store.h"
#include "platform/pictures/picture.h"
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

// Adobe RGB (1998) made with lcms: D65, its primaries, gamma 563/256.
std::vector<std::uint8_t> AdobeRgbProfile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(curve);
  return bytes;
}

// The photo with the profile in one APP2 ICC_PROFILE marker after SOI.
std::vector<std::uint8_t> TaggedJpeg() {
  std::vector<std::uint8_t> jpeg = EncodePhotoJpeg(Width, Height);
  const std::vector<std::uint8_t> profile = AdobeRgbProfile();
  std::vector<std::uint8_t> marker{0xFF, 0xE2};
  const std::size_t length = 2 + 12 + 2 + profile.size();
  marker.push_back(static_cast<std::uint8_t>(length >> 8));
  marker.push_back(static_cast<std::uint8_t>(length));
  for (char c : std::string("ICC_PROFILE")) marker.push_back(static_cast<std::uint8_t>(c));
  marker.insert(marker.end(), {0, 1, 1});
  marker.insert(marker.end(), profile.begin(), profile.end());
  jpeg.insert(jpeg.begin() + 2, marker.begin(), marker.end());
  return jpeg;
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
                              {"LZW TIFF", "/tmp/velmora_loader_bench_lzw.tif"},
                              {"JPEG tagged Adobe RGB", "/tmp/velmora_loader_bench_tagged.jpg"}};
    bool all = true;
    for (const File& f : made) all = all && Exists(f.path);
    if (!all) {
      const std::vector<std::uint8_t> rgb = PhotoRgb();
      Save(made[0].path, EncodePhotoJpeg(Width, Height));
      WriteProgressiveJpeg(made[1].path, rgb);
      WriteLosslessJ2k(made[2].path, rgb);
      WriteLzwTiff(made[3].path, rgb);
      Save(made[4].path, TaggedJpeg());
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

// The same, with the half second between opens that a person leaves at the
// least: the next picture's block is prepared meanwhile.
void BM_LoaderOpenAfterAPause(benchmark::State& state) {
  Register();
  const File& file = Files()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(file.name);
  for (auto _ : state) {
    const platform::ImageHandle image = platform::LoadImage(file.path);
    if (!image) state.SkipWithError("the loader gave no picture");
    state.PauseTiming();
    platform::FreeImage(image);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    state.ResumeTiming();
  }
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

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// libjpeg alone, as a plain program would decode the file, into `pixels`.
void DecodeWithLibjpeg(const std::vector<std::uint8_t>& bytes, unsigned char* pixels) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

// The loader's own cost on the 24 MP baseline JPEG, from interleaved rounds
// (whatever else the machine does then falls on every kind alike), each kind
// after the same half-second pause, medians of the rounds:
//   - libjpeg alone into fresh memory (ordinary pages, faulted as it
//     writes) and into memory faulted in ahead, for scale;
//   - the program's own decoders in this process, into a picture block
//     kept from the round before (its pages faulted in already): "decode";
//     and the same after reading the file from the page cache, as an open
//     in this process would: "read_decode"; and that again into a shared
//     block whose pages were faulted in and mapped here ahead, as a loader
//     is lent one: "read_decode_shared";
//   - an open through the loader (LoadImage): the file read into its memfd,
//     the header in the loader, the block prepared during the pause handed
//     over, the decode, the loader's end, the picture mapped here.
// loader_cost_ms is the open through the loader less read_decode, round by
// round: what handing the work to a loader adds to the same open done here;
// loader_cost_vs_shared_ms the same against read_decode_shared.
void BM_LoaderOwnCost(benchmark::State& state) {
  Register();
  const File& file = Files()[0];
  state.SetLabel(file.name);
  const std::size_t blockBytes = std::size_t{Width} * Height * 4;
  std::vector<double> fresh, faulted, decode, readDecode, loader, shared;
  void* kept = mmap(nullptr, blockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (kept == MAP_FAILED) {
    state.SkipWithError("no memory");
    return;
  }
  std::memset(kept, 0, blockBytes);
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<std::uint8_t> bytes = Load(file.path);
    pause();
    void* block = mmap(nullptr, blockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    madvise(block, blockBytes, MADV_NOHUGEPAGE);
    auto start = std::chrono::steady_clock::now();
    DecodeWithLibjpeg(bytes, static_cast<unsigned char*>(block));
    fresh.push_back(Since(start));
    munmap(block, blockBytes);
    pause();
    start = std::chrono::steady_clock::now();
    DecodeWithLibjpeg(bytes, static_cast<unsigned char*>(kept));
    faulted.push_back(Since(start));
    pause();
    {
      platform::Picture picture;
      start = std::chrono::steady_clock::now();
      if (!platform::DecodePicture(bytes.data(), bytes.size(), picture)) state.SkipWithError("no picture");
      decode.push_back(Since(start));
    }
    pause();
    {
      platform::Picture picture;
      start = std::chrono::steady_clock::now();
      const std::vector<std::uint8_t> read = Load(file.path);
      if (!platform::DecodePicture(read.data(), read.size(), picture)) state.SkipWithError("no picture");
      readDecode.push_back(Since(start));
    }
    pause();
    {
      // The same into a shared block of our own, its pages faulted in and
      // mapped here ahead, as the loader gets a lent one.
      const int fd = memfd_create("velmora-bench", MFD_CLOEXEC);
      if (ftruncate(fd, static_cast<off_t>(blockBytes)) != 0) state.SkipWithError("no memory");
      void* m = mmap(nullptr, blockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      madvise(m, blockBytes, MADV_POPULATE_WRITE);
      munmap(m, blockBytes);
      m = mmap(nullptr, blockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      madvise(m, blockBytes, MADV_POPULATE_READ);
      platform::HandPictureBlock(static_cast<std::uint32_t*>(m), blockBytes);
      platform::Picture picture;
      start = std::chrono::steady_clock::now();
      const std::vector<std::uint8_t> read = Load(file.path);
      if (!platform::DecodePicture(read.data(), read.size(), picture)) state.SkipWithError("no picture");
      shared.push_back(Since(start));
      if (picture.pixels.get() != m) state.SkipWithError("not handed");
      picture = platform::Picture{};
      munmap(m, blockBytes);
      close(fd);
    }
    pause();
    start = std::chrono::steady_clock::now();
    const platform::ImageHandle image = platform::LoadImage(file.path);
    loader.push_back(Since(start));
    if (!image) state.SkipWithError("the loader gave no picture");
    platform::FreeImage(image);
    state.ResumeTiming();
  }
  munmap(kept, blockBytes);
  state.counters["libjpeg_fresh_ms"] = Median(fresh);
  state.counters["libjpeg_faulted_ms"] = Median(faulted);
  state.counters["decode_ms"] = Median(decode);
  state.counters["read_decode_ms"] = Median(readDecode);
  state.counters["loader_ms"] = Median(loader);
  state.counters["read_decode_shared_ms"] = Median(shared);
  std::vector<double> cost;
  for (std::size_t i = 0; i < loader.size(); ++i) cost.push_back(loader[i] - readDecode[i]);
  state.counters["loader_cost_ms"] = Median(cost);
  cost.clear();
  for (std::size_t i = 0; i < loader.size(); ++i) cost.push_back(loader[i] - shared[i]);
  state.counters["loader_cost_vs_shared_ms"] = Median(cost);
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
  const char* names[] = {"arithmetic JPEG, 490 DC refinements", "TIFF of 4000 strips of one 99-scan JPEG",
                         "JPEG 2000, every code-block 30 bit-planes"};
  state.SetLabel(names[kind]);
  const std::string path = "/tmp/velmora_loader_bench_bomb.tif";
  Save(path, kind == 0   ? decode_bombs::ArithmeticRefinementJpeg(4000, 4000, 490)
             : kind == 1 ? decode_bombs::RepeatedStripTiff(4000, 4000)
                         : decode_bombs::ThirtyBitPlaneJ2k(4000, 4000));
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

BENCHMARK(BM_LoaderOpen)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LoaderOpenAfterAPause)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);
BENCHMARK(BM_InProcessDecode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LoaderOwnCost)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_DecodeBomb)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
