// The colours of the copies a display shows. The program's pictures hold
// sRGB values, and so do the files it saves; a display that publishes a
// profile of its own (a wide-gamut panel, a calibrated monitor) is given
// copies converted from sRGB to that profile, so that they look as the
// values mean. Nothing else is converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/colour/colour_profile.h"
#include "platform/pictures/picture.h"

namespace platform {

// A profile as the window system publishes it: nothing when it is not set.
using PublishedProfile = std::optional<std::vector<std::uint8_t>>;

// The conversion for one screen, from the profile published for that screen
// alone and the one published for every screen: the screen's own wins
// wherever it is set, even when it cannot be used. Null (show the sRGB values
// as they are) when neither is set, or the one that counts is empty, damaged,
// larger than MaxProfileBytes, not RGB, or describes sRGB.
std::shared_ptr<const ColourConversion> DisplayConversion(const PublishedProfile& screen,
                                                          const PublishedProfile& everyScreen) noexcept;

// A converted copy of width x height words (R, G, B, A in memory, rows
// `stride` words apart), rows split over the cores, alpha as it was; the
// conversion is one that PrepareForDisplay made. An empty picture when there
// is no memory for it.
Picture ConvertedForDisplay(const ColourConversion& conversion, const std::uint32_t* pixels, int width, int height,
                            std::size_t stride) noexcept;

}  // namespace platform
