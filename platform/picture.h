// A decoded or freshly made picture before it gets a handle: the form every
// decoder produces and the image store adopts.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Pixel blocks come from the program's memory blocks (AllocateMemory), which
// back large blocks with huge pages: faulting in hundreds of megabytes page
// by page costs more than decoding them.
struct PixelBlockDeleter {
  void operator()(std::uint32_t* block) const;
};
using PixelBlock = std::unique_ptr<std::uint32_t[], PixelBlockDeleter>;

struct Picture {
  int width = 0;
  int height = 0;
  // 32 when the source had alpha, 24 otherwise (alpha is then 255 everywhere).
  int depth = 32;
  // width * height words, top row first, bytes R, G, B, A in memory.
  PixelBlock pixels;
};

// Allocates an uninitialised pixel block for width x height. Refuses (false,
// nothing allocated) sides outside 1..32767 and any picture above the pixel
// limit, so decoders call it with the sizes a file declares before they read
// any pixel data.
bool AllocatePicture(Picture& picture, std::int64_t width, std::int64_t height);

// The largest picture, in pixels, that AllocatePicture accepts. The program
// allows 32767 x 32767; fuzz targets lower it so that a header claiming a
// huge picture is rejected instead of exhausting the fuzzer's memory.
std::int64_t PictureLimit();
void SetPictureLimit(std::int64_t pixels);

}  // namespace platform
