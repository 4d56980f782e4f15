// Decoding a 6000 x 4000 photo that carries a wide-gamut ICC profile, beside
// decoding the same file without it: the difference is the conversion to
// sRGB. The photo is a JPEG, a PNG and an uncompressed TIFF; the profiles are
// Debian's (colord-data) where installed, otherwise Adobe RGB made here with
// lcms. Then the conversion's loops alone, per pixel, beside lcms's own
// cmsDoTransform. The summary at the end gives each profile's cost as a share
// of its format's bare decode.
//
// The cores the program may use are forced with the processor affinity, as
// taskset would: `colour_bench --cores=1` runs everything on one core (the
// decoders then convert after the decode), `--cores=2` on two (they convert
// on the second core while the first decodes). Without the flag, every core.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <png.h>
#include <sched.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "photo_jpeg.h"
#include "platform/colour/colour_profile.h"
#include "platform/codecs/decoders.h"
#include "platform/colour/srgb_fast_path.h"
#include "tests/unit/display_profiles.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// The three writers, PhotoWords and the summary all rely on this one size, 24 million pixels, so a
// change here reaches each of them.
constexpr int Width = 6000;
constexpr int Height = 4000;

// Encoded on the first call and kept for the rest of the run, so the files made from it hold the
// same pixels and differ only in format and profile.
const Bytes& Photo() {
  static const Bytes photo = EncodePhotoJpeg(Width, Height);
  return photo;
}

// The photo's decoded words, for the lossless formats.
const Words& PhotoWords() {
  static const Words words = [] {
    platform::Picture picture;
    platform::JpegDecoder.decode(Photo().data(), Photo().size(), picture);
    return Words(picture.pixels.get(), picture.pixels.get() + std::size_t{Width} * Height);
  }();
  return words;
}

// Gives the profile as file bytes, the same form ReadFile returns, so RegisterAll can treat both
// alike.
Bytes BuiltAdobeRgb() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  // 563 / 256 is 2.19921875, a gamma that the profile's 8.8 fixed-point curve entry holds exactly.
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  // The three array entries are one curve, so it is freed once; the profile keeps its own copies.
  cmsFreeToneCurve(gamma);
  return display_profiles::Saved(profile);
}

// A file that can't be opened gives an empty vector, which RegisterAll takes to mean that the
// profile isn't installed.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The photo with the profile in APP2 markers right after SOI.
Bytes TaggedJpeg(const Bytes& profile) {
  const Bytes& photo = Photo();
  // No profile means the photo as it is, the bare decode that the others are measured against.
  if (profile.empty()) return photo;
  Bytes out(photo.begin(), photo.begin() + 2);
  // The most profile bytes one marker can carry: its 16-bit length also counts itself (2), the
  // signature (12) and the two numbering bytes, and 65519 + 16 = 65535.
  constexpr std::size_t Piece = 65519;
  // Rounds up, so 65519 bytes take one marker and 65520 take two, the second holding a single
  // byte. The total is written as one byte, which limits a profile to 255 markers.
  const std::size_t count = (profile.size() + Piece - 1) / Piece;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t start = i * Piece, length = std::min(Piece, profile.size() - start);
    const std::size_t segment = 2 + 12 + 2 + length;
    // The length is written high byte first and leaves out the two marker bytes: 560 bytes of
    // profile make a segment of 576, written 02 40.
    const std::uint8_t head[] = {0xFF, 0xE2, static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)};
    out.insert(out.end(), head, head + 4);
    // Eleven letters and the terminating zero, which belongs to the signature, so all 12 bytes are
    // copied.
    const char tag[12] = "ICC_PROFILE";
    out.insert(out.end(), tag, tag + 12);
    // Pieces count from 1, not 0, and each one repeats the total so that a reader can put them in
    // order.
    out.push_back(static_cast<std::uint8_t>(i + 1));
    out.push_back(static_cast<std::uint8_t>(count));
    out.insert(out.end(), profile.begin() + static_cast<std::ptrdiff_t>(start),
               profile.begin() + static_cast<std::ptrdiff_t>(start + length));
  }
  out.insert(out.end(), photo.begin() + 2, photo.end());
  return out;
}

// libpng hands over the file in many pieces, in order; the pointer given to png_set_write_fn comes
// back here as the vector to extend.
void AppendPng(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// RGB, zlib's default level, no interlacing.
Bytes TaggedPng(const Bytes& profile) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, Width, Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!profile.empty())
    png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                 static_cast<png_uint_32>(profile.size()));
  // Writes the chunks that precede the pixels, so the profile has to be set by now.
  png_write_info(png, info);
  // The rows passed in are four-byte words while the header says RGB; this makes libpng drop the
  // fourth byte of each pixel.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < Height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(PhotoWords().data() + static_cast<std::size_t>(y) * Width));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// RGB, uncompressed, 8 rows a strip.
Bytes TaggedTiff(const Bytes& profile) {
  // The process id keeps two runs at the same time from writing over each other's file.
  const std::string path = "/tmp/velmora_colour_bench_" + std::to_string(getpid()) + ".tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return {};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, Width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, Height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
  // The function is variadic and reads the count as 32 bits, hence the cast from size_t.
  if (!profile.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
  std::vector<std::uint8_t> row(std::size_t{Width} * 3);
  for (int y = 0; y < Height; ++y) {
    // Red sits in a word's lowest byte: 0x00332211 gives the samples 0x11, 0x22, 0x33, and the top
    // byte is left out.
    for (int x = 0; x < Width; ++x)
      for (int c = 0; c < 3; ++c) row[std::size_t(x) * 3 + c] = static_cast<std::uint8_t>(PhotoWords()[static_cast<std::size_t>(y) * Width + x] >> (8 * c));
    TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  // Closing writes out what is still buffered and the directory, so the file can be read back only
  // after it.
  TIFFClose(tiff);
  Bytes bytes = ReadFile(path);
  std::remove(path.c_str());
  return bytes;
}

void Decode(benchmark::State& state, const platform::Decoder& decoder, const Bytes& file) {
  for (auto _ : state) {
    // Starts empty in each pass, so no decode can reuse the pixels of the one before.
    platform::Picture picture;
    if (!decoder.decode(file.data(), file.size(), picture)) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(picture.pixels.get());
  }
}

// 1,048,576 pixels a pass; the summary divides by the same constant to get the time per pixel.
constexpr std::size_t LoopWords = std::size_t{1} << 20;

// A photo's worth of varied words, the same for every loop.
const Words& LoopInput() {
  static const Words words = [] {
    Words made(LoopWords);
    // The standard fixes this generator's output for a given seed, so each run of the program
    // converts the same words.
    std::mt19937 random(3);
    for (std::uint32_t& word : made) word = random();
    return made;
  }();
  return words;
}

struct LoopSetup {
  cmsHPROFILE profile = nullptr;
  cmsHTRANSFORM transform = nullptr;
  std::unique_ptr<platform::SrgbTables> tables;
};

// The setup is built by the first call alone and later calls ignore their argument, so every
// caller must pass the same profile. Callers fetch it ahead of their timed loop, which keeps the
// building out of the figures.
const LoopSetup& Loops(const Bytes& profileBytes) {
  static const LoopSetup setup = [&] {
    LoopSetup made;
    made.profile = cmsOpenProfileFromMem(profileBytes.data(), static_cast<cmsUInt32Number>(profileBytes.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    made.transform = cmsCreateTransform(made.profile, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    // The transform no longer needs the sRGB profile once it is made. The source profile stays
    // open, as the tables are built from it next.
    cmsCloseProfile(srgb);
    made.tables = platform::MakeSrgbTables(nullptr, made.profile, false, made.transform);
    return made;
  }();
  return setup;
}

// Has to run before RunSpecifiedBenchmarks. The plain entry stays first in the list, so that index
// 1 is a real profile.
void RegisterAll() {
  const std::string colord = "/usr/share/color/icc/colord/";
  std::vector<std::pair<std::string, Bytes>> profiles = {{"untagged", {}}};
  for (const char* name : {"AdobeRGB1998", "ProPhotoRGB", "WideGamutRGB"}) {
    Bytes profile = ReadFile(colord + name + ".icc");
    if (!profile.empty()) profiles.push_back({name, profile});
  }
  // Only the untagged entry is there, so none of the installed profiles could be read.
  if (profiles.size() == 1) profiles.push_back({"AdobeRGB (lcms)", BuiltAdobeRgb()});
  const struct {
    const char* name;
    const platform::Decoder& decoder;
    Bytes (*write)(const Bytes&);
  } formats[] = {{"Jpeg", platform::JpegDecoder, TaggedJpeg},
                 {"Png", platform::PngDecoder, TaggedPng},
                 {"Tiff", platform::TiffDecoder, TaggedTiff}};
  for (const auto& format : formats)
    for (const auto& [name, profile] : profiles) {
      // The lambda runs long after this loop has ended, so it keeps the address of the decoder
      // itself and nothing of the local table.
      const platform::Decoder* decoder = &format.decoder;
      // The file is encoded here, while registering, and moves into the lambda, so no encoding is
      // timed. All of them are made and held in memory whatever filter is given; a TIFF alone has
      // 72 MB of pixels. main finds the results by this name, "JpegDecode/untagged" for instance.
      benchmark::RegisterBenchmark((std::string(format.name) + "Decode/" + name).c_str(),
                                   [decoder, file = format.write(profile)](benchmark::State& state) {
                                     Decode(state, *decoder, file);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
    }

  // The loops on one core, Adobe RGB's tables.
  const Bytes adobe = profiles[1].second;
  for (const platform::SrgbLoop loop : platform::SrgbLoops) {
    // A loop reported as missing gets no benchmark and so no line in the summary.
    if (platform::SrgbLoopMissing(loop)) continue;
    benchmark::RegisterBenchmark((std::string("Loop/") + platform::SrgbLoopName(loop)).c_str(),
                                 [loop, adobe](benchmark::State& state) {
                                   const LoopSetup& setup = Loops(adobe);
                                   Words words = LoopInput();
                                   for (auto _ : state) {
                                     state.PauseTiming();
                                     // The loop converts in place, so without a fresh copy the
                                     // second pass would convert words already converted. The
                                     // copying is kept out of the time.
                                     words = LoopInput();
                                     state.ResumeTiming();
                                     // A loop may stop short of the end and returns how many words
                                     // it did; the plain loop finishes the rest, so each pass
                                     // covers all LoopWords and the figures compare.
                                     const std::size_t done =
                                         platform::RunSrgbLoop(loop, *setup.tables, words.data(), words.size());
                                     platform::RunSrgbLoop(platform::SrgbLoop::Plain, *setup.tables,
                                                           words.data() + done, words.size() - done);
                                     benchmark::DoNotOptimize(words.data());
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  // Setting a conversion up: lcms's transform, our tables, the sample check.
  benchmark::RegisterBenchmark("Prepare/AdobeRGB", [adobe](benchmark::State& state) {
    for (auto _ : state) {
      // A new object in each pass, so that every Prepare starts from nothing.
      platform::ColourConversion conversion;
      benchmark::DoNotOptimize(conversion.Prepare(adobe.data(), adobe.size(), platform::ColourModel::Rgb));
    }
  })->Unit(benchmark::kMillisecond);
  // The "Loop/" prefix puts this in the summary's per-pixel list, beside the program's own loops
  // over the same words and the same profile.
  benchmark::RegisterBenchmark("Loop/lcms", [adobe](benchmark::State& state) {
    const LoopSetup& setup = Loops(adobe);
    Words words = LoopInput();
    for (auto _ : state) {
      state.PauseTiming();
      words = LoopInput();
      state.ResumeTiming();
      cmsDoTransform(setup.transform, words.data(), words.data(), static_cast<cmsUInt32Number>(words.size()));
      benchmark::DoNotOptimize(words.data());
    }
  })->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

// Collects each benchmark's median for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  // Prepare/AdobeRGB asks for no repetitions, so by default it has no median and stays out of the
  // maps; the base class still prints it.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.aggregate_name == "median") {
        // Keyed by the registered name without the suffixes the library adds for its options, as
        // main looks it up that way. Times are in each benchmark's own unit, milliseconds
        // throughout.
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        cpu[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
  std::map<std::string, double> cpu;  // every thread of the process
};

// --cores=N: holds the whole process (and every thread it starts) to the
// first N processors it may run on.
bool HoldCores(int& argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cores=", 8) != 0) continue;
    const int wanted = std::atoi(argv[i] + 8);
    cpu_set_t allowed, held;
    CPU_ZERO(&held);
    // Text that isn't a number reads as 0 and is refused here too.
    if (wanted < 1 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    int taken = 0;
    // Takes the lowest-numbered allowed processors: from 2, 3 and 6 with two wanted, it holds 2
    // and 3.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &held), ++taken;
    if (taken < wanted || sched_setaffinity(0, sizeof held, &held) != 0) return false;
    std::printf("Held to %d core%s.\n", wanted, wanted == 1 ? "" : "s");
    // Closes the gap the flag leaves, so that the benchmark library never sees an argument it
    // doesn't know.
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return true;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because the affinity is set on the calling thread and passed on to threads started
  // later; one already running would keep its old set.
  if (!HoldCores(argc, argv)) {
    std::fprintf(stderr, "--cores=N: this process may not run on N cores\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  std::printf("\nConversion cost over the bare decode of the same %d x %d picture (medians; wall clock, and\n"
              "processor time of every thread, which others' load on the machine disturbs less):\n",
              Width, Height);
  for (const char* format : {"Jpeg", "Png", "Tiff"}) {
    const std::string bareName = std::string(format) + "Decode/untagged";
    const auto bare = summary.medians.find(bareName);
    // A filter on the command line may have left out the bare decode; with nothing to compare
    // against, the format is skipped.
    if (bare == summary.medians.end() || bare->second <= 0) continue;
    const double bareCpu = summary.cpu[bareName];
    // The untagged decode is listed too, at +0.0 %. With a bare decode of 200 ms, 230 ms shows as
    // +15.0 %.
    for (const auto& [name, time] : summary.medians)
      if (name.rfind(std::string(format) + "Decode/", 0) == 0)
        std::printf("  %-28s %8.1f ms  %+6.1f %%   cpu %8.1f ms  %+6.1f %%\n", name.c_str(), time,
                    100.0 * (time - bare->second) / bare->second, summary.cpu[name],
                    100.0 * (summary.cpu[name] - bareCpu) / bareCpu);
  }
  std::printf("\nPer pixel, one core:\n");
  // Milliseconds a pass become nanoseconds a pixel: 2 ms is 2e6 / 1,048,576, about 1.91 ns. These
  // benchmarks don't ask for the whole process's CPU time, so theirs is that of the thread running
  // the loop.
  for (const auto& [name, time] : summary.medians)
    if (name.rfind("Loop/", 0) == 0)
      std::printf("  %-28s %6.2f ns (processor time)\n", name.c_str(), summary.cpu[name] * 1e6 / LoopWords);
  benchmark::Shutdown();
  return 0;
}
