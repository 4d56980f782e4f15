// Slices deflated by libdeflate.
//
// libdeflate deflates a whole buffer in a fraction of zlib's time: on
// picture rows its greedy level 2 takes a tenth to a half of zlib's level-9
// time, its lazy level 7 a third to a half. On most rows it comes out as
// small as level 9 or smaller, but not on all: decoded JPEG photos come out
// 1.3 to 1.7 % larger at every lazy level, and a sepia-toned photo anywhere
// from 0.4 % smaller to 11 % larger, the levels in no order (7 the best of 5
// to 9). So every slice is sampled: 128 KiB from its middle deflated at
// zlib's level 9, then by libdeflate at levels 2, 4 and 7, cheapest first,
// until one comes out smaller by its margin (see Levels); where none does,
// zlib deflates the slice (png_effort.cpp). A smaller sample sees too few
// rows of a wide picture: on 6000-pixel rows, 64 KiB samples let slices
// through that made the file 1.7 to 2.7 % larger than level 9, where 128 KiB
// kept it within 0.1 %. The sample costs about 5 % of deflating the slice at
// level 9.
//
// libdeflate has no preset window, so a slice it deflates starts without
// the rows above it; the slices are large enough that this costs some 0.1 %.
// Its data ends in a final block, found by reading the codes of every
// block (deflate_blocks.cpp); clearing that block's final bit and adding an
// empty stored block, as a sync flush does, leaves the data on a byte
// boundary for the next slice. The walk also shows that the data holds
// exactly the slice's bytes' length in well-formed blocks. zlib's inflate
// with Z_BLOCK finds the same, but writing out every byte cost a tenth of
// deflating the slice at level 7.
#include "platform/codecs/png_fast_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <limits>

#include "platform/codecs/deflate_blocks.h"

namespace platform {
namespace {

constexpr std::size_t SampleBytes = std::size_t{128} << 10;
// Each level, and how small against level 9 its sample must come out: the
// file may grow by 1 %. The greedy levels' samples flatter them by up to
// 2.5 % on sepia-toned photos (a sample at 0.989 of level 9 from a slice
// that came out 2.6 % larger), so they must beat it by half a per cent.
// Level 7's
// samples flatter it by 0.6 to 1.3 % there, and by 0.8 % on the decoded
// photo, whose samples never come within half a per cent of level 9; the
// narrower margin lets the sepia photo's darker slices through at 0.1 to
// 0.8 % above level 9, where zlib took three times as long on each.
constexpr struct {
  int level;
  double margin;
} Levels[] = {{2, 0.995}, {4, 0.995}, {7, 0.998}};
// An empty stored block after the header bits: LEN 0 and its complement.
constexpr std::uint8_t EmptyStoredBlock[4] = {0x00, 0x00, 0xFF, 0xFF};

}  // namespace

FastDeflater::~FastDeflater() {
  for (libdeflate_compressor* compressor : compressors_) libdeflate_free_compressor(compressor);
  if (yardstickReady_) deflateEnd(&yardstick_);
}

libdeflate_compressor* FastDeflater::Compressor(int level) {
  if (!compressors_[level]) compressors_[level] = libdeflate_alloc_compressor(level);
  return compressors_[level];
}

bool FastDeflater::Choose(const std::uint8_t* slice, std::size_t size, int& level) {
  level = 0;
  const std::size_t sample = std::min(SampleBytes, size);
  const std::uint8_t* at = slice + (size - sample) / 2;
  // The yardstick is what compress2 makes at level 9: memory level 8.
  if (!yardstickReady_) {
    if (deflateInit2(&yardstick_, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    yardstickReady_ = true;
  } else if (deflateReset(&yardstick_) != Z_OK) {
    return false;
  }
  sample_.resize(std::max<std::size_t>(deflateBound(&yardstick_, sample), libdeflate_deflate_compress_bound(nullptr, sample)));
  yardstick_.next_in = const_cast<std::uint8_t*>(at);
  yardstick_.avail_in = static_cast<uInt>(sample);
  yardstick_.next_out = sample_.data();
  yardstick_.avail_out = static_cast<uInt>(sample_.size());
  if (deflate(&yardstick_, Z_FINISH) != Z_STREAM_END) return false;
  const double best = static_cast<double>(yardstick_.total_out);
  for (const auto& [candidate, margin] : Levels) {
    libdeflate_compressor* compressor = Compressor(candidate);
    if (!compressor) return false;
    const std::size_t deflated = libdeflate_deflate_compress(compressor, at, sample, sample_.data(), sample_.size());
    if (deflated == 0) return false;
    if (static_cast<double>(deflated) <= best * margin) {
      level = candidate;
      return true;
    }
  }
  return true;
}

bool FastDeflater::Compress(const std::uint8_t* slice, std::size_t size, int level, bool last, PngBytes& scratch,
                            PngBytes& out) {
  libdeflate_compressor* compressor = Compressor(level);
  if (!compressor || size > std::numeric_limits<uInt>::max() / 2) return false;
  scratch.resize(libdeflate_deflate_compress_bound(compressor, size));
  const std::size_t length = libdeflate_deflate_compress(compressor, slice, size, scratch.data(), scratch.size());
  if (length == 0) return false;

  // Find the final block, and check that the data holds exactly the
  // slice's length in well-formed blocks.
  DeflateBlocks blocks;
  if (!WalkDeflateBlocks(scratch.data(), length, size, blocks) || blocks.inflatedBytes != size ||
      (blocks.endBit + 7) / 8 != length)
    return false;
  const std::size_t lastBlock = blocks.finalBlockBit, end = blocks.endBit;
  std::uint8_t* data = scratch.data();
  const std::size_t unused = 8 * length - end;
  std::uint8_t tail[5];
  std::size_t tailLength = 0;
  if (!last) {
    data[lastBlock / 8] &= static_cast<std::uint8_t>(~(1u << (lastBlock % 8)));
    // The bits after the end-of-block code are the stored block's header
    // (not final, type 0) and padding: all zero.
    data[length - 1] &= static_cast<std::uint8_t>((1u << (8 - unused)) - 1);
    if (unused < 3) tail[tailLength++] = 0;
    for (const std::uint8_t byte : EmptyStoredBlock) tail[tailLength++] = byte;
  }
  // Exactly the room needed, and the 8 bytes of checksums the chunk ends
  // with: slices wait in memory by the dozen, and a vector grown by
  // doubling holds up to twice its bytes.
  out.reserve(out.size() + length + tailLength + 8);
  out.insert(out.end(), data, data + length);
  out.insert(out.end(), tail, tail + tailLength);
  return true;
}

}  // namespace platform
