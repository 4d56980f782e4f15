// Raw JPEG 2000 codestreams through OpenJPEG, read from memory. One to four
// components: grey, grey + alpha, RGB, RGB + alpha. Samples of any precision
// up to 16 bits are rescaled to 8, signed ones shifted to unsigned first, and
// subsampled components are spread over the full grid by nearest sample.
#include <openjpeg.h>
#include <sched.h>

#include <algorithm>
#include <cstring>

#include "platform/codecs/decoders.h"
#include "platform/image.h"

namespace platform {
namespace {

constexpr std::uint8_t Signature[4] = {0xFF, 0x4F, 0xFF, 0x51};

// OpenJPEG builds per-tile bookkeeping for every tile the header declares
// before a single sample is read; a real picture never needs this many.
constexpr std::int64_t MaxTiles = 16384;

struct MemoryStream {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
};

OPJ_SIZE_T ReadStream(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  if (stream->position >= stream->size) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t count = std::min<std::size_t>(bytes, stream->size - stream->position);
  std::memcpy(buffer, stream->data + stream->position, count);
  stream->position += count;
  return count;
}

OPJ_OFF_T SkipStream(OPJ_OFF_T bytes, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  const auto remaining = static_cast<OPJ_OFF_T>(stream->size - stream->position);
  if (bytes < 0 || bytes > remaining) {
    stream->position = stream->size;
    return -1;
  }
  stream->position += static_cast<std::size_t>(bytes);
  return bytes;
}

OPJ_BOOL SeekStream(OPJ_OFF_T offset, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  if (offset < 0 || static_cast<std::uint64_t>(offset) > stream->size) return OPJ_FALSE;
  stream->position = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The SIZ segment follows SOC directly. Reading it here keeps a hostile
// header (a huge grid, thousands of components or tiles) away from
// OpenJPEG's allocations, which happen while it parses the header.
bool HeaderLooksSane(const std::uint8_t* data, std::size_t size) {
  if (size < 4 + 2 + 38) return false;
  const std::uint8_t* siz = data + 6;
  const std::int64_t x1 = BigEndian32(siz + 2), y1 = BigEndian32(siz + 6);
  const std::int64_t x0 = BigEndian32(siz + 10), y0 = BigEndian32(siz + 14);
  const std::int64_t tileWidth = BigEndian32(siz + 18), tileHeight = BigEndian32(siz + 22);
  const std::int64_t tileX0 = BigEndian32(siz + 26), tileY0 = BigEndian32(siz + 30);
  const int components = siz[34] << 8 | siz[35];
  if (!PictureSizeAllowed(x1 - x0, y1 - y0)) return false;
  if (components < 1 || components > 4) return false;
  if (tileWidth < 1 || tileHeight < 1 || tileX0 > x0 || tileY0 > y0) return false;
  const std::int64_t tilesAcross = (x1 - tileX0 + tileWidth - 1) / tileWidth;
  const std::int64_t tilesDown = (y1 - tileY0 + tileHeight - 1) / tileHeight;
  const std::int64_t tiles = tilesAcross * tilesDown;
  // Every tile has at least one tile-part, and a tile-part takes at least
  // its SOT segment (12 bytes) and SOD marker (2): a codestream shorter than
  // that cannot hold the tiles it declares.
  return tiles <= MaxTiles && tiles * 14 <= static_cast<std::int64_t>(size);
}

// Each component's sample covering picture pixel (x, y), brought to 0..255.
void StoreComponents(const opj_image_t* image, Picture& out, bool alpha) {
  const int channels = static_cast<int>(image->numcomps);
  for (int c = 0; c < channels; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    const std::int64_t maximum = (std::int64_t{1} << comp.prec) - 1;
    const std::int64_t offset = comp.sgnd ? std::int64_t{1} << (comp.prec - 1) : 0;
    // Grey fills R, G and B; the last component of 2 or 4 is alpha.
    const bool isAlpha = alpha && c == channels - 1;
    const int first = isAlpha ? 3 : (channels <= 2 ? 0 : c);
    const int last = isAlpha ? 3 : (channels <= 2 ? 2 : c);
    for (int y = 0; y < out.height; ++y) {
      const std::int64_t gridY = std::int64_t{image->y0} + y;
      const std::int64_t row = std::clamp<std::int64_t>(gridY / comp.dy, comp.y0, comp.y0 + comp.h - 1) - comp.y0;
      auto* bytes = reinterpret_cast<std::uint8_t*>(out.pixels.get() + std::size_t(y) * out.width);
      for (int x = 0; x < out.width; ++x) {
        const std::int64_t gridX = std::int64_t{image->x0} + x;
        const std::int64_t column =
            std::clamp<std::int64_t>(gridX / comp.dx, comp.x0, comp.x0 + comp.w - 1) - comp.x0;
        const std::int64_t value =
            std::clamp<std::int64_t>(comp.data[row * comp.w + column] + offset, 0, maximum);
        const auto level = static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
        for (int channel = first; channel <= last; ++channel) bytes[x * 4 + channel] = level;
      }
    }
  }
  if (!alpha)
    for (std::int64_t i = 0; i < std::int64_t{out.width} * out.height; ++i)
      reinterpret_cast<std::uint8_t*>(out.pixels.get())[i * 4 + 3] = 255;
}

bool ComponentsUsable(const opj_image_t* image) {
  if (image->numcomps < 1 || image->numcomps > 4 || image->x1 <= image->x0 || image->y1 <= image->y0) return false;
  for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.prec < 1 || comp.prec > 16 || comp.dx < 1 || comp.dy < 1) return false;
  }
  return true;
}

bool Recognise(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof Signature && std::memcmp(data, Signature, sizeof Signature) == 0;
}

bool DecodeCodestream(opj_codec_t* codec, opj_stream_t* stream, opj_image_t** image, Picture& out) {
  opj_set_error_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_info_handler(codec, Quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec, &parameters)) return false;
  // Code-blocks are decoded on every core this process may use (up to 8):
  // a lossless 24 MP codestream takes some 4 s on one. The picture is the
  // same however many there were.
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 1)
    opj_codec_set_threads(codec, std::min(CPU_COUNT(&cores), 8));
  // Without strict mode a cut-off codestream decodes "successfully" with the
  // missing part left blank.
  if (!opj_decoder_set_strict_mode(codec, OPJ_TRUE)) return false;
  if (!opj_read_header(stream, codec, image) || !ComponentsUsable(*image)) return false;
  const opj_image_t* header = *image;
  if (!AllocatePicture(out, std::int64_t{header->x1} - header->x0, std::int64_t{header->y1} - header->y0))
    return false;
  if (!opj_decode(codec, stream, *image) || !opj_end_decompress(codec, stream)) return false;

  const opj_image_t* decoded = *image;
  // The decode may have settled the component grids differently from the
  // header (it has the final say); check them again before indexing.
  if (!ComponentsUsable(decoded) || std::int64_t{decoded->x1} - decoded->x0 != out.width ||
      std::int64_t{decoded->y1} - decoded->y0 != out.height)
    return false;
  for (OPJ_UINT32 c = 0; c < decoded->numcomps; ++c)
    if (!decoded->comps[c].data || decoded->comps[c].w < 1 || decoded->comps[c].h < 1) return false;
  const bool alpha = decoded->numcomps == 2 || decoded->numcomps == 4;
  StoreComponents(decoded, out, alpha);
  out.depth = alpha ? 32 : 24;
  return true;
}

// The grid's extent in the SIZ segment, which follows SOC directly.
bool ReadSize(const std::uint8_t* data, std::size_t size, std::int64_t& width, std::int64_t& height) {
  if (!Recognise(data, size) || size < 4 + 2 + 38) return false;
  const std::uint8_t* siz = data + 6;
  width = std::int64_t{BigEndian32(siz + 2)} - BigEndian32(siz + 10);
  height = std::int64_t{BigEndian32(siz + 6)} - BigEndian32(siz + 14);
  return true;
}

bool Decode(const std::uint8_t* data, std::size_t size, Picture& out) {
  out = Picture{};
  if (!Recognise(data, size) || !HeaderLooksSane(data, size)) return false;

  MemoryStream source{data, size, 0};
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_image_t* image = nullptr;
  bool ok = false;
  if (stream && codec) {
    opj_stream_set_user_data(stream, &source, nullptr);
    opj_stream_set_user_data_length(stream, size);
    opj_stream_set_read_function(stream, ReadStream);
    opj_stream_set_skip_function(stream, SkipStream);
    opj_stream_set_seek_function(stream, SeekStream);
    ok = DecodeCodestream(codec, stream, &image, out);
  }
  if (image) opj_image_destroy(image);
  if (codec) opj_destroy_codec(codec);
  if (stream) opj_stream_destroy(stream);
  if (!ok) out = Picture{};
  return ok;
}

}  // namespace

const Decoder Jpeg2000Decoder{"JPEG 2000", Recognise, ReadSize, Decode};

}  // namespace platform
