#include "platform/codecs/orientation.h"

#include <algorithm>

// The 4 x 4 transpose in SSE2 registers only where the build has x86 vector
// code; the portable build (VELMORA_X86_VECTOR off) keeps the plain loop
// alone, as a build for another processor would, so its tests run that loop.
#if defined(VELMORA_X86_VECTOR) && VELMORA_X86_VECTOR && defined(__SSE2__)
#define VELMORA_SSE2_PLACE 1
#include <emmintrin.h>
#else
#define VELMORA_SSE2_PLACE 0
#endif

namespace platform {
namespace {

// Turning with rows and columns exchanged reads along stored rows and writes
// down upright columns, one of the two far apart in memory whatever the
// order. Going in square tiles keeps both sides of a tile in the cache.
constexpr int Tile = 64;

#if VELMORA_SSE2_PLACE
// Four stored rows of four pixels become four upright runs of four: a 4 x 4
// transpose in registers, about three times faster than moving the sixteen
// words one by one (bench/orient_bench). `down` of -1 stores each run
// reversed, at its lowest address.
inline void PlaceBlock(const std::uint32_t* in, std::ptrdiff_t pitch, std::uint32_t* out, std::ptrdiff_t across,
                       std::ptrdiff_t down) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + pitch));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * pitch));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * pitch));
  const __m128i ab01 = _mm_unpacklo_epi32(a, b), cd01 = _mm_unpacklo_epi32(c, d);
  const __m128i ab23 = _mm_unpackhi_epi32(a, b), cd23 = _mm_unpackhi_epi32(c, d);
  __m128i runs[4] = {_mm_unpacklo_epi64(ab01, cd01), _mm_unpackhi_epi64(ab01, cd01),
                     _mm_unpacklo_epi64(ab23, cd23), _mm_unpackhi_epi64(ab23, cd23)};
  if (down < 0) {
    out -= 3;
    for (__m128i& run : runs) run = _mm_shuffle_epi32(run, _MM_SHUFFLE(0, 1, 2, 3));
  }
  for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * across), runs[i]);
}
constexpr int BlockSide = 4;
#else
constexpr int BlockSide = 0;
#endif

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
  if (across_ == 1 || across_ == -1) {  // rows stay rows
    for (int r = 0; r < count; ++r) {
      const std::uint32_t* in = rows + r * pitch;
      std::uint32_t* out = origin_ + (first + r) * down_;
      if (across_ == 1)
        std::copy(in, in + width_, out);
      else
        std::reverse_copy(in, in + width_, out - (width_ - 1));
    }
    return;
  }
  for (int left = 0; left < width_; left += Tile) {
    const int right = std::min(width_, left + Tile);
    int r = 0;
    if (BlockSide) {
      for (; r + BlockSide <= count; r += BlockSide) {
        const std::uint32_t* in = rows + r * pitch;
        std::uint32_t* out = origin_ + (first + r) * down_;
        int x = left;
#if VELMORA_SSE2_PLACE
        for (; x + BlockSide <= right; x += BlockSide) PlaceBlock(in + x, pitch, out + x * across_, across_, down_);
#endif
        for (; x < right; ++x)
          for (int k = 0; k < BlockSide; ++k) out[x * across_ + k * down_] = in[k * pitch + x];
      }
    }
    for (; r < count; ++r) {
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
