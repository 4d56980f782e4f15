// Raw memory blocks. Each block carries its size in a header just in front
// of the address handed out, and that address is aligned for wide vector
// loads and stores.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "platform/image.h"

namespace platform {
namespace {

constexpr std::size_t HeaderBytes = 64;
// Picture-sized blocks are backed by huge pages where the system allows it:
// touching a fresh 100 MB block page by page costs more than the filter pass
// that fills it.
constexpr std::size_t HugePageBytes = std::size_t{2} << 20;
// No machine this runs on can hand out more; asking anyway only makes
// sanitizing allocators abort instead of failing.
constexpr std::int64_t LargestBlock = std::int64_t{1} << 40;

struct Header {
  std::int64_t bytes;
};

Header* HeaderOf(const void* block) {
  return reinterpret_cast<Header*>(static_cast<char*>(const_cast<void*>(block)) - HeaderBytes);
}

}  // namespace

void* AllocateMemory(std::int64_t bytes) {
  if (bytes < 1 || bytes > LargestBlock) return nullptr;
  const std::size_t total = static_cast<std::size_t>(bytes) + HeaderBytes;
  const bool huge = total >= 2 * HugePageBytes;
  void* base = nullptr;
  if (posix_memalign(&base, huge ? HugePageBytes : HeaderBytes, total) != 0) return nullptr;
  if (huge) madvise(base, total & ~(HugePageBytes - 1), MADV_HUGEPAGE);
  Header header{bytes};
  std::memcpy(base, &header, sizeof header);
  return static_cast<char*>(base) + HeaderBytes;
}

std::int64_t MemorySize(const void* block) {
  if (!block) return 0;
  return HeaderOf(block)->bytes;
}

void FreeMemory(void* block) {
  if (!block) return;
  std::free(HeaderOf(block));
}

}  // namespace platform
