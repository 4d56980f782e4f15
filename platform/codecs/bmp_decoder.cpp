// Windows and OS/2 bitmaps: the core (12-byte), OS/2 2.x (64-byte) and
// info headers up to version 5; 1, 4, 8, 16, 24 and 32 bits per pixel;
// uncompressed, bit fields and RLE4/RLE8. Embedded JPEG or PNG, Huffman and
// RLE24 are refused.
//
// Alpha comes only from an alpha mask the file declares (a version 3+ header
// or BI_ALPHABITFIELDS together with bit fields); the spare byte of a plain
// 32-bit pixel is padding, which many writers leave at zero. A declared mask
// that gives 0 in every pixel is such padding too: the picture is opaque.
//
// A version 5 header may carry an ICC profile inside the file, which
// converts the colours to sRGB; a linked (file name) profile is ignored.
#include <algorithm>
#include <bit>

#include "platform/codecs/bmp_rle.h"
#include "platform/colour/colour_profile.h"
#include "platform/codecs/decoders.h"
#include "platform/codecs/unused_alpha.h"
#include "platform/image.h"

namespace platform {
namespace {

constexpr std::size_t FileHeaderSize = 14;

enum Compression : std::uint32_t { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6 };

inline std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
inline std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Header {
  std::int64_t width = 0;
  std::int64_t height = 0;  // always positive here; see topDown
  bool topDown = false;
  int bitsPerPixel = 0;
  std::uint32_t compression = Rgb;
  std::uint32_t coloursUsed = 0;
  std::uint32_t masks[4] = {};  // red, green, blue, alpha
  std::size_t paletteStart = 0;
  std::size_t paletteEntrySize = 4;
  std::size_t dataStart = 0;
};

// One channel of a bit-field pixel, widened or narrowed to 8 bits with
// rounding, so that a 5-bit 31 and a 10-bit 1023 both become 255.
struct Channel {
  int shift = 0;
  std::uint64_t max = 0;  // 0: the channel is absent

  bool Set(std::uint32_t mask) {
    if (mask == 0) return true;
    shift = std::countr_zero(mask);
    max = mask >> shift;
    return (max & (max + 1)) == 0;  // contiguous
  }
  std::uint32_t Get(std::uint32_t pixel, std::uint32_t absent) const {
    if (max == 0) return absent;
    const std::uint64_t v = (pixel >> shift) & max;
    if (max == 255) return static_cast<std::uint32_t>(v);
    return static_cast<std::uint32_t>((v * 255 + max / 2) / max);
  }
};

// Masks must be contiguous, disjoint and inside the pixel.
bool ValidMasks(const std::uint32_t (&masks)[4], int bitsPerPixel) {
  const std::uint64_t limit = bitsPerPixel == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  std::uint32_t seen = 0;
  for (std::uint32_t mask : masks) {
    Channel channel;
    if (mask > limit || (mask & seen) || !channel.Set(mask)) return false;
    seen |= mask;
  }
  return true;
}

bool ReadHeader(const std::uint8_t* data, std::size_t size, Header& h) {
  if (size < FileHeaderSize + 4) return false;
  const std::uint32_t infoSize = Le32(data + FileHeaderSize);
  if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 &&
      infoSize != 108 && infoSize != 124) {
    return false;
  }
  if (size < FileHeaderSize + infoSize) return false;
  const std::uint8_t* info = data + FileHeaderSize;

  std::uint32_t planes = 0;
  if (infoSize == 12) {
    // The core header's sizes are unsigned 16-bit, so it is always bottom-up.
    h.width = Le16(info + 4);
    h.height = Le16(info + 6);
    planes = Le16(info + 8);
    h.bitsPerPixel = static_cast<int>(Le16(info + 10));
    h.paletteEntrySize = 3;
    if (h.bitsPerPixel != 1 && h.bitsPerPixel != 4 && h.bitsPerPixel != 8 && h.bitsPerPixel != 24) return false;
  } else {
    h.width = static_cast<std::int32_t>(Le32(info + 4));
    const std::int64_t height = static_cast<std::int32_t>(Le32(info + 8));
    h.topDown = height < 0;
    h.height = height < 0 ? -height : height;
    planes = Le16(info + 12);
    h.bitsPerPixel = static_cast<int>(Le16(info + 14));
    h.compression = Le32(info + 16);
    h.coloursUsed = Le32(info + 32);
    // OS/2 numbers its Huffman and RLE24 compressions 3 and 4, which clash
    // with the Windows bit fields; neither is supported.
    if (infoSize == 64 && h.compression != Rgb && h.compression != Rle8 && h.compression != Rle4) return false;
  }
  if (planes != 1) return false;
  if (h.width < 1 || h.width > MaxImageSide || h.height < 1 || h.height > MaxImageSide) return false;

  std::size_t tableStart = FileHeaderSize + infoSize;
  switch (h.compression) {
    case Rgb:
      if (h.bitsPerPixel != 1 && h.bitsPerPixel != 4 && h.bitsPerPixel != 8 && h.bitsPerPixel != 16 &&
          h.bitsPerPixel != 24 && h.bitsPerPixel != 32) {
        return false;
      }
      break;
    case Rle8:
    case Rle4:
      if (h.bitsPerPixel != (h.compression == Rle8 ? 8 : 4) || h.topDown) return false;
      break;
    case BitFields:
    case AlphaBitFields: {
      if (h.bitsPerPixel != 16 && h.bitsPerPixel != 32) return false;
      const std::size_t maskCount = h.compression == AlphaBitFields ? 4 : 3;
      if (infoSize == 40) {
        // The masks follow a plain info header; later versions hold them inside.
        if (size < tableStart + 4 * maskCount) return false;
        for (std::size_t i = 0; i < maskCount; ++i) h.masks[i] = Le32(data + tableStart + 4 * i);
        tableStart += 4 * maskCount;
      } else {
        for (std::size_t i = 0; i < 3; ++i) h.masks[i] = Le32(info + 40 + 4 * i);
        if (infoSize >= 56) h.masks[3] = Le32(info + 52);
      }
      break;
    }
    default:
      return false;
  }
  if (h.bitsPerPixel == 16 || h.bitsPerPixel == 32) {
    if (h.compression == Rgb) {
      // Plain 16-bit is 5-5-5 and plain 32-bit is 8-8-8 with a padding byte.
      const bool wide = h.bitsPerPixel == 32;
      h.masks[0] = wide ? 0xFF0000u : 0x7C00u;
      h.masks[1] = wide ? 0x00FF00u : 0x03E0u;
      h.masks[2] = wide ? 0x0000FFu : 0x001Fu;
      h.masks[3] = 0;
    }
    if (!ValidMasks(h.masks, h.bitsPerPixel)) return false;
  }
  if (h.bitsPerPixel <= 8) {
    if (h.coloursUsed > (1u << h.bitsPerPixel)) return false;
    if (h.coloursUsed == 0) h.coloursUsed = 1u << h.bitsPerPixel;
  }

  h.paletteStart = tableStart;
  const std::uint32_t offBits = Le32(data + 10);
  if (offBits < tableStart || offBits > size) return false;
  h.dataStart = offBits;
  return true;
}

// The palette as stored, cut short where the pixel data begins: some writers
// declare a full palette but store only the colours they use.
void ReadPalette(const std::uint8_t* data, const Header& h, bmp::Palette& palette) {
  const std::size_t room = (h.dataStart - h.paletteStart) / h.paletteEntrySize;
  palette.count = static_cast<int>(std::min<std::size_t>(h.coloursUsed, room));
  for (int i = 0; i < palette.count; ++i) {
    const std::uint8_t* entry = data + h.paletteStart + i * h.paletteEntrySize;
    palette.colours[i] = entry[2] | (entry[1] << 8) | (entry[0] << 16) | 0xFF000000u;
  }
}

void DecodeBitFields(const std::uint8_t* rows, std::size_t stride, const Header& h, Picture& out) {
  Channel channels[4];
  for (int i = 0; i < 4; ++i) channels[i].Set(h.masks[i]);
  out.depth = h.masks[3] ? 32 : 24;

  const bool sixteen = h.bitsPerPixel == 16;
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* in = rows + static_cast<std::size_t>(y) * stride;
    std::uint32_t* dst = out.pixels.get() + static_cast<std::size_t>(h.topDown ? y : out.height - 1 - y) * out.width;
    for (int x = 0; x < out.width; ++x) {
      const std::uint32_t p = sixteen ? Le16(in + 2 * x) : Le32(in + 4 * x);
      dst[x] = channels[0].Get(p, 0) | channels[1].Get(p, 0) << 8 | channels[2].Get(p, 0) << 16 |
               channels[3].Get(p, 255) << 24;
    }
  }
}

void DecodeIndexed(const std::uint8_t* rows, std::size_t stride, const Header& h, const bmp::Palette& palette,
                   Picture& out) {
  const int bits = h.bitsPerPixel;
  const unsigned mask = (1u << bits) - 1;
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* in = rows + static_cast<std::size_t>(y) * stride;
    std::uint32_t* dst = out.pixels.get() + static_cast<std::size_t>(h.topDown ? y : out.height - 1 - y) * out.width;
    for (int x = 0; x < out.width; ++x) {
      // Pixels fill each byte from its most significant bits down.
      const std::size_t bit = static_cast<std::size_t>(x) * bits;
      const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & mask;
      dst[x] = palette[index];
    }
  }
}

void DecodeRgb24(const std::uint8_t* rows, std::size_t stride, const Header& h, Picture& out) {
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* in = rows + static_cast<std::size_t>(y) * stride;
    std::uint32_t* dst = out.pixels.get() + static_cast<std::size_t>(h.topDown ? y : out.height - 1 - y) * out.width;
    for (int x = 0; x < out.width; ++x, in += 3) dst[x] = in[2] | (in[1] << 8) | (in[0] << 16) | 0xFF000000u;
  }
}

// The whole run-length stream is read once before the picture is allocated,
// so a damaged one costs nothing. Deltas and an early end of bitmap may skip
// pixels, which then show black; but a large picture whose stream sets
// almost none of its pixels itself describes nothing and would still cost
// its full size in memory, so from 16 M pixels up at least one pixel in
// 4096 must come from the stream. (A 64-byte file claiming 23170 x 23170
// black pixels is refused here.)
bool RleDescribesPicture(const std::uint8_t* stream, std::size_t size, const Header& h) {
  std::int64_t setPixels = 0;
  if (!bmp::CheckRle(stream, size, h.bitsPerPixel, static_cast<int>(h.width), static_cast<int>(h.height), setPixels))
    return false;
  const std::int64_t pixels = h.width * h.height;
  return pixels < (std::int64_t{1} << 24) || setPixels >= pixels / 4096;
}

// The embedded profile of a version 5 header, converted to; its offset counts
// from the start of the info header. One that reaches past the file is
// ignored.
void ConvertByProfile(const std::uint8_t* data, std::size_t size, Picture& picture) {
  constexpr std::uint32_t Embedded = 0x4D424544;  // 'MBED'
  const std::uint8_t* info = data + FileHeaderSize;
  if (Le32(info) != 124 || Le32(info + 56) != Embedded) return;
  const std::uint64_t start = std::uint64_t{FileHeaderSize} + Le32(info + 112);
  const std::uint64_t length = Le32(info + 116);
  if (start > size || length > size - start) return;
  ConvertToSrgb(data + start, static_cast<std::size_t>(length), ColourModel::Rgb, picture);
}

bool Recognise(const std::uint8_t* data, std::size_t size) { return size >= 2 && data[0] == 'B' && data[1] == 'M'; }

bool ReadSize(const std::uint8_t* data, std::size_t size, std::int64_t& width, std::int64_t& height) {
  Header h;
  if (!Recognise(data, size) || !ReadHeader(data, size, h)) return false;
  width = h.width;
  height = h.height;
  return true;
}

bool Decode(const std::uint8_t* data, std::size_t size, Picture& out) {
  out = Picture{};
  if (!Recognise(data, size)) return false;
  Header h;
  if (!ReadHeader(data, size, h)) return false;
  bmp::Palette palette;
  if (h.bitsPerPixel <= 8) ReadPalette(data, h, palette);

  const std::uint8_t* pixels = data + h.dataStart;
  const std::size_t available = size - h.dataStart;
  const bool rle = h.compression == Rle8 || h.compression == Rle4;
  // Rows are padded to 4 bytes; the last row's padding may be missing.
  const std::int64_t stride = (h.width * h.bitsPerPixel + 31) / 32 * 4;
  const std::int64_t rowBytes = (h.width * h.bitsPerPixel + 7) / 8;
  if (!rle && stride * (h.height - 1) + rowBytes > static_cast<std::int64_t>(available)) return false;
  if (!PictureSizeAllowed(h.width, h.height)) return false;
  if (rle && !RleDescribesPicture(pixels, available, h)) return false;

  Picture picture;
  if (!AllocatePicture(picture, h.width, h.height)) return false;
  picture.depth = 24;
  const auto step = static_cast<std::size_t>(stride);
  if (rle) {
    bmp::DecodeRle(pixels, available, h.bitsPerPixel, palette, picture);
  } else if (h.bitsPerPixel <= 8) {
    DecodeIndexed(pixels, step, h, palette, picture);
  } else if (h.bitsPerPixel == 24) {
    DecodeRgb24(pixels, step, h, picture);
  } else {
    DecodeBitFields(pixels, step, h, picture);
  }
  OpaqueIfAlphaUnused(picture);
  ConvertByProfile(data, size, picture);
  out = std::move(picture);
  return true;
}

}  // namespace

const Decoder BmpDecoder = {"BMP", Recognise, ReadSize, Decode};

}  // namespace platform
