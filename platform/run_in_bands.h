// Work split into bands, one thread each, the calling thread taking the
// first: how a picture's colours are converted, and the filters' pixel pass
// and its copy into the result image run, on every core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace platform {

// Runs work(band) for every band in 0..bands-1 and returns when all are done.
// A thread that cannot be started (no memory, no threads left) leaves its
// band, and every later one, to the calling thread: fewer threads only make
// it slower. Never throws, provided `work` does not.
template <typename Work>
void RunInBands(int bands, const Work& work) noexcept {
  std::vector<std::thread> workers;
  int band = 1;
  try {
    workers.reserve(static_cast<std::size_t>(bands > 1 ? bands - 1 : 0));
    for (; band < bands; ++band) workers.emplace_back(work, band);
  } catch (...) {
  }
  for (int left = band; left < bands; ++left) work(left);
  if (bands > 0) work(0);
  for (auto& worker : workers) worker.join();
}

// How many bands `words` pixel words of streaming work are worth: one per
// core this process may run on (its processor affinity, so under
// `taskset -c 0,1` two), at most 8, and no band under 2^18 words (1 MiB),
// below which starting a thread costs about what it saves. At least 1.
// Tests may hold the number (testing::HoldBands).
int BandsFor(std::int64_t words) noexcept;

// Where band `band` of `bands` starts in `count` items: equal shares, each
// boundary on a multiple of `grain` (a row, a cache line of words), the last
// band taking what is left. Band `bands` starts at `count`.
inline std::size_t BandStart(std::size_t count, int band, int bands, std::size_t grain = 1) noexcept {
  if (band >= bands) return count;
  const std::size_t grains = (count + grain - 1) / grain;
  const std::size_t start = grains * static_cast<std::size_t>(band) / static_cast<std::size_t>(bands) * grain;
  return start < count ? start : count;
}

}  // namespace platform
