#include "filters/colour_matrix.h"

#include <cmath>
#include <type_traits>

#include "filters/colour_kernels.h"
#include "platform/long_work.h"
#include "platform/run_in_bands.h"

ColourPlan MakeColourPlan(const ColourMatrix& matrix) {
  ColourPlan plan{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) plan.coefficient[i][j] = static_cast<double>(matrix.m[i][j]);
    plan.offset[i] = static_cast<double>(matrix.m[i][4]) * 255.0;
  }
  plan.grey = true;
  for (int i = 1; i < 3; ++i)
    for (int j = 0; j < 5; ++j)
      if (matrix.m[i][j] != matrix.m[0][j]) plan.grey = false;
  plan.colourPasses = true;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j)
      if (matrix.m[i][j] != (i == j ? 1.0f : 0.0f)) plan.colourPasses = false;
  const float passAlpha[5] = {0, 0, 0, 1, 0};
  plan.alphaPasses = true;
  for (int j = 0; j < 5; ++j)
    if (matrix.m[3][j] != passAlpha[j]) plan.alphaPasses = false;
  plan.colourUsesAlpha = matrix.m[0][3] != 0 || matrix.m[1][3] != 0 || matrix.m[2][3] != 0;
  return plan;
}

namespace {

bool IsIdentity(const ColourMatrix& matrix) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 5; ++j)
      if (matrix.m[i][j] != (i == j ? 1.0f : 0.0f)) return false;
  return true;
}

// Rounds to the nearest integer, halves to even (the processor's default
// mode, which nothing here changes), then clamps to a channel value. Clamping
// first gives the same channel for every sum and keeps huge sums of odd
// matrices away from an integer conversion that cannot hold them.
std::uint32_t ToChannel(double sum) {
  const double clamped = sum > 0.0 ? (sum < 255.0 ? sum : 255.0) : 0.0;
  return static_cast<std::uint32_t>(std::nearbyint(clamped));
}

double Sum(const double* k, double offset, double r, double g, double b, double a) {
  return k[0] * r + k[1] * g + k[2] * b + k[3] * a + offset;
}

std::uint32_t PlainWord(std::uint32_t word, const ColourPlan& plan) {
  const double r = word & 0xFF;
  const double g = (word >> 8) & 0xFF;
  const double b = (word >> 16) & 0xFF;
  const double a = word >> 24;
  std::uint32_t out = 0;
  for (int i = 0; i < 4; ++i) out |= ToChannel(Sum(plan.coefficient[i], plan.offset[i], r, g, b, a)) << (8 * i);
  return out;
}

}  // namespace

void TransformPlain(std::uint32_t* pixels, std::size_t count, const ColourPlan& plan) {
  // A line (16 words) at a time while the line ahead is inside the block,
  // asking for that line first; then the rest, as the vector loops walk.
  // This loop is far slower than memory (15 to 45 times a copy of the
  // picture), so the request matters little here.
  std::size_t n = 0;
  for (; n + PrefetchWords < count; n += 16) {
    __builtin_prefetch(pixels + n + PrefetchWords);
    for (std::size_t k = n; k < n + 16; ++k) pixels[k] = PlainWord(pixels[k], plan);
  }
  for (; n < count; ++n) pixels[n] = PlainWord(pixels[n], plan);
}

const char* ColourLoopName(ColourLoop loop) {
  switch (loop) {
    case ColourLoop::DoubleAvx2: return "DoubleAvx2";
    case ColourLoop::DoubleAvx512: return "DoubleAvx512";
    case ColourLoop::FixedAvx2: return "FixedAvx2";
    case ColourLoop::FixedAvx512Bw: return "FixedAvx512Bw";
    case ColourLoop::FixedAvx512: return "FixedAvx512";
    case ColourLoop::TableAvx512: return "TableAvx512";
    case ColourLoop::FixedPortable: return "FixedPortable";
    case ColourLoop::TablePortable: return "TablePortable";
    case ColourLoop::FixedNeon: return "FixedNeon";
  }
  return "?";
}

namespace {

bool Portable(ColourLoop loop) { return loop == ColourLoop::FixedPortable || loop == ColourLoop::TablePortable; }

bool Fixed(ColourLoop loop) {
  return loop == ColourLoop::FixedAvx2 || loop == ColourLoop::FixedAvx512Bw || loop == ColourLoop::FixedAvx512 ||
         loop == ColourLoop::FixedPortable || loop == ColourLoop::FixedNeon;
}

bool Table(ColourLoop loop) { return loop == ColourLoop::TableAvx512 || loop == ColourLoop::TablePortable; }

// The tier each x86 loop belongs to, and the instructions it needs.
VectorTier TierOf(ColourLoop loop) {
  switch (loop) {
    case ColourLoop::DoubleAvx2:
    case ColourLoop::FixedAvx2: return VectorTier::Avx2;
    case ColourLoop::DoubleAvx512:
    case ColourLoop::FixedAvx512Bw: return VectorTier::Avx512;
    case ColourLoop::FixedAvx512:
    case ColourLoop::TableAvx512: return VectorTier::Every;
    case ColourLoop::FixedPortable:
    case ColourLoop::TablePortable: return VectorTier::Plain;
    case ColourLoop::FixedNeon: return VectorTier::Neon;
  }
  return VectorTier::Every;
}

unsigned FeaturesOf(ColourLoop loop) {
  using namespace platform;
  switch (loop) {
    case ColourLoop::DoubleAvx2: return Avx2 | Fma;
    case ColourLoop::DoubleAvx512: return Avx512F | Avx2 | Fma;
    case ColourLoop::FixedAvx2: return Avx2;
    case ColourLoop::FixedAvx512Bw: return Avx512F | Avx512Bw;
    case ColourLoop::FixedAvx512: return Avx512F | Avx512Bw | Avx512Vnni;
    case ColourLoop::TableAvx512: return Avx512F | Avx512Bw | Avx512Vbmi;
    case ColourLoop::FixedPortable:
    case ColourLoop::TablePortable: return 0;
    case ColourLoop::FixedNeon: return AdvancedSimd;
  }
  return ~0u;
}

// Every exact fixed-point form keeps the one signature, so that another
// architecture's joins the dispatch as these do.
static_assert(std::is_same_v<decltype(&TransformFixedPortable), FixedLoopFunction>);
#if VELMORA_X86_LOOPS
static_assert(std::is_same_v<decltype(&TransformFixedX86), FixedLoopFunction>);
#endif
#if VELMORA_NEON_LOOPS
static_assert(std::is_same_v<decltype(&TransformFixedNeon), FixedLoopFunction>);
#endif

// Runs `loop`, which can run here and takes the pass's matrix.
std::size_t RunLoop(ColourLoop loop, const ColourPass& pass, std::uint32_t* pixels, std::size_t count) {
  switch (loop) {
    case ColourLoop::FixedPortable: return TransformFixedPortable(loop, pixels, count, pass.plan, pass.fixed);
    case ColourLoop::TablePortable: return TransformTablePortable(pixels, count, pass.tables);
#if VELMORA_X86_LOOPS
    case ColourLoop::TableAvx512: return TransformTableAvx512(pixels, count, pass.tables);
    case ColourLoop::FixedAvx2:
    case ColourLoop::FixedAvx512Bw:
    case ColourLoop::FixedAvx512: return TransformFixedX86(loop, pixels, count, pass.plan, pass.fixed);
    case ColourLoop::DoubleAvx512:
    case ColourLoop::DoubleAvx2: return TransformDoubleX86(loop, pixels, count, pass.plan);
#elif VELMORA_NEON_LOOPS
    case ColourLoop::FixedNeon: return TransformFixedNeon(loop, pixels, count, pass.plan, pass.fixed);
#endif
    default: return 0;
  }
  return 0;
}

// The plans every loop may want; `fixed` and `tables` say which it got.
ColourPass Plans(const ColourMatrix& matrix, bool& fixed, bool& tables) {
  ColourPass pass{};
  pass.identity = IsIdentity(matrix);
  pass.plan = MakeColourPlan(matrix);
  fixed = MakeFixedPlan(pass.plan, pass.fixed);
  tables = MakeTablePlan(matrix, pass.tables);
  return pass;
}

bool Takes(ColourLoop loop, bool fixed, bool tables) {
  return (!Fixed(loop) || fixed) && (!Table(loop) || tables);
}

}  // namespace

const char* ColourLoopMissing(ColourLoop loop) {
  // Plain C++: there is nothing a processor could lack.
  if (Portable(loop)) return nullptr;
  return platform::VectorLoopMissing(FeaturesOf(loop), TierOf(loop));
}

std::size_t RunColourLoop(ColourLoop loop, std::uint32_t* pixels, std::size_t count, const ColourMatrix& matrix) {
  if (!pixels || count == 0 || ColourLoopMissing(loop)) return 0;
  bool fixed = false, tables = false;
  const ColourPass pass = Plans(matrix, fixed, tables);
  return Takes(loop, fixed, tables) ? RunLoop(loop, pass, pixels, count) : 0;
}

ColourPass MakeColourPass(const ColourMatrix& matrix) {
  bool fixed = false, tables = false;
  ColourPass pass = Plans(matrix, fixed, tables);
  // Cheapest first: byte tables where each channel comes from one input,
  // exact integers where they reproduce the formula (every other catalogue
  // matrix; at any width, even half of it, they beat double precision),
  // double precision for the rest. The portable loops come after every x86
  // one: they are what a processor without those runs (the tables first:
  // a word's four lookups cost less than the fixed-point sums, 1.2 against
  // 5 ns a word for Invert on one core in cache). An architecture's
  // own fixed-point loop goes before them, as a loop of its own tier.
  constexpr ColourLoop Preference[] = {ColourLoop::TableAvx512,   ColourLoop::FixedAvx512,
                                       ColourLoop::FixedAvx512Bw, ColourLoop::FixedAvx2,
                                       ColourLoop::FixedNeon,     ColourLoop::DoubleAvx512,
                                       ColourLoop::DoubleAvx2,
                                       ColourLoop::TablePortable, ColourLoop::FixedPortable};
  for (const ColourLoop loop : Preference) {
    if (ColourLoopMissing(loop) || !Takes(loop, fixed, tables)) continue;
    pass.loop = loop;
    pass.ready = true;
    break;
  }
  return pass;
}

void RunColourPass(const ColourPass& pass, std::uint32_t* pixels, std::size_t count) {
  if (!pixels || count == 0 || pass.identity) return;
  const std::size_t done = pass.ready ? RunLoop(pass.loop, pass, pixels, count) : 0;
  TransformPlain(pixels + done, count - done, pass.plan);
}

void TransformPixels(std::uint32_t* pixels, std::size_t count, const ColourMatrix& matrix) {
  // "Original" leaves every word as it is; there is nothing to compute.
  if (!pixels || count == 0 || IsIdentity(matrix)) return;
  const ColourPass pass = MakeColourPass(matrix);
  // Each word is computed from itself alone, so the bands (on cache-line
  // boundaries, so no two threads write one line) give the same bytes
  // however many there are.
  const int bands = platform::BandsFor(static_cast<std::int64_t>(count));
  platform::RunInBands(bands, [&](int band) {
    const std::size_t first = platform::BandStart(count, band, bands, 16);
    RunColourPass(pass, pixels + first, platform::BandStart(count, band + 1, bands, 16) - first);
  });
}

platform::ImageHandle ApplyColourMatrix(PixelBuffer* buffer, const ColourMatrix& matrix) {
  if (!buffer || !buffer->Pixels || buffer->Width <= 0 || buffer->Height <= 0 || buffer->Depth == 0)
    return BufferToImage(buffer);
  // The pixel pass is the long part of a filter run on a big picture. It
  // runs piece by piece as the result image is filled, each piece copied
  // while it is still in the cache, so the words cross memory once less,
  // and in row bands over the cores; every word of the buffer is rewritten
  // all the same, each from itself alone, so the bytes do not depend on how
  // many cores took part. The matrix is made ready for its loop once, here,
  // not for every piece.
  const ColourPass pass = MakeColourPass(matrix);
  platform::ImageHandle image = 0;
  platform::KeepAliveDuring([&] {
    image = platform::CreateImageFromPixelsInPieces(
        buffer->Pixels, buffer->Width, buffer->Height,
        [&pass](std::uint32_t* words, std::size_t count) { RunColourPass(pass, words, count); });
  });
  return image;
}
