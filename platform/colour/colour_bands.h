// Converting a picture's colours band by band while it is still being
// decoded. The decoder says how many of the picture's words are final after
// each row (or row of tiles); a second thread converts every finished band
// while the decoder goes on with the next, so that on two cores the
// conversion hides inside the decode. With one core (or no thread to be
// had) everything is converted when the decoder finishes, as before.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/colour/colour_profile.h"

namespace platform {

class BandConversion {
 public:
  explicit BandConversion(ColourConversion& conversion) noexcept : conversion_(conversion) {}
  ~BandConversion() { Abandon(); }
  BandConversion(const BandConversion&) = delete;
  BandConversion& operator=(const BandConversion&) = delete;

  // For a picture of `count` words whose rows need no conversion before they
  // are decoded (RGB, grey): where the converting thread will run, keeps a
  // copy of the profile and returns true, and the thread sets the
  // conversion up (lcms's part takes milliseconds) beside the decode.
  // False when the caller is to call Prepare itself.
  bool PrepareBeside(const std::uint8_t* profile, std::size_t size, ColourModel model, std::size_t count) noexcept;

  // Takes `count` words that will be decoded in order from the first on.
  // Starts the converting thread when the conversion is Ready (or left to
  // it by PrepareBeside), the picture is large enough to gain and a second
  // core is there. Does nothing (and
  // Started stays false) otherwise; the caller then converts the finished
  // picture itself.
  void Start(std::uint32_t* words, std::size_t count) noexcept;
  bool Started() const { return words_ != nullptr; }

  // The first `done` words are decoded and will not change again.
  void Decoded(std::size_t done) noexcept;

  // Every word is decoded: converts what is left, on this thread and the
  // converting one together, and returns when all is converted.
  void Finish() noexcept;

  // The decode failed: stops the converting thread, converting nothing more,
  // before the caller lets go of the words.
  void Abandon() noexcept;

  // The least number of cores for the converting thread to be started, and
  // those there are to this process (its processor affinity, so a program
  // run under taskset on one core counts one).
  static unsigned Cores() noexcept;

 private:
  void Work() noexcept;
  // Claims the next band to convert under the lock: true with [begin, end)
  // when there is one, false when none is ready yet or all are done.
  bool Claim(std::size_t& begin, std::size_t& end);

  ColourConversion& conversion_;
  // The profile the converting thread prepares the conversion from.
  std::vector<std::uint8_t> profile_;
  ColourModel model_ = ColourModel::Rgb;
  bool prepared_ = true;  // the conversion is set up (or was never deferred)
  std::uint32_t* words_ = nullptr;
  std::size_t count_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t decoded_ = 0;  // words final so far
  std::size_t claimed_ = 0;  // words handed to a converter so far
  bool finished_ = false;    // every word is decoded
  bool stop_ = false;        // the decode failed
  std::thread worker_;
};

}  // namespace platform
