// Which vector loops this processor can run. The filter engine's colour
// loops and the codecs' colour conversion choose their loops through the
// same check, and tests hold both at the same lower tier.
#pragma once

// The x86 vector loops exist only in x86 builds that ask for them (the
// build's VELMORA_X86_VECTOR option); everything else compiles the plain
// loops alone.
#if defined(VELMORA_X86_VECTOR) && VELMORA_X86_VECTOR && (defined(__x86_64__) || defined(__i386__))
#define VELMORA_X86_LOOPS 1
#else
#define VELMORA_X86_LOOPS 0
#endif

// The Advanced SIMD (NEON) loops: every aarch64 processor has the
// instructions, so every (little-endian) aarch64 build has these loops and
// runs them.
#if defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VELMORA_NEON_LOOPS 1
#else
#define VELMORA_NEON_LOOPS 0
#endif

namespace platform {

// The widest loops a dispatch may choose, in the order processors gained
// their instructions. Tests hold the dispatch at a lower tier to run, on a
// machine that has everything, what an older processor (or, at Plain,
// another architecture) runs; the program itself never lowers it. Each
// build has the tiers of its own processor: aarch64 Plain and Neon, x86-64
// Plain to Every. Held at Neon, an x86 dispatch runs the plain loops; held
// at an x86 tier, an aarch64 dispatch still runs Advanced SIMD.
enum class VectorTier : int {
  Plain,   // no vector loop
  Neon,    // aarch64 Advanced SIMD, which every aarch64 processor has
  Avx2,    // AVX2 and FMA (x86-64-v3), SSE4.1 below it
  Avx512,  // AVX-512 F and BW (x86-64-v4) as well
  Every,   // VNNI and VBMI too: every loop
};
void LimitVectorTier(VectorTier tier);
VectorTier HeldVectorTier();

// Instruction-set extensions a loop may need, to be or-ed together.
enum X86Feature : unsigned {
  Sse41 = 1u << 0,
  Avx2 = 1u << 1,
  Fma = 1u << 2,
  Avx512F = 1u << 3,
  Avx512Bw = 1u << 4,
  Avx512Vnni = 1u << 5,
  Avx512Vbmi = 1u << 6,
  // Not x86: aarch64's Advanced SIMD, for the loops of the Neon tier.
  AdvancedSimd = 1u << 7,
};

// Why a loop of `tier` that needs every one of `features` cannot run here:
// the processor lacks one (named in the reason), the dispatch is held below
// `tier`, or the build has no such loops (x86 loops in an aarch64 build, or
// with VELMORA_X86_VECTOR off; Advanced SIMD ones elsewhere than aarch64).
// Null when it can run.
const char* VectorLoopMissing(unsigned features, VectorTier tier);

}  // namespace platform
