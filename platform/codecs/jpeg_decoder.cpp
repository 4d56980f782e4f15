// JPEG through libjpeg(-turbo), read from memory. Greyscale, YCbCr and RGB
// decode straight into the picture rows as RGBA; CMYK and YCCK come out as
// CMYK and are turned into RGB here. JPEG has no alpha: depth 24. The
// Orientation of an Exif block turns the picture upright as it is decoded.
// An ICC profile (APP2 markers) converts the colours to sRGB; CMYK then goes
// through the profile instead of the plain ink formula.
// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/colour/colour_bands.h"
#include "platform/colour/colour_profile.h"
#include "platform/codecs/decoders.h"
#include "platform/codecs/exif_orientation.h"
#include "platform/codecs/orientation.h"

namespace platform {
namespace {

// A real progressive file has a dozen scans; thousands of tiny scans are a
// way to make the decoder loop for minutes over a small file.
constexpr int MaxScans = 500;

// A picture that is not upright is decoded this many rows at a time into a
// strip aside and placed from there: enough rows for whole cache lines in
// each upright row, far less memory than a second picture.
constexpr int StripRows = 16;

struct JpegErrors {
  jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
};

void FailSilently(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Warnings are not printed, but one of them ends the decode: at a premature
// end of data libjpeg would pad the rest of the picture with grey and carry
// on. A cut-off file is a damaged file, and stopping at once also spares
// decoding a whole declared picture out of nothing.
void NoteMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) cinfo->err->error_exit(cinfo);
}

void PrintNothing(j_common_ptr) {}

// Quiet errors that jump back to the caller's setjmp, for one decompressor.
void StartQuietDecompressor(jpeg_decompress_struct& cinfo, JpegErrors& errors) {
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = FailSilently;
  errors.manager.emit_message = NoteMessage;
  errors.manager.output_message = PrintNothing;
}

void LimitScans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MaxScans)
    cinfo->err->error_exit(cinfo);
}

// (a * b) / 255, rounded.
inline std::uint8_t MultiplyBytes(unsigned a, unsigned b) {
  const unsigned t = a * b + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// Rows arrive as C, M, Y, K bytes and leave as R, G, B, 255 in place. Adobe
// applications, the usual source of such files, store every channel inverted
// (255 means no ink) and mark that with their APP14 marker.
void CmykRowToRgba(std::uint8_t* row, unsigned width, bool inverted) {
  for (unsigned x = 0; x < width; ++x, row += 4) {
    unsigned c = row[0], m = row[1], y = row[2], k = row[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    row[0] = MultiplyBytes(c, k);
    row[1] = MultiplyBytes(m, k);
    row[2] = MultiplyBytes(y, k);
    row[3] = 255;
  }
}

// The first Exif block decides; a file without one is upright as stored.
int Orientation(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1) continue;
    if (const int orientation = ExifOrientation(marker->data, marker->data_length)) return orientation;
  }
  return 1;
}

// Whether a file of `size` bytes can hold the picture its header declares.
// Huffman coding spends at least one bit on every 8 x 8 block of every
// component: a sequential scan codes each block's DC difference and its end
// of block, and a progressive file's first DC scan codes each block once.
// So a picture needs at least one byte per eight blocks, padding blocks not
// counted. Without this check libjpeg would pad a picture of hundreds of
// megapixels out of a few bytes, warning only. Arithmetic coding can spend
// less than a bit on a block, so it gets no such bound.
bool EnoughCodedData(const jpeg_decompress_struct& cinfo, std::size_t size) {
  if (cinfo.arith_code) return true;
  std::int64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c)
    blocks += std::int64_t{cinfo.comp_info[c].width_in_blocks} * cinfo.comp_info[c].height_in_blocks;
  return blocks / 8 <= static_cast<std::int64_t>(size);
}

// The profile's pieces joined by libjpeg, which refuses a missing, repeated
// or inconsistently counted piece. Its copy is malloc'd and freed here at
// once, so no error jump can strand it.
// An upright RGB or grey picture of `words` words, whose rows are converted
// in bands as they come, may leave the set-up to the converting thread.
void PrepareProfile(j_decompress_ptr cinfo, ColourModel model, ColourConversion* conversion, BandConversion* bands,
                    bool banded, std::size_t words) {
  JOCTET* profile = nullptr;
  unsigned int length = 0;
  if (jpeg_read_icc_profile(cinfo, &profile, &length) && profile) {
    const bool beside = banded && (model == ColourModel::Rgb || model == ColourModel::Grey) &&
                        bands->PrepareBeside(profile, length, model, words);
    if (!beside) conversion->Prepare(profile, length, model);
  }
  std::free(profile);
}

// The whole libjpeg run. C-style on purpose: errors arrive by longjmp, so
// nothing with a destructor may live in this frame. `conversion` is the
// caller's: it is made here, before the rows, because CMYK rows are kept as
// CMYK for it, and applied by the caller to the finished picture. `bands`
// (the caller's too) converts the rows of an upright picture on another core
// as they are decoded.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, Picture* out, ColourConversion* conversion,
                BandConversion* bands) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  StartQuietDecompressor(cinfo, errors);
  jpeg_progress_mgr progress;
  std::memset(&progress, 0, sizeof progress);
  progress.progress_monitor = LimitScans;

  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }

  bool cmyk = false;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      cinfo.out_color_space = JCS_EXT_RGBA;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default:
      jpeg_destroy_decompress(&cinfo);
      return false;
  }

  if (!PictureSizeAllowed(cinfo.image_width, cinfo.image_height) || !EnoughCodedData(cinfo, size)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }

  // Progressive files keep every coefficient in memory until the last scan:
  // about two bytes per sample, doubled for block padding, plus working room.
  // Anything needing more would be a hostile header, not a picture.
  const std::int64_t samples = std::int64_t{cinfo.image_width} * cinfo.image_height * cinfo.num_components;
  cinfo.mem->max_memory_to_use = static_cast<long>(std::int64_t{64} << 20) + static_cast<long>(samples * 4);

  const int orientation = Orientation(cinfo);
  PrepareProfile(&cinfo,
                 !cmyk ? (cinfo.jpeg_color_space == JCS_GRAYSCALE ? ColourModel::Grey : ColourModel::Rgb)
                       : (cinfo.saw_Adobe_marker ? ColourModel::InvertedCmyk : ColourModel::Cmyk),
                 conversion, bands, orientation == 1, std::size_t{cinfo.image_width} * cinfo.image_height);
  const bool plainCmyk = cmyk && !conversion->Ready();
  const bool swap = OrientationSwapsSides(orientation);
  if (!AllocatePicture(*out, swap ? cinfo.image_height : cinfo.image_width,
                       swap ? cinfo.image_width : cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  const bool sizesMatch = cinfo.output_width == static_cast<JDIMENSION>(swap ? out->height : out->width) &&
                          cinfo.output_height == static_cast<JDIMENSION>(swap ? out->width : out->height) &&
                          cinfo.output_components == 4;
  if (!sizesMatch) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Upright files decode straight into the picture; the strip lives in
  // libjpeg's pool, so an error jump frees it with everything else.
  const UprightPlacer placer(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), orientation,
                             out->pixels.get());
  std::uint32_t* strip = nullptr;
  if (orientation != 1)
    strip = static_cast<std::uint32_t*>((*cinfo.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                                  std::size_t{cinfo.output_width} * 4 * StripRows));
  else
    bands->Start(out->pixels.get(), std::size_t{cinfo.output_width} * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION y = cinfo.output_scanline;
    const JDIMENSION inStrip = y % StripRows;
    std::uint32_t* target = strip ? strip + std::size_t{inStrip} * cinfo.output_width
                                  : out->pixels.get() + std::size_t{y} * cinfo.output_width;
    JSAMPROW row = reinterpret_cast<JSAMPROW>(target);
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    if (plainCmyk) CmykRowToRgba(row, cinfo.output_width, cinfo.saw_Adobe_marker);
    if (strip && (inStrip + 1 == StripRows || y + 1 == cinfo.output_height))
      placer.Place(strip, cinfo.output_width, static_cast<int>(y - inStrip), static_cast<int>(inStrip + 1));
    bands->Decoded(std::size_t{y + 1} * cinfo.output_width);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool Recognise(const std::uint8_t* data, std::size_t size) {
  return size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
}

// The frame header only, read as the decode reads it; no scan is touched.
// C-style for the same reason as DecodeJpeg.
bool ReadJpegSize(const std::uint8_t* data, std::size_t size, std::int64_t* width, std::int64_t* height) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  StartQuietDecompressor(cinfo, errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  const bool read = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
  *width = cinfo.image_width;
  *height = cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  return read;
}

bool ReadSize(const std::uint8_t* data, std::size_t size, std::int64_t& width, std::int64_t& height) {
  return Recognise(data, size) && ReadJpegSize(data, size, &width, &height);
}

bool Decode(const std::uint8_t* data, std::size_t size, Picture& out) {
  out = Picture{};
  ColourConversion conversion;
  BandConversion bands(conversion);
  if (!Recognise(data, size) || !DecodeJpeg(data, size, &out, &conversion, &bands)) {
    bands.Abandon();
    out = Picture{};
    return false;
  }
  if (bands.Started())
    bands.Finish();
  else
    conversion.Apply(out);
  out.depth = 24;
  return true;
}

}  // namespace

const Decoder JpegDecoder{"JPEG", Recognise, ReadSize, Decode};

}  // namespace platform
