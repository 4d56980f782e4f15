// Feeds arbitrary bytes to the deflate block walker and holds it to zlib's
// inflate: it accepts exactly the data inflate reads to its end, and finds
// the final block where inflate does.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/codecs/deflate_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t Most = std::size_t{1} << 16;
  platform::DeflateBlocks walked;
  const bool accepted = platform::WalkDeflateBlocks(data, size, Most, walked);

  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) std::abort();
  std::vector<std::uint8_t> out(Most + 1);
  stream.next_in = const_cast<std::uint8_t*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  std::size_t finalBlock = 0, end = 0;
  bool ended = false;
  for (;;) {
    const int result = inflate(&stream, Z_BLOCK);
    if (result == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (result != Z_OK) break;
    const std::size_t at = stream.total_in * 8 - static_cast<std::size_t>(stream.data_type & 7);
    if ((stream.data_type & 128) != 0) ((stream.data_type & 64) != 0 ? end : finalBlock) = at;
  }
  ended = ended && stream.total_out <= Most;
  const std::size_t inflated = stream.total_out;
  inflateEnd(&stream);
  if (accepted != ended) std::abort();
  if (accepted && (walked.finalBlockBit != finalBlock || walked.endBit != end || walked.inflatedBytes != inflated))
    std::abort();
  return 0;
}
