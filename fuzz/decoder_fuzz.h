// The shape every single-decoder fuzz target shares: arbitrary bytes go to
// one decoder, as the open would hand them over once it recognised them:
// first to its size reader (and its count of pictures held at the peak),
// then to its decode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/codecs/decoders.h"

// A header may claim any size; refuse big ones rather than run out of memory.
inline void LimitFuzzedPictures() { platform::SetPictureLimit(16 * 1024 * 1024); }

#define VELMORA_DECODER_FUZZ_TARGET(decoder)                                              \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                                    \
    LimitFuzzedPictures();                                                                \
    return 0;                                                                             \
  }                                                                                       \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {     \
    if (!platform::decoder.recognise(data, size)) return 0;                               \
    std::int64_t width = 0, height = 0;                                                   \
    platform::decoder.readSize(data, size, width, height);                                \
    if (platform::decoder.picturesAtPeak) platform::decoder.picturesAtPeak(data, size);   \
    platform::Picture picture;                                                            \
    platform::decoder.decode(data, size, picture);                                        \
    return 0;                                                                             \
  }
