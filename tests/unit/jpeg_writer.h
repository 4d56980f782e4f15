// Writes JPEG fixtures in memory with libjpeg, for the decoder tests.
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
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
