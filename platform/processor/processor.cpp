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
    case AdvancedSimd: return false;
  }
  return false;
}
#endif

}  // namespace

void LimitVectorTier(VectorTier tier) { tierLimit.store(tier, std::memory_order_relaxed); }

VectorTier HeldVectorTier() { return tierLimit.load(std::memory_order_relaxed); }

namespace {

// Why a loop of `tier` does not run under the present hold; null when it does.
[[maybe_unused]] const char* HeldBelow(VectorTier tier) {
  const VectorTier held = HeldVectorTier();
  if (tier <= held) return nullptr;
  switch (held) {
    case VectorTier::Plain: return "dispatch held to the plain loop";
    case VectorTier::Neon: return "dispatch held to the Advanced SIMD tier";
    case VectorTier::Avx2: return "dispatch held to the AVX2 tier";
    case VectorTier::Avx512: return "dispatch held to the AVX-512 F/BW tier";
    case VectorTier::Every: break;
  }
  return nullptr;
}

}  // namespace

const char* VectorLoopMissing(unsigned features, VectorTier tier) {
  if ((features & AdvancedSimd) != 0) {
#if VELMORA_NEON_LOOPS
    // Every aarch64 processor has Advanced SIMD: only a hold stops it.
    return HeldBelow(tier);
#elif defined(__x86_64__) || defined(__i386__)
    return "Advanced SIMD loop, for aarch64; this is an x86 build";
#else
    return "Advanced SIMD loop, for aarch64; this build is for another processor";
#endif
  }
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
  return HeldBelow(tier);
#else
  (void)features;
  (void)tier;
  // Said as what the build has, not as a fault: on another processor the
  // x86 loops never exist, and its own loops do the work.
#if defined(__x86_64__) || defined(__i386__)
  return "x86 loop; this build has the portable loops alone (VELMORA_X86_VECTOR off)";
#elif VELMORA_NEON_LOOPS
  return "x86 loop; this aarch64 build has the portable loops and Advanced SIMD";
#else
  return "x86 loop; this build for another processor has the portable loops";
#endif
#endif
}

}  // namespace platform
