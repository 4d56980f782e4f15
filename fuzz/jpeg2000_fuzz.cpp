// Feeds arbitrary bytes to the JPEG 2000 decoder.
#include "decoder_fuzz.h"

VELMORA_DECODER_FUZZ_TARGET(Jpeg2000Decoder)
