// Feeds arbitrary bytes to the TGA decoder.
#include "decoder_fuzz.h"

VELMORA_DECODER_FUZZ_TARGET(TgaDecoder)
