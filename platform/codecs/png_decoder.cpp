// PNG through libpng, read from memory. Every colour type and bit depth ends
// as 8-bit RGBA: palettes and tRNS become real alpha, grey is spread to RGB,
// 16-bit samples keep their high byte. An iCCP profile converts the colours
// to sRGB; gAMA, cHRM, sRGB and sBIT are not applied, so without a profile
// the picture holds the values as stored.
#include <png.h>

#include <cstring>
#include <memory>
#include <new>

#include "platform/colour/colour_bands.h"
#include "platform/colour/colour_profile.h"
#include "platform/codecs/decoders.h"
#include "platform/image.h"

namespace platform {
namespace {

constexpr png_byte Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct MemorySource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (length > source->size - source->position) png_error(png, "truncated");
  std::memcpy(out, source->data + source->position, length);
  source->position += length;
}

// libpng's own handlers print; ours stay silent. The error handler must not
// return, or libpng falls back to its printing default.
void FailSilently(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

struct Header {
  png_uint_32 width;
  png_uint_32 height;
  bool hasAlpha;
  bool grey;
  std::int64_t sampleBytes;  // the picture's samples as stored, before filtering and deflate
};

// Deflate turns one byte into at most 1032 (a length of 258 coded in two
// bits at best); with zlib's own few bytes and the chunks around them, a
// file smaller than this share of its samples cannot hold the picture.
constexpr std::int64_t DeflateRatio = 1100;

// Reads up to the first IDAT and sets the transforms that bring every layout
// to 8-bit RGBA. C-style on purpose: libpng reports errors by longjmp.
bool ReadHeader(png_structp png, png_infop info, Header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);

  int bitDepth = 0, colourType = 0;
  png_get_IHDR(png, info, &header->width, &header->height, &bitDepth, &colourType, nullptr, nullptr,
               nullptr);
  const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  header->hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || hasTransparency;
  header->grey = (colourType & PNG_COLOR_MASK_COLOR) == 0;
  header->sampleBytes =
      std::int64_t{header->width} * header->height * bitDepth * png_get_channels(png, info) / 8;

  // Palette to RGB, low grey depths to 8 bits, tRNS to an alpha channel.
  png_set_expand(png);
  if (bitDepth == 16) png_set_strip_16(png);
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if (!header->hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info) == static_cast<png_size_t>(header->width) * 4;
}

// Decodes every row and reads on to IEND, so that a damaged or cut-off tail
// fails the load rather than passing as a complete picture. With `bands`
// (a picture stored without interlacing, each row final once read) the rows
// are read one by one and handed on as they come.
bool ReadRows(png_structp png, png_infop info, png_bytepp rows, const Header* header, BandConversion* bands) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (bands) {
    for (png_uint_32 y = 0; y < header->height; ++y) {
      png_read_row(png, rows[y], nullptr);
      bands->Decoded(std::size_t{y + 1} * header->width);
    }
  } else {
    png_read_image(png, rows);
  }
  png_read_end(png, info);
  return true;
}

bool Recognise(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof Signature && std::memcmp(data, Signature, sizeof Signature) == 0;
}

// IHDR comes first and holds the size; libpng checks the rest of the header
// (its CRC, the depth and colour type) when the file is decoded.
bool ReadSize(const std::uint8_t* data, std::size_t size, std::int64_t& width, std::int64_t& height) {
  constexpr std::size_t HeaderEnd = sizeof Signature + 8 + 13;
  if (!Recognise(data, size) || size < HeaderEnd) return false;
  const std::uint8_t* chunk = data + sizeof Signature;
  if (png_get_uint_32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) return false;
  width = png_get_uint_32(chunk + 8);
  height = png_get_uint_32(chunk + 12);
  return true;
}

bool Decode(const std::uint8_t* data, std::size_t size, Picture& out) {
  out = Picture{};
  if (!Recognise(data, size)) return false;

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, FailSilently, IgnoreWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }

  MemorySource source{data, size, 0};
  png_set_read_fn(png, &source, ReadFromMemory);
  png_set_user_limits(png, MaxImageSide, MaxImageSide);
  png_set_chunk_malloc_max(png, 8u << 20);
  // Text and suggested palettes play no part in the pixels; skipping them
  // saves inflating hostile compressed chunks for nothing. (iCCP is read:
  // the chunk allocation cap above bounds its inflated size.)
  static constexpr png_byte Skipped[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, Skipped, sizeof Skipped / 5);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);

  Header header{};
  bool ok = ReadHeader(png, info, &header) && PictureSizeAllowed(header.width, header.height) &&
            header.sampleBytes <= static_cast<std::int64_t>(size) * DeflateRatio &&
            AllocatePicture(out, header.width, header.height);
  ColourConversion conversion;
  BandConversion bands(conversion);
  if (ok) {
    // The profile precedes the image data, so it is known by now; libpng has
    // already dropped one whose colour space does not fit the colour type.
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    const bool banded = png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
    const ColourModel model = header.grey ? ColourModel::Grey : ColourModel::Rgb;
    // Rows converted in bands leave the set-up to the converting thread.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) == PNG_INFO_iCCP &&
        !(banded && bands.PrepareBeside(profile, length, model, std::size_t{header.width} * header.height)))
      conversion.Prepare(profile, length, model);
    // Made before the jump point and freed after it, whichever way it ends.
    std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[header.height]);
    ok = rows != nullptr;
    for (png_uint_32 y = 0; ok && y < header.height; ++y)
      rows[y] = reinterpret_cast<png_bytep>(out.pixels.get() + std::size_t{y} * header.width);
    if (ok && banded) bands.Start(out.pixels.get(), std::size_t{header.width} * header.height);
    ok = ok && ReadRows(png, info, rows.get(), &header, bands.Started() ? &bands : nullptr);
  }
  if (!ok)
    bands.Abandon();
  else if (bands.Started())
    bands.Finish();
  else
    conversion.Apply(out);
  png_destroy_read_struct(&png, &info, nullptr);

  if (!ok) {
    out = Picture{};
    return false;
  }
  out.depth = header.hasAlpha ? 32 : 24;
  return true;
}

}  // namespace

const Decoder PngDecoder{"PNG", Recognise, ReadSize, Decode};

}  // namespace platform
