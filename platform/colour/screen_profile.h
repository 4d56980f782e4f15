// A screen's published profile, made safe to convert with. Any X client may
// set the root window's profile, so its bytes are as untrusted as a file's:
// they are read here, the pipeline guard looks at them, a conversion is
// built from them, and what the program keeps is not the bytes published
// but a profile lcms wrote itself from the tags it could read. This is the
// work a loader process does for the toolkit; the toolkit then makes its
// conversion from that copy (ScreenConversionFrom), which gives the same
// bytes on the screen as a conversion made from the published profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class ColourConversion;
namespace loader::screen {
class Cancel;
}

// The copy to convert with, or nothing where the screen shows sRGB values as
// they are: the bytes are empty, damaged, larger than MaxProfileBytes, not
// RGB, describe sRGB, or fail the pipeline guard, or no conversion to them
// could be built. Never throws.
std::optional<std::vector<std::uint8_t>> CheckedScreenProfile(const std::uint8_t* bytes, std::size_t size) noexcept;

// The conversion for a copy that CheckedScreenProfile made; the copy passes
// the guard again, as any profile does. Null where it cannot be used.
std::shared_ptr<const ColourConversion> ScreenConversionFrom(const std::vector<std::uint8_t>& checked) noexcept;

// The whole preparation, as the toolkit runs it off its GUI thread for the
// profile that counts for a screen: CheckedScreenProfile runs in a loader
// process (platform/loader/screen_job.h), under its limits, and the
// conversion is built here from the copy it hands back. Null where that
// screen shows sRGB values as they are: the copy's reasons, and a loader
// that failed, was killed by its limits, or was ended through `cancel`.
std::shared_ptr<const ColourConversion> PreparedScreenConversion(const std::vector<std::uint8_t>& published,
                                                                 loader::screen::Cancel* cancel = nullptr) noexcept;

}  // namespace platform
