// What turning a picture upright costs on a 6000 x 4000 photo: the JPEG
// decoder with each kind of Exif orientation (1 as stored, 3 turned in
// place, 6 and 8 with rows and columns exchanged) beside one another, and
// the turn of an already decoded picture (the TIFF decoder's way) beside a
// plain copy of the same block, the least one pass can cost.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "photo_jpeg.h"
#include "platform/codecs/decoders.h"
#include "platform/codecs/orientation.h"

namespace {

constexpr int Width = 6000;
constexpr int Height = 4000;

std::vector<std::uint8_t> EncodePhoto() { return EncodePhotoJpeg(Width, Height); }

// The photo with a little-endian Exif block holding only the orientation.
std::vector<std::uint8_t> PhotoWithOrientation(int orientation) {
  static const std::vector<std::uint8_t> photo = EncodePhoto();
  const std::uint8_t exif[] = {0xFF, 0xE1, 0, 34,  'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                               1,    0,    0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(orientation), 0, 0, 0,
                               0,    0,    0,    0};
  std::vector<std::uint8_t> file(photo.begin(), photo.begin() + 2);
  file.insert(file.end(), std::begin(exif), std::end(exif));
  file.insert(file.end(), photo.begin() + 2, photo.end());
  return file;
}

void DecodeJpeg(benchmark::State& state) {
  const std::vector<std::uint8_t> file = PhotoWithOrientation(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    platform::Picture picture;
    if (!platform::JpegDecoder.decode(file.data(), file.size(), picture)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(picture.pixels.get());
  }
  state.SetLabel("Exif orientation " + std::to_string(state.range(0)));
}
BENCHMARK(DecodeJpeg)->Arg(1)->Arg(3)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

platform::Picture FilledPicture() {
  platform::Picture picture;
  if (!platform::AllocatePicture(picture, Width, Height)) std::abort();
  for (std::size_t i = 0; i < std::size_t(Width) * Height; ++i)
    picture.pixels[i] = static_cast<std::uint32_t>(i * 2654435761u);
  return picture;
}

// The same picture is turned again each iteration: it stays 6000 x 4000 or
// 4000 x 6000, and the work per turn is the same either way.
void OrientDecodedPicture(benchmark::State& state) {
  platform::Picture picture = FilledPicture();
  const int orientation = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (!platform::OrientPicture(picture, orientation)) state.SkipWithError("no memory");
    benchmark::DoNotOptimize(picture.pixels.get());
  }
  state.SetLabel("orientation " + std::to_string(orientation));
  state.SetBytesProcessed(state.iterations() * std::int64_t{Width} * Height * 4);
}
BENCHMARK(OrientDecodedPicture)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for one pass: a copy of the block into a fresh one.
void CopyPicture(benchmark::State& state) {
  const platform::Picture picture = FilledPicture();
  for (auto _ : state) {
    platform::Picture copy;
    if (!platform::AllocatePicture(copy, Width, Height)) state.SkipWithError("no memory");
    std::memcpy(copy.pixels.get(), picture.pixels.get(), std::size_t(Width) * Height * 4);
    benchmark::DoNotOptimize(copy.pixels.get());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{Width} * Height * 4);
}
BENCHMARK(CopyPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
