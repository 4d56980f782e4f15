// Writing an image as a PNG file: the one output format of the program. The
// chunks around the image data and the file handling are here; the image
// data itself comes from png_parallel_writer.cpp.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/image_io.h"
#include "platform/pictures/image_store.h"
#include "platform/codecs/png_chunks.h"
#include "platform/codecs/png_parallel_writer.h"

namespace platform {
namespace {

// The whole file: signature, IHDR, the image data and IEND. False with
// `error` the errno of a failed write, or 0 when encoding failed.
bool EncodePng(std::FILE* file, const std::uint32_t* pixels, int width, int height, int threads, int& error) {
  error = 0;
  try {
    PngBytes head = {137, 80, 78, 71, 13, 10, 26, 10};
    std::uint8_t header[13];
    PutBigEndian(header, static_cast<std::uint32_t>(width));
    PutBigEndian(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 8;   // bits per sample
    header[9] = 6;   // truecolour with alpha
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering, every row with filter None
    header[12] = 0;  // not interlaced
    AppendChunk(head, "IHDR", header, sizeof header);
    if (!WriteAll(file, head, error)) return false;
    if (!WritePngImageData(file, pixels, width, height, threads, error)) return false;
    PngBytes tail;
    AppendChunk(tail, "IEND", nullptr, 0);
    return WriteAll(file, tail, error);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool Fail(std::string* error, const char* reason) {
  if (!error) return false;
  // The reason itself needs memory; when even that is short, the failure
  // still comes back as a value, only without its words.
  try {
    *error = reason;
  } catch (const std::bad_alloc&) {
    error->clear();
  }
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

bool SaveUnguarded(ImageHandle image, const std::string& path, std::string* error, int threads) {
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
  // Replacing by rename asks only for the folder's permission, so a file
  // marked read-only would go without a word. Refuse it as writing in place
  // would: one the user may not write, or one without any write bit (which
  // root may write, but only a user who unlocks it first should replace).
  if (replacing) {
    if ((existing.st_mode & 0222) == 0) return FailErrno(error, EACCES);
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return FailErrno(error, errno);
  }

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

  int writeError = 0;
  if (!EncodePng(file, pixels, width, height, threads, writeError)) {
    return writeError != 0 ? discard(file, writeError, nullptr)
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
bool SavePngImage(ImageHandle image, const std::string& path, std::string* error, int threads) {
  try {
    return SaveUnguarded(image, path, error, threads);
  } catch (const std::bad_alloc&) {
    return Fail(error, "There is not enough memory to save the picture");
  }
}

}  // namespace platform
