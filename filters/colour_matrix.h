// The per-pixel colour transform behind every filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/pixel_buffer.h"

// 5 x 5 single-precision coefficients, row-major. Row i (0..3) produces
// output channel i (red, green, blue, alpha) from the column vector
// (red, green, blue, alpha, 255); row 4 is never read.
struct ColourMatrix {
  float m[5][5];
};

// Rewrites every pixel word of the buffer in place, then builds and returns
// the result image (BufferToImage); 0 when nothing was made.
platform::ImageHandle ApplyColourMatrix(PixelBuffer* buffer, const ColourMatrix& matrix);

// The in-place rewrite of `count` pixel words on its own, without building an
// image: what ApplyColourMatrix does before BufferToImage. Runs in bands over
// the cores (platform::BandsFor); the bytes do not depend on how many.
void TransformPixels(std::uint32_t* pixels, std::size_t count, const ColourMatrix& matrix);
