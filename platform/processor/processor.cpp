// The processor check behind every vector dispatch. Asked on every dispatch:
// the compiler's processor check reads a table filled once at start-up.
#include "platform/processor.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<VectorTier> tierLimit{VectorTier::Every};

#if VELMORA_X86_LOOPS
bool Has(X86Feature feature) {
  switch (feature) {
    case Sse41: return __builtin_cpu_supports("sse4.1");
    case Avx2: return __builtin_cpu_supports("avx2");
    case Fma: return __builtin_cpu_supports("fma");
    case Avx512F: return __builtin_cpu_supports("avx512f");
    case Avx512Bw: return __builtin_cpu_supports("avx512bw");
    case Avx512Vnni: return __builtin_cpu_supports("avx512vnni");
    case Avx512Vbmi: return __builtin_cpu_supports("avx512vbmi");
  }
  return false;
}
#endif

}  // namespace

void LimitVectorTier(VectorTier tier) { tierLimit.store(tier, std::memory_order_relaxed); }

VectorTier HeldVectorTier() { return tierLimit.load(std::memory_order_relaxed); }

const char* VectorLoopMissing(unsigned features, VectorTier tier) {
#if VELMORA_X86_LOOPS
  static constexpr struct {
    X86Feature feature;
    const char* reason;
  } Reasons[] = {
      {Sse41, "processor lacks SSE4.1"},         {Avx2, "processor lacks AVX2"},
      {Fma, "processor lacks FMA"},              {Avx512F, "processor lacks AVX-512F"},
      {Avx512Bw, "processor lacks AVX-512 BW"},  {Avx512Vnni, "processor lacks AVX-512 VNNI"},
      {Avx512Vbmi, "processor lacks AVX-512 VBMI"},
  };
  for (const auto& reason : Reasons)
    if ((features & reason.feature) != 0 && !Has(reason.feature)) return reason.reason;
  const VectorTier held = HeldVectorTier();
  if (tier <= held) return nullptr;
  return held == VectorTier::Plain  ? "dispatch held to the plain loop"
         : held == VectorTier::Avx2 ? "dispatch held to the AVX2 tier"
                                    : "dispatch held to the AVX-512 F/BW tier";
#else
  (void)features;
  (void)tier;
  // Said as what the build has, not as a fault: on another processor the
  // x86 loops never exist, and the portable loops do the work.
#if defined(__x86_64__) || defined(__i386__)
  return "x86 loop; this build has the portable loops alone (VELMORA_X86_VECTOR off)";
#elif defined(__aarch64__)
  return "x86 loop; this aarch64 build has the portable loops";
#else
  return "x86 loop; this build for another processor has the portable loops";
#endif
#endif
}

}  // namespace platform
