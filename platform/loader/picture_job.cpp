// The loader's side of the picture job (picture_job.h): the same decoders
// the program registered, run on the file's bytes, writing straight into the
// program's block.
#include "platform/loader/picture_job.h"

#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/codecs/decoders.h"
#include "platform/image.h"
#include "platform/image_io.h"
#include "platform/pictures/picture.h"
#include "platform/test_seam.h"

namespace platform::loader::picture {
namespace {

constexpr int Failed = 1;
constexpr int Refused = 0;
// The largest file the program sends (its own read limit).
constexpr std::int64_t MaxFileBytes = std::int64_t{2} << 30;

#ifdef VELMORA_LOADER_FAULTS
// The test tree's loader only: misbehaves as a broken or hostile decoder
// would, once it holds the program's block.
void Misbehave(int fault, std::uint32_t* block, std::int64_t bytes) {
  switch (static_cast<testing::LoaderFault>(fault)) {
    case testing::LoaderFault::Crash:
      std::memset(block, 0x5A, static_cast<std::size_t>(bytes / 2));
      raise(SIGSEGV);
      break;
    case testing::LoaderFault::Hang:
      for (;;) {
        const timespec hour{3600, 0};
        nanosleep(&hour, nullptr);
      }
    case testing::LoaderFault::Allocate: {
      // Touched as it grows, as a decoder's buffers would be, until the
      // address limit stops it.
      std::vector<char*> held;
      for (;;) {
        char* chunk = new char[64 << 20];
        std::memset(chunk, 1, 64 << 20);
        held.push_back(chunk);
      }
    }
    default:
      break;
  }
}
#endif

}  // namespace

int Run(int socket, const Message& start, int fileFd) {
  const std::int64_t fileBytes = start.value[FileBytes];
  if (fileFd < 0 || fileBytes < 1 || fileBytes > MaxFileBytes) return Failed;
  void* mapped = mmap(nullptr, static_cast<std::size_t>(fileBytes), PROT_READ, MAP_PRIVATE, fileFd, 0);
  if (mapped == MAP_FAILED) return Failed;
  const auto* data = static_cast<const std::uint8_t*>(mapped);
  const auto size = static_cast<std::size_t>(fileBytes);
  UseDecoderOrder(static_cast<std::uint32_t>(start.value[Decoders]));

  Message report;
  report.kind = JobKind::Picture;
  report.step = Step::Report;
  int width = 0, height = 0;
  if (DeclaredPictureSize(data, size, width, height)) {
    report.status = Sized;
    report.value[Width] = width;
    report.value[Height] = height;
    report.value[Copies] = DeclaredPicturesAtPeak(data, size);
  }
  if (!SendMessage(socket, report) || report.status != Sized) return Refused;

  Message go;
  int blockFd = -1;
  if (!ReceiveMessage(socket, JobKind::Picture, Step::Go, go, &blockFd)) return Failed;
  const std::int64_t bytes = std::int64_t{width} * height * 4;
  if (go.status != Sized || blockFd < 0 || go.value[BlockBytes] != bytes) return Refused;
  // The pages are the program's, given to the block already; populating maps
  // them all at once instead of one fault per page during the decode.
  void* block = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                     blockFd, 0);
  if (block == MAP_FAILED) return Failed;
  auto* words = static_cast<std::uint32_t*>(block);
#ifdef VELMORA_LOADER_FAULTS
  Misbehave(static_cast<int>(start.value[TestFaultSlot]), words, bytes);
#endif
  HandPictureBlock(words, bytes);
  Picture picture;
  Message done;
  done.kind = JobKind::Picture;
  done.step = Step::Done;
  if (DecodePicture(data, size, picture) && std::int64_t{picture.width} * picture.height * 4 == bytes) {
    // A decoder that turned the picture through a copy left it elsewhere.
    if (picture.pixels.get() != words) std::memcpy(words, picture.pixels.get(), static_cast<std::size_t>(bytes));
    done.status = Decoded;
    done.value[Width] = picture.width;
    done.value[Height] = picture.height;
    done.value[Depth] = picture.depth;
  }
#ifdef VELMORA_LOADER_FAULTS
  if (static_cast<testing::LoaderFault>(start.value[TestFaultSlot]) == testing::LoaderFault::LieAboutSize)
    done.value[Width] += 1;
#endif
  return SendMessage(socket, done) ? 0 : Failed;
}

}  // namespace platform::loader::picture
