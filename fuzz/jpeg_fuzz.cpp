// Feeds arbitrary bytes to the JPEG decoder.
#include "decoder_fuzz.h"

VELMORA_DECODER_FUZZ_TARGET(JpegDecoder)
