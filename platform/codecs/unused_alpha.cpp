#include "platform/codecs/unused_alpha.h"

#include <cstddef>
#include <cstdint>

namespace platform {

void OpaqueIfAlphaUnused(Picture& picture) {
  std::uint32_t* pixels = picture.pixels.get();
  const std::size_t count = std::size_t(picture.width) * picture.height;
  if (!pixels || picture.depth != 32) return;
  // Real alpha usually shows itself within the first pixels; only a picture
  // that is all zeros costs the whole scan and the second pass.
  for (std::size_t i = 0; i < count; ++i)
    if (pixels[i] >> 24) return;
  for (std::size_t i = 0; i < count; ++i) pixels[i] |= 0xFF000000u;
  picture.depth = 24;
}

}  // namespace platform
