/*
 * Decides whether a picture's size is acceptable and allocates its pixels. AllocatePicture puts
 * the 64-bit sides through PictureSizeAllowed, which reads one process-wide atomic limit, and
 * narrows them to int only afterwards.
 */
#include "platform/pictures/picture.h"

#include <atomic>

#include "platform/image.h"

namespace platform {
namespace {
std::atomic<std::int64_t> pictureLimit{std::int64_t{MaxImageSide} * MaxImageSide};
}  // namespace

void PixelBlockDeleter::operator()(std::uint32_t* block) const { FreeMemory(block); }

std::int64_t PictureLimit() { return pictureLimit.load(std::memory_order_relaxed); }

void SetPictureLimit(std::int64_t pixels) { pictureLimit.store(pixels, std::memory_order_relaxed); }

bool PictureSizeAllowed(std::int64_t width, std::int64_t height) {
  if (width < 1 || height < 1 || width > MaxImageSide || height > MaxImageSide) return false;
  const std::int64_t pixels = width * height;
  // At the default limit the byte rule decides: 32767 x 16384 needs 2,147,418,112 bytes and
  // passes, 32767 x 16385 reaches 2^31 and fails.
  return pixels <= PictureLimit() && pixels * 4 < PixelBlockLimit;
}

bool AllocatePicture(Picture& picture, std::int64_t width, std::int64_t height) {
  if (!PictureSizeAllowed(width, height)) return false;
  // Uninitialised on purpose: every decoder writes each pixel, and clearing
  // hundreds of megabytes first would cost a full extra pass.
  PixelBlock pixels(static_cast<std::uint32_t*>(AllocateMemory(width * height * 4)));
  if (!pixels) return false;
  // Nothing is assigned before the block exists, so a failure leaves the picture unchanged; depth
  // stays as the caller set it.
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.pixels = std::move(pixels);
  return true;
}

}  // namespace platform
