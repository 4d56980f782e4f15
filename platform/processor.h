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

namespace platform {

// The widest loops a dispatch may choose, in the order processors gained
// their instructions. Tests hold the dispatch at a lower tier to run, on a
// machine that has everything, what an older processor (or, at Plain,
// another architecture) runs; the program itself never lowers it.
enum class VectorTier : int {
  Plain,   // no vector loop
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
};

// Why a loop of `tier` that needs every one of `features` cannot run here:
// the processor lacks one (named in the reason), the dispatch is held below
// `tier`, or the build has no x86 vector code. Null when it can run.
const char* VectorLoopMissing(unsigned features, VectorTier tier);

}  // namespace platform
