// The byte count of a pixel block, separate so that its limit can be checked
// without building a picture of two gigabytes.
#pragma once

#include <cstdint>

// width * height * 4, or 0 when either side is below 1 or the count does not
// fit the block's signed 32-bit size.
std::int64_t PixelBlockBytes(std::int64_t width, std::int64_t height);
