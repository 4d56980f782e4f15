// The image store: handles, copy-on-write sharing, drawing, resizing and raw
// memory blocks.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <iterator>
#include <set>
#include <thread>
#include <vector>
#include <tuple>

#include "failing_allocation.h"
#include "platform/image.h"
#include "platform/pictures/image_store.h"
#include "platform/test_seam.h"

using namespace platform;

namespace {

std::vector<std::uint32_t> PixelsOf(ImageHandle image) {
  const std::uint32_t* pixels = ImagePixels(image);
  if (!pixels) return {};
  return std::vector<std::uint32_t>(pixels, pixels + static_cast<std::size_t>(ImageWidth(image)) * ImageHeight(image));
}

// An image whose every pixel differs from its neighbours, alpha included.
ImageHandle PatternImage(int width, int height, std::uint32_t seed = 1) {
  const ImageHandle image = CreateImage(width, height);
  if (!StartDrawing(image)) return image;
  DrawingModeAllChannels();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) Plot(x, y, (seed + static_cast<std::uint32_t>(y * width + x)) * 2654435761u);
  StopDrawing();
  return image;
}

}  // namespace

TEST(ImageStore, CreateImageIsOpaqueBlackAt32Bits) {
  const ImageHandle image = CreateImage(7, 3);
  ASSERT_NE(image, 0u);
  EXPECT_TRUE(IsImage(image));
  EXPECT_EQ(ImageWidth(image), 7);
  EXPECT_EQ(ImageHeight(image), 3);
  EXPECT_EQ(ImageDepth(image), 32);
  EXPECT_EQ(PixelsOf(image), std::vector<std::uint32_t>(21, 0xFF000000u));
  FreeImage(image);
}

TEST(ImageStore, CreateImageRefusesSidesOutsideTheRange) {
  const int sizes[][2] = {{0, 1}, {1, 0}, {-1, 5}, {5, -1}, {MaxImageSide + 1, 1}, {1, MaxImageSide + 1}};
  const std::uint32_t word = 0x01020304u;
  for (const auto& size : sizes) {
    EXPECT_EQ(CreateImage(size[0], size[1]), 0u) << size[0] << " x " << size[1];
    EXPECT_EQ(CreateImageFromPixels(&word, size[0], size[1]), 0u) << size[0] << " x " << size[1];
  }
  EXPECT_EQ(CreateImageFromPixels(nullptr, 1, 1), 0u);
}

TEST(ImageStore, ImageFromPixelsHoldsItsOwnCopy) {
  std::vector<std::uint32_t> words = {0x00000000u, 0x11223344u, 0xFFFFFFFFu, 0x80FF0001u, 0x7F00FF00u, 0x01020304u};
  const ImageHandle image = CreateImageFromPixels(words.data(), 3, 2);
  ASSERT_NE(image, 0u);
  EXPECT_EQ(ImageWidth(image), 3);
  EXPECT_EQ(ImageHeight(image), 2);
  EXPECT_EQ(ImageDepth(image), 32);
  const std::vector<std::uint32_t> original = words;
  words.assign(6, 0xDEADBEEFu);
  EXPECT_EQ(PixelsOf(image), original);
  FreeImage(image);
}

TEST(ImageStore, HandlesAreNeverReusedAndDeadHandlesReadAsNothing) {
  const ImageHandle first = CreateImage(2, 2);
  FreeImage(first);
  const ImageHandle second = CreateImage(2, 2);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_FALSE(IsImage(first));
  for (const ImageHandle dead : {ImageHandle{0}, first}) {
    EXPECT_EQ(ImageWidth(dead), 0);
    EXPECT_EQ(ImageHeight(dead), 0);
    EXPECT_EQ(ImageDepth(dead), 0);
    EXPECT_EQ(ImagePixels(dead), nullptr);
    EXPECT_EQ(CopyImage(dead), 0u);
    EXPECT_FALSE(StartDrawing(dead));
    EXPECT_FALSE(ResizeImage(dead, 4, 4, ScaleMode::Raw));
    FreeImage(dead);  // ignored
  }
  EXPECT_TRUE(IsImage(second));
  FreeImage(second);
}

TEST(ImageStore, CopiesAreIndependentInBothDirections) {
  const ImageHandle original = PatternImage(5, 4);
  const std::vector<std::uint32_t> before = PixelsOf(original);
  const ImageHandle copy = CopyImage(original);
  ASSERT_NE(copy, 0u);
  EXPECT_NE(copy, original);
  EXPECT_EQ(PixelsOf(copy), before);

  ASSERT_TRUE(StartDrawing(copy));
  Plot(1, 1, 0x11223344u);
  StopDrawing();
  EXPECT_EQ(PixelsOf(original), before);

  ASSERT_TRUE(StartDrawing(original));
  Plot(2, 2, 0x55667788u);
  StopDrawing();
  EXPECT_EQ(PixelsOf(copy)[1 * 5 + 1], 0x11223344u);
  EXPECT_EQ(PixelsOf(copy)[2 * 5 + 2], before[2 * 5 + 2]);

  // Freeing one sharer leaves the other whole.
  const ImageHandle third = CopyImage(copy);
  FreeImage(copy);
  EXPECT_EQ(PixelsOf(third)[1 * 5 + 1], 0x11223344u);
  FreeImage(third);
  FreeImage(original);
}

TEST(ImageStore, CopyTakenWhileDrawingDoesNotSeeLaterPlots) {
  const ImageHandle original = PatternImage(3, 3);
  ASSERT_TRUE(StartDrawing(original));
  const ImageHandle copy = CopyImage(original);
  const std::vector<std::uint32_t> snapshot = PixelsOf(copy);
  Plot(0, 0, 0xDEADBEEFu);
  DrawingBuffer()[4] = 0xCAFEF00Du;
  StopDrawing();
  EXPECT_EQ(PixelsOf(copy), snapshot);
  EXPECT_EQ(PixelsOf(original)[0], 0xDEADBEEFu);
  EXPECT_EQ(PixelsOf(original)[4], 0xCAFEF00Du);
  FreeImage(copy);
  FreeImage(original);
}

TEST(ImageStore, DrawingIsBoundsCheckedAndNeedsATarget) {
  const ImageHandle image = PatternImage(4, 3);
  const std::vector<std::uint32_t> before = PixelsOf(image);
  EXPECT_EQ(DrawingBuffer(), nullptr);
  EXPECT_EQ(DrawingBufferPitch(), 0);
  EXPECT_EQ(Point(0, 0), 0u);
  Plot(0, 0, 1);  // no target: ignored

  ASSERT_TRUE(StartDrawing(image));
  DrawingModeAllChannels();
  EXPECT_EQ(DrawingBufferPitch(), 4);
  EXPECT_EQ(Point(3, 2), before[2 * 4 + 3]);
  const int outside[][2] = {{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {4, 3}};
  for (const auto& p : outside) {
    EXPECT_EQ(Point(p[0], p[1]), 0u);
    Plot(p[0], p[1], 0x12345678u);
  }
  // Alpha 0 is stored verbatim, colour and all: no blending.
  Plot(1, 0, 0x00ABCDEFu);
  EXPECT_EQ(Point(1, 0), 0x00ABCDEFu);
  StopDrawing();
  std::vector<std::uint32_t> expected = before;
  expected[1] = 0x00ABCDEFu;
  EXPECT_EQ(PixelsOf(image), expected);

  // Freeing the target ends the context.
  ASSERT_TRUE(StartDrawing(image));
  FreeImage(image);
  EXPECT_EQ(DrawingBuffer(), nullptr);
  EXPECT_EQ(Point(0, 0), 0u);
}

TEST(ImageStore, ResizeReplacesPixelsAndLeavesSharersAlone) {
  const ImageHandle image = CreateImage(2, 1);
  ASSERT_TRUE(StartDrawing(image));
  Plot(0, 0, 0x01020304u);
  Plot(1, 0, 0x05060708u);
  StopDrawing();
  const ImageHandle copy = CopyImage(image);

  EXPECT_FALSE(ResizeImage(image, 0, 1, ScaleMode::Raw));
  EXPECT_FALSE(ResizeImage(image, 1, MaxImageSide + 1, ScaleMode::Smooth));
  EXPECT_TRUE(ResizeImage(image, 2, 1, ScaleMode::Smooth));  // same size: nothing changes
  EXPECT_EQ(PixelsOf(image), (std::vector<std::uint32_t>{0x01020304u, 0x05060708u}));

  ASSERT_TRUE(ResizeImage(image, 4, 2, ScaleMode::Raw));
  EXPECT_EQ(ImageWidth(image), 4);
  EXPECT_EQ(ImageHeight(image), 2);
  EXPECT_EQ(ImageDepth(image), 32);
  const std::uint32_t a = 0x01020304u, b = 0x05060708u;
  EXPECT_EQ(PixelsOf(image), (std::vector<std::uint32_t>{a, a, b, b, a, a, b, b}));
  EXPECT_EQ(PixelsOf(copy), (std::vector<std::uint32_t>{a, b}));
  FreeImage(copy);
  FreeImage(image);
}

TEST(ImageStore, AdoptedPicturesKeepTheirDepth) {
  Picture picture;
  ASSERT_TRUE(AllocatePicture(picture, 1, 1));
  picture.pixels[0] = 0xFF010203u;
  picture.depth = 24;
  const ImageHandle image = AdoptPicture(std::move(picture));
  ASSERT_NE(image, 0u);
  EXPECT_EQ(ImageDepth(image), 24);
  EXPECT_EQ(ImageDepth(CopyImage(image)), 24);
  EXPECT_EQ(AdoptPicture(Picture{}), 0u);
  FreeAllImages();
  EXPECT_FALSE(IsImage(image));
}

// Every way of making a new pixel block, when the memory for its shared
// owner runs out: the call fails and the block goes back exactly once. Given
// back twice, a small block is a double free, and a large one is kept twice
// as a spare, so the next two images of its size would share it.
TEST(ImageStore, RunningOutOfMemoryBesideABlockFailsAndFreesItOnce) {
  struct Way {
    const char* name;
    // Makes an image of side x side with the next operator new failing.
    bool (*fails)(int side);
  };
  const Way ways[] = {
      {"CreateImage", [](int side) {
         velmora_test::FailingAllocation shortage;
         return CreateImage(side, side) == 0 && velmora_test::AllocationFailed();
       }},
      {"CreateImageFromPixels", [](int side) {
         const std::vector<std::uint32_t> words(static_cast<std::size_t>(side) * side, 0x11223344u);
         velmora_test::FailingAllocation shortage;
         return CreateImageFromPixels(words.data(), side, side) == 0 && velmora_test::AllocationFailed();
       }},
      {"ResizeImage", [](int side) {
         const ImageHandle image = CreateImage(1, 1);
         bool failed;
         {
           velmora_test::FailingAllocation shortage;
           failed = !ResizeImage(image, side, side, ScaleMode::Raw) && velmora_test::AllocationFailed();
         }
         failed = failed && ImageWidth(image) == 1;
         FreeImage(image);
         return failed;
       }},
      {"StartDrawing on a shared image", [](int side) {
         const ImageHandle image = CreateImage(side, side);
         const ImageHandle copy = CopyImage(image);
         bool failed;
         {
           velmora_test::FailingAllocation shortage;
           failed = !StartDrawing(copy) && velmora_test::AllocationFailed();
         }
         FreeImage(copy);
         FreeImage(image);
         return failed;
       }},
      {"CreateImageFromPixelsInPieces, its words prepared all the same", [](int side) {
         std::vector<std::uint32_t> words(static_cast<std::size_t>(side) * side, 0x11223344u);
         bool failed;
         {
           velmora_test::FailingAllocation shortage;
           failed = CreateImageFromPixelsInPieces(words.data(), side, side,
                                                  [](std::uint32_t* first, std::size_t count) {
                                                    for (std::size_t i = 0; i < count; ++i) first[i] = ~first[i];
                                                  }) == 0 &&
                    velmora_test::AllocationFailed();
         }
         return failed && std::all_of(words.begin(), words.end(), [](std::uint32_t w) { return w == ~0x11223344u; });
       }},
      {"AdoptPicture", [](int side) {
         Picture picture;
         if (!AllocatePicture(picture, side, side)) return false;
         velmora_test::FailingAllocation shortage;
         return AdoptPicture(std::move(picture)) == 0 && velmora_test::AllocationFailed();
       }},
  };
  // Above and below the size from which freed blocks are kept as spares.
  for (const int side : {2048, 64}) {
    for (const Way& way : ways) {
      EXPECT_TRUE(way.fails(side)) << way.name << ", " << side << " x " << side;
      const ImageHandle a = CreateImage(side, side), b = CreateImage(side, side);
      ASSERT_NE(a, 0u);
      ASSERT_NE(b, 0u);
      EXPECT_NE(ImagePixels(a), ImagePixels(b)) << way.name << ", " << side << " x " << side;
      FreeImage(a);
      FreeImage(b);
    }
  }
}

// The pass that rewrites the words runs piece by piece as they are copied:
// every word is prepared exactly once, before its copy, however the sides
// fall against the pieces and the pieces against the threads' bands.
TEST(ImageStore, PiecesArePreparedOnceEachBeforeTheyAreCopied) {
  struct Release {
    ~Release() { platform::testing::HoldBands(0); }
  } release;
  for (const auto& [width, height, bands] : {std::tuple{1, 1, 1}, std::tuple{256, 256, 1}, std::tuple{301, 299, 1},
                                             std::tuple{4097, 33, 1}, std::tuple{1, 1, 3}, std::tuple{301, 299, 3},
                                             std::tuple{4097, 33, 4}}) {
    platform::testing::HoldBands(bands);
    const std::size_t count = static_cast<std::size_t>(width) * height;
    std::vector<std::uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
    const std::vector<std::uint32_t> original = words;
    std::vector<int> prepared(count, 0);
    const ImageHandle image = CreateImageFromPixelsInPieces(
        words.data(), width, height, [&](std::uint32_t* first, std::size_t n) {
          for (std::size_t i = 0; i < n; ++i) {
            ++prepared[static_cast<std::size_t>(first - words.data()) + i];
            first[i] ^= 0x00FF00FFu;
          }
        });
    ASSERT_NE(image, 0u) << width << " x " << height;
    EXPECT_TRUE(std::all_of(prepared.begin(), prepared.end(), [](int n) { return n == 1; })) << width << " x " << height;
    const std::uint32_t* pixels = ImagePixels(image);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(words[i], original[i] ^ 0x00FF00FFu) << i;
      ASSERT_EQ(pixels[i], words[i]) << i;
    }
    FreeImage(image);
  }
}

TEST(ImageStore, FreeAllImagesKeepsHandlesFresh) {
  const ImageHandle a = CreateImage(1, 1);
  const ImageHandle b = CopyImage(a);
  ASSERT_TRUE(StartDrawing(b));
  FreeAllImages();
  EXPECT_FALSE(IsImage(a));
  EXPECT_FALSE(IsImage(b));
  EXPECT_EQ(DrawingBuffer(), nullptr);
  const ImageHandle c = CreateImage(1, 1);
  EXPECT_GT(c, b);
  FreeImage(c);
}

TEST(MemoryBlocks, SizeAlignmentAndRefusals) {
  for (const std::int64_t bytes : {std::int64_t{1}, std::int64_t{63}, std::int64_t{4096}, std::int64_t{9} << 20}) {
    void* block = AllocateMemory(bytes);
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(MemorySize(block), bytes);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
    static_cast<char*>(block)[bytes - 1] = 1;  // the whole size is usable
    FreeMemory(block);
  }
  for (const std::int64_t bytes : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN, INT64_MAX, std::int64_t{1} << 50})
    EXPECT_EQ(AllocateMemory(bytes), nullptr) << bytes;
  EXPECT_EQ(MemorySize(nullptr), 0);
  FreeMemory(nullptr);
}

TEST(MemoryBlocks, OpeningAPictureReusesTheThreeBlocksItFreed) {
  // An open frees the old source and result (and the buffer went before) and
  // then needs three picture-sized blocks again: all three come back, with
  // their new sizes, and a block far too large for its request is not used.
  constexpr std::int64_t Picture = std::int64_t{12} << 20;
  void* blocks[3];
  for (void*& block : blocks) block = AllocateMemory(Picture);
  for (void* block : blocks) FreeMemory(block);
  void* small = AllocateMemory(Picture / 2);
  std::set<void*> reused;
  for (int i = 0; i < 3; ++i) {
    void* block = AllocateMemory(Picture - 4096);
    EXPECT_EQ(MemorySize(block), Picture - 4096);
    reused.insert(block);
  }
  EXPECT_EQ(reused, std::set<void*>(std::begin(blocks), std::end(blocks)));
  EXPECT_EQ(reused.count(small), 0u);
  FreeMemory(small);
  for (void* block : reused) FreeMemory(block);
}

namespace {

// Threads of this process, as the system lists them. ThreadSanitizer's
// runtime starts a thread of its own with the first one the process makes;
// one made and ended first keeps that out of the counts that are compared.
int ThreadCount() {
  [[maybe_unused]] static const bool runtimeStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A thread that has been joined can stay listed for a moment while the
// system finishes its exit. These wait, boundedly, for such threads to go.
// The count once it has held still for 50 ms (at most 10 s): the baseline.
int SettledThreadCount() {
  int count = ThreadCount();
  int still = 0;
  for (int tries = 0; tries < 10000 && still < 50; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int now = ThreadCount();
    still = now == count ? still + 1 : 0;
    count = now;
  }
  return count;
}

// The count once it is down to `expected` or 10 s have passed. A thread
// that has not been joined runs on (the preparer faults in tens of
// megabytes) and keeps it up.
int ThreadCountAfterExits(int expected) {
  int count = ThreadCount();
  for (int tries = 0; tries < 10000 && count > expected; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ThreadCount();
  }
  return count;
}

// Whether every page of the block is in memory already: mincore's byte for
// each page says so. Under qemu's user mode with larger pages than the
// host's (16 KiB on a 4 KiB x86-64 host), mincore goes to the host and
// writes one byte per host page, so there is room for one per 4 KiB, and
// the bytes it writes show whose pages it counted. There a guest page
// counts as in when its first host page is: writing one byte brings in the
// whole page on a real system, but only that host page under emulation.
bool AllPagesIn(void* block, std::int64_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(block) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + static_cast<std::uintptr_t>(bytes) + page - 1) / page * page;
  const std::size_t pages = (end - begin) / page;
  constexpr unsigned char Unwritten = 0xFE;  // mincore writes 0 or 1
  std::vector<unsigned char> in(std::max<std::size_t>(pages, (end - begin) / 4096), Unwritten);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0) return false;
  std::size_t written = 0;
  while (written < in.size() && in[written] != Unwritten) ++written;
  if (written < pages || written % pages != 0) return false;
  const std::size_t perPage = written / pages;
  for (std::size_t i = 0; i < pages; ++i)
    if (!(in[i * perPage] & 1)) return false;
  return true;
}

}  // namespace

TEST(MemoryBlocks, PreparedBlocksAreHandedOutWithTheirPagesIn) {
  // A size no other test uses, so that no spare of theirs serves it.
  constexpr std::int64_t Picture = (std::int64_t{21} << 20) + 4000;
  const int threads = SettledThreadCount();
  PrepareMemory(Picture, 2);
  // The decoder's own block, asked for meanwhile, is a fresh one: it does
  // not wait for the preparation.
  void* source = AllocateMemory(Picture);
  ASSERT_NE(source, nullptr);
  AwaitPreparedMemory();
  EXPECT_EQ(ThreadCountAfterExits(threads), threads);
  void* blocks[2] = {AllocateMemory(Picture), AllocateMemory(Picture - 8192)};
  for (void* block : blocks) {
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllPagesIn(block, MemorySize(block)));
  }
  EXPECT_EQ(MemorySize(blocks[1]), Picture - 8192);
  EXPECT_NE(blocks[0], source);
  EXPECT_NE(blocks[1], source);
  FreeMemory(source);
  for (void* block : blocks) FreeMemory(block);
}

// Kilobytes of huge pages in the mappings that overlap [block, block + bytes),
// from /proc/self/smaps; -1 when it cannot be read.
long HugePageKilobytes(const void* block, std::int64_t bytes) {
  std::ifstream smaps("/proc/self/smaps");
  if (!smaps) return -1;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const auto end = begin + static_cast<std::uintptr_t>(bytes);
  long kilobytes = 0;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long from = 0, to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
      inside = from < end && to > begin;
    } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      kilobytes += std::stol(line.substr(14));
    }
  }
  return kilobytes;
}

TEST(MemoryBlocks, HeldOrdinaryPagesKeepPreparedAndFreshBlocksOffHugePages) {
  // A size no other test uses, so that no spare of theirs serves it.
  constexpr std::int64_t Picture = (std::int64_t{47} << 20) + 4000;
  platform::testing::HoldLargePages(platform::testing::LargePages::Ordinary);
  EXPECT_EQ(platform::testing::ChosenLargePages(), platform::testing::LargePages::Ordinary);
  PrepareMemory(Picture, 2);
  void* fresh = AllocateMemory(Picture);
  ASSERT_NE(fresh, nullptr);
  std::memset(fresh, 1, static_cast<std::size_t>(Picture));
  AwaitPreparedMemory();
  void* prepared[2] = {AllocateMemory(Picture), AllocateMemory(Picture)};
  for (void* block : {fresh, prepared[0], prepared[1]}) {
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllPagesIn(block, Picture));
    EXPECT_EQ(HugePageKilobytes(block, Picture), 0);
  }
  platform::testing::HoldLargePages(platform::testing::LargePages::Measure);
  for (void* block : {fresh, prepared[0], prepared[1]}) FreeMemory(block);
}

TEST(MemoryBlocks, PreparingWithNoMemoryForItsThreadThrowsNothingAndKeepsTheBlocks) {
  constexpr std::int64_t Picture = (std::int64_t{23} << 20) + 4000;
  {
    // The thread's own start-up state is the one allocation from the heap.
    velmora_test::FailingAllocation shortage;
    EXPECT_NO_THROW(PrepareMemory(Picture, 2));
    EXPECT_TRUE(velmora_test::AllocationFailed());
  }
  AwaitPreparedMemory();
  // The blocks still serve the open, as ordinary spares.
  void* blocks[2] = {AllocateMemory(Picture), AllocateMemory(Picture)};
  ASSERT_NE(blocks[0], nullptr);
  ASSERT_NE(blocks[1], nullptr);
  EXPECT_NE(blocks[0], blocks[1]);
  for (void* block : blocks) FreeMemory(block);
}

TEST(MemoryBlocks, PreparingCountsTheSparesThatFitAndEndsItsThread) {
  // The warm open: the three blocks the last open freed are all it needs,
  // so preparing makes none and the next three requests get them back.
  constexpr std::int64_t Picture = (std::int64_t{19} << 20) + 4000;
  void* blocks[3];
  for (void*& block : blocks) block = AllocateMemory(Picture);
  for (void* block : blocks) FreeMemory(block);
  // Counted straight after each call that must start no thread; any thread
  // joined before it has been waited out first.
  const int threads = SettledThreadCount();
  PrepareMemory(Picture, 2);
  EXPECT_EQ(ThreadCount(), threads);
  AwaitPreparedMemory();
  std::set<void*> reused;
  for (int i = 0; i < 3; ++i) reused.insert(AllocateMemory(Picture));
  EXPECT_EQ(reused, std::set<void*>(std::begin(blocks), std::end(blocks)));
  for (void* block : reused) FreeMemory(block);

  // An open that fails after preparing: awaiting ends the thread and leaves
  // the blocks as ordinary spares, which a later preparation for another
  // size releases (the leak checker of the sanitizer build watches that),
  // as it does one left running when the next preparation starts.
  PrepareMemory(Picture, 2);
  AwaitPreparedMemory();
  EXPECT_EQ(ThreadCountAfterExits(threads), threads);
  PrepareMemory(Picture * 2, 3);
  PrepareMemory(Picture / 2 + 8192, 1);
  AwaitPreparedMemory();
  EXPECT_EQ(ThreadCountAfterExits(threads), threads);

  // Nothing for blocks too small to keep or for nonsense sizes and counts.
  for (const std::int64_t bytes : {std::int64_t{4096}, std::int64_t{0}, std::int64_t{-1}, INT64_MAX}) {
    PrepareMemory(bytes, 2);
    EXPECT_EQ(ThreadCount(), threads) << bytes;
    AwaitPreparedMemory();
  }
  PrepareMemory(Picture, 0);
  PrepareMemory(Picture, -3);
  EXPECT_EQ(ThreadCount(), threads);
  AwaitPreparedMemory();
}
