// The matrix in the forms the pixel loops want it, and the loops themselves:
// a plain one that works everywhere and is the reference, and vector ones
// for processors that have the instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/colour_matrix.h"
#include "platform/processor.h"

// How far ahead of the word it works on a loop that streams a whole picture
// asks for memory, in words; one request per 64-byte line. The processor's
// own prefetcher cannot keep up with a loop this fast where memory is far
// away: on a 2-core KVM Xeon (AVX-512, memory about 170 ns away) a 24 MP
// picture in place took, with Sepia's fixed-point loop, 2.9x a copy of the
// same 96 MB without a prefetch, 0.90x at 1 KiB ahead and 0.77-0.84x from 2
// to 8 KiB; the table and grey loops gained alike (1.1x and 0.9x a copy
// without, 0.45-0.5x and 0.35-0.4x from 2 KiB on), the double-precision ones
// less (4.3x to 2.2-2.5x at the AVX-512 F tier, where the arithmetic is the
// limit). 4 KiB sits in the middle of that flat stretch. It is a distance
// in time (memory's latency at the loop's speed), not a page size, and
// stays as it is on systems with larger pages.
constexpr std::size_t PrefetchWords = 4096 / sizeof(std::uint32_t);

struct ColourPlan {
  // coefficient[i][j]: weight of input channel j in output channel i, widened
  // from single precision; offset[i] is the offset column already times 255.
  // Both widenings and that product are exact.
  double coefficient[4][4];
  double offset[4];
  // Red, green and blue rows are equal: one sum serves all three.
  bool grey;
  // Red, green and blue rows are those of the identity: colour goes through
  // untouched and only alpha is computed.
  bool colourPasses;
  // The alpha row is 0, 0, 0, 1, 0: alpha goes through untouched.
  bool alphaPasses;
  // Some colour row weighs alpha; when none does, its term (always +-0) is
  // left out, which never changes a rounded result.
  bool colourUsesAlpha;
};

ColourPlan MakeColourPlan(const ColourMatrix& matrix);

// How the vector loops compute the red, green and blue rows.
enum ColourShape : int {
  FullColour = 0,  // three sums
  GreyColour = 1,  // one sum for all three
  PassColour = 2,  // copied from the input
};

inline ColourShape ColourShapeOf(const ColourPlan& plan) {
  return plan.colourPasses ? PassColour : plan.grey ? GreyColour : FullColour;
}

// The reference loop: the formula term by term, one word at a time.
void TransformPlain(std::uint32_t* pixels, std::size_t count, const ColourPlan& plan);

// The same matrix in exact fixed point with 2^(15 + shift) units: each
// coefficient is high * 2^15 + low, low in 0..32767; the offsets (times 255,
// plus half a unit for rounding) are split the same way.
struct FixedPlan {
  int shift;
  std::int16_t low[4][4];
  std::int16_t high[4][4];
  std::int32_t offsetLow[4];
  std::int32_t offsetHigh[4];
};

// False when the fixed-point loop cannot reproduce the formula bit for bit
// for this matrix (magnitudes too far apart, or not finite).
bool MakeFixedPlan(const ColourPlan& plan, FixedPlan& fixed);

// A matrix whose every output channel weighs at most one input channel is a
// table per channel: out[i] = table[i][in[source[i]]]. The tables come from
// the plain loop itself, so they hold exactly what it computes.
struct TablePlan {
  int source[4];
  std::uint8_t table[4][256];
  // table[i] maps every value to itself: once channel source[i] is moved
  // into place there is nothing to look up.
  bool identity[4];
};

// False when some output channel weighs more than one input channel.
bool MakeTablePlan(const ColourMatrix& matrix, TablePlan& tables);

// The loops beside the reference. Each starts at the first word and returns
// how many it did, leaving the rest to the reference loop; 0 when it cannot
// run on this processor or does not take this matrix. The portable ones are
// plain C++ that the compiler vectorises for whatever it targets; they run
// everywhere, and are what a processor without x86 vector loops (or one
// held at the plain tier) runs.
enum class ColourLoop {
  DoubleAvx2,     // double precision, 4 words per step; any matrix
  DoubleAvx512,   // double precision, 8 words per step; any matrix
  FixedAvx2,      // exact integers, 2 x 8 words per step; most matrices
  FixedAvx512Bw,  // exact integers, 16 words per step, without VNNI
  FixedAvx512,    // exact integers, 16 words per step, with VNNI
  TableAvx512,    // byte tables, 64 bytes per step; one input per output
  FixedPortable,  // exact, the compiler's vectors (floats, integers near halves); as FixedAvx2 takes
  TablePortable,  // byte tables, a word at a time; as TableAvx512 takes
  FixedNeon,      // exact integers, 16 words per step, aarch64 Advanced SIMD
};
constexpr ColourLoop ColourLoops[] = {ColourLoop::DoubleAvx2,    ColourLoop::DoubleAvx512, ColourLoop::FixedAvx2,
                                      ColourLoop::FixedAvx512Bw, ColourLoop::FixedAvx512,  ColourLoop::TableAvx512,
                                      ColourLoop::FixedPortable, ColourLoop::TablePortable, ColourLoop::FixedNeon};

const char* ColourLoopName(ColourLoop loop);
// Why the loop cannot run here, or null when it can.
const char* ColourLoopMissing(ColourLoop loop);
std::size_t RunColourLoop(ColourLoop loop, std::uint32_t* pixels, std::size_t count, const ColourMatrix& matrix);

// A matrix made ready once for the loop that will run it, so that the many
// pieces of a picture (and the threads that share them) set nothing up
// again: the plans are built and the loop chosen, by the processor and the
// held tier, when the pass is made.
struct ColourPass {
  bool identity;    // "Original": nothing to compute
  bool ready;       // some loop besides the reference takes the matrix
  ColourLoop loop;  // that loop, where `ready`
  ColourPlan plan;
  FixedPlan fixed;
  TablePlan tables;
};
ColourPass MakeColourPass(const ColourMatrix& matrix);
// Rewrites the words with the pass's loop (the reference loop where none
// took the matrix). Reads the pass only, so threads may share it.
void RunColourPass(const ColourPass& pass, std::uint32_t* pixels, std::size_t count);

// The exact fixed-point loops, all with one signature: an architecture's own
// vector form (the x86 ones below; an Advanced SIMD one on aarch64 joins the
// same way, as a loop of its own tier) stands beside the portable one.
// Every word; `loop` names the form where one function holds several.
using FixedLoopFunction = std::size_t (*)(ColourLoop loop, std::uint32_t* pixels, std::size_t count,
                                          const ColourPlan& plan, const FixedPlan& fixed);
std::size_t TransformFixedPortable(ColourLoop loop, std::uint32_t* pixels, std::size_t count, const ColourPlan& plan,
                                   const FixedPlan& fixed);
std::size_t TransformTablePortable(std::uint32_t* pixels, std::size_t count, const TablePlan& tables);

// The dispatch tier, held lower by tests, is the platform's: the codecs'
// loops share it.
using platform::HeldVectorTier;
using platform::LimitVectorTier;
using platform::VectorTier;

#if VELMORA_X86_LOOPS
// The x86 loops behind RunColourLoop, run only where ColourLoopMissing says
// they can.
// Whole groups of 8 words only.
std::size_t TransformDoubleX86(ColourLoop loop, std::uint32_t* pixels, std::size_t count, const ColourPlan& plan);
// Every word; `loop` is one of the fixed-point ones.
std::size_t TransformFixedX86(ColourLoop loop, std::uint32_t* pixels, std::size_t count, const ColourPlan& plan,
                              const FixedPlan& fixed);
std::size_t TransformTableAvx512(std::uint32_t* pixels, std::size_t count, const TablePlan& tables);

// Walks a block in steps of `Words` words: a partial step up to the first
// boundary of a step's size, whole aligned steps, and a partial step for the
// rest. Aligned steps keep every 64-byte load and store inside one cache
// line; blocks that start off a boundary (a vector's 16-byte alignment, say)
// would otherwise split every one of them in two. `step.Whole(at)` and
// `step.Part(at, words)` do the work; the loop that uses this is compiled
// with `flatten`, so that both end up inline in it, under its target.
template <std::size_t Words, class Step>
void EachStep(std::uint32_t* pixels, std::size_t count, const Step& step) {
  const std::size_t misplaced = (reinterpret_cast<std::uintptr_t>(pixels) / sizeof(std::uint32_t)) % Words;
  std::size_t head = misplaced == 0 ? 0 : Words - misplaced;
  if (head > count) head = count;
  if (head != 0) step.Part(pixels, head);
  std::size_t n = head;
  // The whole steps whose line ahead is still inside the block ask for it
  // (an address past the end is never even formed), the last few do not.
  static_assert(Words * sizeof(std::uint32_t) == 64, "one prefetch per step covers one line");
  for (; n + PrefetchWords < count; n += Words) {
    __builtin_prefetch(pixels + n + PrefetchWords);
    step.Whole(pixels + n);
  }
  for (; count - n >= Words; n += Words) step.Whole(pixels + n);
  if (n < count) step.Part(pixels + n, count - n);
}
#endif

#if VELMORA_NEON_LOOPS
// The Advanced SIMD fixed-point loop behind RunColourLoop
// (colour_fixed_neon.cpp): every word, the same arithmetic as the x86
// fixed-point loops. `loop` is FixedNeon.
std::size_t TransformFixedNeon(ColourLoop loop, std::uint32_t* pixels, std::size_t count, const ColourPlan& plan,
                               const FixedPlan& fixed);
#endif
