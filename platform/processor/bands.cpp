// How many threads a pass over a picture gets.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/run_in_bands.h"
#include "platform/test_seam.h"

namespace platform {
namespace {

constexpr std::int64_t LeastWordsPerBand = std::int64_t{1} << 18;
constexpr int MostBands = 8;

std::atomic<int> heldBands{0};

int Cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

}  // namespace

void testing::HoldBands(int bands) { heldBands.store(bands > 0 ? bands : 0, std::memory_order_relaxed); }

int BandsFor(std::int64_t words) noexcept {
  if (const int held = heldBands.load(std::memory_order_relaxed)) return held;
  // Asked once: the affinity of a running program does not change under it
  // in any way that matters here.
  static const int cores = std::min(Cores(), MostBands);
  return static_cast<int>(std::clamp<std::int64_t>(words / LeastWordsPerBand, 1, cores));
}

}  // namespace platform
