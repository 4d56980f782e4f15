// Pixel words for test tables: red in the low byte, alpha in the high one.
#pragma once

#include <cstdint>

constexpr std::uint32_t Rgba(unsigned r, unsigned g, unsigned b, unsigned a = 255) {
  return r | g << 8 | b << 16 | a << 24;
}
