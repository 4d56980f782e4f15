// Feeds arbitrary bytes through reading the declared size and decoding by
// content, with every decoder registered as the program does at start-up.
#include <cstddef>
#include <cstdint>

#include "decoder_fuzz.h"
#include "platform/image_io.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LimitFuzzedPictures();
  platform::UseJpegImageDecoder();
  platform::UseJpeg2000ImageDecoder();
  platform::UsePngImageDecoder();
  platform::UseTgaImageDecoder();
  platform::UseTiffImageDecoder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int width = 0, height = 0;
  platform::DeclaredPictureSize(data, size, width, height);
  platform::Picture picture;
  platform::DecodePicture(data, size, picture);
  return 0;
}
