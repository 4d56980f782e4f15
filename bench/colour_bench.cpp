// Decoding a 6000 x 4000 JPEG that carries a wide-gamut ICC profile, beside
// decoding the same file without it: the difference is the conversion to
// sRGB. The profiles are Debian's (colord-data) where installed, otherwise
// Adobe RGB made here with lcms. The summary at the end gives each profile's
// cost as a share of the bare decode.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "photo_jpeg.h"
#include "platform/codecs/decoders.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int Width = 6000;
constexpr int Height = 4000;

const Bytes& Photo() {
  static const Bytes photo = EncodePhotoJpeg(Width, Height);
  return photo;
}

Bytes BuiltAdobeRgb() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The photo with the profile in APP2 markers right after SOI.
Bytes Tagged(const Bytes& profile) {
  const Bytes& photo = Photo();
  Bytes out(photo.begin(), photo.begin() + 2);
  constexpr std::size_t Piece = 65519;
  const std::size_t count = (profile.size() + Piece - 1) / Piece;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t start = i * Piece, length = std::min(Piece, profile.size() - start);
    const std::size_t segment = 2 + 12 + 2 + length;
    const std::uint8_t head[] = {0xFF, 0xE2, static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)};
    out.insert(out.end(), head, head + 4);
    const char tag[12] = "ICC_PROFILE";
    out.insert(out.end(), tag, tag + 12);
    out.push_back(static_cast<std::uint8_t>(i + 1));
    out.push_back(static_cast<std::uint8_t>(count));
    out.insert(out.end(), profile.begin() + static_cast<std::ptrdiff_t>(start),
               profile.begin() + static_cast<std::ptrdiff_t>(start + length));
  }
  out.insert(out.end(), photo.begin() + 2, photo.end());
  return out;
}

void Decode(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    platform::Picture picture;
    if (!platform::JpegDecoder.decode(file.data(), file.size(), picture)) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(picture.pixels.get());
  }
}

void RegisterAll() {
  const std::string colord = "/usr/share/color/icc/colord/";
  std::vector<std::pair<std::string, Bytes>> files = {{"untagged", Photo()}};
  for (const char* name : {"AdobeRGB1998", "ProPhotoRGB", "WideGamutRGB"}) {
    Bytes profile = ReadFile(colord + name + ".icc");
    if (!profile.empty()) files.push_back({name, Tagged(profile)});
  }
  if (files.size() == 1) files.push_back({"AdobeRGB (lcms)", Tagged(BuiltAdobeRgb())});
  for (auto& [name, file] : files) {
    benchmark::RegisterBenchmark(("JpegDecode/" + name).c_str(),
                                 [file = file](benchmark::State& state) { Decode(state, file); })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
  }
}

// Collects each decode's median for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  const auto bare = summary.medians.find("JpegDecode/untagged");
  if (bare == summary.medians.end() || bare->second <= 0) return 0;
  std::printf("\nConversion cost over the bare decode of the same %d x %d JPEG (medians):\n", Width, Height);
  for (const auto& [name, time] : summary.medians)
    if (name != bare->first)
      std::printf("  %-28s %8.1f ms  %+6.1f %%\n", name.c_str(), time, 100.0 * (time - bare->second) / bare->second);
  benchmark::Shutdown();
  return 0;
}
