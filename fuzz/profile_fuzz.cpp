// Feeds arbitrary bytes as a colour profile, both ways it can arrive: as a
// picture's embedded profile, the conversion to sRGB prepared for each colour
// model a decoder can hand over and applied to a small picture; and as a
// screen's published profile, checked and copied as the toolkit has it done,
// the conversion made from the copy (a table screen's through our loops over
// lcms's optimised grid), and a small picture converted for the screen. A
// picture format's checksums and compression keep a fuzzer from ever
// changing a profile inside a file, so the profile paths get their own
// target.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/colour/colour_profile.h"
#include "platform/colour/display_colour.h"
#include "platform/colour/screen_profile.h"
#include "platform/pictures/picture.h"

namespace {

void FillPicture(std::uint32_t* pixels) {
  for (int i = 0; i < 16; ++i) pixels[i] = 0x01000000u * static_cast<std::uint32_t>(i * 17) + 0x00306090u * i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::ColourModel;
  for (const ColourModel model : {ColourModel::Rgb, ColourModel::Grey, ColourModel::Cmyk, ColourModel::InvertedCmyk}) {
    platform::ColourConversion conversion;
    if (!conversion.Prepare(data, size, model)) continue;
    platform::Picture picture;
    if (!platform::AllocatePicture(picture, 4, 4)) return 0;
    FillPicture(picture.pixels.get());
    conversion.Apply(picture);
  }
  // A screen's profile: the published bytes straight (as the tests and the
  // benchmark take them), then the copy the toolkit converts with.
  if (const auto direct = platform::DisplayConversion(std::vector<std::uint8_t>(data, data + size), std::nullopt)) {
    std::uint32_t pixels[16];
    FillPicture(pixels);
    platform::ConvertedForDisplay(*direct, pixels, 4, 4, 4);
  }
  const std::optional<std::vector<std::uint8_t>> checked = platform::CheckedScreenProfile(data, size);
  if (!checked) return 0;
  const auto conversion = platform::ScreenConversionFrom(*checked);
  // The copy was made only once a conversion had been built from it.
  if (!conversion) __builtin_trap();
  std::uint32_t pixels[5 * 4] = {};  // rows 5 words apart: the copy follows the stride
  FillPicture(pixels);
  platform::ConvertedForDisplay(*conversion, pixels, 4, 4, 5);
  return 0;
}
