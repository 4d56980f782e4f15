#include "platform/path.h"

#include <sys/stat.h>

namespace platform {

std::string StringField(const std::string& text, int index, char separator) {
  if (index < 1) return {};
  std::string::size_type start = 0;
  for (int field = 1; field < index; ++field) {
    const auto next = text.find(separator, start);
    if (next == std::string::npos) return {};
    start = next + 1;
  }
  const auto end = text.find(separator, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string GetExtensionPart(const std::string& path) {
  // Only the nearest '.', '/' or ' ' from the end counts: a dot further back
  // belongs to a folder name ("/a.b/c") or to a name that goes on after a
  // space ("photo.png copy"), and neither gives the file an extension.
  const auto mark = path.find_last_of("./ ");
  if (mark == std::string::npos || path[mark] != '.' || mark == 0) return {};
  // A leading dot marks a hidden name (".png"), not an extension; a backslash
  // counts as a separator here as well.
  const char before = path[mark - 1];
  if (before == '/' || before == '\\') return {};
  const auto end = path.find('"', mark + 1);
  return path.substr(mark + 1, end == std::string::npos ? std::string::npos : end - mark - 1);
}

std::string UCase(const std::string& text) {
  // ASCII only: the bytes of a UTF-8 name beyond 'z' must stay as they are.
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string GetFilePart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t FileSize(const std::string& path) {
  // No file name holds a NUL byte; stat would only see the part before it.
  if (path.find('\0') != std::string::npos) return FileMissing;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FileMissing;
  if (S_ISDIR(info.st_mode)) return FileIsDirectory;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace platform
