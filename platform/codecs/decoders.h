// The picture decoders. Each recognises a file by its content alone, reads
// the size its header declares, and decodes it into straight-alpha 8-bit
// RGBA with the values as stored (no gamma conversion; an embedded ICC
// profile converts them to sRGB, see colour_profile.h).
//
// The size reader is what the open asks before it lets go of the pictures it
// holds: it reads the header only, with the decoder's own checks that the
// header is one (a known layout, a plausible field), and passes the sides on
// as declared, however large; the caller applies the side limit. The decoder
// does not rely on it having run. Decoders never print, never throw and never
// allocate pixels before AllocatePicture has accepted the declared size;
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
  // The width and height as stored (a turn the file asks for may exchange
  // them once decoded); false when the header cannot be read.
  bool (*readSize)(const std::uint8_t* data, std::size_t size, std::int64_t& width, std::int64_t& height);
  // True with `out` filled, or false with `out` left empty.
  bool (*decode)(const std::uint8_t* data, std::size_t size, Picture& out);
  // How many pictures of the declared size the decode holds at once at its
  // peak, read from the header like the size; null means one.
  int (*picturesAtPeak)(const std::uint8_t* data, std::size_t size) = nullptr;
};

extern const Decoder BmpDecoder;       // "BM"
extern const Decoder JpegDecoder;      // FF D8
extern const Decoder Jpeg2000Decoder;  // raw codestream FF 4F FF 51
extern const Decoder PngDecoder;       // the PNG signature
extern const Decoder TgaDecoder;       // true-colour header, image type 2 or 10
extern const Decoder TiffDecoder;      // whatever libtiff can open

// The registered decoders in order, four bits each from the lowest (1 JPEG,
// 2 JPEG 2000, 3 PNG, 4 TGA, 5 TIFF; BMP is always first and not listed), so
// that a loader registers the same ones in the same order as the program.
std::uint32_t DecoderOrder();
// Registers the decoders `order` names, in its order; unknown values are
// skipped.
void UseDecoderOrder(std::uint32_t order);
// PictureFileCopiesAtPeak for bytes in memory: 2 or 1.
int DeclaredPicturesAtPeak(const std::uint8_t* data, std::size_t size);

}  // namespace platform
