// Writing an image as a PNG file: the one output format of the program.
#include <fcntl.h>
#include <png.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/image_io.h"
#include "platform/image_store.h"

namespace platform {
namespace {

// Rows go to libpng straight from the image: a pixel word's bytes already lie
// as R, G, B, A on a little-endian machine, the order PNG wants.
static_assert(std::endian::native == std::endian::little, "pixel words are handed to libpng as bytes");

// libpng's default handlers print to the terminal; ours stay silent and
// leave the reason in the write target or fall back to a generic one.
struct WriteTarget {
  std::FILE* file;
  int error;  // errno of a failed write, 0 when libpng failed on its own
};

void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* target = static_cast<WriteTarget*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fwrite(data, 1, length, target->file) != length) {
    target->error = errno != 0 ? errno : EIO;
    png_error(png, "write failed");
  }
}

void FlushBytes(png_structp png) {
  auto* target = static_cast<WriteTarget*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fflush(target->file) != 0) {
    target->error = errno != 0 ? errno : EIO;
    png_error(png, "flush failed");
  }
}

// The only function with a setjmp: nothing here has a destructor, so a
// longjmp from libpng skips nothing that needed running.
bool EncodePng(WriteTarget* target, const std::uint32_t* pixels, png_uint_32 width, png_uint_32 height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, target, WriteBytes, FlushBytes);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // No filtering and the strongest deflate: the files this program writes
  // are meant to be predictable byte for byte, not the smallest possible.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  // Larger IDAT chunks: fewer chunk headers and writes for big pictures.
  png_set_compression_buffer_size(png, 256 * 1024);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < height; ++y) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(pixels + static_cast<std::size_t>(y) * width));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool Fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return false;
}

bool FailErrno(std::string* error, int code) { return Fail(error, std::strerror(code)); }

// A new file named ".<name>.XXXXXX" beside the target, created exclusively
// with mode 0666 so that the umask (and any default ACL of the folder) gives
// it the permissions of any freshly created file. -1 with errno set.
int CreateTemporary(const std::string& folder, const std::string& name, std::string& temporary) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned counter = 0;
  // Room for the suffix even beside a name of the longest length allowed.
  const std::string stem = folder + "." + name.substr(0, 200) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      const unsigned long mix = static_cast<unsigned long>(std::time(nullptr)) * 2654435761u ^
                                static_cast<unsigned long>(getpid()) << 16 ^ ++counter * 40503u;
      for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mix >> (5 * i));
    }
    temporary = stem;
    for (const unsigned char r : random) temporary += letters[r % (sizeof letters - 1)];
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Makes the rename durable; a folder that cannot be synced costs nothing
// but that guarantee.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool SaveUnguarded(ImageHandle image, const std::string& path, std::string* error) {
  const std::uint32_t* pixels = ImagePixels(image);
  const int width = ImageWidth(image);
  const int height = ImageHeight(image);
  if (!pixels || width < 1 || height < 1) return Fail(error, "There is no picture to save");
  if (path.empty() || path.find('\0') != std::string::npos) return FailErrno(error, ENOENT);

  // Saving through a symbolic link replaces the file it points to and keeps
  // the link.
  std::string target = path;
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  const auto slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty()) return FailErrno(error, EISDIR);

  struct stat existing {};
  const bool replacing = stat(target.c_str(), &existing) == 0;
  if (!replacing && errno != ENOENT) return FailErrno(error, errno);
  if (replacing && S_ISDIR(existing.st_mode)) return FailErrno(error, EISDIR);
  // Renaming over a device or a pipe would replace the node itself.
  if (replacing && !S_ISREG(existing.st_mode)) return Fail(error, "Not a regular file");

  std::string temporary;
  const int fd = CreateTemporary(folder, name, temporary);
  if (fd < 0) return FailErrno(error, errno);
  auto discard = [&](std::FILE* file, int code, const char* reason) {
    if (file) std::fclose(file);
    unlink(temporary.c_str());
    return reason ? Fail(error, reason) : FailErrno(error, code);
  };
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    const int code = errno;
    close(fd);
    return discard(nullptr, code, nullptr);
  }

  if (replacing) {
    // The replacement keeps the old file's owner (when allowed) and its
    // permissions; chown first, since it may clear set-id bits.
    if ((existing.st_uid != geteuid() || existing.st_gid != getegid()) &&
        fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Not our file to give away; the new one stays ours.
    }
    if (fchmod(fd, existing.st_mode & 07777) != 0) return discard(file, errno, nullptr);
  }

  WriteTarget sink{file, 0};
  if (!EncodePng(&sink, pixels, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height))) {
    return sink.error != 0 ? discard(file, sink.error, nullptr)
                           : discard(file, 0, "The picture could not be encoded");
  }
  if (std::fflush(file) != 0) return discard(file, errno != 0 ? errno : EIO, nullptr);
  // The old file may only go once the new one is safely on disk.
  if (fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) return discard(file, errno, nullptr);
  const int closed = std::fclose(file);
  if (closed != 0) return discard(nullptr, errno != 0 ? errno : EIO, nullptr);
  if (rename(temporary.c_str(), target.c_str()) != 0) return discard(nullptr, errno, nullptr);
  SyncFolder(folder);
  return true;
}

}  // namespace

// Running out of memory while the path's strings are built is a failure
// like any other, never an exception out of the platform layer.
bool SavePngImage(ImageHandle image, const std::string& path, std::string* error) {
  try {
    return SaveUnguarded(image, path, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "There is not enough memory to save the picture");
  }
}

}  // namespace platform
