// Run-length decoding of 4- and 8-bit BMP pixel data, shared only between the
// BMP decoder's files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pictures/picture.h"

namespace platform::bmp {

// Colours of a palette as finished pixel words; `count` entries are valid.
struct Palette {
  std::uint32_t colours[256];
  int count = 0;

  // An index past the palette's end reads as opaque black: a few writers
  // declare fewer colours than their pixels use, and black is what such
  // pixels have always looked like on the system the format comes from.
  std::uint32_t operator[](unsigned index) const {
    return index < static_cast<unsigned>(count) ? colours[index] : 0xFF000000u;
  }
};

// Reads a BI_RLE8 (bitsPerPixel 8) or BI_RLE4 (bitsPerPixel 4) stream for a
// width x height picture without writing anything, so that a damaged stream
// is refused before the picture is allocated. False on any pixel above the
// top row, a delta that leaves the picture, and a stream that ends before
// the last row is complete; otherwise true with the number of pixels the
// stream sets itself (the rest are skipped by deltas and early ends).
bool CheckRle(const std::uint8_t* data, std::size_t size, int bitsPerPixel, int width, int height,
              std::int64_t& setPixels);

// Decodes a stream that CheckRle accepted into `picture`, whose size is
// already set. The picture is bottom-up as the format demands. Pixels that
// run past the right edge are dropped; skipped pixels are opaque black.
// Every pixel is written once, in stream order.
void DecodeRle(const std::uint8_t* data, std::size_t size, int bitsPerPixel, const Palette& palette,
               Picture& picture);

}  // namespace platform::bmp
