// Writes JPEG fixtures in memory with libjpeg, for the decoder and encoder
// tests and the benchmarks.
#pragma once

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <vector>

struct JpegSettings {
  int width = 0;
  int height = 0;
  int components = 3;
  J_COLOR_SPACE input = JCS_RGB;
  int quality = 90;
  // One sample per pixel in every component: at quality 100, flat 8 x 8
  // blocks then come back within a step or two of their colour.
  bool fullChroma = false;
  // Anything else to set after the defaults (colour space, markers, scans).
  std::function<void(jpeg_compress_struct&)> adjust = nullptr;
};

// `fillRow(y, row)` fills one row of width x components samples.
inline std::vector<std::uint8_t> WriteJpeg(const JpegSettings& settings,
                                           const std::function<void(int, std::uint8_t*)>& fillRow) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(settings.width);
  cinfo.image_height = static_cast<JDIMENSION>(settings.height);
  cinfo.input_components = settings.components;
  cinfo.in_color_space = settings.input;
  jpeg_set_defaults(&cinfo);
  if (settings.adjust) settings.adjust(cinfo);
  jpeg_set_quality(&cinfo, settings.quality, TRUE);
  if (settings.fullChroma)
    for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(settings.width) * settings.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    fillRow(static_cast<int>(cinfo.next_scanline), row.data());
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

namespace jpeg_fixture {

// A well-mixed hash of a position and a seed.
inline std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  return h ^ h >> 16;
}

// -0.5 to 0.5, bilinear between random values on a `grid`-pixel lattice.
inline double ValueNoise(int x, int y, int grid, std::uint32_t seed) {
  const int gx = x / grid, gy = y / grid;
  const double fx = static_cast<double>(x % grid) / grid, fy = static_cast<double>(y % grid) / grid;
  const auto at = [&](int i, int j) {
    return static_cast<double>(Hash(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), seed) & 0xFFFF) /
               65535.0 -
           0.5;
  };
  const double top = at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx;
  const double bottom = at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

}  // namespace jpeg_fixture

// A camera photo as a JPEG at quality 90: smooth gradients, patches of fine
// texture (foliage, fabric: detail two pixels across) under sensor noise,
// and fainter texture and noise between them. Decoded, its rows deflate
// about as badly as noise does, yet a lazy match search gains several per
// cent over a greedy one.
inline std::vector<std::uint8_t> WriteTexturedPhotoJpeg(int width, int height) {
  using namespace jpeg_fixture;
  JpegSettings settings;
  settings.width = width;
  settings.height = height;
  return WriteJpeg(settings, [&](int y, std::uint8_t* row) {
    for (int x = 0; x < width; ++x) {
      // Where the texture is: blobs some 128 pixels across.
      const double patch = std::clamp(0.5 + 4 * ValueNoise(x, y, 128, 1), 0.0, 1.0);
      const double shared = ValueNoise(x, y, 2, 2);
      // Sensor noise, the same in every channel: the sum of four uniform
      // bytes, with a standard deviation of 1 level, 5 in the patches.
      const std::uint32_t h = Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 3);
      const double noise =
          (static_cast<double>((h & 0xFF) + (h >> 8 & 0xFF) + (h >> 16 & 0xFF) + (h >> 24)) - 510) / 148 * (1 + 4 * patch);
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const double base[3] = {40 + 160 * u, 60 + 120 * v, 127 + 100 * std::sin(2 * std::numbers::pi * (2 * u + 1.5 * v))};
      for (int c = 0; c < 3; ++c) {
        const double texture = 30 * patch * (0.6 * ValueNoise(x, y, 2, 10 + c) + 0.4 * shared) +
                               10 * (1 - patch) * ValueNoise(x, y, 2, 20 + c);
        row[3 * x + c] = static_cast<std::uint8_t>(std::clamp(std::lround(base[c] + texture + noise), 0L, 255L));
      }
    }
  });
}
