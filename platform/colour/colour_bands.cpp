#include "platform/colour/colour_bands.h"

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

bool BandConversion::PrepareBeside(const std::uint8_t* profile, std::size_t size, ColourModel model,
                                   std::size_t count) noexcept {
  if (Started() || !prepared_ || !profile || count < LeastWords || Cores() < 2) return false;
  try {
    profile_.assign(profile, profile + size);
  } catch (...) {
    return false;
  }
  model_ = model;
  prepared_ = false;
  return true;
}

void BandConversion::Start(std::uint32_t* words, std::size_t count) noexcept {
  if (Started() || !words || count < LeastWords || (prepared_ && !conversion_.Ready()) || Cores() < 2) {
    if (!prepared_) {
      // Not to be banded after all: set up here, for the caller to apply.
      conversion_.Prepare(profile_.data(), profile_.size(), model_);
      prepared_ = true;
    }
    return;
  }
  words_ = words;
  count_ = count;
  try {
    worker_ = std::thread([this] { Work(); });
  } catch (...) {
    // No thread: the caller converts the finished picture.
    words_ = nullptr;
    count_ = 0;
    if (!prepared_) conversion_.Prepare(profile_.data(), profile_.size(), model_);
    prepared_ = true;
  }
}

bool BandConversion::Claim(std::size_t& begin, std::size_t& end) {
  const std::size_t available = finished_ ? count_ : decoded_;
  if (stop_ || !prepared_ || !conversion_.Ready() || claimed_ >= available) return false;
  // A whole band, or what is left at the end.
  if (!finished_ && available - claimed_ < BandWords) return false;
  begin = claimed_;
  end = std::min(available, begin + BandWords);
  claimed_ = end;
  return true;
}

void BandConversion::Work() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!prepared_) {
    // Nothing else touches the conversion until prepared_ is set.
    lock.unlock();
    conversion_.Prepare(profile_.data(), profile_.size(), model_);
    lock.lock();
    prepared_ = true;
    ready_.notify_all();
  }
  for (;;) {
    std::size_t begin = 0, end = 0;
    if (Claim(begin, end)) {
      lock.unlock();
      conversion_.ApplyToWords(words_ + begin, end - begin);
      lock.lock();
      continue;
    }
    if (stop_ || !conversion_.Ready() || (finished_ && claimed_ >= count_)) return;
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
  ready_.notify_all();
  // This thread takes bands too, so that the end goes at the speed of two,
  // once the conversion is set up.
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return prepared_; });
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
  ready_.notify_all();
  worker_.join();
  words_ = nullptr;
}

}  // namespace platform
