/*
 * Turns a screen's published profile into a colour conversion and applies that to a packed copy of
 * a picture, leaving the source pixels untouched; failures come back as null or an empty Picture.
 */
#include "platform/codecs/display_colour.h"

#include <cstring>
#include <new>

namespace platform {

std::shared_ptr<const ColourConversion> DisplayConversion(const PublishedProfile& screen,
                                                          const PublishedProfile& everyScreen) noexcept {
  // The fallback is taken only when `screen` is null: a profile that is present but empty is still
  // chosen, and gives no conversion.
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

Picture ConvertedForDisplay(const ColourConversion& conversion, const std::uint32_t* pixels, int width, int height,
                            std::size_t stride) noexcept {
  Picture copy;
  if (!pixels || !AllocatePicture(copy, width, height)) return Picture();
  const std::size_t row = static_cast<std::size_t>(width);
  // `stride` counts pixels, not bytes: with width 100 and stride 128, row 2 is read from word 256
  // and written at word 200.
  for (int y = 0; y < height; ++y)
    std::memcpy(copy.pixels.get() + row * static_cast<std::size_t>(y), pixels + stride * static_cast<std::size_t>(y),
                row * 4);
  conversion.Apply(copy);
  return copy;
}

}  // namespace platform
