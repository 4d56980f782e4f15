// The picture decoders. Each recognises a file by its content alone and
// decodes it into straight-alpha 8-bit RGBA with the values as stored (no
// gamma conversion; an embedded ICC profile converts them to sRGB, see
// colour_profile.h). Decoders never print, never throw and
// never allocate pixels before AllocatePicture has accepted the declared size;
// where a library would allocate for the picture first, they ask
// PictureSizeAllowed before it does, and where the format bounds how much
// picture its data can hold, they refuse a file too short for its size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pictures/picture.h"

namespace platform {

struct Decoder {
  const char* name;
  bool (*recognise)(const std::uint8_t* data, std::size_t size);
  // True with `out` filled, or false with `out` left empty.
  bool (*decode)(const std::uint8_t* data, std::size_t size, Picture& out);
};

extern const Decoder BmpDecoder;       // "BM"
extern const Decoder JpegDecoder;      // FF D8
extern const Decoder Jpeg2000Decoder;  // raw codestream FF 4F FF 51
extern const Decoder PngDecoder;       // the PNG signature
extern const Decoder TgaDecoder;       // true-colour header, image type 2 or 10
extern const Decoder TiffDecoder;      // whatever libtiff can open

}  // namespace platform
