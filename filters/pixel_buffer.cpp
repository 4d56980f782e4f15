#include "filters/pixel_buffer.h"

#include <cstdint>
#include <cstring>

#include "filters/pixel_buffer_size.h"
#include "platform/long_work.h"

using namespace platform;

namespace {

// Copies a row with every alpha set, asking for the source a few KiB ahead
// (the same distance as the colour loops; their measurement holds here):
// the address is computed as an integer, since it may lie past the row and
// the picture, where a prefetch is harmless but a pointer may not point.
void OpaqueRow(const std::uint32_t* __restrict in, std::uint32_t* __restrict out, int width) {
  constexpr int LineWords = 16;
  constexpr std::uintptr_t AheadBytes = 4096;
  int x = 0;
  for (; x + LineWords <= width; x += LineWords) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(in + x) + AheadBytes));
    for (int k = x; k < x + LineWords; ++k) out[k] = in[k] | 0xFF000000u;
  }
  for (; x < width; ++x) out[x] = in[x] | 0xFF000000u;
}

}  // namespace

std::int64_t PixelBlockBytes(std::int64_t width, std::int64_t height) {
  const std::int64_t bytes = width * height * 4;
  // The block size is a signed 32-bit byte count: anything it cannot hold is
  // refused like a failed allocation rather than wrapped.
  if (width < 1 || height < 1 || bytes >= (std::int64_t{1} << 31)) return 0;
  return bytes;
}

PixelBuffer* ImageToBuffer(ImageHandle image, PixelBuffer* buffer) {
  if (!buffer || !IsImage(image)) return nullptr;
  const int width = ImageWidth(image);
  const int height = ImageHeight(image);
  const std::int64_t bytes = PixelBlockBytes(width, height);
  if (bytes == 0) return nullptr;
  auto* pixels = static_cast<std::uint32_t*>(AllocateMemory(bytes));
  if (!pixels) return nullptr;
  // The record only changes once the copy is certain to happen, so a failure
  // leaves it exactly as the caller had it.
  if (!StartDrawing(image)) {
    FreeMemory(pixels);
    return nullptr;
  }
  DrawingModeAllChannels();
  const std::uint32_t* rows = DrawingBuffer();
  const std::ptrdiff_t pitch = DrawingBufferPitch();
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  // A picture without alpha reaches the filters opaque, whatever its source
  // left in the alpha bits.
  const bool opaque = ImageDepth(image) < 32;
  // The context is started and stopped here, on the program's own thread;
  // only the plain copy of its rows, long on a big picture, may run while the
  // windows are kept alive.
  KeepAliveDuring([&] {
    if (!opaque) {
      for (int y = 0; y < height; ++y)
        std::memcpy(pixels + static_cast<std::size_t>(y) * width, rows + y * pitch, rowBytes);
      return;
    }
    // Opaque rows are copied and made opaque in one pass rather than a copy
    // and a second walk over the whole buffer.
    for (int y = 0; y < height; ++y) OpaqueRow(rows + y * pitch, pixels + static_cast<std::size_t>(y) * width, width);
  });
  StopDrawing();

  buffer->Pixels = pixels;
  buffer->Width = static_cast<std::int16_t>(width);
  buffer->Height = static_cast<std::int16_t>(height);
  buffer->Depth = 32;
  return buffer;
}

ImageHandle BufferToImage(const PixelBuffer* buffer) {
  if (!buffer || !buffer->Pixels || buffer->Width == 0 || buffer->Height == 0 || buffer->Depth == 0) return 0;
  const int width = buffer->Width;
  const int height = buffer->Height;
  if (width < 1 || height < 1) return 0;
  ImageHandle image = 0;
  KeepAliveDuring([&] { image = CreateImageFromPixels(buffer->Pixels, width, height); });
  return image;
}
