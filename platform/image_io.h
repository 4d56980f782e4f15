// Loading pictures with the registered decoders, and saving PNG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image.h"
#include "platform/pictures/picture.h"

namespace platform {

// Decoders are asked in registration order; BMP is always first and needs no
// registration. Registering one twice has no further effect.
void UseJpegImageDecoder();
void UseJpeg2000ImageDecoder();
void UsePngImageDecoder();
void UseTgaImageDecoder();
void UseTiffImageDecoder();
void UsePngImageEncoder();

// Decodes bytes with the first registered decoder that recognises them.
bool DecodePicture(const std::uint8_t* data, std::size_t size, Picture& out);

// Reads the file (the path is the user's own bytes, passed to the file
// system unchanged) and decodes it; a new handle or 0.
ImageHandle LoadImage(const std::string& path);

// The width and height the file declares, as the decoder that would load it
// reads them, without decoding any pixel: the decoder runs only up to its
// size check. False when the file cannot be read or no decoder gets that far.
bool ReadPictureSize(const std::string& path, std::int64_t& width, std::int64_t& height);

// Writes the image as an 8-bit RGBA PNG: IHDR, IDAT, IEND only, filter None
// on every row, one zlib stream whose header declares maximum compression
// (its size stays within a few tenths of a percent of zlib level 9's). The
// deflating runs on `threads` threads (0: one per core, at most 8) that end
// before the call returns; the file's bytes do not depend on how many there
// were. The file is written beside the target
// under a temporary name and renamed over it only once complete, so a failed
// save leaves an existing file untouched and no partial file behind.
// Returns true on success; on failure `error` (if given) says why, in words
// fit for the user.
bool SavePngImage(ImageHandle image, const std::string& path, std::string* error = nullptr, int threads = 0);

}  // namespace platform
