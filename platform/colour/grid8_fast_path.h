// The conversion of 8-bit RGB to a table-based (LUT) RGB profile, what
// calibration tools write for a screen, without calling Little CMS for every
// pixel. For such a transform lcms replaces the profiles' pipeline, once, by
// a grid of its own: per-channel curves sampled at 4096 points, then a 3-D
// table of 16-bit values (33 nodes a side for RGB), and evaluates each pixel
// from tables it derives for 8-bit input: for every input level, the node
// below it along that axis and the 16-bit fraction of the way to the next
// one; then tetrahedral interpolation in fixed point and a rounding to 8
// bits. It does so one pixel at a time through a six-way branch on the
// fractions' order, which mispredicts on grainy pictures.
//
// lcms stays the one source of the numbers: the grid and curves are the ones
// it built for this very transform, read back through its public pipeline
// API, and the derived tables are computed as lcms computes them. Our loops
// repeat its evaluation integer for integer, so they give its bytes; a
// transform for which that cannot be shown (another optimisation, another
// shape, a start-up sample that differs) keeps going through lcms.
#pragma once

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/processor.h"

namespace platform {

// What the loops read. For input level v of channel c (0 red, 1 green,
// 2 blue):
//   node[c][v]  the grid offset (in table entries) of the node at or below v
//   rest[c][v]  the fraction from that node to the next, 0..65535
//   step[c]     the offset from one node to the next along channel c
// A pixel's cell starts at node[0][r] + node[1][g] + node[2][b]; each output
// channel k is the table entry there plus k, interpolated over the
// tetrahedron that the fractions' order picks. Alpha is never read or written.
struct Grid8Tables {
  std::uint32_t node[3][256] = {};
  std::int32_t rest[3][256] = {};
  std::uint32_t step[3] = {};
  // The same as node index (node / step, at most 254) << 16 | rest, one
  // lookup where a vector loop gathers.
  std::uint32_t packed[3][256] = {};
  // The grid, R, G, B for each node; two entries of zeros beyond the end let
  // a vector loop read any node's three entries as one 64-bit word.
  std::vector<std::uint16_t> grid;
  int nodesPerSide = 0;
};

// Tables for `transform`, a finished lcms transform from 8-bit RGB (R, G, B,
// with or without a fourth byte) to 8-bit RGB, or null when lcms does not
// evaluate it through its 8-bit grid or our loops would differ from it.
// Checks a fixed sample of inputs against `transform` before saying yes.
// Never throws; does not change the transform.
std::unique_ptr<Grid8Tables> MakeGrid8Tables(cmsHTRANSFORM transform) noexcept;

// Converts `count` words (R, G, B, A in memory) from `in` to `out`, alpha as
// it was, with the widest loop the processor (and the vector tier) allows.
// `in` and `out` may be the same words.
void ConvertWithGrid8(const Grid8Tables& tables, const std::uint32_t* in, std::uint32_t* out,
                      std::size_t count) noexcept;

// The loops one by one, for the tests and the benchmark: Plain is the
// reference and runs everywhere; the vector loop returns how many words it
// did from the start (0 when it cannot run here), leaving the rest.
//   Avx2  8 words a step: each level's node and fraction by a 32-bit gather,
//         each node's three entries by a 64-bit one
enum class Grid8Loop { Plain, Avx2 };
inline constexpr Grid8Loop Grid8Loops[] = {Grid8Loop::Plain, Grid8Loop::Avx2};
const char* Grid8LoopName(Grid8Loop loop);
// Why the loop cannot run here, or null when it can.
const char* Grid8LoopMissing(Grid8Loop loop);
std::size_t RunGrid8Loop(Grid8Loop loop, const Grid8Tables& tables, const std::uint32_t* in, std::uint32_t* out,
                         std::size_t count) noexcept;

#if VELMORA_X86_LOOPS
std::size_t Grid8Avx2(const Grid8Tables& tables, const std::uint32_t* in, std::uint32_t* out, std::size_t count);
#endif

}  // namespace platform
