// Feeds arbitrary bytes to the TIFF decoder.
#include <cstddef>
#include <cstdint>

#include "platform/codecs/decoders.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A header may claim any size; refuse big ones rather than run out of memory.
  platform::SetPictureLimit(16 * 1024 * 1024);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::Picture picture;
  if (platform::TiffDecoder.recognise(data, size)) platform::TiffDecoder.decode(data, size, picture);
  return 0;
}
