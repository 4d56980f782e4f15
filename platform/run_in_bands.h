// Work split into bands, one thread each, the calling thread taking the
// first: how a picture's colours are converted on every core.
#pragma once

#include <cstddef>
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

}  // namespace platform
