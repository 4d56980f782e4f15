// The photo the open and orientation benchmarks decode: smooth gradients with
// some grain, at quality 90, so libjpeg does the work a camera file asks of it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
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
