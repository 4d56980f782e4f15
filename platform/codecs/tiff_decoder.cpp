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
//
// An ICC profile (tag 34675) on an RGB, YCbCr, palette or min-is-black grey
// picture converts its colours to sRGB; CMYK and the rest keep libtiff's own
// conversion, as the profile does not describe the RGB that reader makes.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/colour/colour_bands.h"
#include "platform/colour/colour_profile.h"
#include "platform/codecs/decoders.h"
#include "platform/codecs/orientation.h"

namespace platform {
namespace {

// libtiff's buffers are capped while the header is read; Decode raises the
// cap to what the declared picture can need once it has accepted the size.
constexpr std::int64_t SmallBufferLimit = std::int64_t{64} << 20;

struct MemoryFile {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
  bool opened;  // libtiff has read the first directory
  bool failed;  // libtiff reported an error since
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

// Errors while the first directory is read are libtiff's to judge: one it
// cannot read past fails the open, and after the others (a value it refuses,
// such as an Orientation outside 1..8) it reads on with that tag unset,
// which means the tag's default here too: "as stored" for the Orientation.
// Once the file is open, every error (a damaged strip, a failed decode)
// fails the picture.
int NoteError(TIFF*, void* user, const char*, const char*, va_list) {
  auto* file = static_cast<MemoryFile*>(user);
  if (file->opened) file->failed = true;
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

// No strip or tile buffer may exceed `maxBuffer` bytes: libtiff sizes them
// from the header, and Decode sets the cap from the picture's own size.
TIFF* OpenMemory(MemoryFile& file, std::int64_t maxBuffer = SmallBufferLimit) {
  SilenceLibrary();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, NoteError, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, &file);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(maxBuffer));
  file.position = 0;
  file.opened = false;
  TIFF* tiff = TIFFClientOpenExt("memory", "rm", &file, ReadFile, WriteFile, SeekFile, CloseFile, FileSize,
                                 MapNothing, UnmapNothing, options);
  TIFFOpenOptionsFree(options);
  file.opened = tiff != nullptr;
  return tiff;
}

// The stored samples of the whole picture, in bytes, before compression.
std::int64_t RawBytes(TIFF* tiff, std::int64_t width, std::int64_t height) {
  std::uint16_t bits = 1, samples = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  return (width * bits * samples + 7) / 8 * height;
}

// A strip or tile never needs more than the picture's own samples (at most
// 16 of 16 bits each per pixel are read), four times over for tiles that
// overhang the edges; a header asking for more is not believed.
std::int64_t BufferLimit(TIFF* tiff, std::int64_t width, std::int64_t height) {
  const std::int64_t need = std::min(RawBytes(tiff, width, height), width * height * 32) * 4;
  return std::max(SmallBufferLimit, std::min(need, PictureLimit() * 16));
}

// Whether `fileBytes` of data can hold the picture at all under its
// compression: each scheme has a largest ratio of decoded to stored bytes,
// so a header declaring far more picture than that is refused before the
// picture is allocated. Schemes whose ratio has no useful bound (ZSTD, LZMA
// and the like) are let through to the decode, which fails on missing data.
bool DataCanHoldPicture(TIFF* tiff, std::int64_t width, std::int64_t height, std::int64_t fileBytes) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  std::int64_t ratio = 0;
  switch (compression) {
    case COMPRESSION_NONE:
      ratio = 2;  // subsampled YCbCr stores less than the samples suggest
      break;
    case COMPRESSION_PACKBITS:
      ratio = 64;  // a 2-byte run packet gives at most 128 bytes
      break;
    case COMPRESSION_LZW:
      ratio = 3000;  // a 12-bit code stands for at most 4096 bytes
      break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      ratio = 1100;  // deflate cannot pass 1032:1
      break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      // However wide, a fax row costs at least one bit (an all-white row
      // coded against the row above).
      return height <= fileBytes * 8;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      // At least one bit for every 8 x 8 block of the first component.
      return (width + 7) / 8 * ((height + 7) / 8) <= fileBytes * 8;
    default:
      return true;
  }
  return RawBytes(tiff, width, height) <= fileBytes * ratio;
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

// Sample `index` of a run, read with memcpy: libtiff's buffers are bytes,
// and reading them through a wider pointer type is not allowed.
template <typename Sample>
inline unsigned SampleAt(const std::uint8_t* in, std::size_t index) {
  Sample value;
  std::memcpy(&value, in + index * sizeof(Sample), sizeof(Sample));
  return value;
}

template <typename Sample>
void ConvertSamples(const std::uint8_t* in, std::uint32_t count, const Layout& layout, std::uint32_t* out) {
  constexpr unsigned maximum = sizeof(Sample) == 1 ? 255 : 65535;
  for (std::uint32_t i = 0; i < count; ++i, in += layout.samples * sizeof(Sample)) {
    unsigned rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = SampleAt<Sample>(in, layout.colours == 3 ? c : 0);
    unsigned alpha = layout.alpha == Alpha::None ? maximum : SampleAt<Sample>(in, layout.colours);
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
    ConvertSamples<std::uint8_t>(in, count, layout, out);
  else
    ConvertSamples<std::uint16_t>(in, count, layout, out);
}

// Rows (or rows of tiles) are handed to `bands` as each is finished.
bool ReadDirect(TIFF* tiff, const Layout& layout, Picture& out, BandConversion& bands) {
  const auto width = static_cast<std::uint32_t>(out.width), height = static_cast<std::uint32_t>(out.height);
  if (!TIFFIsTiled(tiff)) {
    const std::int64_t rowBytes = TIFFScanlineSize64(tiff);
    if (rowBytes < std::int64_t{width} * layout.samples * layout.bits / 8) return false;
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rowBytes)]);
    if (!row) return false;
    for (std::uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tiff, row.get(), y, 0) < 0) return false;
      ConvertRun(row.get(), width, layout, out.pixels.get() + std::size_t{y} * width);
      bands.Decoded(std::size_t{y + 1} * width);
    }
    return true;
  }

  std::uint32_t tileWidth = 0, tileHeight = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
  const std::int64_t tileBytes = TIFFTileSize64(tiff);
  const std::int64_t tileRowBytes = TIFFTileRowSize64(tiff);
  // Compared by division: the product of a hostile row size and height
  // need not fit in 64 bits.
  if (tileWidth == 0 || tileHeight == 0 || tileRowBytes < std::int64_t{tileWidth} * layout.samples * layout.bits / 8 ||
      tileRowBytes > tileBytes / tileHeight || tileBytes > BufferLimit(tiff, width, height))
    return false;
  std::unique_ptr<std::uint8_t[]> tile(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(tileBytes)]);
  if (!tile) return false;
  for (std::uint32_t top = 0; top < height; top += std::min(tileHeight, height - top)) {
    for (std::uint32_t left = 0; left < width; left += std::min(tileWidth, width - left)) {
      if (TIFFReadTile(tiff, tile.get(), left, top, 0, 0) < 0) return false;
      const std::uint32_t rows = std::min(tileHeight, height - top), columns = std::min(tileWidth, width - left);
      for (std::uint32_t r = 0; r < rows; ++r)
        ConvertRun(tile.get() + std::size_t{r} * static_cast<std::size_t>(tileRowBytes), columns, layout,
                   out.pixels.get() + std::size_t{top + r} * width + left);
    }
    bands.Decoded(std::size_t{top + std::min(tileHeight, height - top)} * width);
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

// The conversion the file's profile asks for, made before the rows are read
// (libtiff holds the tag's bytes from the directory on).
void PrepareProfile(TIFF* tiff, ColourConversion& conversion) {
  std::uint32_t length = 0;
  void* profile = nullptr;
  std::uint16_t photometric = 0;
  if (!TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile) || !profile ||
      !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
    return;
  ColourModel model;
  switch (photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_PALETTE:
      model = ColourModel::Rgb;
      break;
    case PHOTOMETRIC_MINISBLACK:
      model = ColourModel::Grey;
      break;
    default:
      return;
  }
  conversion.Prepare(static_cast<const std::uint8_t*>(profile), length, model);
}

bool HasMagic(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return false;
  const bool little = data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0;
  const bool big = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43);
  return little || big;
}

bool Recognise(const std::uint8_t* data, std::size_t size) {
  if (!HasMagic(data, size)) return false;
  MemoryFile file{data, size, 0, false, false};
  TIFF* tiff = OpenMemory(file);
  if (!tiff) return false;
  TIFFClose(tiff);
  return true;
}

bool ReadSize(const std::uint8_t* data, std::size_t size, std::int64_t& width, std::int64_t& height) {
  if (!HasMagic(data, size)) return false;
  MemoryFile file{data, size, 0, false, false};
  TIFF* tiff = OpenMemory(file);
  if (!tiff) return false;
  std::uint32_t storedWidth = 0, storedHeight = 0;
  const bool read = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &storedWidth) == 1 &&
                    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &storedHeight) == 1;
  TIFFClose(tiff);
  width = storedWidth;
  height = storedHeight;
  return read;
}

// The four orientations that exchange rows and columns are turned through
// a second picture (OrientPicture), which exists beside the first for a
// moment.
int PicturesAtPeak(const std::uint8_t* data, std::size_t size) {
  if (!HasMagic(data, size)) return 1;
  MemoryFile file{data, size, 0, false, false};
  TIFF* tiff = OpenMemory(file);
  if (!tiff) return 1;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  TIFFClose(tiff);
  return OrientationSwapsSides(orientation) ? 2 : 1;
}

bool Decode(const std::uint8_t* data, std::size_t size, Picture& out) {
  out = Picture{};
  if (!HasMagic(data, size)) return false;
  MemoryFile file{data, size, 0, false, false};
  TIFF* tiff = OpenMemory(file);
  if (!tiff) return false;

  std::uint32_t width = 0, height = 0;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  bool ok = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) &&
            PictureSizeAllowed(width, height) && DataCanHoldPicture(tiff, width, height, size);
  if (ok) {
    const std::int64_t bufferLimit = BufferLimit(tiff, width, height);
    if (bufferLimit > SmallBufferLimit) {
      TIFFClose(tiff);
      tiff = OpenMemory(file, bufferLimit);
      if (!tiff) return false;
    }
    ok = AllocatePicture(out, width, height);
  }
  // Rows read directly are converted as they come, on another core, and
  // turned upright after (the conversion takes each pixel alone, so the
  // order does not matter); the RGBA reader's picture is converted whole.
  ColourConversion conversion;
  BandConversion bands(conversion);
  if (ok) PrepareProfile(tiff, conversion);
  Layout layout;
  if (ok) {
    if (DirectLayout(tiff, layout)) {
      bands.Start(out.pixels.get(), std::size_t{width} * height);
      ok = ReadDirect(tiff, layout, out, bands);
    } else {
      layout.alpha = AlphaOf(tiff);
      ok = ReadThroughRgba(tiff, layout.alpha, orientation, out);
    }
  }
  TIFFClose(tiff);
  // A failed read stops the converting thread before the picture goes.
  const bool read = ok && !file.failed;
  const bool inBands = read && bands.Started();
  if (!read) bands.Abandon();
  if (inBands) bands.Finish();
  if (!read || !OrientPicture(out, orientation)) {
    out = Picture{};
    return false;
  }
  if (!inBands) conversion.Apply(out);
  out.depth = layout.alpha == Alpha::None ? 24 : 32;
  return true;
}

}  // namespace

const Decoder TiffDecoder{"TIFF", Recognise, ReadSize, Decode, PicturesAtPeak};

}  // namespace platform
