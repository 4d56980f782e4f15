// The image data of a PNG file, deflated on every core.
//
// A big picture takes seconds to deflate on one core, so the rows are cut
// into slices of a fixed size that are deflated side by side, each as a raw
// deflate stream primed with the 32 KiB that precede it (so matches reach
// back across the cut as in one stream), ended on a byte boundary by a sync
// flush and the last one by a finish. One after the other they form a single
// valid zlib stream; each slice becomes one IDAT chunk. The cuts depend only
// on the picture's width, never on the number of threads, so the file's
// bytes are the same whatever machine writes it.
#include "platform/codecs/png_stream.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Rows are copied into the stream straight from the image: a pixel word's
// bytes already lie as R, G, B, A on a little-endian machine, the PNG order.
static_assert(std::endian::native == std::endian::little, "pixel words are written as bytes");

using Bytes = std::vector<std::uint8_t>;

// Uncompressed bytes per slice (whole rows, at least one). Small enough that
// a few megapixels already keep two cores busy, large enough that the cost
// of a cut (a flush marker and a fresh block header) is lost in the noise.
constexpr std::size_t SliceBytes = std::size_t{512} << 10;
// Deflate's window: what a slice is primed with.
constexpr std::size_t WindowBytes = std::size_t{32} << 10;
// How many finished slices may wait for the writer, per thread.
constexpr int SlicesAheadPerThread = 3;
constexpr int MostThreads = 8;

// How hard each slice is deflated, chosen from how well a sample of it
// deflates at zlib level 1 (a deterministic choice: it depends on the bytes
// alone). Measured on gradients under noise of every strength, on
// near-random pixels and on flat rows, 1500 and 6000 pixels wide, against
// zlib level 9 over the whole picture:
// - nearly flat rows (sample below a quarter of its size): long matches are
//   where level 9 wins, by up to half the file, and finds them quickly, so
//   these get level 9 itself;
// - grainy rows (sample up to 65 %): level 4's lazy matching with a short
//   match search and the largest hash table lands within about 0.6 % of
//   level 9 (mostly below it) at a third to two thirds of its time. Half
//   that search loses up to 2 % on strong grain; the greedy levels lose 2 to
//   24 %. Blurred textures are the exception (soft focus, say): there
//   level 9 finds longer matches, and the tuned level 4 loses up to 3 %.
//   Their sample at level 9 comes out smaller than at the tuned level 4 by
//   more than 0.3 %, where for grain level 4's is mostly the smaller one
//   and never larger by as much, so those rows get level 9, whose search is
//   quick on them;
// - noisy rows (sample from 65 %): matches are short and few, and a lazy
//   search mostly walks hash chains for nothing. Greedy matching that looks
//   at two candidates per position lands within about 0.5 % of level 9
//   (below it on most noise) at about half its time, where the tuned level
//   4 still takes two thirds to three quarters;
// - near-random rows, where a second sample coded without any matches comes
//   out no larger than the level 1 one: every match costs more than the
//   literals it replaces, so Huffman coding alone is as small as level 9 and
//   several times faster.
// Noisy and random rows are coded in blocks of at most 16 Ki symbols (zlib's
// memory level 8) instead of 32 Ki: their cost is all in the literals'
// codes, and rows whose colours change from row to row (a channel that is
// constant along each row, say) lose up to 2 % to codes shared by more rows.
// Elsewhere the larger hash table of level 9 finds more matches.
constexpr int MemLevel = 9;
constexpr int LiteralMemLevel = 8;
// The sample is the slice's first 16 KiB: that tells the kinds of rows apart
// as well as 32 KiB (the two pick other efforts only for rows on the edge
// between two kinds, either one fine there) at half the cost, which is a
// few per cent of a noisy slice's time.
constexpr std::size_t SampleBytes = std::size_t{16} << 10;
constexpr double FlatBelow = 0.25;
constexpr double NoisyFrom = 0.65;
constexpr double GrainyWithin = 1.003;
struct Effort {
  int level;
  int strategy;
  int goodLength, maxLazy, niceLength, maxChain;  // 0: the level's own
  bool literal;                                   // smaller blocks, smaller hash table
};
constexpr Effort FlatEffort = {9, Z_DEFAULT_STRATEGY, 0, 0, 0, 0, false};
constexpr Effort GrainyEffort = {4, Z_DEFAULT_STRATEGY, 4, 4, 16, 8, false};
// At level 1 the second limit is how long a match may be for all its
// positions to enter the hash table.
constexpr Effort NoisyEffort = {1, Z_DEFAULT_STRATEGY, 4, 4, 16, 2, true};
constexpr Effort RandomEffort = {1, Z_HUFFMAN_ONLY, 0, 0, 0, 0, true};
// What the first sample is deflated with.
constexpr Effort ProbeEffort = {1, Z_DEFAULT_STRATEGY, 0, 0, 0, 0, false};

// The zlib header: deflate with a 32 KiB window, FLEVEL 3 ("maximum
// compression"), the check bits making it a multiple of 31.
constexpr std::uint8_t ZlibHeader[2] = {0x78, 0xDA};

void PutBigEndian(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// Fills in the length and CRC of an IDAT chunk laid out as 8 header bytes,
// the data, and 4 bytes for the CRC.
void SealChunk(Bytes& chunk) {
  const std::size_t length = chunk.size() - 12;
  PutBigEndian(chunk.data(), static_cast<std::uint32_t>(length));
  std::memcpy(chunk.data() + 4, "IDAT", 4);
  const uLong crc = crc32_z(crc32(0, chunk.data() + 4, 4), chunk.data() + 8, length);
  PutBigEndian(chunk.data() + 8 + length, static_cast<std::uint32_t>(crc));
}

// The picture as PNG scanlines: each row a filter byte 0 (None) and then the
// row's RGBA bytes.
struct Scanlines {
  const std::uint32_t* pixels;
  std::size_t width;
  std::size_t height;
  std::size_t rowBytes;  // filter byte included
  std::size_t rowsPerSlice;
  std::size_t sliceCount;

  void Copy(std::size_t first, std::size_t end, std::uint8_t* out) const {
    for (std::size_t y = first; y < end; ++y, out += rowBytes) {
      out[0] = 0;
      std::memcpy(out + 1, pixels + y * width, rowBytes - 1);
    }
  }
};

Scanlines MakeScanlines(const std::uint32_t* pixels, std::size_t width, std::size_t height) {
  Scanlines lines{pixels, width, height, 1 + 4 * width, 0, 0};
  lines.rowsPerSlice = std::max<std::size_t>(1, SliceBytes / lines.rowBytes);
  lines.sliceCount = (height + lines.rowsPerSlice - 1) / lines.rowsPerSlice;
  return lines;
}

// One slice, deflated: an IDAT chunk (sealed, except the last slice's, which
// still lacks the stream's Adler-32) and the Adler-32 of its scanlines.
struct Slice {
  Bytes chunk;
  uLong adler = 1;
  std::size_t rawBytes = 0;
  bool ok = false;
};

// What one thread keeps from slice to slice: its deflate state and buffers.
class SliceCompressor {
 public:
  SliceCompressor() = default;
  SliceCompressor(const SliceCompressor&) = delete;
  SliceCompressor& operator=(const SliceCompressor&) = delete;
  ~SliceCompressor() {
    for (int i = 0; i < 2; ++i) {
      if (ready_[i]) deflateEnd(&streams_[i]);
    }
    if (samplerReady_) deflateEnd(&sampler_);
  }

  // Deflates slice `index` into `out`; false when zlib or memory fails.
  bool Compress(const Scanlines& lines, std::size_t index, Slice& out) {
    out.ok = false;
    const std::size_t first = index * lines.rowsPerSlice;
    const std::size_t end = std::min(lines.height, first + lines.rowsPerSlice);
    const bool last = end == lines.height;
    if (first > 0) {
      const std::size_t windowRows = (WindowBytes + lines.rowBytes - 1) / lines.rowBytes;
      const std::size_t from = first - std::min(first, windowRows);
      raw_.resize((first - from) * lines.rowBytes);
      lines.Copy(from, first, raw_.data());
      dictionary_.assign(raw_.end() - static_cast<std::ptrdiff_t>(std::min(WindowBytes, raw_.size())), raw_.end());
    }
    raw_.resize((end - first) * lines.rowBytes);
    lines.Copy(first, end, raw_.data());
    Effort effort{};
    if (!ChooseEffort(effort)) return false;
    const int which = effort.literal ? 1 : 0;
    z_stream& stream = streams_[which];
    if (!ready_[which]) {
      if (deflateInit2(&stream, 9, Z_DEFLATED, -15, effort.literal ? LiteralMemLevel : MemLevel,
                       Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
      ready_[which] = true;
    } else if (deflateReset(&stream) != Z_OK) {
      return false;
    }
    // A fresh stream takes new parameters without emitting anything; the
    // search limits are set after them, since setting a level resets them.
    if (deflateParams(&stream, effort.level, effort.strategy) != Z_OK) return false;
    if (effort.goodLength > 0 &&
        deflateTune(&stream, effort.goodLength, effort.maxLazy, effort.niceLength, effort.maxChain) != Z_OK)
      return false;
    // Huffman coding alone looks for no matches, so it needs no window.
    if (first > 0 && effort.strategy != Z_HUFFMAN_ONLY &&
        deflateSetDictionary(&stream, dictionary_.data(), static_cast<uInt>(dictionary_.size())) != Z_OK)
      return false;
    out.rawBytes = raw_.size();
    out.adler = adler32_z(1, raw_.data(), raw_.size());

    out.chunk.clear();
    out.chunk.resize(8);
    if (first == 0) out.chunk.insert(out.chunk.end(), ZlibHeader, ZlibHeader + 2);
    std::size_t used = out.chunk.size();
    // Room for the worst case, the flush marker, and the Adler-32 and CRC
    // added at the end.
    out.chunk.resize(used + deflateBound(&stream, raw_.size()) + 16);
    stream.next_in = raw_.data();
    stream.avail_in = static_cast<uInt>(raw_.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      if (out.chunk.size() - used < 64) out.chunk.resize(out.chunk.size() * 2);
      stream.next_out = out.chunk.data() + used;
      stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.chunk.size() - used, 1u << 30));
      const int result = deflate(&stream, flush);
      used = static_cast<std::size_t>(stream.next_out - out.chunk.data());
      if (result == Z_STREAM_END) break;
      if (result != Z_OK && result != Z_BUF_ERROR) return false;
      // A sync flush is complete once deflate leaves output room unused.
      if (!last && stream.avail_in == 0 && stream.avail_out > 0) break;
    }
    out.chunk.resize(used + 4);
    if (!last) SealChunk(out.chunk);
    out.ok = true;
    return true;
  }

 private:
  // Deflates the start of the slice in raw_ at level 1, and then, for grainy
  // rows, with their effort and level 9, or for noisy rows without matches,
  // to see what kind of rows these are.
  bool ChooseEffort(Effort& effort) {
    const std::size_t size = std::min(SampleBytes, raw_.size());
    std::size_t greedy = 0;
    if (!Sample(size, ProbeEffort, greedy)) return false;
    const double ratio = static_cast<double>(greedy) / static_cast<double>(size);
    if (ratio < FlatBelow) {
      effort = FlatEffort;
    } else if (ratio < NoisyFrom) {
      std::size_t grainy = 0, best = 0;
      if (!Sample(size, GrainyEffort, grainy) || !Sample(size, FlatEffort, best)) return false;
      effort = static_cast<double>(grainy) <= static_cast<double>(best) * GrainyWithin ? GrainyEffort : FlatEffort;
    } else {
      std::size_t literals = 0;
      if (!Sample(size, RandomEffort, literals)) return false;
      effort = literals <= greedy ? RandomEffort : NoisyEffort;
    }
    return true;
  }

  // The deflated size of the first `size` bytes of raw_ with `effort`, on
  // the largest hash table whatever the effort's own.
  bool Sample(std::size_t size, const Effort& effort, std::size_t& deflated) {
    if (!samplerReady_) {
      if (deflateInit2(&sampler_, effort.level, Z_DEFLATED, -15, MemLevel, effort.strategy) != Z_OK) return false;
      samplerReady_ = true;
    } else if (deflateReset(&sampler_) != Z_OK || deflateParams(&sampler_, effort.level, effort.strategy) != Z_OK) {
      return false;
    }
    if (effort.goodLength > 0 &&
        deflateTune(&sampler_, effort.goodLength, effort.maxLazy, effort.niceLength, effort.maxChain) != Z_OK)
      return false;
    sample_.resize(deflateBound(&sampler_, size) + 16);
    sampler_.next_in = raw_.data();
    sampler_.avail_in = static_cast<uInt>(size);
    sampler_.next_out = sample_.data();
    sampler_.avail_out = static_cast<uInt>(sample_.size());
    if (deflate(&sampler_, Z_FINISH) != Z_STREAM_END) return false;
    deflated = sampler_.total_out;
    return true;
  }

  z_stream streams_[2]{};  // memory level 9, and 8 for rows coded mostly as literals
  z_stream sampler_{};
  bool ready_[2] = {false, false};
  bool samplerReady_ = false;
  Bytes raw_;
  Bytes dictionary_;
  Bytes sample_;
};

bool WriteAll(std::FILE* file, const Bytes& bytes, int& error) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
  error = errno != 0 ? errno : EIO;
  return false;
}

// Adds the stream's Adler-32 to the last slice and seals it.
void FinishLastSlice(Slice& slice, uLong adler) {
  slice.chunk.resize(slice.chunk.size() - 4);
  std::uint8_t check[4];
  PutBigEndian(check, static_cast<std::uint32_t>(adler));
  slice.chunk.insert(slice.chunk.end(), check, check + 4);
  slice.chunk.resize(slice.chunk.size() + 4);
  SealChunk(slice.chunk);
}

// Slices are handed out in order to the threads; the calling thread writes
// them in order as they finish. A bounded ring of finished slices keeps the
// memory to a few slices per thread whatever the picture's size.
class ParallelDeflate {
 public:
  ParallelDeflate(const Scanlines& lines, int threads)
      : lines_(lines), ring_(static_cast<std::size_t>(threads) * SlicesAheadPerThread), threads_(threads) {
    done_.assign(ring_.size(), 0);
  }

  // False with `error` 0 when deflating failed, or the errno of a write.
  // `started` tells whether any thread could be started at all.
  bool Run(std::FILE* file, int& error, bool& started) {
    std::vector<std::thread> workers;
    for (int i = 0; i < threads_; ++i) {
      try {
        workers.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads only make it slower
      }
    }
    started = !workers.empty();
    const bool ok = started && WriteInOrder(file, error);
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& worker : workers) worker.join();
    return ok;
  }

 private:
  void Work() {
    try {
      SliceCompressor compressor;
      Slice slice;
      for (;;) {
        std::size_t index;
        {
          std::unique_lock<std::mutex> hold(lock_);
          changed_.wait(hold, [&] { return stop_ || next_ >= lines_.sliceCount || next_ < written_ + ring_.size(); });
          if (stop_ || next_ >= lines_.sliceCount) return;
          index = next_++;
        }
        compressor.Compress(lines_, index, slice);
        const std::lock_guard<std::mutex> hold(lock_);
        // Swapping keeps every buffer's capacity in circulation.
        std::swap(ring_[index % ring_.size()], slice);
        done_[index % ring_.size()] = 1;
        changed_.notify_all();
      }
    } catch (const std::bad_alloc&) {
      const std::lock_guard<std::mutex> hold(lock_);
      failed_ = true;
      changed_.notify_all();
    }
  }

  bool WriteInOrder(std::FILE* file, int& error) {
    uLong adler = 1;
    for (std::size_t index = 0; index < lines_.sliceCount; ++index) {
      const std::size_t at = index % ring_.size();
      {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return failed_ || done_[at] != 0; });
        if (!done_[at]) return false;
      }
      // The slot is ours until written_ moves past it.
      Slice& slice = ring_[at];
      if (!slice.ok) return false;
      adler = adler32_combine(adler, slice.adler, static_cast<z_off_t>(slice.rawBytes));
      if (index + 1 == lines_.sliceCount) FinishLastSlice(slice, adler);
      if (!WriteAll(file, slice.chunk, error)) return false;
      const std::lock_guard<std::mutex> hold(lock_);
      done_[at] = 0;
      written_ = index + 1;
      changed_.notify_all();
    }
    return true;
  }

  const Scanlines& lines_;
  std::vector<Slice> ring_;
  std::vector<char> done_;
  const int threads_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t written_ = 0;
  bool stop_ = false;
  bool failed_ = false;
};

// The same slices one after the other on the calling thread.
bool DeflateInOrder(const Scanlines& lines, std::FILE* file, int& error) {
  SliceCompressor compressor;
  Slice slice;
  uLong adler = 1;
  for (std::size_t index = 0; index < lines.sliceCount; ++index) {
    if (!compressor.Compress(lines, index, slice)) return false;
    adler = adler32_combine(adler, slice.adler, static_cast<z_off_t>(slice.rawBytes));
    if (index + 1 == lines.sliceCount) FinishLastSlice(slice, adler);
    if (!WriteAll(file, slice.chunk, error)) return false;
  }
  return true;
}

int DefaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, static_cast<unsigned>(MostThreads)));
}

}  // namespace

bool WritePngImageData(std::FILE* file, const std::uint32_t* pixels, int width, int height, int threads, int& error) {
  error = 0;
  try {
    const Scanlines lines = MakeScanlines(pixels, static_cast<std::size_t>(width), static_cast<std::size_t>(height));
    if (threads < 1) threads = DefaultThreads();
    threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), lines.sliceCount));
    if (threads > 1) {
      ParallelDeflate deflater(lines, threads);
      bool started = false;
      const bool ok = deflater.Run(file, error, started);
      // Not even one thread could start: do the work here.
      if (started) return ok;
    }
    return DeflateInOrder(lines, file, error);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace platform
