#include "platform/codecs/colour_bands.h"

#include <sched.h>

#include <algorithm>

namespace platform {
namespace {

// A band: large enough that handing it over costs nothing beside converting
// it (some 0.1 ms with the fast path), small enough that the last one,
// left when the decoder finishes, is soon done.
constexpr std::size_t BandWords = std::size_t{1} << 16;

// Below this the thread costs more than it hides.
constexpr std::size_t LeastWords = std::size_t{1} << 18;

}  // namespace

unsigned BandConversion::Cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

void BandConversion::Start(std::uint32_t* words, std::size_t count) noexcept {
  if (Started() || !words || count < LeastWords || !conversion_.Ready() || Cores() < 2) return;
  words_ = words;
  count_ = count;
  try {
    worker_ = std::thread([this] { Work(); });
  } catch (...) {
    // No thread: the caller converts the finished picture.
    words_ = nullptr;
    count_ = 0;
  }
}

bool BandConversion::Claim(std::size_t& begin, std::size_t& end) {
  const std::size_t available = finished_ ? count_ : decoded_;
  if (stop_ || claimed_ >= available) return false;
  // A whole band, or what is left at the end.
  if (!finished_ && available - claimed_ < BandWords) return false;
  begin = claimed_;
  end = std::min(available, begin + BandWords);
  claimed_ = end;
  return true;
}

void BandConversion::Work() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::size_t begin = 0, end = 0;
    if (Claim(begin, end)) {
      lock.unlock();
      conversion_.ApplyToWords(words_ + begin, end - begin);
      lock.lock();
      continue;
    }
    if (stop_ || (finished_ && claimed_ >= count_)) return;
    ready_.wait(lock);
  }
}

void BandConversion::Decoded(std::size_t done) noexcept {
  if (!Started()) return;
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t before = decoded_;
    decoded_ = std::min(std::max(decoded_, done), count_);
    // Wake the converter when a new whole band is there.
    wake = decoded_ / BandWords != before / BandWords;
  }
  if (wake) ready_.notify_one();
}

void BandConversion::Finish() noexcept {
  if (!Started()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    decoded_ = count_;
    finished_ = true;
  }
  ready_.notify_one();
  // This thread takes bands too, so that the end goes at the speed of two.
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t begin = 0, end = 0;
  while (Claim(begin, end)) {
    lock.unlock();
    conversion_.ApplyToWords(words_ + begin, end - begin);
    lock.lock();
  }
  lock.unlock();
  worker_.join();
  words_ = nullptr;
}

void BandConversion::Abandon() noexcept {
  if (!Started()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  ready_.notify_one();
  worker_.join();
  words_ = nullptr;
}

}  // namespace platform
