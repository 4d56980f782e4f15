// Images by handle, drawing on them pixel by pixel, and raw memory blocks.
//
// Every image is held at 32 bits per pixel: red, green, blue and alpha, 8 bits
// each, alpha not premultiplied. In memory a pixel is the little-endian word
// R | G << 8 | B << 16 | A << 24, so its bytes lie as R, G, B, A. Sides run
// from 1 to 32767 pixels. Handles are handed out by the store, never reused
// after a free, and 0 always means "no image".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

using ImageHandle = std::uintptr_t;

inline constexpr int MaxImageSide = 32767;

// A new image, every pixel opaque black (0, 0, 0, 255); 0 on failure.
ImageHandle CreateImage(int width, int height);
// A new image holding a copy of width * height pixel words, top row first,
// rows width words apart; 0 for no words or on failure. What CreateImage
// followed by a copy of every row gives, without laying down the black
// first only to overwrite it.
ImageHandle CreateImageFromPixels(const std::uint32_t* pixels, int width, int height);
// The same, with `prepare` run on each piece of the words (first word, word
// count) just before that piece is copied, while it is still in the cache:
// a pass that rewrites the words and the copy then cost one trip through
// memory instead of two. When no image can be made, `prepare` still runs
// over every word, so the words end the same either way. The pieces are
// taken in row bands on several threads at once (BandsFor): `prepare` must
// work on each piece alone, never throw, and touch nothing of the toolkit.
ImageHandle CreateImageFromPixelsInPieces(std::uint32_t* pixels, int width, int height,
                                          const std::function<void(std::uint32_t*, std::size_t)>& prepare);
// An independent image with the same size, depth and pixels; 0 on failure.
ImageHandle CopyImage(ImageHandle image);
// Releases the image; unknown handles and 0 are ignored.
void FreeImage(ImageHandle image);
bool IsImage(ImageHandle image);
// 0 for no image.
int ImageWidth(ImageHandle image);
int ImageHeight(ImageHandle image);
// 32 for an image with an alpha channel, 24 for one decoded from a source
// without alpha (whose pixels still carry alpha 255).
int ImageDepth(ImageHandle image);

enum class ScaleMode { Smooth, Raw };
// Replaces the image's pixels by the picture scaled to width x height.
// Smooth blends neighbouring pixels (area averaging when reducing); Raw takes
// the nearest source pixel. The same size changes nothing. False on failure
// (bad size, no memory), leaving the image as it was.
bool ResizeImage(ImageHandle image, int width, int height, ScaleMode mode);

// Drawing context: one image at a time.
bool StartDrawing(ImageHandle image);
void StopDrawing();
// In this mode (the only one this program uses) Point and Plot act on all
// four channels verbatim, with no blending.
void DrawingModeAllChannels();
// Pixel word at (x, y) of the drawing target; 0 outside it or with no target.
std::uint32_t Point(int x, int y);
void Plot(int x, int y, std::uint32_t word);
// Direct access to the drawing target's rows, for whole-image copies:
// top row first, rows DrawingBufferPitch() words apart. Null without a target.
std::uint32_t* DrawingBuffer();
std::ptrdiff_t DrawingBufferPitch();

// Raw memory blocks: uncleared; null for a size below 1 or when memory is short.
void* AllocateMemory(std::int64_t bytes);
std::int64_t MemorySize(const void* block);
// Accepts null.
void FreeMemory(void* block);
// Readies `count` blocks of `bytes` each (at most three) for allocations
// about to come, such as an open's filter buffer and result while its
// decoder runs: kept blocks that fit count towards them, kept blocks that do
// not are released, and the missing ones are made and their pages faulted in
// on a background thread. Nothing hands the new blocks out before
// AwaitPreparedMemory, which every caller must reach: it waits for that
// thread and makes them ordinary spare blocks, which FreeMemory's rules then
// keep or release. Quietly does less (or nothing) for small blocks, past the
// spares' byte cap or when memory is short. A second call awaits the first.
void PrepareMemory(std::int64_t bytes, int count);
void AwaitPreparedMemory();
// Bytes a new picture could have now: what the system reports available
// (MemAvailable) plus the spare and prepared blocks this program keeps for
// reuse; -1 when the system does not say.
std::int64_t AvailableMemoryBytes();

}  // namespace platform
