// Embedded profiles to sRGB through Little CMS. Perceptual intent (which
// lcms treats as relative colorimetric for matrix-shaper profiles), lcms's
// own sRGB as the target, 8 bits a channel in and out, converted in place.
#include "platform/colour/colour_profile.h"

#include "platform/colour/profile_guard.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/run_in_bands.h"
#include "platform/colour/srgb_fast_path.h"

namespace platform {
namespace {

constexpr std::size_t HeaderBytes = 128 + 4;  // the header and the tag count

// Below this many pixels the threads cost more than they save.
constexpr std::int64_t PixelsPerThread = std::int64_t{1} << 18;
constexpr unsigned MostThreads = 8;

// How far a profile's colourants (XYZ) and curves (0..1) may stray from
// sRGB's and still count as sRGB: profiles of sRGB differ in rounding and in
// how finely they tabulate the curve, by far less than half a level.
constexpr double ColourantSlack = 0.002;
constexpr double CurveSlack = 0.5 / 255;
constexpr int CurveSamples = 64;

// Quiet, and with a bound on every block lcms allocates (profile_guard.h).
cmsContext Context() { return ColourContext(); }

// sRGB's colourants and curve as lcms's own sRGB profile holds them: the
// reference that embedded profiles are compared with.
struct SrgbReference {
  bool ok = false;
  cmsCIEXYZ colourants[3] = {};
  float curve[CurveSamples + 1] = {};
};

const SrgbReference& Srgb() {
  static const SrgbReference reference = [] {
    SrgbReference made;
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(Context());
    if (!srgb) return made;
    const cmsTagSignature colourantTags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    made.ok = true;
    for (int c = 0; c < 3; ++c) {
      const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, colourantTags[c]));
      if (!xyz) made.ok = false;
      else made.colourants[c] = *xyz;
    }
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
    if (!curve) made.ok = false;
    for (int i = 0; curve && i <= CurveSamples; ++i)
      made.curve[i] = cmsEvalToneCurveFloat(curve, static_cast<float>(i) / CurveSamples);
    cmsCloseProfile(srgb);
    return made;
  }();
  return reference;
}

bool CurveIsSrgb(cmsHPROFILE profile, cmsTagSignature tag) {
  const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag));
  if (!curve) return false;
  for (int i = 0; i <= CurveSamples; ++i) {
    const float value = cmsEvalToneCurveFloat(curve, static_cast<float>(i) / CurveSamples);
    if (!(std::fabs(value - Srgb().curve[i]) <= CurveSlack)) return false;
  }
  return true;
}

bool ColourantIsSrgb(cmsHPROFILE profile, cmsTagSignature tag, const cmsCIEXYZ& reference) {
  const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
  return xyz && std::fabs(xyz->X - reference.X) <= ColourantSlack &&
         std::fabs(xyz->Y - reference.Y) <= ColourantSlack && std::fabs(xyz->Z - reference.Z) <= ColourantSlack;
}

// A profile whose conversion to sRGB would change nothing: an RGB
// matrix-shaper with sRGB's colourants and curves, or a grey with sRGB's
// curve. A profile with tables (A2B0, D2B0) is converted through them, which
// need not agree with its matrix, so it never counts.
bool DescribesSrgb(cmsHPROFILE profile) {
  if (!Srgb().ok) return false;
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
  if (cmsIsTag(profile, cmsSigAToB0Tag) || cmsIsTag(profile, cmsSigDToB0Tag)) return false;
  if (space == cmsSigGrayData) return CurveIsSrgb(profile, cmsSigGrayTRCTag);
  if (space != cmsSigRgbData || !cmsIsMatrixShaper(profile)) return false;
  return ColourantIsSrgb(profile, cmsSigRedColorantTag, Srgb().colourants[0]) &&
         ColourantIsSrgb(profile, cmsSigGreenColorantTag, Srgb().colourants[1]) &&
         ColourantIsSrgb(profile, cmsSigBlueColorantTag, Srgb().colourants[2]) &&
         CurveIsSrgb(profile, cmsSigRedTRCTag) && CurveIsSrgb(profile, cmsSigGreenTRCTag) &&
         CurveIsSrgb(profile, cmsSigBlueTRCTag);
}

// Opens the profile if its bytes can be one: at least a header and a tag
// count, a declared size no larger than the bytes there are (a larger one
// means a cut-off profile), and below the cap. lcms checks the rest (tag
// offsets against the declared size, tag contents) as it reads.
cmsHPROFILE OpenProfile(const std::uint8_t* bytes, std::size_t size) {
  if (!bytes || size < HeaderBytes || size > MaxProfileBytes || !Context()) return nullptr;
  const std::uint32_t declared = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                 std::uint32_t{bytes[2]} << 8 | bytes[3];
  if (declared < HeaderBytes || declared > size) return nullptr;
  return cmsOpenProfileFromMemTHR(Context(), bytes, declared);
}

cmsColorSpaceSignature SpaceOf(ColourModel model) {
  switch (model) {
    case ColourModel::Rgb: return cmsSigRgbData;
    case ColourModel::Grey: return cmsSigGrayData;
    case ColourModel::Cmyk:
    case ColourModel::InvertedCmyk: return cmsSigCmykData;
  }
  return cmsSigRgbData;
}

// The layout of the picture's words as lcms reads them. Grey takes the red
// byte and skips the other three; the output's fourth byte is never written,
// so alpha stays where it is.
cmsUInt32Number InputFormat(ColourModel model) {
  switch (model) {
    case ColourModel::Rgb: return TYPE_RGBA_8;
    case ColourModel::Grey: return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);
    case ColourModel::Cmyk: return TYPE_CMYK_8;
    case ColourModel::InvertedCmyk: return TYPE_CMYK_8_REV;
  }
  return TYPE_RGBA_8;
}

void ConvertRows(cmsHTRANSFORM transform, const SrgbTables* fast, ColourModel model, std::uint32_t* pixels,
                 std::size_t count) {
  if (fast) return ConvertWithTables(*fast, pixels, count);
  cmsDoTransform(transform, pixels, pixels, static_cast<cmsUInt32Number>(count));
  // CMYK pictures leave K in the byte that holds alpha.
  if (model == ColourModel::Cmyk || model == ColourModel::InvertedCmyk) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(pixels);
    for (std::size_t i = 0; i < count; ++i) bytes[4 * i + 3] = 255;
  }
}

int ThreadsFor(std::int64_t pixels) {
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, MostThreads);
  return static_cast<int>(std::clamp<std::int64_t>(pixels / PixelsPerThread, 1, cores));
}

}  // namespace

ColourConversion::ColourConversion() noexcept = default;

ColourConversion::~ColourConversion() {
  if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

bool ColourConversion::Prepare(const std::uint8_t* profile, std::size_t size, ColourModel model) noexcept {
  if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
  transform_ = nullptr;
  fast_.reset();
  model_ = model;
  display_ = false;
  cmsHPROFILE input = OpenProfile(profile, size);
  if (!input) return false;
  // CMYK has no sRGB to recognise, and is always converted.
  const bool skip = cmsGetColorSpace(input) != SpaceOf(model) ||
                    (model != ColourModel::Cmyk && model != ColourModel::InvertedCmyk && DescribesSrgb(input));
  // A pipeline too long to build in time, or tags lcms could not convert
  // through, leave the picture as stored.
  cmsHPROFILE srgb = skip || !PipelineUsable(input, INTENT_PERCEPTUAL) ? nullptr : cmsCreate_sRGBProfileTHR(Context());
  if (srgb)
    transform_ = cmsCreateTransformTHR(Context(), input, InputFormat(model), srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
  if (srgb) cmsCloseProfile(srgb);
  // RGB matrix-shapers and greys run through our own loops where those are
  // shown to give lcms's bytes.
  if (transform_ && (model == ColourModel::Rgb || model == ColourModel::Grey))
    fast_ = MakeSrgbTables(Context(), input, model == ColourModel::Grey, static_cast<cmsHTRANSFORM>(transform_));
  cmsCloseProfile(input);
  return transform_ != nullptr;
}

bool ColourConversion::PrepareForDisplay(const std::uint8_t* profile, std::size_t size) noexcept {
  if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
  transform_ = nullptr;
  model_ = ColourModel::Rgb;
  display_ = true;
  cmsHPROFILE display = OpenProfile(profile, size);
  if (!display) return false;
  const bool skip = cmsGetColorSpace(display) != cmsSigRgbData || DescribesSrgb(display) ||
                    !PipelineUsable(display, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT);
  cmsHPROFILE srgb = skip ? nullptr : cmsCreate_sRGBProfileTHR(Context());
  // A screen-sized copy of a photo seldom repeats the pixel before, so lcms's
  // one-pixel cache is only a compare per pixel; without it the same tables
  // give the same bytes about a tenth sooner on table-based profiles.
  if (srgb)
    transform_ = cmsCreateTransformTHR(Context(), srgb, TYPE_RGB_8, display, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                       cmsFLAGS_NOCACHE);
  if (srgb) cmsCloseProfile(srgb);
  cmsCloseProfile(display);
  return transform_ != nullptr;
}

void ColourConversion::ConvertRgb(std::uint8_t* rgb, std::size_t pixels) const noexcept {
  if (transform_ && display_ && rgb)
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), rgb, rgb, static_cast<cmsUInt32Number>(pixels));
}

// Rows are split into one band per thread, the calling thread taking the
// first. lcms transforms may be shared between threads. A thread that cannot
// be started leaves its band, and every later one, to the calling thread.
void ColourConversion::Apply(Picture& picture) const noexcept {
  if (!transform_ || display_ || !picture.pixels || picture.width < 1 || picture.height < 1) return;
  auto* transform = static_cast<cmsHTRANSFORM>(transform_);
  const std::size_t width = static_cast<std::size_t>(picture.width);
  const int height = picture.height;
  std::uint32_t* pixels = picture.pixels.get();
  const int bands = std::min(ThreadsFor(std::int64_t{picture.width} * height), height);
  const ColourModel model = model_;
  const SrgbTables* fast = fast_.get();
  auto convertBand = [=](int band) {
    const std::size_t first = static_cast<std::size_t>(std::int64_t{height} * band / bands);
    const std::size_t last = static_cast<std::size_t>(std::int64_t{height} * (band + 1) / bands);
    ConvertRows(transform, fast, model, pixels + first * width, (last - first) * width);
  };
  RunInBands(bands, convertBand);
}

void ColourConversion::ApplyToWords(std::uint32_t* words, std::size_t count) const noexcept {
  if (!transform_ || !words || count == 0) return;
  ConvertRows(static_cast<cmsHTRANSFORM>(transform_), fast_.get(), model_, words, count);
}

void ConvertToSrgb(const std::uint8_t* profile, std::size_t size, ColourModel model, Picture& picture) noexcept {
  ColourConversion conversion;
  if (conversion.Prepare(profile, size, model)) conversion.Apply(picture);
}

bool ProfileIsSrgb(const std::uint8_t* profile, std::size_t size) noexcept {
  cmsHPROFILE opened = OpenProfile(profile, size);
  if (!opened) return false;
  const bool srgb = DescribesSrgb(opened);
  cmsCloseProfile(opened);
  return srgb;
}

}  // namespace platform
