// Picture scaling over plain pixel blocks (words laid out as in image.h).
#pragma once

#include <cstdint>

namespace platform {

// Smooth scaling with straight alpha: colours are weighted by their alpha so
// that transparent pixels do not bleed their (invisible) colour into visible
// neighbours. Reduction averages the source area under each target pixel;
// enlargement interpolates bilinearly. dst holds dw * dh words.
void ScalePixelsSmooth(const std::uint32_t* src, int sw, int sh, std::uint32_t* dst, int dw, int dh);

// Nearest-pixel scaling: every target pixel is a copy of exactly one source
// pixel (the one under the target pixel's centre).
void ScalePixelsNearest(const std::uint32_t* src, int sw, int sh, std::uint32_t* dst, int dw, int dh);

}  // namespace platform
