// How hard zlib deflates each slice that libdeflate does not take
// (png_fast_deflate.cpp).
//
// zlib's level 9 is the yardstick: the file should be as small as one level-9
// stream of the same rows, in well under its time. Every slice's sample is
// deflated at level 9, and then with the cheaper efforts below, cheapest
// first, until one comes close enough to it (see Choose); where none does,
// the slice gets level 9 itself. Measured on gradients under noise of every
// strength, decoded JPEG photos with fine texture and sensor noise, soft
// blurred textures, near-random pixels and flat rows, 1500 to 6000 pixels
// wide:
// - near-random rows: every match costs more than the literals it replaces,
//   so Huffman coding alone is as small as level 9 and several times faster;
// - heavy noise: matches are short and few, and a lazy search mostly walks
//   hash chains for nothing. Greedy matching that looks at two candidates
//   per position lands within about 0.6 % of level 9 at about half its
//   time. Decoded JPEG photos deflate almost as badly, yet there it loses
//   5 to 8 %: only the sample at level 9 tells the two apart;
// - decoded JPEG gradients under moderate noise: greedy matching that looks
//   at 16 candidates lands within 0.1 % of level 9 at about 0.6 of its time,
//   where it loses 4 to 6 % on photo texture;
// - grain and photo texture: level 4's lazy matching with a short search and
//   the largest hash table lands within about 0.5 % of level 9 at half to
//   three quarters of its time, and a search twice as long covers the finer
//   textures where that one loses up to 1.4 %;
// - flat rows and soft blurred textures: level 9 finds the long matches that
//   win there, and finds them quickly.
//
// The sample is 16 KiB from the middle of the slice, deflated after the
// 32 KiB in front of it as a preset window, as the slice itself sees them.
// A picture row is often wider than the sample: without the window, the
// sample sees neither the row above (where smooth pictures find most of
// their matches) nor anything right of the row's start, and it flattered
// the short searches by up to 0.8 % and the greedy ones by up to 0.5 %
// against the whole slice (6000-pixel rows, decoded JPEG photos and
// gradients). With it, the sample's loss comes within about 0.3 % of the
// slice's, so the margins below can sit closer to what the whole file may
// lose. A smaller sample halves what sampling costs but flatters the cheap
// efforts more.
#include "platform/codecs/png_effort.h"

#include <algorithm>

namespace platform {
namespace {

// Noisy and random rows are coded in blocks of at most 16 Ki symbols (zlib's
// memory level 8) instead of 32 Ki: their cost is all in the literals'
// codes, and rows whose colours change from row to row (a channel that is
// constant along each row, say) lose up to 2 % to codes shared by more rows.
// Elsewhere the larger hash table of level 9 finds more matches.
constexpr int MemLevel = 9;
constexpr int LiteralMemLevel = 8;

constexpr std::size_t SampleBytes = std::size_t{16} << 10;
// Deflate's window: how much of what precedes the sample it may match.
constexpr std::size_t WindowBytes = std::size_t{32} << 10;
// Rows whose level-9 sample comes out smaller than this share of it (photos
// and grain come to about 0.6) are left to the longer searches: Huffman
// coding alone, and greedy matching that looks at two candidates, lost 2 %
// and more on every such row measured, so sampling them would only cost
// time.
constexpr double NoisyFrom = 0.7;

constexpr DeflateEffort BestEffort = {9, Z_DEFAULT_STRATEGY, 0, 0, 0, 0, false};
constexpr DeflateEffort RandomEffort = {1, Z_HUFFMAN_ONLY, 0, 0, 0, 0, true};
// At level 1 the second limit is how long a match may be for all its
// positions to enter the hash table.
constexpr DeflateEffort NoisyEffort = {1, Z_DEFAULT_STRATEGY, 4, 4, 16, 2, true};
// At level 3 (greedy) the second limit is again the longest match whose
// positions all enter the hash table.
constexpr DeflateEffort SmoothNoiseEffort = {3, Z_DEFAULT_STRATEGY, 4, 6, 32, 16, false};
constexpr DeflateEffort GrainyEffort = {4, Z_DEFAULT_STRATEGY, 4, 4, 16, 8, false};
constexpr DeflateEffort TexturedEffort = {4, Z_DEFAULT_STRATEGY, 4, 8, 32, 16, false};

}  // namespace

int DeflateMemLevel(const DeflateEffort& effort) { return effort.literal ? LiteralMemLevel : MemLevel; }

bool ApplyEffort(z_stream& stream, const DeflateEffort& effort) {
  // A fresh stream takes new parameters without emitting anything; the
  // search limits are set after them, since setting a level resets them.
  if (deflateParams(&stream, effort.level, effort.strategy) != Z_OK) return false;
  return effort.goodLength == 0 ||
         deflateTune(&stream, effort.goodLength, effort.maxLazy, effort.niceLength, effort.maxChain) == Z_OK;
}

EffortChooser::~EffortChooser() {
  if (ready_) deflateEnd(&sampler_);
}

bool EffortChooser::Choose(const std::uint8_t* slice, std::size_t size, DeflateEffort& effort) {
  const std::size_t sample = std::min(SampleBytes, size);
  const std::size_t start = (size - sample) / 2;
  const std::size_t window = std::min(WindowBytes, start);
  const std::uint8_t* at = slice + start;
  std::size_t best = 0;
  if (!Sample(at, window, sample, BestEffort, best)) return false;
  const bool noisy = static_cast<double>(best) >= NoisyFrom * static_cast<double>(sample);
  // How much larger than level 9 each one's sample may come out: the file
  // may be 1 % larger than level 9's stream. The greedy search over 16
  // candidates misjudges the slice by up to some 0.3 % (its sample looks
  // better than the slice), the other efforts by 0.1 % or less, so they may
  // come closer to the bound; on decoded JPEG photos the short lazy search
  // lands 0.15 to 0.8 % above level 9 slice by slice, where the next step
  // costs some 10 % more time. The lazy search twice as long is the last
  // step before level 9 and only ever lost a little, so it gets less.
  const struct {
    const DeflateEffort& effort;
    double within;
  } cheaper[] = {{RandomEffort, 1.005}, {NoisyEffort, 1.008},   {SmoothNoiseEffort, 1.005},
                 {GrainyEffort, 1.008}, {TexturedEffort, 1.004}};
  for (const auto& [candidate, within] : cheaper) {
    if (!noisy && candidate.literal) continue;
    std::size_t deflated = 0;
    if (!Sample(at, window, sample, candidate, deflated)) return false;
    if (static_cast<double>(deflated) <= static_cast<double>(best) * within) {
      effort = candidate;
      return true;
    }
  }
  effort = BestEffort;
  return true;
}

// The deflated size of the `size` bytes at `data` with `effort`, after the
// `window` bytes in front of them as a preset window, on the largest hash
// table whatever the effort's own.
bool EffortChooser::Sample(const std::uint8_t* data, std::size_t window, std::size_t size,
                           const DeflateEffort& effort, std::size_t& deflated) {
  if (!ready_) {
    if (deflateInit2(&sampler_, effort.level, Z_DEFLATED, -15, MemLevel, effort.strategy) != Z_OK) return false;
    ready_ = true;
  } else if (deflateReset(&sampler_) != Z_OK) {
    return false;
  }
  if (!ApplyEffort(sampler_, effort)) return false;
  // Huffman coding alone looks for no matches, so it needs no window.
  if (window > 0 && effort.strategy != Z_HUFFMAN_ONLY &&
      deflateSetDictionary(&sampler_, data - window, static_cast<uInt>(window)) != Z_OK)
    return false;
  out_.resize(deflateBound(&sampler_, size) + 16);
  sampler_.next_in = const_cast<std::uint8_t*>(data);
  sampler_.avail_in = static_cast<uInt>(size);
  sampler_.next_out = out_.data();
  sampler_.avail_out = static_cast<uInt>(out_.size());
  if (deflate(&sampler_, Z_FINISH) != Z_STREAM_END) return false;
  deflated = sampler_.total_out;
  return true;
}

}  // namespace platform
