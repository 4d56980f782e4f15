// The image store: every live image by handle, and the one drawing context.
//
// Copies are cheap on purpose: the preview and the viewer copy the result
// only to scale the copy, so a copy shares its pixel block with the original
// and a block is duplicated only when one of its sharers is about to be
// written while the other still needs it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/pictures/image_store.h"
#include "platform/pictures/scale.h"
#include "platform/run_in_bands.h"

namespace platform {
namespace {

using Block = std::shared_ptr<std::uint32_t[]>;

struct StoredImage {
  int width = 0;
  int height = 0;
  int depth = 32;
  Block pixels;
};

struct DrawingTarget {
  ImageHandle image = 0;
  std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

std::unordered_map<ImageHandle, StoredImage> images;
// Handles only ever grow, so a stale handle can never name a newer image.
ImageHandle lastHandle = 0;
DrawingTarget target;

StoredImage* Find(ImageHandle image) {
  if (image == 0) return nullptr;
  const auto it = images.find(image);
  return it == images.end() ? nullptr : &it->second;
}

std::size_t WordCount(int width, int height) { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }

// Takes ownership of a picture's pixels for the store. The shared owner needs
// a small bookkeeping allocation of its own, which may fail like any other.
bool ShareBlock(PixelBlock&& words, Block& out) {
  try {
    out = Block(std::move(words));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

ImageHandle Insert(StoredImage&& image) {
  try {
    const ImageHandle handle = lastHandle + 1;
    images.emplace(handle, std::move(image));
    lastHandle = handle;
    return handle;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// A new uninitialised block under the same size rule as AllocatePicture. It
// comes from the memory blocks rather than the heap, for their huge pages and
// their reuse of the block the last filter run let go of.
bool NewBlock(std::int64_t width, std::int64_t height, Block& out) {
  if (!PictureSizeAllowed(width, height)) return false;
  auto* words = static_cast<std::uint32_t*>(AllocateMemory(width * height * 4));
  if (!words) return false;
  try {
    out = Block(words, [](std::uint32_t* block) { FreeMemory(block); });
    return true;
  } catch (const std::bad_alloc&) {
    // The shared owner gives the block to its deleter before it throws, so
    // the block is gone already; freeing it again here would keep it twice
    // as a spare and hand it to two images.
    return false;
  }
}

// Gives the image a block of its own before anything writes to it.
bool Detach(StoredImage& image) {
  if (image.pixels.use_count() <= 1) return true;
  Block copy;
  if (!NewBlock(image.width, image.height, copy)) return false;
  std::memcpy(copy.get(), image.pixels.get(), WordCount(image.width, image.height) * 4);
  image.pixels = std::move(copy);
  return true;
}

}  // namespace

ImageHandle CreateImage(int width, int height) {
  StoredImage image;
  if (!NewBlock(width, height, image.pixels)) return 0;
  std::fill_n(image.pixels.get(), WordCount(width, height), 0xFF000000u);
  image.width = width;
  image.height = height;
  return Insert(std::move(image));
}

ImageHandle CreateImageFromPixels(const std::uint32_t* pixels, int width, int height) {
  if (!pixels) return 0;
  StoredImage image;
  if (!NewBlock(width, height, image.pixels)) return 0;
  // In row bands over the cores: one thread's copy does not reach what the
  // memory gives, and a fresh block's pages are faulted in by every core.
  const std::size_t count = WordCount(width, height);
  std::uint32_t* target = image.pixels.get();
  const int bands = std::min(BandsFor(static_cast<std::int64_t>(count)), height);
  RunInBands(bands, [&](int band) {
    const std::size_t first = BandStart(count, band, bands, static_cast<std::size_t>(width));
    const std::size_t last = BandStart(count, band + 1, bands, static_cast<std::size_t>(width));
    std::memcpy(target + first, pixels + first, (last - first) * 4);
  });
  image.width = width;
  image.height = height;
  return Insert(std::move(image));
}

ImageHandle CreateImageFromPixelsInPieces(std::uint32_t* pixels, int width, int height,
                                          const std::function<void(std::uint32_t*, std::size_t)>& prepare) {
  if (!pixels || width < 1 || height < 1) return 0;
  const std::size_t count = WordCount(width, height);
  StoredImage image;
  std::uint32_t* target = NewBlock(width, height, image.pixels) ? image.pixels.get() : nullptr;
  // 256 KiB pieces stay in a 2 MiB second-level cache beside what the pass
  // keeps there. Measured with a 24 MP picture on a 2-core KVM Xeon (2 MiB
  // L2): ApplyFilter with the dense matrices went from 1.7-1.85x a memcpy of
  // the picture to 1.4-1.6x; 16 Ki and 256 Ki word pieces were no better.
  // Each core walks a row band of its own in such pieces; the second-level
  // cache is each core's own, so the piece that fits one core fits them all.
  constexpr std::size_t Piece = std::size_t{1} << 16;
  const int bands = std::min(BandsFor(static_cast<std::int64_t>(count)), height);
  RunInBands(bands, [&](int band) {
    const std::size_t last = BandStart(count, band + 1, bands, static_cast<std::size_t>(width));
    for (std::size_t first = BandStart(count, band, bands, static_cast<std::size_t>(width)); first < last;
         first += Piece) {
      const std::size_t n = std::min(Piece, last - first);
      prepare(pixels + first, n);
      if (target) std::memcpy(target + first, pixels + first, n * 4);
    }
  });
  if (!target) return 0;
  image.width = width;
  image.height = height;
  return Insert(std::move(image));
}

ImageHandle AdoptPicture(Picture&& picture) {
  Picture taken = std::move(picture);
  if (!taken.pixels || taken.width < 1 || taken.height < 1 || taken.width > MaxImageSide ||
      taken.height > MaxImageSide)
    return 0;
  StoredImage image;
  image.width = taken.width;
  image.height = taken.height;
  image.depth = taken.depth == 24 ? 24 : 32;
  if (!ShareBlock(std::move(taken.pixels), image.pixels)) return 0;
  return Insert(std::move(image));
}

ImageHandle CopyImage(ImageHandle source) {
  StoredImage* original = Find(source);
  if (!original) return 0;
  StoredImage copy = *original;
  // The drawing target is written through a raw pointer that knows nothing of
  // sharing, so a copy taken while it is open must not share its block.
  if (source == target.image && !Detach(copy)) return 0;
  return Insert(std::move(copy));
}

void FreeImage(ImageHandle image) {
  if (image == target.image) StopDrawing();
  images.erase(image);
}

void FreeAllImages() {
  StopDrawing();
  images.clear();
}

bool IsImage(ImageHandle image) { return Find(image) != nullptr; }

int ImageWidth(ImageHandle image) {
  const StoredImage* found = Find(image);
  return found ? found->width : 0;
}

int ImageHeight(ImageHandle image) {
  const StoredImage* found = Find(image);
  return found ? found->height : 0;
}

int ImageDepth(ImageHandle image) {
  const StoredImage* found = Find(image);
  return found ? found->depth : 0;
}

const std::uint32_t* ImagePixels(ImageHandle image) {
  const StoredImage* found = Find(image);
  return found ? found->pixels.get() : nullptr;
}

bool ResizeImage(ImageHandle image, int width, int height, ScaleMode mode) {
  StoredImage* found = Find(image);
  if (!found) return false;
  if (width < 1 || height < 1 || width > MaxImageSide || height > MaxImageSide) return false;
  if (width == found->width && height == found->height) return true;
  Block block;
  if (!NewBlock(width, height, block)) return false;
  if (mode == ScaleMode::Smooth)
    ScalePixelsSmooth(found->pixels.get(), found->width, found->height, block.get(), width, height);
  else
    ScalePixelsNearest(found->pixels.get(), found->width, found->height, block.get(), width, height);
  // A sharer of the old block keeps it; this image simply lets go of it.
  found->pixels = std::move(block);
  found->width = width;
  found->height = height;
  if (image == target.image) {
    target.pixels = found->pixels.get();
    target.width = width;
    target.height = height;
  }
  return true;
}

bool StartDrawing(ImageHandle image) {
  // Contexts do not nest: opening one ends whatever was open.
  StopDrawing();
  StoredImage* found = Find(image);
  if (!found || !Detach(*found)) return false;
  target = DrawingTarget{image, found->pixels.get(), found->width, found->height};
  return true;
}

void StopDrawing() { target = DrawingTarget{}; }

// Pixels are stored straight and written verbatim, which is the only mode the
// program uses; there is nothing to switch.
void DrawingModeAllChannels() {}

std::uint32_t Point(int x, int y) {
  if (!target.pixels || x < 0 || y < 0 || x >= target.width || y >= target.height) return 0;
  return target.pixels[static_cast<std::size_t>(y) * target.width + x];
}

void Plot(int x, int y, std::uint32_t word) {
  if (!target.pixels || x < 0 || y < 0 || x >= target.width || y >= target.height) return;
  target.pixels[static_cast<std::size_t>(y) * target.width + x] = word;
}

std::uint32_t* DrawingBuffer() { return target.pixels; }

std::ptrdiff_t DrawingBufferPitch() { return target.pixels ? target.width : 0; }

}  // namespace platform
