// Slices of a PNG file's image data deflated by libdeflate, where a sample
// of the slice shows that it comes out as small as zlib's level 9.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/codecs/png_chunks.h"

struct libdeflate_compressor;

namespace platform {

// What one thread keeps from slice to slice: libdeflate's compressors, the
// zlib stream that deflates the yardstick sample, and the one that reads a
// slice back to find its blocks.
class FastDeflater {
 public:
  FastDeflater() = default;
  FastDeflater(const FastDeflater&) = delete;
  FastDeflater& operator=(const FastDeflater&) = delete;
  ~FastDeflater();

  // The libdeflate level that deflates the `size` bytes at `slice` within
  // the file's bound of zlib's level 9, or 0 when none does and zlib should.
  // The choice depends on the bytes alone. False when memory fails.
  bool Choose(const std::uint8_t* slice, std::size_t size, int& level);

  // Appends the slice deflated at `level` to `out` as raw deflate data that
  // starts on a byte boundary and needs no window of what came before. Unless
  // `last`, it ends on a byte boundary without a final block, so the next
  // slice's data may follow. False (and `out` as it was) when libdeflate,
  // zlib or memory fails, or when the data does not read back to `size`
  // bytes in well-formed blocks. `scratch` is the caller's buffer to deflate
  // into, shared with whatever else the thread deflates.
  bool Compress(const std::uint8_t* slice, std::size_t size, int level, bool last, PngBytes& scratch, PngBytes& out);

 private:
  libdeflate_compressor* Compressor(int level);

  libdeflate_compressor* compressors_[13] = {};
  z_stream yardstick_{};
  bool yardstickReady_ = false;
  PngBytes sample_;
};

}  // namespace platform
