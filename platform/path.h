// Texts and file paths. Paths are byte strings as the file system has them
// (UTF-8 on a Linux desktop); every rule here works on bytes.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Field `index` (from 1) of text split at `separator`; field 1 of a text
// without the separator is the whole text; "" past the last field.
std::string StringField(const std::string& text, int index, char separator);

// Scanning back from the end, the first '.', '/' or ' ' decides: there is an
// extension only when it is a '.' that is neither the first byte nor right
// after '/' or '\'. The extension runs from after the '.' to the end or to a
// '"'. Otherwise "".
std::string GetExtensionPart(const std::string& path);

// 'a'..'z' become 'A'..'Z'; every other byte stays.
std::string UCase(const std::string& text);

// The text after the last '/'.
std::string GetFilePart(const std::string& path);

// Size in bytes; -1 when missing or not examinable, -2 for a directory.
inline constexpr std::int64_t FileMissing = -1;
inline constexpr std::int64_t FileIsDirectory = -2;
std::int64_t FileSize(const std::string& path);

}  // namespace platform
