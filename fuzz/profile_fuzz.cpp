// Feeds arbitrary bytes as an embedded colour profile: the conversion to sRGB
// is prepared for each colour model a decoder can hand over and applied to a
// small picture. A picture format's checksums and compression keep a fuzzer
// from ever changing a profile inside a file, so the profile path gets its
// own target.
#include <cstddef>
#include <cstdint>

#include "platform/colour/colour_profile.h"
#include "platform/pictures/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::ColourModel;
  for (const ColourModel model : {ColourModel::Rgb, ColourModel::Grey, ColourModel::Cmyk, ColourModel::InvertedCmyk}) {
    platform::ColourConversion conversion;
    if (!conversion.Prepare(data, size, model)) continue;
    platform::Picture picture;
    if (!platform::AllocatePicture(picture, 4, 4)) return 0;
    for (int i = 0; i < 16; ++i) picture.pixels[i] = 0x01000000u * static_cast<std::uint32_t>(i * 17) + 0x00306090u * i;
    conversion.Apply(picture);
  }
  return 0;
}
