// TIFF through libtiff, read from memory; the first image of the file.
//
// The common layouts (8- or 16-bit grey or RGB, samples interleaved) are read
// sample by sample, which keeps unassociated alpha exactly as stored.
// Everything else libtiff can read (palettes, bilevel, YCbCr, CMYK, separate
// planes) goes through its RGBA reader. That reader premultiplies
// unassociated alpha, so such files are relabelled as associated before it
// starts, which makes it copy the samples through untouched; truly
// associated alpha is divided out afterwards.
//
// Both read the rows in stored order; the Orientation tag then turns the
// picture upright. (The RGBA reader's own turning only flips, which is
// wrong for the four orientations that exchange rows and columns.)
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/codecs/decoders.h"
#include "platform/orientation.h"

namespace platform {
namespace {

struct MemoryFile {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
  bool failed;  // libtiff reported an error at some point
};

tmsize_t ReadFile(thandle_t handle, void* buffer, tmsize_t bytes) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (bytes < 0 || file->position >= file->size) return 0;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(bytes), file->size - file->position);
  std::memcpy(buffer, file->data + file->position, count);
  file->position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteFile(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekFile(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->size;
  // Offsets past the end are allowed (as with a real file); reads there
  // simply return nothing.
  const std::uint64_t target = base + offset;
  if (target < base || target > (std::uint64_t{1} << 62)) return static_cast<toff_t>(-1);
  file->position = static_cast<std::size_t>(std::min<std::uint64_t>(target, file->size));
  return target;
}

int CloseFile(thandle_t) { return 0; }
toff_t FileSize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

// libtiff refuses an Orientation outside 1..8 with an error, then reads on
// with the tag unset; for us such a tag means "as stored", not a damaged file.
bool RefusedOrientation(const char* module, const char* format, va_list arguments) {
  if (!module || !format || std::strcmp(module, "_TIFFVSetField") != 0) return false;
  char message[512];
  va_list copy;
  va_copy(copy, arguments);
  std::vsnprintf(message, sizeof message, format, copy);
  va_end(copy);
  return std::strstr(message, "\"Orientation\" tag") != nullptr;
}

int NoteError(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
  if (RefusedOrientation(module, format, arguments)) return 1;
  static_cast<MemoryFile*>(user)->failed = true;
  return 1;  // handled: the process-wide handlers stay out of it
}
int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Messages raised before a file handle exists only reach the process-wide
// handlers, whose defaults print.
void SilenceLibrary() {
  static const bool silenced = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
    return true;
  }();
  (void)silenced;
}

TIFF* OpenMemory(MemoryFile& file) {
  SilenceLibrary();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, NoteError, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, &file);
  // No single buffer larger than 16 bytes per pixel of the largest picture
  // allowed, which covers 16-bit RGBA strips and still stops a header that
  // declares gigabyte strips from being believed.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options,
                                      static_cast<tmsize_t>(std::max<std::int64_t>(256 << 20, PictureLimit() * 16)));
  TIFF* tiff = TIFFClientOpenExt("memory", "rm", &file, ReadFile, WriteFile, SeekFile, CloseFile, FileSize,
                                 MapNothing, UnmapNothing, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

enum class Alpha { None, Straight, Associated };

struct Layout {
  int colours = 0;  // 1 grey or 3 RGB
  int samples = 0;  // per pixel, extra samples included
  int bits = 0;     // 8 or 16
  Alpha alpha = Alpha::None;
};

Alpha AlphaOf(TIFF* tiff) {
  std::uint16_t count = 0;
  std::uint16_t* types = nullptr;
  if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &count, &types) || count == 0 || !types)
    return Alpha::None;
  if (types[0] == EXTRASAMPLE_UNASSALPHA) return Alpha::Straight;
  if (types[0] == EXTRASAMPLE_ASSOCALPHA) return Alpha::Associated;
  return Alpha::None;  // an unspecified extra channel is not taken for alpha
}

// True when the samples can be read directly: see the file comment.
bool DirectLayout(TIFF* tiff, Layout& layout) {
  std::uint16_t photometric = 0, planar = 0, bits = 0, samples = 0, format = 0;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  if (planar != PLANARCONFIG_CONTIG || (bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT || samples > 16)
    return false;
  if (photometric == PHOTOMETRIC_RGB && samples >= 3)
    layout.colours = 3;
  else if (photometric == PHOTOMETRIC_MINISBLACK && samples >= 1)
    layout.colours = 1;
  else
    return false;
  layout.samples = samples;
  layout.bits = bits;
  layout.alpha = samples > layout.colours ? AlphaOf(tiff) : Alpha::None;
  return true;
}

// c / a on the sample's own scale, rounded and capped; nothing is left of a
// colour whose alpha is 0.
inline unsigned Unpremultiply(unsigned colour, unsigned alpha, unsigned maximum) {
  if (alpha == 0) return 0;
  return std::min(maximum, (colour * maximum + alpha / 2) / alpha);
}

template <typename Sample>
void ConvertSamples(const Sample* in, std::uint32_t count, const Layout& layout, std::uint32_t* out) {
  constexpr unsigned maximum = sizeof(Sample) == 1 ? 255 : 65535;
  for (std::uint32_t i = 0; i < count; ++i, in += layout.samples) {
    unsigned rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = in[layout.colours == 3 ? c : 0];
    unsigned alpha = layout.alpha == Alpha::None ? maximum : in[layout.colours];
    if (layout.alpha == Alpha::Associated)
      for (unsigned& value : rgb) value = Unpremultiply(value, alpha, maximum);
    if (maximum != 255) {
      for (unsigned& value : rgb) value = (value * 255 + 32767) / 65535;
      alpha = (alpha * 255 + 32767) / 65535;
    }
    out[i] = rgb[0] | rgb[1] << 8 | rgb[2] << 16 | alpha << 24;
  }
}

void ConvertRun(const std::uint8_t* in, std::uint32_t count, const Layout& layout, std::uint32_t* out) {
  if (layout.bits == 8)
    ConvertSamples(in, count, layout, out);
  else
    ConvertSamples(reinterpret_cast<const std::uint16_t*>(in), count, layout, out);
}

bool ReadDirect(TIFF* tiff, const Layout& layout, Picture& out) {
  const auto width = static_cast<std::uint32_t>(out.width), height = static_cast<std::uint32_t>(out.height);
  if (!TIFFIsTiled(tiff)) {
    const std::int64_t rowBytes = TIFFScanlineSize64(tiff);
    if (rowBytes < std::int64_t{width} * layout.samples * layout.bits / 8) return false;
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rowBytes)]);
    if (!row) return false;
    for (std::uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tiff, row.get(), y, 0) < 0) return false;
      ConvertRun(row.get(), width, layout, out.pixels.get() + std::size_t{y} * width);
    }
    return true;
  }

  std::uint32_t tileWidth = 0, tileHeight = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
  const std::int64_t tileBytes = TIFFTileSize64(tiff);
  const std::int64_t tileRowBytes = TIFFTileRowSize64(tiff);
  if (tileWidth == 0 || tileHeight == 0 || tileRowBytes < std::int64_t{tileWidth} * layout.samples * layout.bits / 8 ||
      tileBytes < tileRowBytes * tileHeight || tileBytes > PictureLimit() * 16)
    return false;
  std::unique_ptr<std::uint8_t[]> tile(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(tileBytes)]);
  if (!tile) return false;
  for (std::uint32_t top = 0; top < height; top += std::min(tileHeight, height - top)) {
    for (std::uint32_t left = 0; left < width; left += std::min(tileWidth, width - left)) {
      if (TIFFReadTile(tiff, tile.get(), left, top, 0, 0) < 0) return false;
      const std::uint32_t rows = std::min(tileHeight, height - top), columns = std::min(tileWidth, width - left);
      for (std::uint32_t r = 0; r < rows; ++r)
        ConvertRun(tile.get() + r * tileRowBytes, columns, layout,
                   out.pixels.get() + std::size_t{top + r} * width + left);
    }
  }
  return true;
}

// Turns the first extra sample into "associated alpha" for the RGBA reader,
// which then copies it and the colours without premultiplying.
bool RelabelAlphaAsAssociated(TIFF* tiff) {
  std::uint16_t count = 0;
  std::uint16_t* types = nullptr;
  if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &count, &types) || count == 0 || count > 64) return false;
  std::uint16_t relabelled[64];
  std::copy(types, types + count, relabelled);
  relabelled[0] = EXTRASAMPLE_ASSOCALPHA;
  return TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, count, relabelled) == 1;
}

bool ReadThroughRgba(TIFF* tiff, Alpha alpha, int orientation, Picture& out) {
  char message[1024];
  if (!TIFFRGBAImageOK(tiff, message)) return false;
  if (alpha == Alpha::Straight && !RelabelAlphaAsAssociated(tiff)) alpha = Alpha::Associated;
  // Asking for the file's own orientation keeps the stored order.
  if (!TIFFReadRGBAImageOriented(tiff, out.width, out.height, out.pixels.get(), orientation, 1))
    return false;
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.pixels.get());
  const std::int64_t count = std::int64_t{out.width} * out.height;
  for (std::int64_t i = 0; i < count; ++i, bytes += 4) {
    if (alpha == Alpha::None)
      bytes[3] = 255;
    else if (alpha == Alpha::Associated)
      for (int c = 0; c < 3; ++c) bytes[c] = static_cast<std::uint8_t>(Unpremultiply(bytes[c], bytes[3], 255));
  }
  return true;
}

bool HasMagic(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return false;
  const bool little = data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0;
  const bool big = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43);
  return little || big;
}

bool Recognise(const std::uint8_t* data, std::size_t size) {
  if (!HasMagic(data, size)) return false;
  MemoryFile file{data, size, 0, false};
  TIFF* tiff = OpenMemory(file);
  if (!tiff) return false;
  TIFFClose(tiff);
  return true;
}

bool Decode(const std::uint8_t* data, std::size_t size, Picture& out) {
  out = Picture{};
  if (!HasMagic(data, size)) return false;
  MemoryFile file{data, size, 0, false};
  TIFF* tiff = OpenMemory(file);
  if (!tiff) return false;

  std::uint32_t width = 0, height = 0;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  bool ok = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) &&
            AllocatePicture(out, width, height);
  Layout layout;
  if (ok) {
    if (DirectLayout(tiff, layout)) {
      ok = ReadDirect(tiff, layout, out);
    } else {
      layout.alpha = AlphaOf(tiff);
      ok = ReadThroughRgba(tiff, layout.alpha, orientation, out);
    }
  }
  TIFFClose(tiff);
  if (!ok || file.failed || !OrientPicture(out, orientation)) {
    out = Picture{};
    return false;
  }
  out.depth = layout.alpha == Alpha::None ? 24 : 32;
  return true;
}

}  // namespace

const Decoder TiffDecoder{"TIFF", Recognise, Decode};

}  // namespace platform
