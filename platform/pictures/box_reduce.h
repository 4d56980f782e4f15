// Platform-internal: the area-averaging reduction behind smooth scaling.
#pragma once

#include <cstdint>

namespace platform {

// Scales src (sw x sh) down to dw x dh (dw <= sw, dh <= sh) by averaging
// the source area under each target pixel, colours weighted by alpha. False,
// with dst untouched, when the few rows of working memory cannot be had.
bool ReducePixelsBox(const std::uint32_t* src, int sw, int sh, std::uint32_t* dst, int dw, int dh);

}  // namespace platform
