#include "platform/pictures/picture.h"

#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/image.h"

namespace platform {
namespace {
std::atomic<std::int64_t> pictureLimit{std::int64_t{MaxImageSide} * MaxImageSide};

// Blocks that are mappings rather than memory blocks, a handful at most (the
// picture, its copy before a turn): `unmap` false for the one a loader was
// handed, which is the program's and stays mapped until the loader ends.
struct Mapping {
  std::uint32_t* block = nullptr;
  std::int64_t bytes = 0;
  bool unmap = false;
};
constexpr int MappingSlots = 8;
constexpr std::int64_t LargeMapping = std::int64_t{8} << 20;
std::mutex mappingLock;
Mapping mappings[MappingSlots];
// The block a loader was handed, until a picture takes it.
std::uint32_t* handed = nullptr;
std::int64_t handedBytes = 0;

bool Remember(std::uint32_t* block, std::int64_t bytes, bool unmap) {
  for (Mapping& slot : mappings)
    if (!slot.block) {
      slot = Mapping{block, bytes, unmap};
      return true;
    }
  return false;
}

}  // namespace

void PixelBlockDeleter::operator()(std::uint32_t* block) const {
  if (!block) return;
  {
    const std::lock_guard<std::mutex> hold(mappingLock);
    for (Mapping& slot : mappings) {
      if (slot.block != block) continue;
      const Mapping found = slot;
      slot = Mapping{};
      if (!found.unmap) return;
      // Giving back a picture's pages takes a while (20 ms for 24 MP), and
      // the next open is usually what lets the old picture go.
      if (found.bytes >= LargeMapping) {
        try {
          std::thread([found] { munmap(found.block, static_cast<std::size_t>(found.bytes)); }).detach();
          return;
        } catch (...) {
        }
      }
      munmap(found.block, static_cast<std::size_t>(found.bytes));
      return;
    }
  }
  FreeMemory(block);
}

PixelBlock MappedPixelBlock(std::uint32_t* mapping, std::int64_t bytes) {
  if (!mapping || bytes < 1) return PixelBlock();
  const std::lock_guard<std::mutex> hold(mappingLock);
  if (!Remember(mapping, bytes, true)) {
    munmap(mapping, static_cast<std::size_t>(bytes));
    return PixelBlock();
  }
  return PixelBlock(mapping);
}

void HandPictureBlock(std::uint32_t* block, std::int64_t bytes) {
  const std::lock_guard<std::mutex> hold(mappingLock);
  handed = block;
  handedBytes = block ? bytes : 0;
}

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
  PixelBlock pixels;
  {
    const std::lock_guard<std::mutex> hold(mappingLock);
    if (handed && handedBytes == width * height * 4 && Remember(handed, handedBytes, false)) {
      pixels = PixelBlock(handed);
      handed = nullptr;
      handedBytes = 0;
    }
  }
  // Uninitialised on purpose: every decoder writes each pixel, and clearing
  // hundreds of megabytes first would cost a full extra pass.
  if (!pixels) pixels.reset(static_cast<std::uint32_t*>(AllocateMemory(width * height * 4)));
  if (!pixels) return false;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.pixels = std::move(pixels);
  return true;
}

}  // namespace platform
