// Where deflate blocks lie, read off their codes alone.
//
// Joining slices that libdeflate deflated means finding where each slice's
// final block starts, so that its final bit can be cleared. Deflate marks no
// block's length, so that takes reading every code of every block; zlib's
// inflate does, but it also writes out every byte and keeps a window, which
// cost a tenth of deflating the slice at libdeflate's level 7. Decoding the
// codes (most with one lookup in a small table) and writing nothing takes
// some 60 % of inflate's time on the same slices. The checks are zlib's own
// (over-subscribed and incomplete codes, lengths and distances out of
// range, a missing end-of-block code, matches that reach back past the
// start), so data that passes here is data zlib inflates to the same length.
#include "platform/codecs/deflate_blocks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace platform {
namespace {

static_assert(std::endian::native == std::endian::little, "the bit buffer is loaded a word at a time");

constexpr int MaxBits = 15;
// Codes up to this long are decoded by one lookup in a table that stays in
// the first-level cache; the longer ones, the rarest symbols, bit by bit.
constexpr int FastBits = 10;
constexpr std::size_t FastSize = std::size_t{1} << FastBits;
constexpr int LengthCodes = 29, DistanceCodes = 30;
constexpr std::uint16_t LengthBase[LengthCodes] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LengthExtra[LengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DistanceBase[DistanceCodes] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                       33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DistanceExtra[DistanceCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code length code's lengths.
constexpr std::uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: how many codes each length has, the symbols in
// code order, and a table indexed by the next FastBits bits (first bit
// lowest) whose entries are the symbol times 16 plus its code's length, 0
// where no code that short starts so.
struct Code {
  std::array<std::uint16_t, FastSize> fast;
  std::uint16_t perLength[MaxBits + 1];
  std::uint16_t symbols[288];
};

// Builds the code with `count` symbols' `lengths`. A code must be complete,
// except (as zlib allows) one with a single code of one bit, or none at all,
// where `single` says so.
bool BuildCode(const std::uint8_t* lengths, int count, bool single, Code& code) {
  std::uint16_t* perLength = code.perLength;
  std::fill(perLength, perLength + MaxBits + 1, std::uint16_t{0});
  for (int s = 0; s < count; ++s) ++perLength[lengths[s]];
  perLength[0] = 0;
  int left = 1, longest = 0;
  for (int length = 1; length <= MaxBits; ++length) {
    left = 2 * left - perLength[length];
    if (left < 0) return false;
    if (perLength[length] != 0) longest = length;
  }
  if (left > 0 && !(single && longest <= 1)) return false;
  unsigned next[MaxBits + 1] = {};
  int offset[MaxBits + 1] = {};
  for (unsigned value = 0, length = 1; length <= MaxBits; ++length) {
    value = (value + perLength[length - 1]) << 1;
    next[length] = value;
    offset[length] = length == 1 ? 0 : offset[length - 1] + perLength[length - 1];
  }
  code.fast.fill(0);
  for (int s = 0; s < count; ++s) {
    const int length = lengths[s];
    if (length == 0) continue;
    code.symbols[offset[length]++] = static_cast<std::uint16_t>(s);
    const unsigned value = next[length]++;
    if (length > FastBits) continue;
    unsigned reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((value >> i) & 1u) << (length - 1 - i);
    const auto entry = static_cast<std::uint16_t>(s << 4 | length);
    for (std::size_t i = reversed; i < FastSize; i += std::size_t{1} << length) code.fast[i] = entry;
  }
  return true;
}

struct FixedCodes {
  Code literals{}, distances{};
  FixedCodes() {
    std::uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    BuildCode(lengths, 288, false, literals);
    std::memset(lengths, 5, 32);
    BuildCode(lengths, 32, false, distances);
  }
};

class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Holds at least 56 bits; past the end of the data, zeros.
  void Refill() {
    if (held_ >= 56) return;
    if (size_ - next_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, data_ + next_, 8);
      bits_ |= word << held_;
      next_ += static_cast<std::size_t>(63 - held_) >> 3;
      held_ |= 56;
      return;
    }
    while (held_ <= 56) {
      if (next_ < size_)
        bits_ |= static_cast<std::uint64_t>(data_[next_++]) << held_;
      else
        ++padding_;
      held_ += 8;
    }
  }
  void Drop(int n) {
    bits_ >>= n;
    held_ -= n;
  }
  unsigned Take(int n) {
    const auto value = static_cast<unsigned>(bits_ & ((std::uint64_t{1} << n) - 1));
    Drop(n);
    return value;
  }
  // The next symbol of `code`; -1 where no code starts with these bits.
  // Needs 15 bits held.
  int Decode(const Code& code) {
    const unsigned entry = code.fast[bits_ & (FastSize - 1)];
    if (entry != 0) {
      Drop(static_cast<int>(entry & 15));
      return static_cast<int>(entry >> 4);
    }
    // Canonical codes of each length are consecutive, the first one of a
    // length following on from the last one of the length before.
    int value = 0, first = 0, index = 0;
    for (int length = 1; length <= MaxBits; ++length) {
      value |= static_cast<int>(bits_ >> (length - 1) & 1);
      const int count = code.perLength[length];
      if (value - first < count) {
        Drop(length);
        return code.symbols[index + value - first];
      }
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    return -1;
  }
  // Bits read so far, and whether they all lay in the data.
  std::size_t Consumed() const { return 8 * (next_ + padding_) - static_cast<std::size_t>(held_); }
  bool Within() const { return Consumed() <= 8 * size_; }
  // Skips to the next byte boundary and then `bytes` bytes past it (a stored
  // block's LEN and NLEN, and its data).
  bool SkipStored(std::size_t& length) {
    Drop(held_ & 7);
    Refill();
    const unsigned len = Take(16), nlen = Take(16);
    if (len != (~nlen & 0xFFFFu) || !Within()) return false;
    const std::size_t at = Consumed() / 8;
    if (size_ - at < len) return false;
    next_ = at + len;
    bits_ = 0;
    held_ = 0;
    padding_ = 0;
    length = len;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;     // the next byte to load
  std::size_t padding_ = 0;  // zero bytes loaded past the end
  std::uint64_t bits_ = 0;
  int held_ = 0;
};

// Reads a dynamic block's header into its two tables.
bool ReadDynamicHeader(BitReader& in, Code& literals, Code& distances, Code& scratch) {
  in.Refill();
  const int literalCount = static_cast<int>(in.Take(5)) + 257;
  const int distanceCount = static_cast<int>(in.Take(5)) + 1;
  const int codeLengthCount = static_cast<int>(in.Take(4)) + 4;
  if (literalCount > 286 || distanceCount > 30) return false;
  std::uint8_t codeLengths[19] = {};
  for (int i = 0; i < codeLengthCount; ++i) {
    in.Refill();
    codeLengths[CodeLengthOrder[i]] = static_cast<std::uint8_t>(in.Take(3));
  }
  if (!BuildCode(codeLengths, 19, false, scratch)) return false;
  std::uint8_t lengths[286 + 30];
  const int total = literalCount + distanceCount;
  for (int i = 0; i < total;) {
    in.Refill();
    const int symbol = in.Decode(scratch);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    int repeat;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(in.Take(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(in.Take(3));
    } else {
      repeat = 11 + static_cast<int>(in.Take(7));
    }
    if (repeat > total - i) return false;
    std::memset(lengths + i, value, static_cast<std::size_t>(repeat));
    i += repeat;
  }
  if (lengths[256] == 0) return false;
  return in.Within() && BuildCode(lengths, literalCount, true, literals) &&
         BuildCode(lengths + literalCount, distanceCount, true, distances);
}

// Reads one block's codes up to its end-of-block code.
bool WalkCodes(BitReader& in, const Code& literals, const Code& distances, std::size_t mostBytes,
               std::size_t& inflated) {
  for (;;) {
    in.Refill();
    const int symbol = in.Decode(literals);
    if (symbol < 0) return false;
    if (symbol < 256) {
      if (++inflated > mostBytes) return false;
      continue;
    }
    if (symbol == 256) return in.Within();
    const int lengthCode = symbol - 257;
    if (lengthCode >= LengthCodes) return false;
    const std::size_t length = LengthBase[lengthCode] + in.Take(LengthExtra[lengthCode]);
    const int distanceCode = in.Decode(distances);
    if (distanceCode < 0 || distanceCode >= DistanceCodes) return false;
    const std::size_t distance = DistanceBase[distanceCode] + in.Take(DistanceExtra[distanceCode]);
    if (distance > inflated || length > mostBytes - inflated) return false;
    inflated += length;
    // A malformed stream ends up here reading zeros past the data's end.
    if (!in.Within()) return false;
  }
}

}  // namespace

bool WalkDeflateBlocks(const std::uint8_t* data, std::size_t size, std::size_t mostBytes, DeflateBlocks& blocks) {
  static const FixedCodes fixed;
  blocks = {};
  BitReader in(data, size);
  Code codes[3];
  std::size_t inflated = 0;
  for (;;) {
    in.Refill();
    const std::size_t start = in.Consumed();
    const bool final = in.Take(1) != 0;
    const unsigned type = in.Take(2);
    bool ok = false;
    if (type == 0) {
      std::size_t length = 0;
      ok = in.SkipStored(length) && length <= mostBytes - inflated;
      inflated += length;
    } else if (type == 1) {
      ok = WalkCodes(in, fixed.literals, fixed.distances, mostBytes, inflated);
    } else if (type == 2) {
      ok = ReadDynamicHeader(in, codes[0], codes[1], codes[2]) &&
           WalkCodes(in, codes[0], codes[1], mostBytes, inflated);
    }
    if (!ok || !in.Within()) return false;
    if (final) {
      blocks.finalBlockBit = start;
      blocks.endBit = in.Consumed();
      blocks.inflatedBytes = inflated;
      return true;
    }
  }
}

}  // namespace platform
