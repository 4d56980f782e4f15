// Feeds arbitrary bytes to the BMP decoder.
#include "decoder_fuzz.h"

VELMORA_DECODER_FUZZ_TARGET(BmpDecoder)
