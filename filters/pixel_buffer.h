// The flat copy of a picture that the filter engine works on.
#pragma once

#include <cstdint>

#include "platform/image.h"

struct PixelBuffer {
  std::uint32_t* Pixels = nullptr;  // Width * Height pixel words; null when empty
  std::int16_t Width = 0;
  std::int16_t Height = 0;
  std::uint8_t Depth = 0;  // bits per pixel of the block; always 32 once filled
};

// Copies every pixel of the image into a newly allocated block recorded in
// the buffer. Returns the buffer, or null (record untouched) when the image
// is missing or the block cannot be had.
PixelBuffer* ImageToBuffer(platform::ImageHandle image, PixelBuffer* buffer);

// A new image holding the buffer's pixels; 0 when the buffer is empty or no
// image could be made. The buffer is left as it is.
platform::ImageHandle BufferToImage(const PixelBuffer* buffer);
