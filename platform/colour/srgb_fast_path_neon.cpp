// The sRGB fast path's matrix loop in aarch64 Advanced SIMD, 16 words a
// step, giving the plain loop's bytes (which are lcms's).
//
// A de-interleaving load splits the words into 16 reds, greens, blues and
// alphas. The input tables are looked up as bytes (their low and high bytes,
// where every entry fits 15 bits): a 256-entry byte table is four 64-byte
// table lookups, each taking the bytes of its quarter and leaving the
// others. The matrix is three 32-bit multiply-adds a channel, the same
// wrapping integer arithmetic as lcms's; a saturating narrowing shift does
// lcms's shift and its clamp at 0 in one, and a minimum the clamp at 1.0.
// The output tables (16385 entries) are too large for table lookups, and
// Advanced SIMD has no gathers, so those three lookups a word are plain
// loads.
#include "platform/colour/srgb_fast_path.h"

#if VELMORA_NEON_LOOPS

#include <arm_neon.h>

#include <algorithm>

namespace platform {
namespace {

// About 4 KiB ahead, as the x86 loops fetch: a distance, not a page size.
constexpr std::size_t PrefetchWords = 1024;

// `table` (256 bytes) looked up by every byte of `index`.
inline uint8x16_t Look(const std::uint8_t* table, uint8x16_t index) {
  const uint8x16_t quarter = vdupq_n_u8(64);
  uint8x16_t out = vqtbl4q_u8(vld1q_u8_x4(table), index);
  index = vsubq_u8(index, quarter);
  out = vqtbx4q_u8(out, vld1q_u8_x4(table + 64), index);
  index = vsubq_u8(index, quarter);
  out = vqtbx4q_u8(out, vld1q_u8_x4(table + 128), index);
  index = vsubq_u8(index, quarter);
  return vqtbx4q_u8(out, vld1q_u8_x4(table + 192), index);
}

// One channel's input values for the 16 words, as four vectors of four
// 32-bit lanes.
struct Inputs {
  int32x4_t q[4];
};

inline Inputs Input(const std::uint8_t (&bytes)[2][256], uint8x16_t channel) {
  const uint8x16_t low = Look(bytes[0], channel);
  const uint8x16_t high = Look(bytes[1], channel);
  // Little-endian: low byte first. Every value fits 15 bits, so it is the
  // same as a signed 16-bit number.
  const int16x8_t first = vreinterpretq_s16_u8(vzip1q_u8(low, high));
  const int16x8_t second = vreinterpretq_s16_u8(vzip2q_u8(low, high));
  return {{vmovl_s16(vget_low_s16(first)), vmovl_high_s16(first), vmovl_s16(vget_low_s16(second)),
           vmovl_high_s16(second)}};
}

}  // namespace

std::size_t SrgbMatrixNeon(const SrgbTables& tables, std::uint32_t* pixels, std::size_t count) {
  if (!tables.inputFits15) return 0;
  const int32x4_t half = vdupq_n_s32(0x2000);
  const uint16x8_t one = vdupq_n_u16(16384);
  std::size_t n = 0;
  for (; count - n >= 16; n += 16) {
    __builtin_prefetch(pixels + std::min(n + PrefetchWords, count - 1));
    auto* bytes = reinterpret_cast<std::uint8_t*>(pixels + n);
    const uint8x16x4_t in = vld4q_u8(bytes);
    const Inputs r = Input(tables.inputByte[0], in.val[0]);
    const Inputs g = Input(tables.inputByte[1], in.val[1]);
    const Inputs b = Input(tables.inputByte[2], in.val[2]);
    alignas(16) std::uint16_t index[3][16];
    for (int i = 0; i < 3; ++i) {
      const std::int32_t* k = tables.matrix[i];
      uint16x4_t level[4];
      for (int q = 0; q < 4; ++q) {
        int32x4_t sum = vmlaq_n_s32(half, r.q[q], k[0]);
        sum = vmlaq_n_s32(sum, g.q[q], k[1]);
        sum = vmlaq_n_s32(sum, b.q[q], k[2]);
        // lcms's flooring shift, negative sums to 0 on the way.
        level[q] = vqshrun_n_s32(sum, 14);
      }
      vst1q_u16(index[i], vminq_u16(vcombine_u16(level[0], level[1]), one));
      vst1q_u16(index[i] + 8, vminq_u16(vcombine_u16(level[2], level[3]), one));
    }
    alignas(16) std::uint8_t out[3][16];
    for (int i = 0; i < 3; ++i)
      for (int w = 0; w < 16; ++w) out[i][w] = tables.output[i][index[i][w]];
    uint8x16x4_t words;
    words.val[0] = vld1q_u8(out[0]);
    words.val[1] = vld1q_u8(out[1]);
    words.val[2] = vld1q_u8(out[2]);
    words.val[3] = in.val[3];  // alpha is never touched
    vst4q_u8(bytes, words);
  }
  return n;
}

}  // namespace platform

#endif
