// The image data of a PNG file: its rows deflated into IDAT chunks.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {

// Writes the IDAT chunks of a width x height picture of RGBA pixel words
// (top row first, rows `width` words apart) to `file`: every row with filter
// None, all of them in one zlib stream whose header declares maximum
// compression. `threads` threads deflate side by side (0: one per core, at
// most 8); they have all ended when the call returns, and the bytes written
// do not depend on how many there were. False on failure, with `error` the
// errno of a failed write, or 0 when deflating failed (zlib, memory).
bool WritePngImageData(std::FILE* file, const std::uint32_t* pixels, int width, int height, int threads, int& error);

}  // namespace platform
