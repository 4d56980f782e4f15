// Every form of the global operator new and delete, so that whatever pairing
// the code under test (or the standard library) uses, one allocator is behind
// both sides; the sanitizers still see every block through malloc and free.
#include "failing_allocation.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Calls left before the armed failure; 0 when none is armed.
std::atomic<int> countdown{0};
// Stays set after the countdown has run out, until the next FailNthAllocation call clears it.
std::atomic<bool> failed{false};
// Set when the armed failure counts only the thread that armed it.
std::atomic<bool> oneThread{false};
// Each thread has its own copy, so the flag marks only the thread that called FailNthAllocation.
thread_local bool armingThread = false;

// Takes one call off the countdown and reports whether this is the call to fail. Armed with 3, the
// count goes 3 to 2, 2 to 1, then 1 to 0, and only that last step returns true; at 0 the loop is
// skipped and allocations succeed.
bool ShouldFail() {
  if (oneThread.load(std::memory_order_relaxed) && !armingThread) return false;
  int left = countdown.load(std::memory_order_relaxed);
  while (left > 0) {
    // A failed exchange reloads `left`, so the loop retries with the current count, and two
    // threads can't both take the step from 1 to 0.
    if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left != 1) return false;
      failed.store(true, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

void* Allocate(std::size_t bytes, std::size_t alignment) {
  if (ShouldFail()) return nullptr;
  // malloc(0) may return null, which AllocateOrThrow would take for exhausted memory.
  if (bytes == 0) bytes = 1;
  // malloc already meets alignments up to this one. Only larger ones reach posix_memalign, which
  // rejects alignments smaller than a pointer.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes);
  void* block = nullptr;
  return posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
}

[[maybe_unused]] void* AllocateOrThrow(std::size_t bytes, std::size_t alignment) {
  void* block = Allocate(bytes, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

constexpr std::size_t Plain = alignof(std::max_align_t);

}  // namespace

namespace velmora_test {

// Disarming goes through here too and clears `failed`, so a test must ask AllocationFailed()
// before a FailingAllocation leaves scope.
void FailNthAllocation(int n, bool thisThreadOnly) {
  failed.store(false, std::memory_order_relaxed);
  armingThread = thisThreadOnly;
  oneThread.store(thisThreadOnly, std::memory_order_relaxed);
  countdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

bool AllocationFailed() { return failed.load(std::memory_order_relaxed); }

}  // namespace velmora_test

// The application tests of the ThreadSanitizer tree keep the sanitizer's
// own: it can only be told to leave alone the allocations that Qt's threads
// make and hand to one another (through locks of Qt's that it cannot see)
// when they reach it from Qt's libraries. None of those tests fails
// allocations.
#if !defined(VELMORA_SANITIZER_ALLOCATOR)
void* operator new(std::size_t bytes) { return AllocateOrThrow(bytes, Plain); }
void* operator new[](std::size_t bytes) { return AllocateOrThrow(bytes, Plain); }
// The nothrow forms are noexcept, so they call Allocate and hand its null back; a throw here would
// end the program.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes, Plain); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes, Plain); }
void* operator new(std::size_t bytes, std::align_val_t a) { return AllocateOrThrow(bytes, std::size_t(a)); }
void* operator new[](std::size_t bytes, std::align_val_t a) { return AllocateOrThrow(bytes, std::size_t(a)); }
void* operator new(std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(bytes, std::size_t(a));
}
void* operator new[](std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(bytes, std::size_t(a));
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
#endif
