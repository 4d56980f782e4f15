// A reader of our own rather than an Exif library: only one tag of the first
// directory matters, and a reader that looks at nothing else (no maker
// notes, no thumbnail, no chained directories) cannot be led astray by the
// many parts of an Exif block that writers get wrong. Every offset is checked
// in 64-bit arithmetic against the block before it is read.
#include "platform/codecs/exif_orientation.h"

#include <cstring>

namespace platform {
namespace {

constexpr std::uint8_t ExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr unsigned OrientationTag = 0x0112;
constexpr unsigned ShortType = 3;
constexpr std::uint64_t EntryBytes = 12;

// The TIFF structure inside the block: offsets count from its first byte.
class TiffReader {
 public:
  TiffReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // False for anything but "II" (little-endian) or "MM" (big-endian).
  bool ReadByteOrder() {
    if (size_ < 2 || data_[0] != data_[1] || (data_[0] != 'I' && data_[0] != 'M')) return false;
    bigEndian_ = data_[0] == 'M';
    return true;
  }

  bool Read16(std::uint64_t at, unsigned& value) const {
    if (at > size_ || size_ - at < 2) return false;
    const std::uint8_t* p = data_ + at;
    value = bigEndian_ ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    return true;
  }

  bool Read32(std::uint64_t at, std::uint32_t& value) const {
    unsigned first = 0, second = 0;
    if (!Read16(at, first) || !Read16(at + 2, second)) return false;
    value = bigEndian_ ? (std::uint32_t{first} << 16 | second) : (std::uint32_t{second} << 16 | first);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  bool bigEndian_ = false;
};

// The orientation from the first directory, 1 for anything amiss. Entries
// past the block's end stop the search, so even a count of 65535 costs at
// most one look per 12 bytes of the block.
int FirstDirectoryOrientation(TiffReader& tiff) {
  unsigned magic = 0, entries = 0;
  std::uint32_t directory = 0;
  if (!tiff.ReadByteOrder() || !tiff.Read16(2, magic) || magic != 42 || !tiff.Read32(4, directory) ||
      !tiff.Read16(directory, entries))
    return 1;
  for (unsigned i = 0; i < entries; ++i) {
    const std::uint64_t entry = std::uint64_t{directory} + 2 + i * EntryBytes;
    unsigned tag = 0, type = 0, value = 0;
    std::uint32_t count = 0;
    if (!tiff.Read16(entry, tag) || !tiff.Read16(entry + 2, type) || !tiff.Read32(entry + 4, count)) return 1;
    if (tag != OrientationTag) continue;
    // One SHORT sits at the start of the entry's value field in either byte order.
    if (type != ShortType || count != 1 || !tiff.Read16(entry + 8, value) || value < 1 || value > 8) return 1;
    return static_cast<int>(value);
  }
  return 1;
}

}  // namespace

int ExifOrientation(const std::uint8_t* block, std::size_t size) {
  if (size < sizeof ExifSignature || std::memcmp(block, ExifSignature, sizeof ExifSignature) != 0) return 0;
  TiffReader tiff(block + sizeof ExifSignature, size - sizeof ExifSignature);
  return FirstDirectoryOrientation(tiff);
}

}  // namespace platform
