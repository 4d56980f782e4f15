// The image data of a PNG file, deflated on every core.
//
// A big picture takes seconds to deflate on one core, so the rows are cut
// into slices of a fixed size that are deflated side by side and written
// one after the other as a single valid zlib stream, each slice one IDAT
// chunk. Each slice ends on a byte boundary, and only the last one in a
// final block. libdeflate deflates a slice where a sample shows it is as
// small as zlib's level 9 (png_fast_deflate.cpp), zlib the others as a raw
// stream primed with the 32 KiB that precede it (so matches reach back
// across the cut as in one stream), ended by a sync flush. The cuts depend
// only on the picture's width, never on the number of threads, and each
// slice's deflater on the slice's bytes alone, so the file's bytes are the
// same whatever machine writes it.
#include "platform/codecs/png_parallel_writer.h"

#include <libdeflate.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/codecs/png_chunks.h"
#include "platform/codecs/png_effort.h"
#include "platform/codecs/png_fast_deflate.h"

namespace platform {
namespace {

// Rows are copied into the stream straight from the image: a pixel word's
// bytes already lie as R, G, B, A on a little-endian machine, the PNG order.
static_assert(std::endian::native == std::endian::little, "pixel words are written as bytes");

using Bytes = PngBytes;

// Uncompressed bytes per slice (whole rows, at least one). Small enough that
// a 24-megapixel picture keeps eight cores busy and the slices in flight
// stay a few per thread, large enough that a slice libdeflate deflates loses
// little for starting without the rows above it (some 0.1 % of the file on
// 6000-pixel rows, 0.3 % at 1 MiB) and that choosing the deflater (some 5 %
// of deflating the slice at level 9) stays small.
constexpr std::size_t SliceBytes = std::size_t{4} << 20;
// Deflate's window: what a slice is primed with.
constexpr std::size_t WindowBytes = std::size_t{32} << 10;
// How many finished slices may wait for the writer besides one per thread:
// slices take about as long as each other, so the writer is seldom more
// than one behind.
constexpr int SlicesAhead = 2;
// Each thread holds some 16 MB: a slice, room to deflate it, libdeflate's
// and zlib's state and a slice it has ready. Eight made the save of a
// 192-megapixel picture cross its memory bound (3 x the picture + 150 MB)
// by 25 MB, six stay 15 MB within it.
constexpr int MostThreads = 6;

// The zlib header: deflate with a 32 KiB window, FLEVEL 3 ("maximum
// compression"), the check bits making it a multiple of 31.
constexpr std::uint8_t ZlibHeader[2] = {0x78, 0xDA};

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
  }

  // Deflates slice `index` into `out`; false when zlib or memory fails.
  bool Compress(const Scanlines& lines, std::size_t index, Slice& out) {
    out.ok = false;
    const std::size_t first = index * lines.rowsPerSlice;
    const std::size_t end = std::min(lines.height, first + lines.rowsPerSlice);
    const bool last = end == lines.height;
    raw_.resize((end - first) * lines.rowBytes);
    lines.Copy(first, end, raw_.data());
    out.rawBytes = raw_.size();
    out.adler = libdeflate_adler32(1, raw_.data(), raw_.size());
    out.chunk.clear();
    out.chunk.resize(8);
    if (first == 0) out.chunk.insert(out.chunk.end(), ZlibHeader, ZlibHeader + 2);

    int level = 0;
    if (!fast_.Choose(raw_.data(), raw_.size(), level)) return false;
    // Should libdeflate fail on a slice, zlib still deflates it.
    if (level > 0 && fast_.Compress(raw_.data(), raw_.size(), level, last, deflated_, out.chunk)) {
      out.chunk.resize(out.chunk.size() + 4);
      if (!last) SealChunk(out.chunk.data(), out.chunk.size() - 12, "IDAT");
      out.ok = true;
      return true;
    }

    if (first > 0) {
      const std::size_t windowRows = (WindowBytes + lines.rowBytes - 1) / lines.rowBytes;
      const std::size_t from = first - std::min(first, windowRows);
      window_.resize((first - from) * lines.rowBytes);
      lines.Copy(from, first, window_.data());
    }
    DeflateEffort effort{};
    if (!chooser_.Choose(raw_.data(), raw_.size(), effort)) return false;
    const int which = effort.literal ? 1 : 0;
    z_stream& stream = streams_[which];
    if (!ready_[which]) {
      if (deflateInit2(&stream, 9, Z_DEFLATED, -15, DeflateMemLevel(effort), Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
      ready_[which] = true;
    } else if (deflateReset(&stream) != Z_OK) {
      return false;
    }
    if (!ApplyEffort(stream, effort)) return false;
    // Huffman coding alone looks for no matches, so it needs no window.
    if (first > 0 && effort.strategy != Z_HUFFMAN_ONLY &&
        deflateSetDictionary(&stream, window_.data() + (window_.size() - std::min(WindowBytes, window_.size())),
                             static_cast<uInt>(std::min(WindowBytes, window_.size()))) != Z_OK)
      return false;
    // Deflated into this thread's buffer (libdeflate's too) and then copied,
    // so that the slices waiting to be written hold only their own bytes,
    // not room for the worst case.
    deflated_.resize(deflateBound(&stream, raw_.size()) + 16);
    std::size_t used = 0;
    stream.next_in = raw_.data();
    stream.avail_in = static_cast<uInt>(raw_.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      if (deflated_.size() - used < 64) deflated_.resize(deflated_.size() * 2);
      stream.next_out = deflated_.data() + used;
      stream.avail_out = static_cast<uInt>(std::min<std::size_t>(deflated_.size() - used, 1u << 30));
      const int result = deflate(&stream, flush);
      used = static_cast<std::size_t>(stream.next_out - deflated_.data());
      if (result == Z_STREAM_END) break;
      if (result != Z_OK && result != Z_BUF_ERROR) return false;
      // A sync flush is complete once deflate leaves output room unused.
      if (!last && stream.avail_in == 0 && stream.avail_out > 0) break;
    }
    // Room for the checksums too, so that nothing grows the chunk by doubling.
    out.chunk.reserve(out.chunk.size() + used + 8);
    out.chunk.insert(out.chunk.end(), deflated_.data(), deflated_.data() + used);
    // Room for the Adler-32 (the last slice's) and the CRC.
    out.chunk.resize(out.chunk.size() + 4);
    if (!last) SealChunk(out.chunk.data(), out.chunk.size() - 12, "IDAT");
    out.ok = true;
    return true;
  }

 private:
  z_stream streams_[2]{};  // memory level 9, and 8 for rows coded mostly as literals
  bool ready_[2] = {false, false};
  EffortChooser chooser_;
  FastDeflater fast_;
  Bytes raw_;
  Bytes window_;  // the rows before the slice, whose last 32 KiB prime zlib
  Bytes deflated_;
};

// Adds the stream's Adler-32 to the last slice and seals it.
void FinishLastSlice(Slice& slice, uLong adler) {
  slice.chunk.resize(slice.chunk.size() - 4);
  std::uint8_t check[4];
  PutBigEndian(check, static_cast<std::uint32_t>(adler));
  slice.chunk.insert(slice.chunk.end(), check, check + 4);
  slice.chunk.resize(slice.chunk.size() + 4);
  SealChunk(slice.chunk.data(), slice.chunk.size() - 12, "IDAT");
}

// Slices are handed out in order to the threads; the calling thread writes
// them in order as they finish. A bounded ring of finished slices keeps the
// memory to about one slice per thread whatever the picture's size.
class ParallelDeflate {
 public:
  ParallelDeflate(const Scanlines& lines, int threads)
      : lines_(lines), ring_(static_cast<std::size_t>(threads) + SlicesAhead), threads_(threads) {
    done_.assign(ring_.size(), 0);
  }

  // False with `error` 0 when deflating failed, or the errno of a write.
  // `started` is false only when the system would start no thread at all,
  // and then nothing was written.
  bool Run(std::FILE* file, int& error, bool& started) {
    std::vector<std::thread> workers;
    // A thread the system will not start only makes the save slower. Any
    // other failure to start one (memory, say) ends the save, but only once
    // the threads already running are joined: destroying a running thread
    // ends the program.
    bool startFailed = false;
    try {
      workers.reserve(static_cast<std::size_t>(threads_));
      for (int i = 0; i < threads_; ++i) {
        try {
          workers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
          break;  // fewer threads only make it slower
        }
      }
    } catch (...) {
      startFailed = true;
    }
    started = startFailed || !workers.empty();
    const bool ok = !startFailed && !workers.empty() && WriteInOrder(file, error);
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
    } catch (...) {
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
  // The cores this process may run on: a share of the machine given by
  // taskset or a container counts, not every core the machine has.
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<unsigned>(CPU_COUNT(&allowed));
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
