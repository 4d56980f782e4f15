// Display profiles made with Little CMS, for the tests and the benchmark of
// the display's colours: one that swaps red and green (a missing or wrong
// conversion shows at once), a wide-gamut matrix panel, and a panel
// described by tables alone, as calibration tools write them.
#pragma once

#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace display_profiles {

using Bytes = std::vector<std::uint8_t>;

// The profiles of colord-data and icc-profiles-free (scripts/install-deps
// installs both), in a fixed order.
inline std::vector<std::filesystem::path> Installed() {
  std::vector<std::filesystem::path> found;
  for (const char* folder : {"/usr/share/color/icc/colord", "/usr/share/color/icc"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      std::string extension = entry.path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
      if (entry.is_regular_file() && (extension == ".icc" || extension == ".icm")) found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// `count` words of the 8-bit cube from the `first`-th on, taking every
// `stride`-th (offset within each stride so that every value of every
// channel occurs), each with an alpha that varies and must come through a
// colour conversion untouched.
inline std::vector<std::uint32_t> CubeWords(std::uint32_t first, std::uint32_t count, std::uint32_t stride = 1) {
  std::vector<std::uint32_t> words(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t k = first + i;
    const std::uint32_t rgb = (k * stride + k * 5 % stride) & 0xFFFFFF;
    words[i] = rgb | ((rgb * 7u) >> 3 & 0xFF) << 24;
  }
  return words;
}

inline Bytes Saved(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

inline Bytes Matrix(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(curve);
  return Saved(profile);
}

inline cmsToneCurve* SrgbCurve() {
  const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

// sRGB's primaries with red and green exchanged.
inline Bytes Swapped() { return Matrix({{0.30, 0.60, 1}, {0.64, 0.33, 1}, {0.15, 0.06, 1}}, SrgbCurve()); }

// A wide-gamut panel: Adobe RGB's primaries and gamma.
inline Bytes WideGamut() {
  return Matrix({{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, cmsBuildGamma(nullptr, 563.0 / 256));
}

inline int SampleThrough(const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) {
  cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), in, out, 1);
  return TRUE;
}

// The wide-gamut panel as A2B0 and B2A0 tables over Lab (17 points a side),
// with no colourants or curves for lcms to fall back on.
inline Bytes Tables() {
  const Bytes matrix = WideGamut();
  cmsHPROFILE panel = cmsOpenProfileFromMem(matrix.data(), static_cast<cmsUInt32Number>(matrix.size()));
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab =
      cmsCreateTransform(panel, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  cmsHTRANSFORM fromLab =
      cmsCreateTransform(lab, TYPE_Lab_16, panel, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  cmsHPROFILE out = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(out, 4.3);
  cmsSetDeviceClass(out, cmsSigDisplayClass);
  cmsSetColorSpace(out, cmsSigRgbData);
  cmsSetPCS(out, cmsSigLabData);
  cmsWriteTag(out, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  const cmsTagSignature tags[2] = {cmsSigAToB0Tag, cmsSigBToA0Tag};
  cmsHTRANSFORM transforms[2] = {toLab, fromLab};
  for (int i = 0; i < 2; ++i) {
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
    cmsStageSampleCLut16bit(grid, SampleThrough, transforms[i], 0);
    // Curves, grid, curves: the shape the profile's table type can hold.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, grid);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(out, tags[i], pipeline);
    cmsPipelineFree(pipeline);
  }
  cmsDeleteTransform(toLab);
  cmsDeleteTransform(fromLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(panel);
  return Saved(out);
}

inline Bytes Srgb() { return Saved(cmsCreate_sRGBProfile()); }

// What lcms makes of sRGB values (R, G, B bytes) on the display: the oracle.
inline std::vector<std::uint8_t> ToDisplay(const Bytes& profile, const std::vector<std::uint8_t>& rgb) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE display = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_8, display, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  std::vector<std::uint8_t> out(rgb.size());
  cmsDoTransform(transform, rgb.data(), out.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
  cmsDeleteTransform(transform);
  cmsCloseProfile(display);
  cmsCloseProfile(srgb);
  return out;
}

}  // namespace display_profiles
