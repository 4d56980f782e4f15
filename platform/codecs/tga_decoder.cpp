// True-colour Truevision TGA: image types 2 (uncompressed) and 10 (run-length
// encoded) at 16, 24 or 32 bits per pixel, any of the four origins.
//
// Alpha: only where the descriptor counts alpha bits (one at 16 bits, any at
// 32), since writers that count none leave the spare bits as junk or zero.
// Even counted alpha bits that are 0 in every pixel are taken as a channel
// the writer declared but never filled, and the picture is opaque: many
// classic sample files would otherwise be wholly invisible.
#include "platform/codecs/decoders.h"
#include "platform/codecs/unused_alpha.h"

namespace platform {
namespace {

constexpr std::size_t HeaderSize = 18;

enum ImageType : std::uint8_t { TrueColour = 2, TrueColourRle = 10 };

inline unsigned Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

inline std::uint32_t Scale5(unsigned v) { return (v * 255 + 15) / 31; }

// One stored pixel as a word; `p` holds bytesPerPixel bytes.
inline std::uint32_t ReadPixel(const std::uint8_t* p, int bytesPerPixel, bool alpha) {
  switch (bytesPerPixel) {
    case 2: {
      const unsigned v = Le16(p);
      const std::uint32_t a = alpha ? ((v & 0x8000) ? 255u : 0u) : 255u;
      return Scale5((v >> 10) & 31) | Scale5((v >> 5) & 31) << 8 | Scale5(v & 31) << 16 | a << 24;
    }
    case 3:
      return p[2] | (p[1] << 8) | (p[0] << 16) | 0xFF000000u;
    default:
      return p[2] | (p[1] << 8) | (p[0] << 16) | (static_cast<std::uint32_t>(alpha ? p[3] : 255) << 24);
  }
}

// Pixels arrive in file order, row after row; this puts each where the
// origin bits say. Callers never put more than width * height pixels.
class Placer {
 public:
  Placer(Picture& picture, bool topFirst, bool rightToLeft)
      : pixels_(picture.pixels.get()), width_(picture.width), height_(picture.height), topFirst_(topFirst),
        rightToLeft_(rightToLeft) {
    StartRow();
  }

  void Put(std::uint32_t word) {
    line_[rightToLeft_ ? width_ - 1 - col_ : col_] = word;
    if (++col_ == width_) {
      col_ = 0;
      if (++row_ < height_) StartRow();
    }
  }

 private:
  void StartRow() {
    const int y = topFirst_ ? row_ : height_ - 1 - row_;
    line_ = pixels_ + static_cast<std::size_t>(y) * width_;
  }

  std::uint32_t* pixels_;
  std::uint32_t* line_ = nullptr;
  int width_;
  int height_;
  bool topFirst_;
  bool rightToLeft_;
  int row_ = 0;
  int col_ = 0;
};

bool Recognise(const std::uint8_t* data, std::size_t size) {
  if (size < HeaderSize) return false;
  const std::uint8_t mapType = data[1];
  const std::uint8_t imageType = data[2];
  const std::uint8_t depth = data[16];
  return (mapType == 0 || mapType == 1) && (imageType == TrueColour || imageType == TrueColourRle) &&
         (depth == 16 || depth == 24 || depth == 32);
}

bool ReadSize(const std::uint8_t* data, std::size_t size, std::int64_t& width, std::int64_t& height) {
  if (!Recognise(data, size)) return false;
  width = Le16(data + 12);
  height = Le16(data + 14);
  return true;
}

bool Decode(const std::uint8_t* data, std::size_t size, Picture& out) {
  out = Picture{};
  if (!Recognise(data, size)) return false;
  const std::size_t idLength = data[0];
  const bool hasMap = data[1] == 1;
  const bool rle = data[2] == TrueColourRle;
  const std::size_t mapLength = Le16(data + 5);
  const std::size_t mapEntryBytes = (data[7] + 7u) / 8;
  const std::int64_t width = Le16(data + 12);
  const std::int64_t height = Le16(data + 14);
  const int bytesPerPixel = data[16] / 8;
  const std::uint8_t descriptor = data[17];
  const unsigned alphaBits = descriptor & 0x0F;
  const bool hasAlpha = (bytesPerPixel == 2 && alphaBits == 1) || (bytesPerPixel == 4 && alphaBits != 0);

  // A true-colour image may still carry a colour map, which we skip unused.
  const std::size_t skip = HeaderSize + idLength + (hasMap ? mapLength * mapEntryBytes : 0);
  if (skip > size) return false;
  const std::uint8_t* in = data + skip;
  const std::size_t available = size - skip;
  const std::int64_t count = width * height;

  // Refuse before allocating: uncompressed data must be all there, and a run
  // packet of 1 + bytesPerPixel bytes covers at most 128 pixels.
  if (!rle && count * bytesPerPixel > static_cast<std::int64_t>(available)) return false;
  if (rle && count > static_cast<std::int64_t>(available / (1 + bytesPerPixel)) * 128) return false;

  Picture picture;
  if (!AllocatePicture(picture, width, height)) return false;
  picture.depth = hasAlpha ? 32 : 24;
  Placer placer(picture, (descriptor & 0x20) != 0, (descriptor & 0x10) != 0);
  const auto total = static_cast<std::size_t>(count);

  if (!rle) {
    for (std::size_t n = 0; n < total; ++n) placer.Put(ReadPixel(in + n * bytesPerPixel, bytesPerPixel, hasAlpha));
  } else {
    // Packets may run across row ends, but never past the last pixel.
    std::size_t pos = 0;
    std::size_t n = 0;
    while (n < total) {
      if (pos >= available) return false;
      const std::uint8_t packet = in[pos++];
      const std::size_t length = (packet & 0x7F) + 1u;
      if (length > total - n) return false;
      n += length;
      if (packet & 0x80) {
        if (available - pos < static_cast<std::size_t>(bytesPerPixel)) return false;
        const std::uint32_t word = ReadPixel(in + pos, bytesPerPixel, hasAlpha);
        pos += bytesPerPixel;
        for (std::size_t i = 0; i < length; ++i) placer.Put(word);
      } else {
        if ((available - pos) / bytesPerPixel < length) return false;
        for (std::size_t i = 0; i < length; ++i, pos += bytesPerPixel) {
          placer.Put(ReadPixel(in + pos, bytesPerPixel, hasAlpha));
        }
      }
    }
  }
  OpaqueIfAlphaUnused(picture);
  out = std::move(picture);
  return true;
}

}  // namespace

const Decoder TgaDecoder = {"TGA", Recognise, ReadSize, Decode};

}  // namespace platform
