// The copy is written tag by tag through lcms's own readers and writers: a
// tag lcms cannot read is left out (it could not have changed a conversion),
// bytes between and after the tags are gone, and every tag that stays holds
// what lcms parsed, so a conversion made from the copy is the one lcms makes
// from the original, byte for byte on every tested profile.
#include "platform/colour/screen_profile.h"

#include <lcms2.h>

#include <new>

#include "platform/colour/colour_profile.h"
#include "platform/colour/profile_guard.h"
#include "platform/loader/screen_job.h"

namespace platform {
namespace {

constexpr std::size_t HeaderBytes = 128 + 4;  // the header and the tag count

std::uint32_t DeclaredSize(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The header fields a conversion depends on (the version decides lcms's
// black-point handling), then every tag lcms can read.
cmsHPROFILE Rewritten(cmsHPROFILE from) {
  cmsHPROFILE copy = cmsCreateProfilePlaceholder(ColourContext());
  if (!copy) return nullptr;
  cmsSetEncodedICCversion(copy, cmsGetEncodedICCversion(from));
  cmsSetDeviceClass(copy, cmsGetDeviceClass(from));
  cmsSetColorSpace(copy, cmsGetColorSpace(from));
  cmsSetPCS(copy, cmsGetPCS(from));
  cmsSetHeaderRenderingIntent(copy, cmsGetHeaderRenderingIntent(from));
  cmsSetHeaderFlags(copy, cmsGetHeaderFlags(from));
  cmsUInt64Number attributes = 0;
  cmsGetHeaderAttributes(from, &attributes);
  cmsSetHeaderAttributes(copy, attributes);
  const cmsInt32Number tags = cmsGetTagCount(from);
  for (cmsInt32Number i = 0; i < tags; ++i) {
    const cmsTagSignature tag = cmsGetTagSignature(from, static_cast<cmsUInt32Number>(i));
    if (void* data = cmsReadTag(from, tag); data && !cmsWriteTag(copy, tag, data)) {
      cmsCloseProfile(copy);
      return nullptr;
    }
  }
  return copy;
}

std::optional<std::vector<std::uint8_t>> Saved(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size) || size < HeaderBytes || size > MaxProfileBytes)
    return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size) || size != bytes.size()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> CheckedScreenProfile(const std::uint8_t* bytes, std::size_t size) noexcept {
  if (!bytes || size < HeaderBytes || size > MaxProfileBytes || !ColourContext()) return std::nullopt;
  const std::uint32_t declared = DeclaredSize(bytes);
  if (declared < HeaderBytes || declared > size) return std::nullopt;
  try {
    cmsHPROFILE published = cmsOpenProfileFromMemTHR(ColourContext(), bytes, declared);
    if (!published) return std::nullopt;
    // The guard first: reading every tag of a hostile profile is itself the
    // slow part.
    cmsHPROFILE copy = cmsGetColorSpace(published) == cmsSigRgbData &&
                               PipelineUsable(published, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT)
                           ? Rewritten(published)
                           : nullptr;
    cmsCloseProfile(published);
    if (!copy) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> saved = Saved(copy);
    cmsCloseProfile(copy);
    // Only a copy that a conversion was just built from goes back.
    if (!saved || !ScreenConversionFrom(*saved)) return std::nullopt;
    return saved;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::shared_ptr<const ColourConversion> ScreenConversionFrom(const std::vector<std::uint8_t>& checked) noexcept {
  try {
    auto conversion = std::make_shared<ColourConversion>();
    if (!conversion->PrepareForDisplay(checked.data(), checked.size())) return nullptr;
    return conversion;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::shared_ptr<const ColourConversion> PreparedScreenConversion(const std::vector<std::uint8_t>& published,
                                                                 loader::screen::Cancel* cancel) noexcept {
  const std::optional<std::vector<std::uint8_t>> checked =
      loader::screen::CheckedInLoader(published.data(), published.size(), cancel);
  return checked ? ScreenConversionFrom(*checked) : nullptr;
}

}  // namespace platform
