// How hard each slice of a PNG file's image data is deflated.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct DeflateEffort {
  int level;
  int strategy;
  int goodLength, maxLazy, niceLength, maxChain;  // 0: the level's own
  bool literal;  // coded mostly as literals: smaller blocks, smaller hash table
};

// The memory level a stream deflating with `effort` is made with.
int DeflateMemLevel(const DeflateEffort& effort);

// Sets a fresh (or freshly reset) stream to `effort`: level, strategy and
// search limits. False when zlib refuses them.
bool ApplyEffort(z_stream& stream, const DeflateEffort& effort);

// Chooses the effort for a slice from how a sample of it deflates, keeping
// its deflate state from one slice to the next. The choice depends on the
// bytes alone, never on the thread or the machine.
class EffortChooser {
 public:
  EffortChooser() = default;
  EffortChooser(const EffortChooser&) = delete;
  EffortChooser& operator=(const EffortChooser&) = delete;
  ~EffortChooser();

  // The effort for the `size` bytes at `slice`; false when zlib or memory
  // fails.
  bool Choose(const std::uint8_t* slice, std::size_t size, DeflateEffort& effort);

 private:
  bool Sample(const std::uint8_t* data, std::size_t window, std::size_t size, const DeflateEffort& effort,
              std::size_t& deflated);

  z_stream sampler_{};
  bool ready_ = false;
  std::vector<std::uint8_t> out_;
};

}  // namespace platform
