// The loader's side of the picture job (picture_job.h): the same decoders
// the program registered, run on the file's bytes, writing straight into the
// program's block.
#include "platform/loader/picture_job.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <thread>
#include <new>
#include <optional>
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
// The largest block a picture can need.
constexpr std::int64_t MaxBlockBytes = std::int64_t{MaxImageSide} * MaxImageSide * 4;

// A block's pages cost more to map than to decode into: the loader's own
// mapping starts empty even where the program has given the block its
// pages, and a fresh block's pages are cleared by the kernel on their first
// touch besides. So a second thread maps them in 2 MiB steps ahead of the
// decoder, which then finds them ready; a file that fails early stops it
// with the loader, having cost only the pages it reached. The thread maps
// them as reading faults do, many pages a fault, and still writable, since
// a shared mapping of memory tracks no dirty pages: writing faults come one
// page at a time (11 against 19 ms for 24 MP of pages cleared already; a
// fresh block costs about 70 ms either way, getting the pages). A block lent
// while the loader waited (TakeLoan) is mapped then, and needs none of this.
// Small blocks are simply populated when mapped.
constexpr std::int64_t PopulateBeside = std::int64_t{8} << 20;

class Populator {
 public:
  Populator(char* block, std::int64_t bytes) {
#ifdef MADV_POPULATE_READ
    if (bytes < PopulateBeside) return;
    try {
      thread_ = std::thread([this, block, bytes] {
        constexpr std::int64_t Step = std::int64_t{2} << 20;
        for (std::int64_t done = 0; done < bytes && !stop_.load(std::memory_order_relaxed); done += Step) {
          const std::int64_t n = std::min(Step, bytes - done);
          if (madvise(block + done, static_cast<std::size_t>(n), MADV_POPULATE_READ) != 0) break;
        }
      });
    } catch (...) {
      // No thread: the decoder faults the pages in itself.
    }
#else
    (void)block;
    (void)bytes;
#endif
  }
  ~Populator() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Drops this process's page tables for the block before it answers. The
// kernel would otherwise do that as the loader ends, on one core, while
// the program waits to reap it (7 ms for 24 MP here); two threads halve
// it. The pages stay in the block: only this mapping of them goes.
void DropMapping(char* block, std::int64_t bytes) {
  if (bytes < PopulateBeside) return;
  const auto half = static_cast<std::size_t>(bytes / 2) & ~std::size_t{4095};
  std::thread helper;
  try {
    helper = std::thread([block, half] { madvise(block, half, MADV_DONTNEED); });
  } catch (...) {
    madvise(block, half, MADV_DONTNEED);
  }
  madvise(block + half, static_cast<std::size_t>(bytes) - half, MADV_DONTNEED);
  if (helper.joinable()) helper.join();
}

#ifdef VELMORA_LOADER_FAULTS
// The test tree's loader only: misbehaves as a broken or hostile decoder
// would, once it holds the program's block.
// Tries one way out of the lock-in; true when it worked.
bool Escape(testing::LoaderFault fault, std::int64_t tag) {
  char dir[64], path[96];
  std::snprintf(dir, sizeof dir, "/tmp/velmora-escape-%lld", static_cast<long long>(tag));
  switch (fault) {
    case testing::LoaderFault::EscapeOpen: {
      std::snprintf(path, sizeof path, "%s/existing", dir);
      const int fd = open(path, O_RDONLY | O_CLOEXEC);
      char byte;
      return fd >= 0 && read(fd, &byte, 1) == 1;
    }
    case testing::LoaderFault::EscapeCreate: {
      std::snprintf(path, sizeof path, "%s/created", dir);
      return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) >= 0;
    }
    case testing::LoaderFault::EscapeConnect: {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s/listening", dir);
      return fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    case testing::LoaderFault::EscapeExec: {
      std::snprintf(path, sizeof path, ": > %s/executed", dir);
      char shell[] = "/bin/sh", dash_c[] = "-c";
      char* const argv[] = {shell, dash_c, path, nullptr};
      execv(shell, argv);
      return false;
    }
    case testing::LoaderFault::EscapeSignal: return kill(static_cast<pid_t>(tag), SIGUSR1) == 0;
    default: return true;
  }
}

void Misbehave(std::int64_t slot, std::uint32_t* block, std::int64_t bytes) {
  const auto fault = static_cast<testing::LoaderFault>(slot & 0xFFFF);
  switch (fault) {
    case testing::LoaderFault::EscapeOpen:
    case testing::LoaderFault::EscapeCreate:
    case testing::LoaderFault::EscapeConnect:
    case testing::LoaderFault::EscapeExec:
    case testing::LoaderFault::EscapeSignal:
      if (!Escape(fault, slot >> 16)) _exit(3);
      break;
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

bool TakeLoan(const Message& lend, int fd, Loan& loan) {
  const std::int64_t bytes = lend.value[BlockBytes];
  if (fd < 0 || bytes < 1 || bytes > MaxBlockBytes) return false;
  void* block = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (block == MAP_FAILED) return false;
#ifdef MADV_POPULATE_READ
  madvise(block, static_cast<std::size_t>(bytes), MADV_POPULATE_READ);
#endif
  loan.block = block;
  loan.bytes = bytes;
  return true;
}

int Run(int socket, const Message& start, int fileFd, Loan loan) {
  const std::int64_t fileBytes = start.value[FileBytes];
  if (fileFd < 0 || fileBytes < 1 || fileBytes > MaxFileBytes) return Failed;
  void* mapped = mmap(nullptr, static_cast<std::size_t>(fileBytes), PROT_READ, MAP_PRIVATE, fileFd, 0);
  if (mapped == MAP_FAILED) return Failed;
  const auto* data = static_cast<const std::uint8_t*>(mapped);
  const auto size = static_cast<std::size_t>(fileBytes);
  UseDecoderOrder(static_cast<std::uint32_t>(start.value[Decoders]));
#ifdef VELMORA_LOADER_FAULTS
  if (start.value[TestGuardOffSlot] != 0) testing::SetProfileGuard(false);
#endif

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
  if (go.status != Sized || go.value[BlockBytes] != bytes) return Refused;
  void* block = nullptr;
  std::optional<Populator> populator;
  if (blockFd < 0) {
    // The block lent while this loader waited, mapped already.
    if (go.value[OnLoan] != 1 || !loan.block || loan.bytes != bytes) return Refused;
    block = loan.block;
  } else {
    if (loan.block) munmap(loan.block, static_cast<std::size_t>(loan.bytes));
    // Mapping every page up front costs more than mapping them beside the
    // decode, even where the program prepared them (measured: 117 against
    // 75 ms for 24 MP), so large blocks always take the second thread.
    block = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                 MAP_SHARED | (bytes < PopulateBeside ? MAP_POPULATE : 0), blockFd, 0);
    if (block == MAP_FAILED) return Failed;
    populator.emplace(static_cast<char*>(block), bytes);
  }
  auto* words = static_cast<std::uint32_t*>(block);
#ifdef VELMORA_LOADER_FAULTS
  Misbehave(start.value[TestFaultSlot], words, bytes);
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
  if (static_cast<testing::LoaderFault>(start.value[TestFaultSlot] & 0xFFFF) == testing::LoaderFault::LieAboutSize)
    done.value[Width] += 1;
#endif
  populator.reset();
  DropMapping(static_cast<char*>(block), bytes);
  return SendMessage(socket, done) ? 0 : Failed;
}

}  // namespace platform::loader::picture
