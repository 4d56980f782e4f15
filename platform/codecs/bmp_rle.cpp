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

// Where the stream's pixels go. Positions only ever move forward in stream
// order (rows from the bottom, left to right), so everything between the
// last pixel set and the next is what the stream skipped.
class Writer {
 public:
  Writer(const Palette& palette, Picture& picture, bool fourBit)
      : palette_(palette), picture_(picture), fourBit_(fourBit) {}

  void Run(int x, int y, int count, std::uint8_t value) {
    std::uint32_t* out = Seek(x, y);
    for (int i = 0; i < count; ++i) out[i] = palette_[NibbleOrByte(value, i, fourBit_)];
    filled_ += count;
  }

  void Block(int x, int y, int count, const std::uint8_t* bytes) {
    std::uint32_t* out = Seek(x, y);
    for (int i = 0; i < count; ++i)
      out[i] = palette_[NibbleOrByte(bytes[fourBit_ ? i / 2 : i], i, fourBit_)];
    filled_ += count;
  }

  // Skipped pixels keep opaque black, as the format's home system draws them.
  void Finish() { SkipTo(std::int64_t{picture_.width} * picture_.height); }

 private:
  // Picture rows count from the top, stream rows from the bottom.
  std::uint32_t* Seek(int x, int y) {
    SkipTo(std::int64_t{y} * picture_.width + x);
    return picture_.pixels.get() + static_cast<std::size_t>(picture_.height - 1 - y) * picture_.width + x;
  }

  void SkipTo(std::int64_t position) {
    const int width = picture_.width;
    while (filled_ < position) {
      const std::int64_t y = filled_ / width;
      const auto x = static_cast<int>(filled_ % width);
      const auto count = static_cast<int>(std::min<std::int64_t>(width - x, position - filled_));
      std::fill_n(picture_.pixels.get() + static_cast<std::size_t>(picture_.height - 1 - y) * width + x, count,
                  0xFF000000u);
      filled_ += count;
    }
  }

  const Palette& palette_;
  Picture& picture_;
  bool fourBit_;
  std::int64_t filled_ = 0;  // pixels written so far, in stream order
};

// The one walk over the stream, with or without a writer.
bool Walk(const std::uint8_t* data, std::size_t size, bool fourBit, int width, int height, Writer* writer,
          std::int64_t& setPixels) {
  setPixels = 0;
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
      const int shown = std::min<int>(count, width - x);
      if (writer) writer->Run(x, y, shown, value);
      x += shown;
      setPixels += shown;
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
        const int shown = std::min(pixels, width - x);
        if (writer) writer->Block(x, y, shown, data + pos);
        x += shown;
        setPixels += shown;
        // The final pad byte of a file may be missing; the next read catches
        // anything that really is truncated.
        pos = std::min(size, pos + padded);
        break;
      }
    }
  }
}

}  // namespace

bool CheckRle(const std::uint8_t* data, std::size_t size, int bitsPerPixel, int width, int height,
              std::int64_t& setPixels) {
  return Walk(data, size, bitsPerPixel == 4, width, height, nullptr, setPixels);
}

void DecodeRle(const std::uint8_t* data, std::size_t size, int bitsPerPixel, const Palette& palette,
               Picture& picture) {
  Writer writer(palette, picture, bitsPerPixel == 4);
  std::int64_t setPixels = 0;
  Walk(data, size, bitsPerPixel == 4, picture.width, picture.height, &writer, setPixels);
  writer.Finish();
}

}  // namespace platform::bmp
