// Feeds arbitrary bytes to the TIFF decoder.
#include "decoder_fuzz.h"

VELMORA_DECODER_FUZZ_TARGET(TiffDecoder)
