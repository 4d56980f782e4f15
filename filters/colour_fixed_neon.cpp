// The fixed-point colour loop in aarch64 Advanced SIMD: 16 words per step.
// A de-interleaving load splits the step's words into 16 reds, 16 greens,
// 16 blues and 16 alphas, one byte vector each, and an interleaving store
// puts them back, so no shuffles are needed on either side. The channels are
// widened to 16 bits, and each output channel's two sums (with the low and
// the high halves of the coefficients, as in the x86 loops) are built by
// widening multiply-adds, one coefficient times four channel values each,
// into 32-bit lanes.
//
// The arithmetic is the x86 loops', integer for integer: the same products,
// the same sums (a channel, 0..255, times a 16-bit coefficient is below 2^23
// in magnitude, and MakeFixedPlan keeps the offsets and the sums of the high
// parts below 2^31 less the low sums' carry, so nothing wraps), the same
// shift, the same test for a half, and the same clamp (saturating to 16
// bits signed, then to 8 bits unsigned). So it gives the same bits, which
// are the plain loop's.
#include "filters/colour_kernels.h"

#if VELMORA_NEON_LOOPS

#include <arm_neon.h>

#include <cstring>

namespace {

// One output channel's coefficients and offsets: the low halves of the four
// coefficients in lanes 0 to 3, the high halves in lanes 4 to 7.
struct RowNeon {
  int16x8_t k;
  int32x4_t offsetLow, offsetHigh;
};

// The four channels of eight words, as 16-bit lanes.
struct Channels {
  int16x8_t c[4];
};

// ColourAlpha: some colour row weighs alpha. Where none does (most
// matrices), the colour rows' alpha terms, always 0, are left out, which
// saves a quarter of their multiply-adds and changes no sum.
template <int Shape, bool AlphaPasses, bool ColourAlpha>
struct FixedStepNeon {
  RowNeon rows[4];
  int32x4_t shiftRight;  // minus the shift: a shift by a negative count goes right
  uint32x4_t cutMask;    // the units' bits under the shift
  uint32x4_t lowMask;    // the low sum's 15 bits under the unit
  uint32x4_t one;

  explicit FixedStepNeon(const FixedPlan& fixed) {
    for (int i = 0; i < 4; ++i) {
      const std::int16_t k[8] = {fixed.low[i][0],  fixed.low[i][1],  fixed.low[i][2],  fixed.low[i][3],
                                 fixed.high[i][0], fixed.high[i][1], fixed.high[i][2], fixed.high[i][3]};
      rows[i].k = vld1q_s16(k);
      rows[i].offsetLow = vdupq_n_s32(fixed.offsetLow[i]);
      rows[i].offsetHigh = vdupq_n_s32(fixed.offsetHigh[i]);
    }
    shiftRight = vdupq_n_s32(-fixed.shift);
    cutMask = vdupq_n_u32((1u << fixed.shift) - 1);
    lowMask = vdupq_n_u32(0x7FFF);
    one = vdupq_n_u32(1);
  }

  // The rounded channel of four words, not yet clamped: from the low four
  // lanes of `in` or (High) the high four; the alpha term only if `Alpha`.
  template <bool High, bool Alpha>
  inline int32x4_t Quarter(const RowNeon& row, const Channels& in) const {
    int32x4_t low, high;
    if (High) {
      low = vmlal_high_laneq_s16(row.offsetLow, in.c[0], row.k, 0);
      low = vmlal_high_laneq_s16(low, in.c[1], row.k, 1);
      low = vmlal_high_laneq_s16(low, in.c[2], row.k, 2);
      if (Alpha) low = vmlal_high_laneq_s16(low, in.c[3], row.k, 3);
      high = vmlal_high_laneq_s16(row.offsetHigh, in.c[0], row.k, 4);
      high = vmlal_high_laneq_s16(high, in.c[1], row.k, 5);
      high = vmlal_high_laneq_s16(high, in.c[2], row.k, 6);
      if (Alpha) high = vmlal_high_laneq_s16(high, in.c[3], row.k, 7);
    } else {
      low = vmlal_laneq_s16(row.offsetLow, vget_low_s16(in.c[0]), row.k, 0);
      low = vmlal_laneq_s16(low, vget_low_s16(in.c[1]), row.k, 1);
      low = vmlal_laneq_s16(low, vget_low_s16(in.c[2]), row.k, 2);
      if (Alpha) low = vmlal_laneq_s16(low, vget_low_s16(in.c[3]), row.k, 3);
      high = vmlal_laneq_s16(row.offsetHigh, vget_low_s16(in.c[0]), row.k, 4);
      high = vmlal_laneq_s16(high, vget_low_s16(in.c[1]), row.k, 5);
      high = vmlal_laneq_s16(high, vget_low_s16(in.c[2]), row.k, 6);
      if (Alpha) high = vmlal_laneq_s16(high, vget_low_s16(in.c[3]), row.k, 7);
    }
    // The value in units of 2^15 (the low sum is never negative, so its
    // arithmetic shift is the logical one), then the cut.
    const int32x4_t units = vsraq_n_s32(high, low, 15);
    const int32x4_t rounded = vshlq_s32(units, shiftRight);
    // Nothing below the cut: the sum was exactly a half before the added
    // half, so the result goes to the even neighbour.
    const uint32x4_t notHalf =
        vorrq_u32(vtstq_u32(vreinterpretq_u32_s32(units), cutMask), vtstq_u32(vreinterpretq_u32_s32(low), lowMask));
    return vandq_s32(rounded, vreinterpretq_s32_u32(vornq_u32(notHalf, one)));
  }

  // One output channel of the 16 words, clamped to 0..255.
  template <bool Alpha>
  inline uint8x16_t Channel(const RowNeon& row, const Channels& first, const Channels& second) const {
    const int16x8_t a =
        vqmovn_high_s32(vqmovn_s32(Quarter<false, Alpha>(row, first)), Quarter<true, Alpha>(row, first));
    const int16x8_t b =
        vqmovn_high_s32(vqmovn_s32(Quarter<false, Alpha>(row, second)), Quarter<true, Alpha>(row, second));
    return vqmovun_high_s16(vqmovun_s16(a), b);
  }

  inline void Whole(std::uint32_t* at) const {
    auto* bytes = reinterpret_cast<std::uint8_t*>(at);
    // Little-endian words: byte 0 of each is red, byte 3 alpha.
    const uint8x16x4_t in = vld4q_u8(bytes);
    Channels first, second;
    // Alpha is widened only where some row weighs it.
    constexpr int widened = ColourAlpha || !AlphaPasses ? 4 : 3;
    for (int c = 0; c < widened; ++c) {
      first.c[c] = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(in.val[c])));
      second.c[c] = vreinterpretq_s16_u16(vmovl_high_u8(in.val[c]));
    }
    uint8x16x4_t out;
    if (Shape == PassColour) {
      out.val[0] = in.val[0];
      out.val[1] = in.val[1];
      out.val[2] = in.val[2];
    } else if (Shape == GreyColour) {
      out.val[0] = out.val[1] = out.val[2] = Channel<ColourAlpha>(rows[0], first, second);
    } else {
      out.val[0] = Channel<ColourAlpha>(rows[0], first, second);
      out.val[1] = Channel<ColourAlpha>(rows[1], first, second);
      out.val[2] = Channel<ColourAlpha>(rows[2], first, second);
    }
    out.val[3] = AlphaPasses ? in.val[3] : Channel<true>(rows[3], first, second);
    vst4q_u8(bytes, out);
  }

  // Through a whole step's room on the stack: no word outside the block is
  // read or written.
  inline void Part(std::uint32_t* at, std::size_t words) const {
    alignas(16) std::uint32_t room[16] = {};
    std::memcpy(room, at, words * sizeof(std::uint32_t));
    Whole(room);
    std::memcpy(at, room, words * sizeof(std::uint32_t));
  }
};

template <int Shape, bool AlphaPasses, bool ColourAlpha>
__attribute__((flatten)) void FixedLoopNeon(std::uint32_t* pixels, std::size_t count, const FixedPlan& fixed) {
  const FixedStepNeon<Shape, AlphaPasses, ColourAlpha> step(fixed);
  // Each step is one 64-byte line; the line ahead is asked for while it is
  // still inside the block, as the x86 loops do.
  std::size_t n = 0;
  for (; n + PrefetchWords < count; n += 16) {
    __builtin_prefetch(pixels + n + PrefetchWords);
    step.Whole(pixels + n);
  }
  for (; count - n >= 16; n += 16) step.Whole(pixels + n);
  if (n < count) step.Part(pixels + n, count - n);
}

using Loop = void (*)(std::uint32_t*, std::size_t, const FixedPlan&);

// Indexed by shape * 4 + alpha passes * 2 + colour weighs alpha. Colour
// that passes never weighs alpha.
constexpr Loop Loops[12] = {
    FixedLoopNeon<FullColour, false, false>, FixedLoopNeon<FullColour, false, true>,
    FixedLoopNeon<FullColour, true, false>,  FixedLoopNeon<FullColour, true, true>,
    FixedLoopNeon<GreyColour, false, false>, FixedLoopNeon<GreyColour, false, true>,
    FixedLoopNeon<GreyColour, true, false>,  FixedLoopNeon<GreyColour, true, true>,
    FixedLoopNeon<PassColour, false, false>, nullptr,
    FixedLoopNeon<PassColour, true, false>,  nullptr,
};

}  // namespace

std::size_t TransformFixedNeon(ColourLoop loop, std::uint32_t* pixels, std::size_t count, const ColourPlan& plan,
                               const FixedPlan& fixed) {
  (void)loop;
  Loops[ColourShapeOf(plan) * 4 + (plan.alphaPasses ? 2 : 0) + (plan.colourUsesAlpha ? 1 : 0)](pixels, count, fixed);
  return count;
}

#endif
