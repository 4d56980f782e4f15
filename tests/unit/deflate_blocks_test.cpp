#include "platform/codecs/deflate_blocks.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::DeflateBlocks;

// What zlib's inflate makes of the data: where it stops between blocks
// (Z_BLOCK) gives the final block's start and end. Nothing when it fails,
// ends early, or inflates to more than `most` bytes.
std::optional<DeflateBlocks> ZlibBlocks(const Bytes& data, std::size_t most) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
  Bytes out(most + 1);
  stream.next_in = const_cast<std::uint8_t*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  DeflateBlocks blocks;
  bool ended = false;
  for (;;) {
    const int result = inflate(&stream, Z_BLOCK);
    if (result == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (result != Z_OK) break;
    const std::size_t at = stream.total_in * 8 - static_cast<std::size_t>(stream.data_type & 7);
    if ((stream.data_type & 128) != 0) ((stream.data_type & 64) != 0 ? blocks.endBit : blocks.finalBlockBit) = at;
  }
  blocks.inflatedBytes = stream.total_out;
  inflateEnd(&stream);
  if (!ended || blocks.inflatedBytes > most) return std::nullopt;
  return blocks;
}

std::optional<DeflateBlocks> Walk(const Bytes& data, std::size_t most) {
  DeflateBlocks blocks;
  if (!platform::WalkDeflateBlocks(data.data(), data.size(), most, blocks)) return std::nullopt;
  return blocks;
}

void ExpectSame(const std::optional<DeflateBlocks>& walked, const std::optional<DeflateBlocks>& zlib) {
  ASSERT_EQ(walked.has_value(), zlib.has_value());
  if (!zlib) return;
  EXPECT_EQ(walked->finalBlockBit, zlib->finalBlockBit);
  EXPECT_EQ(walked->endBit, zlib->endBit);
  EXPECT_EQ(walked->inflatedBytes, zlib->inflatedBytes);
}

// Picture-like rows with noise, long runs, and bytes of every value.
Bytes Input(std::size_t size, int kind) {
  Bytes data(size);
  std::uint32_t h = 12345u + static_cast<std::uint32_t>(kind);
  for (std::size_t i = 0; i < size; ++i) {
    h = h * 1664525u + 1013904223u;
    switch (kind) {
      case 0: data[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 0 : (i / 40) + (h >> 29)); break;
      case 1: data[i] = static_cast<std::uint8_t>(h >> 24); break;
      default: data[i] = static_cast<std::uint8_t>(i < size / 2 ? 'a' : i / 1000); break;
    }
  }
  return data;
}

// zlib's data, with a flush (an empty stored block) partway when asked.
Bytes Zlib(const Bytes& input, int level, int strategy, int flush) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&stream, input.size()) + 64);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const std::size_t half = input.size() / 2;
  stream.next_in = const_cast<std::uint8_t*>(input.data());
  stream.avail_in = static_cast<uInt>(half);
  if (flush != Z_NO_FLUSH) {
    EXPECT_EQ(deflate(&stream, flush), Z_OK);
  }
  stream.avail_in += static_cast<uInt>(input.size() - half);
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

Bytes Libdeflate(const Bytes& input, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(compressor, input.size()));
  out.resize(libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  EXPECT_FALSE(out.empty());
  return out;
}

// Stored, fixed and dynamic blocks from both libraries, one block or many,
// empty or not, end on the final block where zlib's inflate says it does,
// with the same length; a bound one byte short of that length refuses them.
TEST(DeflateBlocks, FindsTheFinalBlockWhereInflateDoes) {
  const struct {
    int level, strategy, flush;
  } zlibCases[] = {{0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH}, {1, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH},
                   {6, Z_FIXED, Z_NO_FLUSH},           {9, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH},
                   {9, Z_HUFFMAN_ONLY, Z_NO_FLUSH},    {9, Z_RLE, Z_SYNC_FLUSH}};
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{300000}}) {
    for (int kind = 0; kind < 3; ++kind) {
      const Bytes input = Input(size, kind);
      std::vector<Bytes> streams;
      for (const auto& c : zlibCases) streams.push_back(Zlib(input, c.level, c.strategy, c.flush));
      for (const int level : {0, 1, 6, 12}) streams.push_back(Libdeflate(input, level));
      for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "size " << size << ", kind " << kind << ", stream " << i);
        const auto walked = Walk(streams[i], size);
        ASSERT_TRUE(walked.has_value());
        ExpectSame(walked, ZlibBlocks(streams[i], size));
        EXPECT_EQ(walked->inflatedBytes, size);
        if (size > 0) {
          EXPECT_FALSE(Walk(streams[i], size - 1).has_value());
        }
      }
    }
  }
}

// Damaged data: cut short anywhere, or with any one bit flipped, the walk
// accepts exactly what zlib's inflate accepts, and agrees on where it ends.
TEST(DeflateBlocks, AgreesWithInflateOnDamagedData) {
  const Bytes input = Input(3000, 0);
  const std::size_t most = 1 << 16;
  for (const Bytes& stream : {Zlib(input, 9, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH), Zlib(input, 6, Z_FIXED, Z_NO_FLUSH),
                              Libdeflate(input, 12), Zlib(input, 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH)}) {
    for (std::size_t length = 0; length < stream.size(); ++length) {
      SCOPED_TRACE(length);
      const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_FALSE(Walk(cut, most).has_value());
      ExpectSame(Walk(cut, most), ZlibBlocks(cut, most));
    }
    for (std::size_t bit = 0; bit < 8 * std::min<std::size_t>(stream.size(), 400); ++bit) {
      SCOPED_TRACE(bit);
      Bytes flipped = stream;
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      ExpectSame(Walk(flipped, most), ZlibBlocks(flipped, most));
    }
  }
  // Block type 3 is reserved.
  EXPECT_FALSE(Walk(Bytes{0x07, 0x00}, most).has_value());
}

}  // namespace
