// Colour profiles embedded in picture files. The rest of the program takes
// every picture's numbers for sRGB; a picture stored in another colour space
// (Adobe RGB, ProPhoto, Display P3, a CMYK press profile) says so with an ICC
// profile, and its numbers are converted to sRGB here, once, as it is decoded.
// Pictures without a profile, or with one that describes sRGB itself, are not
// touched. A profile that cannot be used (damaged, truncated, too large, of a
// kind that does not fit the picture) leaves the picture as stored: it never
// fails the decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pictures/picture.h"

namespace platform {

struct SrgbTables;

// What the numbers in the picture's words are before conversion.
enum class ColourModel {
  Rgb,           // R, G, B, A
  Grey,          // grey spread to R, G and B, A
  Cmyk,          // C, M, Y, K with 0 meaning no ink; alpha becomes 255
  InvertedCmyk,  // the same with every channel stored as 255 - ink (Adobe's CMYK JPEGs)
};

// Profiles larger than this are not believed: real ones, even large press
// profiles with fine tables, stay well below it.
inline constexpr std::size_t MaxProfileBytes = std::size_t{4} << 20;

// A conversion from one embedded profile to sRGB, made before the pixels are
// decoded where the decoder needs to know (CMYK), applied to the finished
// picture. Never throws.
class ColourConversion {
 public:
  ColourConversion() noexcept;
  ~ColourConversion();
  ColourConversion(const ColourConversion&) = delete;
  ColourConversion& operator=(const ColourConversion&) = delete;

  // True when the profile asks for a conversion and it could be made; false
  // for a profile that describes sRGB, does not match `model`, or cannot be
  // read. The bytes are not kept.
  bool Prepare(const std::uint8_t* profile, std::size_t size, ColourModel model) noexcept;
  // The other way: sRGB to the profile of a display, for the copies that are
  // shown on it. False for a profile that is not RGB, describes sRGB, cannot
  // be used for output, or cannot be read. Such a conversion takes packed
  // R, G, B bytes (ConvertRgb), not pictures: lcms runs its 8-bit RGB
  // formats markedly faster than those with a fourth byte.
  bool PrepareForDisplay(const std::uint8_t* profile, std::size_t size) noexcept;
  void ConvertRgb(std::uint8_t* rgb, std::size_t pixels) const noexcept;
  bool Ready() const { return transform_ != nullptr; }

  // Rewrites the picture's colours in place, rows split over the cores;
  // alpha stays as it is (CMYK pictures become opaque). Does nothing when
  // not Ready.
  void Apply(Picture& picture) const noexcept;

  // Converts `count` words in place on the calling thread, as Apply does
  // for each of its bands.
  void ApplyToWords(std::uint32_t* words, std::size_t count) const noexcept;

  // True when the words go through our own loops rather than lcms's (an RGB
  // matrix-shaper or grey profile whose tables reproduce lcms's result).
  bool UsesFastPath() const { return fast_ != nullptr; }

 private:
  void* transform_ = nullptr;
  std::unique_ptr<SrgbTables> fast_;
  ColourModel model_ = ColourModel::Rgb;
  bool display_ = false;
};

// Prepare and Apply in one: what a decoder calls on its finished picture.
void ConvertToSrgb(const std::uint8_t* profile, std::size_t size, ColourModel model, Picture& picture) noexcept;

// Whether the profile describes sRGB (same colourants and curves, or a grey
// with sRGB's curve), decided from its tags without converting anything.
// Exposed for the tests.
bool ProfileIsSrgb(const std::uint8_t* profile, std::size_t size) noexcept;

}  // namespace platform
