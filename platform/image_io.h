// Loading pictures with the registered decoders, and saving PNG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The width and height the bytes declare, as stored, read from the header by
// the first registered decoder that recognises them; no pixel is decoded.
// False when none does, the header cannot be read, or a side lies outside
// 1..MaxImageSide: no picture has such a side, so a size is never passed on
// whose byte count could overflow.
bool DeclaredPictureSize(const std::uint8_t* data, std::size_t size, int& width, int& height);

// A picture file read into memory once, for the open: the size its header
// declares can be asked before anything is let go, and the same bytes are
// then decoded. Null when the file cannot be read.
struct PictureFileBytes;
struct PictureFileCloser {
  void operator()(PictureFileBytes* file) const;
};
using PictureFile = std::unique_ptr<PictureFileBytes, PictureFileCloser>;

// Reads the whole file (the path is the user's own bytes, passed to the file
// system unchanged). Only a regular file of 1 byte to 2 GiB is read.
PictureFile OpenPictureFile(const std::string& path);
// DeclaredPictureSize of the file's bytes; false for no file.
bool PictureFileSize(const PictureFile& file, int& width, int& height);
// The number of bytes read; 0 for no file. They are held until the decode
// is done.
std::int64_t PictureFileLength(const PictureFile& file);
// How many pictures of its declared size the file's decode holds at once at
// its peak: 2 where the decoder turns the picture upright through a copy, 1
// otherwise (also for no file).
int PictureFileCopiesAtPeak(const PictureFile& file);
// Decodes the file and lets its bytes go before the picture gets a handle;
// a new handle or 0 (also for no file).
ImageHandle DecodePictureFile(PictureFile file);

// Both steps at once: reads the file and decodes it; a new handle or 0.
ImageHandle LoadImage(const std::string& path);

// Writes the image as an 8-bit RGBA PNG: IHDR, IDAT, IEND only, filter None
// on every row, one zlib stream whose header declares maximum compression
// (its size stays within a few tenths of a percent of zlib level 9's). The
// deflating runs on `threads` threads (0: one per core, at most 6) that end
// before the call returns; the file's bytes do not depend on how many there
// were. The file is written beside the target
// under a temporary name and renamed over it only once complete, so a failed
// save leaves an existing file untouched and no partial file behind.
// Returns true on success; on failure `error` (if given) says why, in words
// fit for the user.
bool SavePngImage(ImageHandle image, const std::string& path, std::string* error = nullptr, int threads = 0);

}  // namespace platform
