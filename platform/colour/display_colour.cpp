#include "platform/colour/display_colour.h"

#include <algorithm>
#include <new>
#include <thread>

#include "platform/run_in_bands.h"

namespace platform {
namespace {

// Below this many pixels the threads cost more than they save.
constexpr std::int64_t PixelsPerThread = std::int64_t{1} << 18;
constexpr unsigned MostThreads = 8;
// Pixels packed at a time: small enough to stay in the first-level cache
// between packing, converting and unpacking.
constexpr int Chunk = 1024;

// Packs each piece of a row to R, G, B bytes for lcms and back into words
// beside the source's own alpha.
void ConvertRows(const ColourConversion& conversion, const std::uint32_t* from, std::size_t stride,
                 std::uint32_t* to, int width, int first, int last) {
  std::uint8_t rgb[3 * Chunk];
  for (int y = first; y < last; ++y) {
    const std::uint32_t* in = from + stride * static_cast<std::size_t>(y);
    std::uint32_t* out = to + static_cast<std::size_t>(width) * static_cast<std::size_t>(y);
    for (int x = 0; x < width; x += Chunk) {
      const int count = std::min(Chunk, width - x);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(in + x);
      for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = bytes[4 * i + c];
      conversion.ConvertRgb(rgb, static_cast<std::size_t>(count));
      auto* target = reinterpret_cast<std::uint8_t*>(out + x);
      for (int i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) target[4 * i + c] = rgb[3 * i + c];
        target[4 * i + 3] = bytes[4 * i + 3];
      }
    }
  }
}

}  // namespace

std::shared_ptr<const ColourConversion> DisplayConversion(const PublishedProfile& screen,
                                                          const PublishedProfile& everyScreen) noexcept {
  const PublishedProfile& chosen = screen ? screen : everyScreen;
  if (!chosen || chosen->empty()) return nullptr;
  try {
    auto conversion = std::make_shared<ColourConversion>();
    if (!conversion->PrepareForDisplay(chosen->data(), chosen->size())) return nullptr;
    return conversion;
  } catch (const std::bad_alloc&) {
    // Without memory for the conversion the display shows sRGB values as they are.
    return nullptr;
  }
}

// Rows are split into one band per thread, the calling thread taking the
// first; a thread that cannot be started leaves its band, and every later
// one, to the calling thread.
Picture ConvertedForDisplay(const ColourConversion& conversion, const std::uint32_t* pixels, int width, int height,
                            std::size_t stride) noexcept {
  Picture copy;
  if (!pixels || !conversion.Ready() || !AllocatePicture(copy, width, height)) return Picture();
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, MostThreads);
  const int bands = static_cast<int>(
      std::clamp<std::int64_t>(std::int64_t{width} * height / PixelsPerThread, 1, std::min<std::int64_t>(cores, height)));
  std::uint32_t* to = copy.pixels.get();
  auto convertBand = [&, to](int band) {
    ConvertRows(conversion, pixels, stride, to, width, static_cast<int>(std::int64_t{height} * band / bands),
                static_cast<int>(std::int64_t{height} * (band + 1) / bands));
  };
  RunInBands(bands, convertBand);
  return copy;
}

}  // namespace platform
