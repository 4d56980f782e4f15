#include "platform/orientation.h"

#include <algorithm>

namespace platform {
namespace {

// Turning with rows and columns exchanged reads along stored rows and
// writes down upright columns. Going in square tiles of this many pixels
// makes each upright row receive a whole cache line at a time instead of
// one word per stored row.
constexpr int Tile = 16;

}  // namespace

UprightPlacer::UprightPlacer(int storedWidth, int storedHeight, int orientation, std::uint32_t* upright)
    : width_(storedWidth) {
  const std::ptrdiff_t w = storedWidth, h = storedHeight;
  // Where the stored corner (0, 0) lands, and which way stored columns and
  // rows run in the upright picture (w or h words per upright row).
  std::ptrdiff_t origin = 0;
  switch (ValidOrientation(orientation)) {
    case 1: origin = 0;                 across_ = 1;  down_ = w;  break;
    case 2: origin = w - 1;             across_ = -1; down_ = w;  break;
    case 3: origin = h * w - 1;         across_ = -1; down_ = -w; break;
    case 4: origin = (h - 1) * w;       across_ = 1;  down_ = -w; break;
    case 5: origin = 0;                 across_ = h;  down_ = 1;  break;
    case 6: origin = h - 1;             across_ = h;  down_ = -1; break;
    case 7: origin = w * h - 1;         across_ = -h; down_ = -1; break;
    default: origin = (w - 1) * h;      across_ = -h; down_ = 1;  break;  // 8
  }
  origin_ = upright + origin;
}

void UprightPlacer::Place(const std::uint32_t* rows, std::ptrdiff_t pitch, int first, int count) const {
  // Rows that stay rows are copied whole; exchanged ones tile by tile.
  const int tile = (across_ == 1 || across_ == -1) ? width_ : Tile;
  for (int left = 0; left < width_; left += tile) {
    const int right = std::min(width_, left + tile);
    for (int r = 0; r < count; ++r) {
      const std::uint32_t* in = rows + r * pitch;
      std::uint32_t* out = origin_ + (first + r) * down_;
      for (int x = left; x < right; ++x) out[x * across_] = in[x];
    }
  }
}

bool OrientPicture(Picture& picture, int orientation) {
  const int w = picture.width, h = picture.height;
  std::uint32_t* pixels = picture.pixels.get();
  const std::size_t words = std::size_t(w) * h;
  switch (ValidOrientation(orientation)) {
    case 1:
      return true;
    case 2:
      for (int y = 0; y < h; ++y) std::reverse(pixels + std::size_t(y) * w, pixels + std::size_t(y + 1) * w);
      return true;
    case 3:
      std::reverse(pixels, pixels + words);
      return true;
    case 4:
      for (int y = 0; y < h / 2; ++y)
        std::swap_ranges(pixels + std::size_t(y) * w, pixels + std::size_t(y + 1) * w,
                         pixels + std::size_t(h - 1 - y) * w);
      return true;
    default:
      break;
  }
  Picture upright;
  if (!AllocatePicture(upright, h, w)) return false;
  upright.depth = picture.depth;
  const UprightPlacer placer(w, h, orientation, upright.pixels.get());
  for (int y = 0; y < h; y += Tile) placer.Place(pixels + std::size_t(y) * w, w, y, std::min(Tile, h - y));
  picture = std::move(upright);
  return true;
}

}  // namespace platform
