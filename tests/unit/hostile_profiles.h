// Profiles that are well formed but cost more than any picture is worth,
// made byte by byte: what the guard on lcms's pipelines has to refuse.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hostile_profiles {

using Bytes = std::vector<std::uint8_t>;

inline void PutBe(Bytes& bytes, std::size_t at, std::uint32_t value, int size = 4) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

// A version 4 RGB display profile (PCS XYZ, D50) holding one tag, at offset 144.
inline Bytes ProfileWithOneTag(const char* signature, const Bytes& tag) {
  Bytes profile(144 + tag.size(), 0);
  PutBe(profile, 8, 0x04300000);
  std::memcpy(&profile[12], "mntrRGB XYZ ", 12);
  std::memcpy(&profile[36], "acsp", 4);
  PutBe(profile, 68, 0xF6D6), PutBe(profile, 72, 0x10000), PutBe(profile, 76, 0xD32D);
  PutBe(profile, 128, 1);
  std::memcpy(&profile[132], signature, 4);
  PutBe(profile, 136, 144), PutBe(profile, 140, static_cast<std::uint32_t>(tag.size()));
  std::copy(tag.begin(), tag.end(), profile.begin() + 144);
  PutBe(profile, 0, static_cast<std::uint32_t>(profile.size()));
  return profile;
}

// A pipeline of `count` stages in few bytes, as the D2B0 tag (converting
// from the profile) or B2D0 (converting to it): the element table points
// `count` times at one 3 x 3 matrix with offsets, which lcms neither merges
// nor skips, so it builds a transform through every stage.
inline Bytes RepeatedMatrixProfile(std::uint32_t count, const char* signature = "D2B0") {
  Bytes tag(16 + 8 * std::size_t{count} + 60, 0);
  std::memcpy(&tag[0], "mpet", 4);
  PutBe(tag, 8, 3, 2), PutBe(tag, 10, 3, 2), PutBe(tag, 12, count);
  const std::size_t matrix = 16 + 8 * std::size_t{count};
  for (std::uint32_t i = 0; i < count; ++i) PutBe(tag, 16 + 8 * i, static_cast<std::uint32_t>(matrix)), PutBe(tag, 20 + 8 * i, 60);
  std::memcpy(&tag[matrix], "matf", 4);
  PutBe(tag, matrix + 8, 3, 2), PutBe(tag, matrix + 10, 3, 2);
  // Red and green exchanged, each channel a little lighter.
  const float values[12] = {0, 1, 0, 1, 0, 0, 0, 0, 1, 0.001f, 0.001f, 0.001f};
  for (int i = 0; i < 12; ++i) {
    std::uint32_t word;
    std::memcpy(&word, &values[i], 4);
    PutBe(tag, matrix + 12 + 4 * i, word);
  }
  return ProfileWithOneTag(signature, tag);
}

}  // namespace hostile_profiles
