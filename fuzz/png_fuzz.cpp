// Feeds arbitrary bytes to the PNG decoder.
#include "decoder_fuzz.h"

VELMORA_DECODER_FUZZ_TARGET(PngDecoder)
