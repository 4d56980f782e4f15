// Holds the vector dispatch (the filter engine's and the codecs') at a lower
// tier for the whole test run when VELMORA_TEST_VECTOR_TIER asks (plain,
// neon, avx2 or avx512), so one machine that has every loop also runs the program
// as an older processor, or another architecture, would. Only test binaries read the variable; the
// program never does. The per-loop tests then list the loops above the tier
// as not applicable, as they would on such a processor.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/processor.h"

namespace {

using platform::LimitVectorTier;
using platform::VectorTier;

[[maybe_unused]] const bool held = [] {
  const char* name = std::getenv("VELMORA_TEST_VECTOR_TIER");
  if (!name || !*name) return false;
  const struct {
    const char* name;
    VectorTier tier;
  } tiers[] = {{"plain", VectorTier::Plain},
               {"neon", VectorTier::Neon},
               {"avx2", VectorTier::Avx2},
               {"avx512", VectorTier::Avx512}};
  for (const auto& tier : tiers) {
    if (std::strcmp(name, tier.name) != 0) continue;
    LimitVectorTier(tier.tier);
    return true;
  }
  // A misspelt tier would quietly test the full one instead.
  std::fprintf(stderr, "VELMORA_TEST_VECTOR_TIER=%s: not plain, neon, avx2 or avx512\n", name);
  std::exit(2);
}();

}  // namespace
