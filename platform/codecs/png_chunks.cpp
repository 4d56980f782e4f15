/*
 * Lays chunks out in memory and writes finished buffers through stdio; sealing comes after the
 * data is in place, because the CRC is computed from the chunk's own bytes.
 */
#include "platform/codecs/png_chunks.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace platform {

// 13 is stored as 0, 0, 0, 13 whatever the processor's own byte order.
void PutBigEndian(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

void SealChunk(std::uint8_t* chunk, std::size_t length, const char* type) {
  PutBigEndian(chunk, static_cast<std::uint32_t>(length));
  std::memcpy(chunk + 4, type, 4);
  // The data pointer is never null here: crc32 would start over on one.
  const uLong crc = crc32_z(crc32(0, chunk + 4, 4), chunk + 8, length);
  PutBigEndian(chunk + 8 + length, static_cast<std::uint32_t>(crc));
}

void AppendChunk(PngBytes& out, const char* type, const std::uint8_t* data, std::size_t length) {
  const std::size_t at = out.size();
  // Growing may move the buffer, hence an offset; 12 is length, type and CRC at four bytes each.
  out.resize(at + 12 + length);
  if (length > 0) std::memcpy(out.data() + at + 8, data, length);
  SealChunk(out.data() + at, length, type);
}

bool WriteAll(std::FILE* file, const PngBytes& bytes, int& error) {
  // Cleared so that a short write cannot report an older error.
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
  error = errno != 0 ? errno : EIO;
  return false;
}

}  // namespace platform
