// Raw memory blocks. Each block carries its size in a header just in front
// of the address handed out, and that address is aligned for wide vector
// loads and stores.
//
// Picture-sized blocks are expensive to get fresh: the system supplies the
// pages one fault at a time on first touch, which costs more than the filter
// pass that fills them. So they are backed by huge pages where the system
// allows it, and the last few freed are kept for the next requests of about
// the same size: every filter run frees one picture-sized block shortly
// before it asks for the next, and opening a picture frees the old source
// and result just before it needs three blocks (source, buffer, result).
//
// The first open in a process has no spares, and on a virtual machine that
// hands idle memory back to its host every fresh page costs a trip to the
// host on top of being cleared: three picture-sized blocks cost several
// times the decode. So an open that knows the picture's size asks for the
// two blocks it needs after the decode (buffer and result) up front; their
// pages are faulted in on a background thread while the decoder works, and
// they join the spares once that thread is done.
//
// Huge pages are not always the cheap kind. A virtual machine that hands
// free memory back to its host in whole 2 MB blocks gives out huge pages
// from exactly those blocks: each one then costs a trip to the host, while
// ordinary pages still come from memory the guest holds. Measured on a
// 2-core KVM guest (Linux 6.18, transparent huge pages on request), faulting
// in 3 x 96 MB took 40 ms in huge pages right after other memory was freed,
// 500-600 ms 5 to 15 s later, and 94-96 ms in ordinary pages every time; on
// bare metal huge pages are the faster kind. A few huge pages timed up front
// say nothing: the first ones come cheap even where the rest are slow. So
// the preparation times its own 2 MB steps and takes the kind that has been
// faster so far, trying the other again now and then.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/image.h"
#include "platform/pictures/picture.h"
#include "platform/test_seam.h"

namespace platform {
namespace {

constexpr std::size_t HeaderBytes = 64;
constexpr std::size_t HugePageBytes = std::size_t{2} << 20;
// Blocks from here up are worth keeping and worth huge pages.
constexpr std::size_t LargeBlock = std::size_t{8} << 20;
// Spares above this, alone or together, would hold too much memory while
// the program idles.
constexpr std::size_t LargestSpare = std::size_t{1} << 30;
// One open's working set: source, buffer and result.
constexpr int SpareCount = 3;
// No machine this runs on can hand out more; asking anyway only makes
// sanitizing allocators abort instead of failing.
constexpr std::int64_t LargestBlock = std::int64_t{1} << 40;

struct Header {
  std::int64_t bytes;     // as asked for
  std::size_t capacity;   // header included, as allocated
};

// Oldest first. Blocks may be freed on any thread, hence the lock.
std::mutex spareLock;
Header* spares[SpareCount] = {};
int spareCount = 0;

// Blocks being readied by `preparer`, not yet spares: nothing hands them out
// until AwaitPreparedMemory has joined it. The list is under spareLock (the
// memory check reads it), the thread under prepareLock.
Header* prepared[SpareCount] = {};
int preparedCount = 0;

// Joined before the program's statics go, should anyone have left it running.
struct Preparer {
  std::thread thread;
  ~Preparer() {
    if (thread.joinable()) thread.join();
  }
};
std::mutex prepareLock;
Preparer preparer;

// A shared pixel block prepared for the next open (SetPreparedSharedBytes).
std::atomic<std::int64_t> preparedShared{0};

// Set by tests only; negative means "ask the system".
std::atomic<std::int64_t> availableOverride{-1};

// MemAvailable from /proc/meminfo: what the kernel reckons it can hand out
// now without swapping, page cache it can drop included. -1 when unknown.
std::int64_t SystemAvailableBytes() {
  std::FILE* file = std::fopen("/proc/meminfo", "re");
  if (!file) return -1;
  std::int64_t bytes = -1;
  char line[256];
  while (std::fgets(line, sizeof line, file)) {
    long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) {
      if (kib >= 0 && kib < (std::int64_t{1} << 52)) bytes = kib * 1024;
      break;
    }
  }
  std::fclose(file);
  return bytes;
}

Header* HeaderAt(void* base) { return static_cast<Header*>(base); }

Header* HeaderOf(const void* block) {
  return HeaderAt(static_cast<char*>(const_cast<void*>(block)) - HeaderBytes);
}

std::size_t RoundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// Which pages large blocks get. The preparation below faults its blocks in
// 2 MB steps, each in the kind of pages that has cost clearly less per step
// so far in this run (both tried first, and the other one tried again every few
// steps, since huge pages turn from cheap to dear some seconds after memory
// was freed); a fresh block that nobody prepares takes that kind too, and
// ordinary pages while nothing has been measured. Tests and benchmarks may
// hold either kind instead.
std::atomic<testing::LargePages> heldPages{testing::LargePages::Measure};
// Seconds per 2 MB step (see NoteCost); negative until measured.
std::atomic<double> hugeCost{-1.0};
std::atomic<double> ordinaryCost{-1.0};
// The dearer kind is measured again after this many steps at first, and
// after twice as many each time it is still the dearer one: where huge pages
// are slow, one step of them costs as much as ten ordinary ones, and a
// retry every 16 steps doubled what the first open's blocks cost.
constexpr int FirstRetry = 16;
// Steps since the last retry and the steps until the next; only the
// preparing thread touches them.
int stepsSinceRetry = 0;
int retryAfter = FirstRetry;

// The kind a fresh large block should get now.
testing::LargePages LargePageKind() {
  const testing::LargePages held = heldPages.load(std::memory_order_relaxed);
  if (held != testing::LargePages::Measure) return held;
  const double huge = hugeCost.load(std::memory_order_relaxed);
  const double ordinary = ordinaryCost.load(std::memory_order_relaxed);
  // Huge pages must be clearly cheaper: where they are slow they cost up to
  // ten times what ordinary ones do, where they are fast they save about
  // half (0.25 ms a step against 0.55 ms on the machine above, 40 ms
  // against 95 ms for three pictures), and the two kinds' figures are taken
  // while the decoder runs beside them, so a close call goes to ordinary
  // pages.
  return huge >= 0 && ordinary >= 0 && 2 * huge < ordinary ? testing::LargePages::Huge
                                                            : testing::LargePages::Ordinary;
}

void AdvisePages(void* base, std::size_t capacity, testing::LargePages kind) {
  madvise(base, capacity, kind == testing::LargePages::Huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

// Faults in one 2 MB step of a block in `kind` of pages and returns the
// seconds it took; negative when the system does not fault pages in on
// request (before Linux 5.14), and the caller writes them in itself.
double FaultInStep(char* at, testing::LargePages kind) {
#ifdef MADV_POPULATE_WRITE
  AdvisePages(at, HugePageBytes, kind);
  const auto begin = std::chrono::steady_clock::now();
  if (madvise(at, HugePageBytes, MADV_POPULATE_WRITE) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
#else
  (void)at;
  (void)kind;
  return -1;
#endif
}

// Notes what a step of `kind` cost. The figure is the median of that
// kind's last three steps: a step now and then takes ten or twenty times the
// usual (the thread lost its core, or the host was busy), and one such step
// must not turn the choice, yet a lasting change shows within two steps.
struct RecentCosts {
  double seconds[3] = {};
  int count = 0;
};
RecentCosts hugeRecent, ordinaryRecent;  // the preparing thread's alone

void NoteCost(testing::LargePages kind, double seconds) {
  const bool huge = kind == testing::LargePages::Huge;
  RecentCosts& recent = huge ? hugeRecent : ordinaryRecent;
  recent.seconds[recent.count++ % 3] = seconds;
  double estimate = seconds;
  if (recent.count >= 3) {
    const double a = recent.seconds[0], b = recent.seconds[1], c = recent.seconds[2];
    estimate = std::max(std::min(a, b), std::min(std::max(a, b), c));
  } else if (recent.count == 2) {
    estimate = std::min(recent.seconds[0], recent.seconds[1]);
  }
  (huge ? hugeCost : ordinaryCost).store(estimate, std::memory_order_relaxed);
}

// Whether a kept block may serve a request of `total` bytes (header
// included): big enough, wasting no more than a quarter.
bool SpareFits(const Header* base, std::size_t total) {
  return base->capacity >= total && base->capacity - total <= total / 4;
}

// The newest spare block that fits `total`; null when none does.
void* TakeSpare(std::size_t total) {
  const std::lock_guard<std::mutex> hold(spareLock);
  for (int i = spareCount - 1; i >= 0; --i) {
    Header* base = spares[i];
    if (!SpareFits(base, total)) continue;
    for (int j = i + 1; j < spareCount; ++j) spares[j - 1] = spares[j];
    --spareCount;
    return base;
  }
  return nullptr;
}

// Keeps a freed large block for reuse. The oldest spares make way for it, as
// many as needed to stay under the byte cap.
void KeepSpare(Header* header) {
  Header* dropped[SpareCount] = {};
  int droppedCount = 0;
  {
    const std::lock_guard<std::mutex> hold(spareLock);
    std::size_t held = header->capacity;
    for (int i = 0; i < spareCount; ++i) held += spares[i]->capacity;
    while (spareCount > 0 && (spareCount == SpareCount || held > LargestSpare)) {
      held -= spares[0]->capacity;
      dropped[droppedCount++] = spares[0];
      for (int j = 1; j < spareCount; ++j) spares[j - 1] = spares[j];
      --spareCount;
    }
    spares[spareCount++] = header;
  }
  // Given back outside the lock: unmapping a large block takes a while.
  for (int i = 0; i < droppedCount; ++i) std::free(dropped[i]);
}

// Faults in every page of a prepared block, one 2 MB step per call: a
// single call for the whole block holds the process's memory map for as
// long as it runs, and every mapping the decoder makes meanwhile (its own
// picture block, the file's bytes) would wait for it. Each step takes the
// kind of pages that has been cheaper (see LargePageKind), or tries the
// other. Where the kernel cannot fault pages in on request, one write per
// page in the kind the block was made with. The first page holds the header,
// which the memory check may read meanwhile; writing it has brought that
// page in already, so the writes start after it.
void FaultIn(Header* base, std::size_t capacity) {
  char* bytes = reinterpret_cast<char*>(base);
  const bool held = heldPages.load(std::memory_order_relaxed) != testing::LargePages::Measure;
  for (std::size_t done = 0; done < capacity; done += HugePageBytes) {
    const testing::LargePages cheaper = LargePageKind();
    testing::LargePages kind = cheaper;
    bool retry = false;
    if (!held) {
      const bool hugeKnown = hugeCost.load(std::memory_order_relaxed) >= 0;
      const bool ordinaryKnown = ordinaryCost.load(std::memory_order_relaxed) >= 0;
      if (!hugeKnown || !ordinaryKnown) {
        kind = hugeKnown ? testing::LargePages::Ordinary : testing::LargePages::Huge;
      } else if (++stepsSinceRetry >= retryAfter) {
        retry = true;
        stepsSinceRetry = 0;
        kind = cheaper == testing::LargePages::Huge ? testing::LargePages::Ordinary : testing::LargePages::Huge;
      }
    }
    const double seconds = FaultInStep(bytes + done, kind);
    if (seconds < 0) {
      volatile char* words = bytes;
      for (std::size_t at = done == 0 ? 4096 : done; at < capacity; at += 4096) words[at] = 0;
      return;
    }
    if (held) continue;
    NoteCost(kind, seconds);
    if (retry) retryAfter = LargePageKind() == cheaper ? 2 * retryAfter : FirstRetry;
  }
}

// Ends a running preparation and makes its blocks spares. With prepareLock held.
void FinishPreparing() {
  if (preparer.thread.joinable()) preparer.thread.join();
  Header* ready[SpareCount] = {};
  int readyCount = 0;
  {
    const std::lock_guard<std::mutex> hold(spareLock);
    for (int i = 0; i < preparedCount; ++i) ready[readyCount++] = prepared[i];
    preparedCount = 0;
  }
  for (int i = 0; i < readyCount; ++i) KeepSpare(ready[i]);
}

}  // namespace

void* AllocateMemory(std::int64_t bytes) {
  if (bytes < 1 || bytes > LargestBlock) return nullptr;
  const std::size_t total = static_cast<std::size_t>(bytes) + HeaderBytes;
  void* base = nullptr;
  std::size_t capacity = total;
  if (total >= LargeBlock) {
    capacity = RoundUp(total, HugePageBytes);
    base = TakeSpare(total);
    if (base) {
      capacity = HeaderAt(base)->capacity;
    } else {
      if (posix_memalign(&base, HugePageBytes, capacity) != 0) return nullptr;
      AdvisePages(base, capacity, LargePageKind());
    }
  } else if (posix_memalign(&base, HeaderBytes, total) != 0) {
    return nullptr;
  }
  *HeaderAt(base) = Header{bytes, capacity};
  return static_cast<char*>(base) + HeaderBytes;
}

std::int64_t MemorySize(const void* block) {
  if (!block) return 0;
  return HeaderOf(block)->bytes;
}

std::int64_t AvailableMemoryBytes() {
  const std::int64_t overridden = availableOverride.load(std::memory_order_relaxed);
  if (overridden >= 0) return overridden;
  const std::int64_t system = SystemAvailableBytes();
  if (system < 0) return -1;
  // The spares are this program's own and serve the next picture first.
  std::int64_t spare = 0;
  {
    const std::lock_guard<std::mutex> hold(spareLock);
    for (int i = 0; i < spareCount; ++i) spare += static_cast<std::int64_t>(spares[i]->capacity);
    for (int i = 0; i < preparedCount; ++i) spare += static_cast<std::int64_t>(prepared[i]->capacity);
  }
  return system + spare + preparedShared.load(std::memory_order_relaxed);
}

void SetPreparedSharedBytes(std::int64_t bytes) { preparedShared.store(bytes, std::memory_order_relaxed); }

void PrepareMemory(std::int64_t bytes, int count) {
  const std::lock_guard<std::mutex> preparing(prepareLock);
  FinishPreparing();
  if (bytes < 1 || bytes > LargestBlock || count < 1) return;
  const std::size_t total = static_cast<std::size_t>(bytes) + HeaderBytes;
  const std::size_t capacity = RoundUp(total, HugePageBytes);
  if (total < LargeBlock || capacity > LargestSpare) return;
  if (count > SpareCount) count = SpareCount;

  // Spares that fit count towards the blocks asked for. Those that do not
  // would serve nothing in this open, and kept beside the new blocks they
  // would hold more than the memory check reckoned with, so they go first.
  Header* dropped[SpareCount] = {};
  int droppedCount = 0;
  int fitting = 0;
  std::size_t held = 0;
  {
    const std::lock_guard<std::mutex> hold(spareLock);
    for (int i = 0; i < spareCount; ++i)
      if (SpareFits(spares[i], total)) ++fitting;
    if (fitting >= count) return;
    int kept = 0;
    for (int i = 0; i < spareCount; ++i) {
      if (SpareFits(spares[i], total)) {
        held += spares[i]->capacity;
        spares[kept++] = spares[i];
      } else {
        dropped[droppedCount++] = spares[i];
      }
    }
    spareCount = kept;
  }
  for (int i = 0; i < droppedCount; ++i) std::free(dropped[i]);

  // New blocks, as many as the spares can take under their byte cap.
  Header* fresh[SpareCount] = {};
  int freshCount = 0;
  while (fitting + freshCount < count && held + capacity <= LargestSpare) {
    void* base = nullptr;
    if (posix_memalign(&base, HugePageBytes, capacity) != 0) break;
    AdvisePages(base, capacity, LargePageKind());
    fresh[freshCount] = HeaderAt(base);
    *fresh[freshCount++] = Header{bytes, capacity};
    held += capacity;
  }
  if (freshCount == 0) return;
  {
    const std::lock_guard<std::mutex> hold(spareLock);
    for (int i = 0; i < freshCount; ++i) prepared[preparedCount++] = fresh[i];
  }
  try {
    preparer.thread = std::thread([fresh, freshCount, capacity] {
      for (int i = 0; i < freshCount; ++i) FaultIn(fresh[i], capacity);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the blocks still serve, their pages faulted in
    // on first touch as any fresh block's.
  } catch (const std::bad_alloc&) {
    // Nor memory for the thread's own state: the same, and nothing may
    // throw out of here into the open.
  }
}

void AwaitPreparedMemory() {
  const std::lock_guard<std::mutex> preparing(prepareLock);
  FinishPreparing();
}

void testing::SetAvailableMemory(std::int64_t bytes) {
  availableOverride.store(bytes < 0 ? -1 : bytes, std::memory_order_relaxed);
}

void testing::HoldLargePages(LargePages pages) { heldPages.store(pages, std::memory_order_relaxed); }

testing::LargePages testing::ChosenLargePages() { return LargePageKind(); }

void FreeMemory(void* block) {
  if (!block) return;
  Header* header = HeaderOf(block);
  if (header->capacity >= LargeBlock && header->capacity <= LargestSpare) {
    KeepSpare(header);
    return;
  }
  std::free(header);
}

}  // namespace platform
