// Test and benchmark binaries lie elsewhere than the program, so they name
// their loader themselves before anything opens a picture.
#include "platform/test_seam.h"

namespace {
[[maybe_unused]] const bool chosen = [] {
  platform::testing::UseLoader(VELMORA_CHOSEN_LOADER);
  return true;
}();
}  // namespace
