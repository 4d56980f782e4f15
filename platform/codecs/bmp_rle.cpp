#include "platform/codecs/bmp_rle.h"

#include <algorithm>

namespace platform::bmp {
namespace {

enum Escape : std::uint8_t { EndOfLine = 0, EndOfBitmap = 1, Delta = 2 };

// The index of pixel `i` of a run or block: RLE4 alternates the high and the
// low nibble of its byte, RLE8 uses the byte as it is.
inline unsigned NibbleOrByte(std::uint8_t byte, int i, bool fourBit) {
  if (!fourBit) return byte;
  return (i & 1) ? (byte & 0x0F) : (byte >> 4);
}

}  // namespace

bool DecodeRle(const std::uint8_t* data, std::size_t size, int bitsPerPixel, const Palette& palette,
               Picture& picture) {
  const bool fourBit = bitsPerPixel == 4;
  const int width = picture.width;
  const int height = picture.height;
  // Pixels the stream skips with a delta or leaves out after an early end
  // keep opaque black, as the format's home system draws them.
  std::fill_n(picture.pixels.get(), static_cast<std::size_t>(width) * height, 0xFF000000u);

  // Rows count from the bottom of the picture, as stored.
  auto row = [&](int y) { return picture.pixels.get() + static_cast<std::size_t>(height - 1 - y) * width; };

  // Pixels past the right edge are dropped, not refused: common encoders
  // run-length code the row padding as if it were pixels.
  std::size_t pos = 0;
  int x = 0;
  int y = 0;
  for (;;) {
    if (size - pos < 2) {
      // Some writers stop after the last end-of-line without an end-of-bitmap;
      // anything shorter is a truncated file.
      return y >= height;
    }
    const std::uint8_t count = data[pos];
    const std::uint8_t value = data[pos + 1];
    pos += 2;

    if (count > 0) {
      if (y >= height) return false;
      std::uint32_t* out = row(y) + x;
      const int shown = std::min<int>(count, width - x);
      for (int i = 0; i < shown; ++i) out[i] = palette[NibbleOrByte(value, i, fourBit)];
      x += shown;
      continue;
    }

    switch (value) {
      case EndOfLine:
        x = 0;
        ++y;
        break;
      case EndOfBitmap:
        return true;
      case Delta: {
        if (size - pos < 2) return false;
        x += data[pos];
        y += data[pos + 1];
        pos += 2;
        if (x > width || y > height) return false;
        break;
      }
      default: {
        // An absolute block: `value` literal pixels, padded to a 16-bit boundary.
        const int pixels = value;
        const std::size_t bytes = fourBit ? (pixels + 1) / 2 : pixels;
        const std::size_t padded = (bytes + 1) & ~std::size_t{1};
        if (size - pos < bytes) return false;
        if (y >= height) return false;
        std::uint32_t* out = row(y) + x;
        const int shown = std::min(pixels, width - x);
        for (int i = 0; i < shown; ++i) {
          const std::uint8_t byte = data[pos + (fourBit ? i / 2 : i)];
          out[i] = palette[NibbleOrByte(byte, i, fourBit)];
        }
        x += shown;
        // The final pad byte of a file may be missing; the next read catches
        // anything that really is truncated.
        pos = std::min(size, pos + padded);
        break;
      }
    }
  }
}

}  // namespace platform::bmp
