// Which x86 loops this processor can run. Asked on every dispatch: the
// compiler's processor check reads a table filled once at start-up.
#include "filters/colour_kernels.h"

#if VELMORA_X86_LOOPS

// Maps each loop to the processor features it needs: null means all of them are present and the
// loop can run, otherwise the result is a fixed text saying what is lacking.
const char* X86LoopMissing(ColourLoop loop) {
  switch (loop) {
    case ColourLoop::DoubleAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? nullptr
                                                                            : "processor lacks AVX2 or FMA";
    case ColourLoop::DoubleAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                 ? nullptr
                 : "processor lacks AVX-512F";
    case ColourLoop::FixedAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                     __builtin_cpu_supports("avx512vnni")
                 ? nullptr
                 : "processor lacks AVX-512 BW or VNNI";
    case ColourLoop::TableAvx512:
      // Must cover the target list on TableLoop: BW supplies the byte shuffle and byte masks, VBMI
      // the two-table byte permutes, and running either without support raises an illegal
      // instruction.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                     __builtin_cpu_supports("avx512vbmi")
                 ? nullptr
                 : "processor lacks AVX-512 BW or VBMI";
  }
  // A value with no case above gets a non-null text, so it counts as unable to run.
  return "unknown loop";
}

#endif
