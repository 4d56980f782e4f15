// The Orientation tag of an Exif block, as a JPEG carries it in APP1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// `block` is an APP1 marker's contents. 0 when it is not an Exif block
// (XMP, for one, also lives in APP1); otherwise the orientation 1..8, and 1
// (as stored) when the tag is missing, out of range or the block is damaged.
// Never reads outside block[0, size).
int ExifOrientation(const std::uint8_t* block, std::size_t size);

}  // namespace platform
