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

// Pixel blocks in shared memory, which a loader decodes into (see
// platform/loader/). A mapping of `bytes` bytes that the block's deleter
// unmaps, for the program's side.
PixelBlock MappedPixelBlock(std::uint32_t* mapping, std::int64_t bytes);
// The loader's side: the next AllocatePicture of exactly `bytes` bytes takes
// `block` instead of fresh memory, so the decoder writes straight into the
// program's block; its deleter then leaves it mapped. Null stops that.
void HandPictureBlock(std::uint32_t* block, std::int64_t bytes);

// The bytes of a pixel block prepared for the next open (image_io.cpp):
// the program's own, and counted as available as the spare blocks are.
void SetPreparedSharedBytes(std::int64_t bytes);

// No picture's pixel block may reach this many bytes: the filter engine's
// buffer cannot hold it, so such a picture could never be shown or saved.
inline constexpr std::int64_t PixelBlockLimit = std::int64_t{1} << 31;

// The one size rule for pictures, which AllocatePicture, the image store and
// the decoders' checks before their libraries allocate all ask: sides of
// 1..32767, at most PictureLimit() pixels, and a pixel block below
// PixelBlockLimit.
bool PictureSizeAllowed(std::int64_t width, std::int64_t height);

// Allocates an uninitialised pixel block for width x height. Refuses (false,
// nothing allocated) any size PictureSizeAllowed refuses, so decoders call it
// with the sizes a file declares before they read any pixel data.
bool AllocatePicture(Picture& picture, std::int64_t width, std::int64_t height);

// The largest picture, in pixels, that AllocatePicture accepts. The program
// allows 32767 x 32767 (the pixel block rule then keeps it below 2^29); fuzz
// targets lower it so that a header claiming a huge picture is rejected
// instead of exhausting the fuzzer's memory.
std::int64_t PictureLimit();
void SetPictureLimit(std::int64_t pixels);

}  // namespace platform
