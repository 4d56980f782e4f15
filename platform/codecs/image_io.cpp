// Choosing a decoder by content, reading a file once, and asking that decoder
// for the file's declared size and then its picture. The decoders themselves
// live in platform/codecs/; the PNG writer in png_encoder.cpp.
#include "platform/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "platform/codecs/decoders.h"
#include "platform/pictures/image_store.h"
#include "platform/test_seam.h"

namespace platform {
namespace {

// A picture file larger than this is not one anybody can mean to open here:
// even the largest picture allowed takes 4 GiB only once decoded.
constexpr std::int64_t MaxFileBytes = std::int64_t{2} << 30;

// The tests' stand-in for a slow disk (test_seam.h).
std::function<void()> fileReadHook;

// BMP is built in; the others join in the order the program asks for them.
// Six slots: each decoder can be registered once.
const Decoder* registered[6] = {&BmpDecoder};
int registeredCount = 1;

void Register(const Decoder& decoder) {
  for (int i = 0; i < registeredCount; ++i)
    if (registered[i] == &decoder) return;
  if (registeredCount < static_cast<int>(std::size(registered))) registered[registeredCount++] = &decoder;
}

// The whole file in memory, or null. Only regular files: a directory,
// device or FIFO is no picture, and opening without blocking keeps a FIFO
// with no writer from hanging the program.
std::unique_ptr<std::uint8_t[]> ReadWholeFile(const std::string& path, std::size_t& size) {
  size = 0;
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info {};
  std::unique_ptr<std::uint8_t[]> bytes;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= MaxFileBytes) {
    const auto expected = static_cast<std::size_t>(info.st_size);
    bytes.reset(new (std::nothrow) std::uint8_t[expected]);
    // A file that shrinks while being read yields what was there; one
    // that grows yields its size as it was when opened.
    while (bytes && size < expected) {
      const ssize_t got = read(fd, bytes.get() + size, expected - size);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
    }
  }
  close(fd);
  if (size == 0) bytes.reset();
  return bytes;
}

// The first decoder that recognises the bytes has the only say: a file that
// looks like a PNG but is damaged is a damaged PNG, not something for the
// next decoder to guess at.
const Decoder* RecognisingDecoder(const std::uint8_t* data, std::size_t size) {
  if (!data || size == 0) return nullptr;
  for (int i = 0; i < registeredCount; ++i)
    if (registered[i]->recognise(data, size)) return registered[i];
  return nullptr;
}

// Memory running out is a failure like any other here: a std::bad_alloc
// from a container that grew with the file's data ends as a return value,
// never as an exception out of the platform layer.
bool DecodeWith(const Decoder* decoder, const std::uint8_t* data, std::size_t size, Picture& out) {
  out = Picture{};
  if (!decoder) return false;
  try {
    return decoder->decode(data, size, out);
  } catch (const std::bad_alloc&) {
    out = Picture{};
    return false;
  }
}

// The side limit applies here, before a size leaves this layer: a header may
// declare sides up to 2^32 - 1, whose product no caller could multiply.
bool SizeWith(const Decoder* decoder, const std::uint8_t* data, std::size_t size, int& width, int& height) {
  width = height = 0;
  std::int64_t declaredWidth = 0, declaredHeight = 0;
  try {
    if (!decoder || !decoder->readSize(data, size, declaredWidth, declaredHeight)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (declaredWidth < 1 || declaredWidth > MaxImageSide || declaredHeight < 1 || declaredHeight > MaxImageSide)
    return false;
  width = static_cast<int>(declaredWidth);
  height = static_cast<int>(declaredHeight);
  return true;
}

}  // namespace

struct PictureFileBytes {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  const Decoder* decoder = nullptr;  // null when none recognised the bytes
};

void PictureFileCloser::operator()(PictureFileBytes* file) const { delete file; }

void UseJpegImageDecoder() { Register(JpegDecoder); }
void UseJpeg2000ImageDecoder() { Register(Jpeg2000Decoder); }
void UsePngImageDecoder() { Register(PngDecoder); }
void UseTgaImageDecoder() { Register(TgaDecoder); }
void UseTiffImageDecoder() { Register(TiffDecoder); }
// The PNG writer needs no set-up; the call stays for symmetry with the
// decoders, so that start-up states every codec it relies on.
void UsePngImageEncoder() {}

bool DecodePicture(const std::uint8_t* data, std::size_t size, Picture& out) {
  return DecodeWith(RecognisingDecoder(data, size), data, size, out);
}

bool DeclaredPictureSize(const std::uint8_t* data, std::size_t size, int& width, int& height) {
  return SizeWith(RecognisingDecoder(data, size), data, size, width, height);
}

void testing::SetFileReadHook(std::function<void()> hook) { fileReadHook = std::move(hook); }

PictureFile OpenPictureFile(const std::string& path) {
  PictureFile file(new (std::nothrow) PictureFileBytes);
  if (!file) return nullptr;
  file->bytes = ReadWholeFile(path, file->size);
  if (fileReadHook) fileReadHook();
  if (!file->bytes) return nullptr;
  file->decoder = RecognisingDecoder(file->bytes.get(), file->size);
  return file;
}

bool PictureFileSize(const PictureFile& file, int& width, int& height) {
  if (file) return SizeWith(file->decoder, file->bytes.get(), file->size, width, height);
  width = height = 0;
  return false;
}

std::int64_t PictureFileLength(const PictureFile& file) { return file ? static_cast<std::int64_t>(file->size) : 0; }

int PictureFileCopiesAtPeak(const PictureFile& file) {
  if (!file || !file->decoder || !file->decoder->picturesAtPeak) return 1;
  return file->decoder->picturesAtPeak(file->bytes.get(), file->size) > 1 ? 2 : 1;
}

ImageHandle DecodePictureFile(PictureFile file) {
  Picture picture;
  if (!file || !DecodeWith(file->decoder, file->bytes.get(), file->size, picture)) return 0;
  file.reset();  // the file's bytes go before the picture gets a handle
  return AdoptPicture(std::move(picture));
}

ImageHandle LoadImage(const std::string& path) { return DecodePictureFile(OpenPictureFile(path)); }

}  // namespace platform
