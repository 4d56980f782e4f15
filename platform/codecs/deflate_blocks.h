// Where the blocks of raw deflate data lie, found without inflating it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Where the data's final block starts and where its end-of-block code ends,
// in bits from the start of `data` (bit 0 the least significant bit of the
// first byte), and how many bytes the data inflates to.
struct DeflateBlocks {
  std::size_t finalBlockBit = 0;
  std::size_t endBit = 0;
  std::size_t inflatedBytes = 0;
};

// Reads the `size` bytes at `data` as raw deflate data that needs no window
// of what came before: every block's header and Huffman codes, and every
// symbol's code and extra bits, but no output. False when the data is
// malformed (a code zlib's inflate would refuse, a match reaching back past
// the start), when it ends before its final block does, or when it would
// inflate to more than `mostBytes`. Bytes after the final block are not
// read.
bool WalkDeflateBlocks(const std::uint8_t* data, std::size_t size, std::size_t mostBytes, DeflateBlocks& blocks);

}  // namespace platform
