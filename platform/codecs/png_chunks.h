// The byte-level pieces of a PNG file that the encoder and the image-data
// writer both lay out: big-endian numbers, chunks with their CRC, and
// writing a whole buffer out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace platform {

using PngBytes = std::vector<std::uint8_t>;

void PutBigEndian(std::uint8_t* at, std::uint32_t value);

// Fills in the length, type and CRC of a chunk already laid out at `chunk`
// as 8 header bytes, `length` bytes of data and 4 bytes for the CRC.
void SealChunk(std::uint8_t* chunk, std::size_t length, const char* type);

// Appends a whole chunk: length, type, data and the CRC over type and data.
void AppendChunk(PngBytes& out, const char* type, const std::uint8_t* data, std::size_t length);

// False with `error` the errno of the failed write (EIO where none is set).
bool WriteAll(std::FILE* file, const PngBytes& bytes, int& error);

}  // namespace platform
