// The photo the open and orientation benchmarks decode: smooth gradients with
// some grain, at quality 90, so libjpeg does the work a camera file asks of it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/unit/jpeg_writer.h"

inline std::vector<std::uint8_t> EncodePhotoJpeg(int width, int height) {
  JpegSettings settings;
  settings.width = width;
  settings.height = height;
  std::mt19937 noise(7);
  return WriteJpeg(settings, [&](int y, std::uint8_t* row) {
    for (int x = 0; x < width; ++x) {
      const int grain = static_cast<int>(noise() % 9) - 4;
      row[x * 3 + 0] = static_cast<unsigned char>(std::clamp(x * 255 / width + grain, 0, 255));
      row[x * 3 + 1] = static_cast<unsigned char>(std::clamp(y * 255 / height + grain, 0, 255));
      row[x * 3 + 2] = static_cast<unsigned char>(std::clamp(int(127 + 120 * std::sin(x * 0.003 + y * 0.002)), 0, 255));
    }
  });
}

// Writes the photo to `path` unless a file is already there: the benchmarks
// keep their pictures between runs, since encoding a big one takes a while.
// Written under a temporary name first, so an interrupted run leaves no
// half picture behind. False when it cannot be written.
inline bool WritePhotoJpegOnce(const std::string& path, int width, int height) {
  if (FILE* existing = std::fopen(path.c_str(), "rb")) {
    std::fclose(existing);
    return true;
  }
  const std::vector<std::uint8_t> bytes = EncodePhotoJpeg(width, height);
  const std::string partial = path + ".part";
  FILE* out = std::fopen(partial.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written && std::rename(partial.c_str(), path.c_str()) == 0;
}
