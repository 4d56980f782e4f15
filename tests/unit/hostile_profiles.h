// Profiles that are well formed but cost more than any picture is worth,
// made byte by byte: what the guard on lcms's pipelines has to refuse.
#pragma once

#include <lcms2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "display_profiles.h"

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

inline void PutFloat(Bytes& bytes, std::size_t at, float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, 4);
  PutBe(bytes, at, word);
}

// A multi-process element: a matrix (`in` x `out` coefficients, then `out`
// offsets, all `value`) or a table of 2 points a side (every entry `value`).
inline Bytes MatrixElement(std::uint16_t in, std::uint16_t out, float value) {
  Bytes element(12 + 4 * (std::size_t{in} * out + out), 0);
  std::memcpy(&element[0], "matf", 4);
  PutBe(element, 8, in, 2), PutBe(element, 10, out, 2);
  for (std::size_t at = 12; at < element.size(); at += 4) PutFloat(element, at, value);
  return element;
}

inline Bytes TableElement(std::uint16_t in, std::uint16_t out, float value) {
  const std::size_t entries = (std::size_t{1} << in) * out;
  Bytes element(12 + 16 + 4 * entries, 0);
  std::memcpy(&element[0], "clut", 4);
  PutBe(element, 8, in, 2), PutBe(element, 10, out, 2);
  for (int i = 0; i < in; ++i) element[12 + i] = 2;
  for (std::size_t at = 28; at < element.size(); at += 4) PutFloat(element, at, value);
  return element;
}

// An mpet tag of 3 channels in and out whose element table lists
// `elements[order[0]]`, `elements[order[1]]` and so on, each element stored
// once however often it is listed.
inline Bytes MultiProcessTag(const std::vector<Bytes>& elements, const std::vector<std::uint32_t>& order) {
  const std::size_t table = 16 + 8 * order.size();
  Bytes tag(table, 0);
  std::memcpy(&tag[0], "mpet", 4);
  PutBe(tag, 8, 3, 2), PutBe(tag, 10, 3, 2), PutBe(tag, 12, static_cast<std::uint32_t>(order.size()));
  std::vector<std::size_t> offsets;
  for (const Bytes& element : elements) offsets.push_back(tag.size()), tag.insert(tag.end(), element.begin(), element.end());
  for (std::size_t i = 0; i < order.size(); ++i) {
    PutBe(tag, 16 + 8 * i, static_cast<std::uint32_t>(offsets[order[i]]));
    PutBe(tag, 20 + 8 * i, static_cast<std::uint32_t>(elements[order[i]].size()));
  }
  return tag;
}

// Few stages, each costly: `pairs` times a matrix that widens three channels
// to fifteen and a table back to three, 2 points a side, as the D2B0 tag
// (converting from the profile) or B2D0 (converting to it). lcms samples the
// pipeline some 36,000 times as it builds a transform, each time across the
// 2^15 corners of the table: about 12 s a pair.
inline Bytes WideTableProfile(const char* signature, std::uint32_t pairs = 1) {
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 0; i < pairs; ++i) order.push_back(0), order.push_back(1);
  return ProfileWithOneTag(signature, MultiProcessTag({MatrixElement(3, 15, 0.1f), TableElement(15, 3, 0.5f)}, order));
}

// A version 4 matrix-shaper (sRGB's primaries, gamma 2.2) that also carries
// a D2B1 of `count` stages, one matrix listed `count` times. No transform at
// perceptual intent names D2B1, but lcms finds a version 4 profile's black
// point through a relative colorimetric one, which reads it; and reading an
// mpet of many elements takes time that grows with their square.
inline Bytes MatrixShaperWithLongD2B1(std::uint32_t count = 20000) {
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(gamma);
  const Bytes tag = MultiProcessTag({MatrixElement(3, 3, 0.25f)}, std::vector<std::uint32_t>(count, 0));
  cmsWriteRawTag(profile, cmsSigDToB1Tag, tag.data(), static_cast<cmsUInt32Number>(tag.size()));
  return display_profiles::Saved(profile);
}

// 640 bytes whose A2B0 (lut16) declares a table of 3 inputs, 15 outputs and
// 255 points a side, 497 MB that the tag does not hold; as B2A0, the same
// for converting to the profile.
inline Bytes DeclaredHugeTableProfile(const char* signature = "A2B0") {
  Bytes tag(640 - 144, 0);
  std::memcpy(&tag[0], "mft2", 4);
  tag[8] = 3, tag[9] = 15, tag[10] = 255;
  for (int i = 0; i < 3; ++i) PutBe(tag, 12 + 16 * i, 0x10000);
  PutBe(tag, 48, 2, 2), PutBe(tag, 50, 2, 2);
  return ProfileWithOneTag(signature, tag);
}

}  // namespace hostile_profiles
