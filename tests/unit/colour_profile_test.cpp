// Embedded ICC profiles: a known sRGB picture is converted into another
// colour space with Little CMS when the fixture is made, stored with that
// space's profile, and must decode back to the sRGB picture. Pictures without
// a profile, with sRGB's, or with one that cannot be used come back exactly
// as stored.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "decoder_test_support.h"
#include "display_profiles.h"
#include "hostile_profiles.h"
#include "jpeg_writer.h"
#include "platform/colour/colour_profile.h"
#include "platform/colour/profile_guard.h"
#include "platform/colour/screen_profile.h"
#include "platform/image_io.h"
#include "platform/test_seam.h"

namespace {

using hostile_profiles::PutBe;
using hostile_profiles::ProfileWithOneTag;
using hostile_profiles::RepeatedMatrixProfile;
using hostile_profiles::DeclaredHugeTableProfile;

using namespace velmora_test;
using Pixels = std::vector<std::uint32_t>;

// ---- profiles -------------------------------------------------------------

// Saved and closed, as the bytes a file would carry.
constexpr auto SaveProfile = display_profiles::Saved;

cmsToneCurve* SrgbCurve() {
  const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

Bytes RgbProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return SaveProfile(profile);
}

constexpr cmsCIExyY D65{0.3127, 0.3290, 1.0};
constexpr cmsCIExyY D50{0.3457, 0.3585, 1.0};

Bytes AdobeRgb() { return RgbProfile(D65, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, cmsBuildGamma(nullptr, 563.0 / 256)); }
Bytes ProPhoto() {
  return RgbProfile(D50, {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}}, cmsBuildGamma(nullptr, 1.8));
}
// sRGB with its red and green colourants exchanged: a missing conversion
// shows at once as red and green changing places.
Bytes SwappedSrgb() { return RgbProfile(D65, {{0.30, 0.60, 1}, {0.64, 0.33, 1}, {0.15, 0.06, 1}}, SrgbCurve()); }
Bytes Srgb() { return SaveProfile(cmsCreate_sRGBProfile()); }
Bytes GreyProfile(cmsToneCurve* curve) {
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return SaveProfile(profile);
}

// `pixels` (sRGB, RGBA words) as the profile's space stores them.
Pixels FromSrgb(const Pixels& pixels, const Bytes& profile) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE target = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  const bool grey = cmsGetColorSpace(target) == cmsSigGrayData;
  cmsHTRANSFORM transform =
      cmsCreateTransform(srgb, TYPE_RGBA_8, target, grey ? TYPE_GRAY_8 : TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  Pixels out(pixels);
  if (grey) {
    std::vector<std::uint8_t> levels(pixels.size());
    cmsDoTransform(transform, pixels.data(), levels.data(), static_cast<cmsUInt32Number>(pixels.size()));
    for (std::size_t i = 0; i < pixels.size(); ++i) out[i] = Rgba(levels[i], levels[i], levels[i], pixels[i] >> 24);
  } else {
    cmsDoTransform(transform, pixels.data(), out.data(), static_cast<cmsUInt32Number>(pixels.size()));
  }
  cmsDeleteTransform(transform);
  cmsCloseProfile(srgb);
  cmsCloseProfile(target);
  return out;
}

// ---- the known picture ----------------------------------------------------

constexpr int Width = 48, Height = 32;

// Smooth ramps with saturated corners and red kept far from green, so that a
// swap or a missed conversion moves most pixels by tens of levels.
Pixels KnownPicture(int width = Width, int height = Height, bool grey = false) {
  Pixels pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned r = 30 + 220 * x / (width - 1), g = 230 - 200 * y / (height - 1);
      const unsigned b = 60 + (x * 5 + y * 3) % 150;
      // Grey keeps to the upper levels: a linear grey stores darker ones
      // too coarsely in 8 bits to come back within a level or two.
      const unsigned level = 110 + 140 * (x + y * width) / (width * height);
      pixels.push_back(grey ? Rgba(level, level, level) : Rgba(r, g, b));
    }
  return pixels;
}

// ---- writers --------------------------------------------------------------

enum class Format { Jpeg, Png, Tiff, Bmp };
const char* Name(Format format) {
  switch (format) {
    case Format::Jpeg: return "JPEG";
    case Format::Png: return "PNG";
    case Format::Tiff: return "TIFF";
    case Format::Bmp: return "BMP";
  }
  return "?";
}

std::uint8_t Channel(std::uint32_t word, int c) { return static_cast<std::uint8_t>(word >> (8 * c)); }

// APP2 ICC_PROFILE markers right after SOI. `sequence` numbers the pieces as
// written (1-based, out of `count`), so that tests can drop or repeat one.
Bytes WithIccMarkers(const Bytes& jpeg, const Bytes& profile, int count, const std::vector<int>& sequence) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  const std::size_t piece = (profile.size() + count - 1) / count;
  for (const int number : sequence) {
    const std::size_t start = number < 1 ? 0 : std::min(profile.size(), piece * (number - 1));
    const std::size_t length = std::min(piece, profile.size() - start);
    const std::size_t segment = 2 + 12 + 2 + length;
    const std::uint8_t head[] = {0xFF, 0xE2, static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)};
    out.insert(out.end(), head, head + 4);
    const char tag[12] = "ICC_PROFILE";
    out.insert(out.end(), tag, tag + 12);
    out.push_back(static_cast<std::uint8_t>(number));
    out.push_back(static_cast<std::uint8_t>(count));
    out.insert(out.end(), profile.begin() + static_cast<std::ptrdiff_t>(start),
               profile.begin() + static_cast<std::ptrdiff_t>(start + length));
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes WriteJpegPicture(const Pixels& pixels, int width, int height, bool grey) {
  JpegSettings settings;
  settings.width = width;
  settings.height = height;
  settings.components = grey ? 1 : 3;
  settings.input = grey ? JCS_GRAYSCALE : JCS_RGB;
  settings.quality = 100;
  settings.fullChroma = true;
  // Stored as RGB, not YCbCr: the colour conversion's rounding, magnified
  // where a wide space packs many sRGB levels into one, is not what is tested.
  if (!grey) settings.adjust = [](jpeg_compress_struct& cinfo) { jpeg_set_colorspace(&cinfo, JCS_RGB); };
  return WriteJpeg(settings, [&](int y, std::uint8_t* row) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < settings.components; ++c) row[x * settings.components + c] = Channel(pixels[y * width + x], c);
  });
}

void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

Bytes WritePngPicture(const Pixels& pixels, int width, int height, bool grey, const Bytes& profile) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendToVector, nullptr);
  png_set_IHDR(png, info, width, height, 8, grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!profile.empty()) png_set_iCCP(png, info, "icc", 0, profile.data(), static_cast<png_uint_32>(profile.size()));
  png_write_info(png, info);
  const int channels = grey ? 1 : 3;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) row[x * channels + c] = Channel(pixels[y * width + x], c);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes WriteTiffPicture(const Pixels& pixels, int width, int height, bool grey, const Bytes& profile) {
  const std::string path = ::testing::TempDir() + "velmora_icc_fixture_" + std::to_string(getpid()) + ".tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tiff, nullptr);
  const int channels = grey ? 1 : 3;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
  if (!profile.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) row[x * channels + c] = Channel(pixels[y * width + x], c);
    TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(tiff);
  Bytes bytes = ReadBytes(path);
  std::remove(path.c_str());
  return bytes;
}

void PutLe(Bytes& bytes, std::size_t at, std::uint32_t value, int size = 4) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A 24-bit top-down bitmap with a version 5 header; the profile, if any,
// follows the pixels.
Bytes WriteBmpPicture(const Pixels& pixels, int width, int height, const Bytes& profile) {
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  const std::size_t dataStart = 14 + 124, profileStart = dataStart + stride * height;
  Bytes bytes(profileStart + profile.size(), 0);
  bytes[0] = 'B', bytes[1] = 'M';
  PutLe(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
  PutLe(bytes, 10, static_cast<std::uint32_t>(dataStart));
  PutLe(bytes, 14, 124);
  PutLe(bytes, 18, static_cast<std::uint32_t>(width));
  PutLe(bytes, 22, static_cast<std::uint32_t>(-height));
  PutLe(bytes, 26, 1, 2);
  PutLe(bytes, 28, 24, 2);
  PutLe(bytes, 14 + 56, profile.empty() ? 0x73524742u /* 'sRGB' */ : 0x4D424544u /* 'MBED' */);
  if (!profile.empty()) {
    PutLe(bytes, 14 + 112, static_cast<std::uint32_t>(profileStart - 14));
    PutLe(bytes, 14 + 116, static_cast<std::uint32_t>(profile.size()));
    std::copy(profile.begin(), profile.end(), bytes.begin() + static_cast<std::ptrdiff_t>(profileStart));
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) bytes[dataStart + y * stride + x * 3 + c] = Channel(pixels[y * width + x], 2 - c);
  return bytes;
}

const platform::Decoder& DecoderFor(Format format) {
  switch (format) {
    case Format::Jpeg: return platform::JpegDecoder;
    case Format::Png: return platform::PngDecoder;
    case Format::Tiff: return platform::TiffDecoder;
    case Format::Bmp: return platform::BmpDecoder;
  }
  return platform::BmpDecoder;
}

Bytes WritePicture(Format format, const Pixels& stored, int width, int height, bool grey, const Bytes& profile) {
  switch (format) {
    case Format::Jpeg: {
      const Bytes plain = WriteJpegPicture(stored, width, height, grey);
      if (profile.empty()) return plain;
      // As many markers as a profile of this size needs, 64000 bytes each at most.
      const int count = static_cast<int>((profile.size() + 63999) / 64000);
      std::vector<int> sequence(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) sequence[static_cast<std::size_t>(i)] = i + 1;
      return WithIccMarkers(plain, profile, count, sequence);
    }
    case Format::Png: return WritePngPicture(stored, width, height, grey, profile);
    case Format::Tiff: return WriteTiffPicture(stored, width, height, grey, profile);
    case Format::Bmp: return WriteBmpPicture(stored, width, height, profile);
  }
  return {};
}

Pixels DecodePixels(Format format, const Bytes& bytes) {
  platform::Picture picture;
  EXPECT_TRUE(Decode(DecoderFor(format), bytes, picture)) << Name(format);
  if (!picture.pixels) return {};
  return Pixels(picture.pixels.get(), picture.pixels.get() + std::size_t(picture.width) * picture.height);
}

// Every channel within `tolerance`; a failure names the largest difference.
::testing::AssertionResult Near(const Pixels& got, const Pixels& want, int tolerance) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " pixels, expected " << want.size();
  int largest = 0;
  std::size_t where = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    for (int c = 0; c < 4; ++c)
      if (const int difference = std::abs(Channel(got[i], c) - Channel(want[i], c)); difference > largest)
        largest = difference, where = i;
  if (largest <= tolerance) return ::testing::AssertionSuccess() << "largest difference " << largest;
  return ::testing::AssertionFailure() << "largest difference " << largest << " at pixel " << where << ": got "
                                       << std::hex << got[where] << ", expected " << want[where];
}

// ---- tests ----------------------------------------------------------------

// Largest difference of one channel between a converted picture and the
// sRGB original. 8-bit storage in a wider space rounds each channel to a
// coarser step than sRGB's (ProPhoto's, with gamma 1.8, most coarsely), and
// JPEG's level or two of loss at quality 100 grows by the same factor where
// a dark channel sits beside a bright one. The swap loses nothing.
constexpr int GreyTolerance = 2;
constexpr int SwapTolerance = 1;
constexpr int SwapJpegTolerance = 2;

TEST(ColourProfileDecodeTest, ConvertsEachFormatAndProfileToSrgb) {
  struct Space {
    const char* name;
    Bytes profile;
    int tolerance;      // lossless formats
    int jpegTolerance;  // JPEG at quality 100
  };
  const Space spaces[] = {{"Adobe RGB", AdobeRgb(), 4, 6},
                          {"ProPhoto", ProPhoto(), 6, 12},
                          {"red/green swap", SwappedSrgb(), SwapTolerance, SwapJpegTolerance}};
  const Pixels original = KnownPicture();
  for (const Format format : {Format::Jpeg, Format::Png, Format::Tiff, Format::Bmp}) {
    for (const Space& space : spaces) {
      SCOPED_TRACE(std::string(Name(format)) + ", " + space.name);
      const int tolerance = format == Format::Jpeg ? space.jpegTolerance : space.tolerance;
      const Pixels stored = FromSrgb(original, space.profile);
      // The stored numbers are far from the picture: showing them as they
      // are must fail this test.
      ASSERT_FALSE(Near(stored, original, 4 * tolerance));
      EXPECT_TRUE(Near(DecodePixels(format, WritePicture(format, stored, Width, Height, false, space.profile)),
                       original, tolerance));
    }
  }
}

// sRGB's own profile, or none: the decoded numbers are exactly the ones a
// file without any profile gives.
TEST(ColourProfileDecodeTest, LeavesSrgbAndUntaggedPicturesBitIdentical) {
  const Pixels original = KnownPicture();
  const Bytes srgbProfiles[] = {Srgb(), GreyProfile(SrgbCurve())};
  for (const Format format : {Format::Jpeg, Format::Png, Format::Tiff, Format::Bmp}) {
    SCOPED_TRACE(Name(format));
    const Pixels plain = DecodePixels(format, WritePicture(format, original, Width, Height, false, {}));
    if (format != Format::Jpeg) {
      EXPECT_EQ(plain, original);
    }
    EXPECT_EQ(DecodePixels(format, WritePicture(format, original, Width, Height, false, srgbProfiles[0])), plain);
  }
  // A grey profile with sRGB's curve is sRGB's grey.
  const Pixels grey = KnownPicture(Width, Height, true);
  for (const Format format : {Format::Jpeg, Format::Png, Format::Tiff}) {
    SCOPED_TRACE(std::string(Name(format)) + " grey");
    EXPECT_EQ(DecodePixels(format, WritePicture(format, grey, Width, Height, true, srgbProfiles[1])),
              DecodePixels(format, WritePicture(format, grey, Width, Height, true, {})));
  }
}

// Opening through the loader changes no pixel: every format, tagged and
// untagged, grey, and one picture large enough for the conversion to run
// beside the decode and for the loader to get the block's pages ahead of it.
TEST(ColourProfileDecodeTest, TheLoaderGivesTheDecodersPicturesBitForBit) {
  const Pixels original = KnownPicture();
  const Pixels grey = KnownPicture(Width, Height, true);
  for (const Format format : {Format::Jpeg, Format::Png, Format::Tiff, Format::Bmp}) {
    SCOPED_TRACE(Name(format));
    EXPECT_TRUE(LoaderMatchesDecoder(WritePicture(format, original, Width, Height, false, {})));
    EXPECT_TRUE(LoaderMatchesDecoder(WritePicture(format, FromSrgb(original, ProPhoto()), Width, Height, false, ProPhoto())));
    if (format != Format::Bmp) {
      EXPECT_TRUE(LoaderMatchesDecoder(WritePicture(format, grey, Width, Height, true, GreyProfile(cmsBuildGamma(nullptr, 1.0)))));
    }
  }
  constexpr int LargeWidth = 1600, LargeHeight = 1400;
  const Pixels large = FromSrgb(KnownPicture(LargeWidth, LargeHeight), AdobeRgb());
  for (const Format format : {Format::Jpeg, Format::Png, Format::Tiff}) {
    SCOPED_TRACE(std::string(Name(format)) + " large, Adobe RGB");
    EXPECT_TRUE(LoaderMatchesDecoder(WritePicture(format, large, LargeWidth, LargeHeight, false, AdobeRgb())));
  }
}

TEST(ColourProfileDecodeTest, ConvertsGreyThroughItsGreyProfile) {
  const Bytes linear = GreyProfile(cmsBuildGamma(nullptr, 1.0));
  const Pixels original = KnownPicture(Width, Height, true);
  const Pixels stored = FromSrgb(original, linear);
  ASSERT_FALSE(Near(stored, original, 20));
  for (const Format format : {Format::Jpeg, Format::Png, Format::Tiff}) {
    SCOPED_TRACE(Name(format));
    EXPECT_TRUE(Near(DecodePixels(format, WritePicture(format, stored, Width, Height, true, linear)), original,
                     GreyTolerance));
  }
}

// lcms's own conversion of `words` from `profile` to its sRGB, perceptual:
// what the program must give, byte for byte.
Pixels LcmsToSrgb(Pixels words, const Bytes& profile) {
  cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
  cmsDoTransform(transform, words.data(), words.data(), static_cast<cmsUInt32Number>(words.size()));
  cmsDeleteTransform(transform);
  cmsCloseProfile(srgb);
  cmsCloseProfile(source);
  return words;
}

// Holds the calling thread (and so the decoder's count of cores) to one
// processor while it lives.
class OneCore {
 public:
  OneCore() {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCore() { sched_setaffinity(0, sizeof before_, &before_); }

 private:
  cpu_set_t before_;
};

// A big picture is converted band by band as it is decoded, on a second
// core where there is one, and after the decode on one core: either way
// every row, first to last, is converted once, to exactly lcms's bytes.
TEST(ColourProfileDecodeTest, ConvertsEveryRowOfALargePicture) {
  constexpr int width = 1024, height = 1100;
  const Bytes profile = AdobeRgb();
  const Pixels stored = FromSrgb(KnownPicture(width, height), profile);
  for (const Format format : {Format::Jpeg, Format::Png, Format::Tiff}) {
    const Bytes tagged = WritePicture(format, stored, width, height, false, profile);
    // JPEG's loss: the decoded numbers, not the stored ones, are converted.
    const Pixels expected = LcmsToSrgb(DecodePixels(format, WritePicture(format, stored, width, height, false, {})), profile);
    for (const bool oneCore : {false, true}) {
      SCOPED_TRACE(std::string(Name(format)) + (oneCore ? ", one core" : ", every core"));
      std::optional<OneCore> held;
      if (oneCore) held.emplace();
      const Pixels got = DecodePixels(format, tagged);
      EXPECT_TRUE(Near(got, expected, 0));
      // Cut off halfway, the PNG and TIFF fail cleanly with bands under way
      // (libjpeg's cut-off JPEG is refused before its rows).
      platform::Picture picture;
      const Bytes half(tagged.begin(), tagged.begin() + static_cast<std::ptrdiff_t>(tagged.size() / 2));
      EXPECT_FALSE(Decode(DecoderFor(format), half, picture));
    }
  }
}

// A CMYK profile whose inks do not act as the plain formula has them (cyan
// takes away green, magenta red): the picture must come out as the profile
// says, for Adobe's inverted files and plain ones alike.
struct InkRule {
  static void ToSrgb(const double ink[4], double rgb[3]) {
    rgb[0] = (1 - ink[1]) * (1 - ink[3]);
    rgb[1] = (1 - ink[0]) * (1 - ink[3]);
    rgb[2] = (1 - ink[2]) * (1 - ink[3]);
  }
};

int SampleInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const double ink[4] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0};
  double rgb[3];
  InkRule::ToSrgb(ink, rgb);
  cmsCIELab lab;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

Bytes CmykProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 11, 4, 3, nullptr);
  cmsStageSampleCLut16bit(table, SampleInks, toLab, 0);
  // Identity curves on either side: the table alone cannot be stored.
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(pipeline, cmsAT_END, table);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
  cmsPipelineFree(pipeline);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return SaveProfile(profile);
}

TEST(ColourProfileDecodeTest, ConvertsCmykJpegThroughItsProfile) {
  // Flat 8 x 8 blocks of a few ink mixes, which JPEG at quality 100 keeps.
  const std::uint8_t inks[][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 200, 0, 0}, {0, 0, 255, 40},
                                  {60, 120, 30, 0}, {0, 0, 0, 128}, {200, 50, 100, 20}, {30, 220, 10, 60}};
  constexpr int blocks = 8, side = 8;
  const Bytes profile = CmykProfile();
  for (const bool inverted : {true, false}) {
    SCOPED_TRACE(inverted ? "Adobe's inverted CMYK" : "plain CMYK");
    JpegSettings settings;
    settings.width = blocks * side;
    settings.height = side;
    settings.components = 4;
    settings.input = JCS_CMYK;
    settings.quality = 100;
    settings.adjust = [&](jpeg_compress_struct& cinfo) { cinfo.write_Adobe_marker = inverted; };
    const Bytes plain = WriteJpeg(settings, [&](int, std::uint8_t* row) {
      for (int x = 0; x < settings.width; ++x)
        for (int c = 0; c < 4; ++c) row[x * 4 + c] = inverted ? 255 - inks[x / side][c] : inks[x / side][c];
    });
    platform::Picture picture;
    ASSERT_TRUE(Decode(platform::JpegDecoder, WithIccMarkers(plain, profile, 2, {1, 2}), picture));
    platform::Picture asStored;
    ASSERT_TRUE(Decode(platform::JpegDecoder, plain, asStored));
    for (int block = 0; block < blocks; ++block) {
      const double ink[4] = {inks[block][0] / 255.0, inks[block][1] / 255.0, inks[block][2] / 255.0,
                             inks[block][3] / 255.0};
      double rgb[3];
      InkRule::ToSrgb(ink, rgb);
      const std::uint32_t got = picture.pixels[block * side + 3 + 3 * picture.width];
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(Channel(got, c), std::lround(rgb[c] * 255), 4) << "block " << block << " channel " << c;
      EXPECT_EQ(Channel(got, 3), 255);
    }
    // Without the profile the plain formula still decides, and it differs.
    EXPECT_NE(Channel(asStored.pixels[1 * side], 0), Channel(picture.pixels[1 * side], 0));
  }
}

// Profiles that cannot be used: the picture opens, as stored.
TEST(ColourProfileDecodeTest, OpensPicturesWithUnusableProfilesAsStored) {
  const Bytes good = SwappedSrgb();
  auto withSize = [](Bytes profile, std::uint32_t size) {
    for (int i = 0; i < 4; ++i) profile[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    return profile;
  };
  auto edited = [&](std::size_t at, std::uint32_t value) {
    Bytes profile = good;
    for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    return profile;
  };
  Bytes huge = good;
  huge.resize(std::size_t{5} << 20, 0);
  struct Case {
    const char* what;
    Bytes profile;
    std::vector<Format> formats = {Format::Tiff, Format::Bmp};
  };
  const Case cases[] = {
      {"cut to half", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
      {"cut inside the header", Bytes(good.begin(), good.begin() + 100)},
      {"declared size past the end", withSize(good, static_cast<std::uint32_t>(good.size() + 64))},
      {"declared size inside the tag data", withSize(good, 200)},
      {"declared size of 100 MB", withSize(good, 100u << 20)},
      {"every tag pointing outside", [&] {
         Bytes profile = good;
         const std::uint32_t tags = profile[131] | profile[130] << 8;
         for (std::uint32_t t = 0; t < tags; ++t) profile[132 + 12 * t + 4] = 0x7F;
         return profile;
       }()},
      {"every tag's size absurd", [&] {
         Bytes profile = good;
         const std::uint32_t tags = profile[131] | profile[130] << 8;
         for (std::uint32_t t = 0; t < tags; ++t)
           for (int i = 0; i < 4; ++i) profile[132 + 12 * t + 8 + i] = 0xFF;
         return profile;
       }()},
      {"a tag count of four thousand million", edited(128, 0xFFFFFFF0)},
      {"5 MB, above the cap", withSize(huge, static_cast<std::uint32_t>(huge.size()))},
      {"a grey profile on an RGB picture", GreyProfile(cmsBuildGamma(nullptr, 1.0))},
      {"bytes that are no profile", Bytes(600, 0x5A)},
      // Without a bound on its stages this one takes minutes to convert
      // through, which the test's time-out catches.
      {"a D2B0 of 450000 stages", RepeatedMatrixProfile(450000), {Format::Png, Format::Jpeg}},
      {"a D2B0 of 5000 stages", RepeatedMatrixProfile(5000), {Format::Png, Format::Jpeg}},
      {"a lut16 declaring 497 MB", DeclaredHugeTableProfile(), {Format::Png, Format::Jpeg}},
  };
  const Pixels stored = FromSrgb(KnownPicture(), good);
  const int refusedBefore = platform::ColourBlocksRefused();
  for (const Case& c : cases) {
    for (const Format format : c.formats) {
      SCOPED_TRACE(std::string(Name(format)) + ": " + c.what);
      EXPECT_EQ(DecodePixels(format, WritePicture(format, stored, Width, Height, false, c.profile)),
                DecodePixels(format, WritePicture(format, stored, Width, Height, false, {})));
    }
  }
  // lcms asked for the declared table and was refused it; no block it was
  // given came near.
  EXPECT_GT(platform::ColourBlocksRefused(), refusedBefore);
  EXPECT_LE(platform::LargestColourBlockGiven(), platform::MaxColourBlockBytes);
  // A pipeline of a few stages is still converted through.
  for (const Format format : {Format::Png, Format::Jpeg})
    EXPECT_NE(DecodePixels(format, WritePicture(format, stored, Width, Height, false, RepeatedMatrixProfile(3))),
              DecodePixels(format, WritePicture(format, stored, Width, Height, false, {})))
        << Name(format);
  // A bitmap's own offset and length may point past the end of the file.
  const Bytes bitmap = WritePicture(Format::Bmp, stored, Width, Height, false, good);
  for (const auto& [field, value] : {std::pair{112, 0xFFFFFF00u}, std::pair{116, 0xFFFFFF00u},
                                    std::pair{112, static_cast<std::uint32_t>(bitmap.size() - 14 - good.size() / 2)}}) {
    Bytes damaged = bitmap;
    PutLe(damaged, 14 + field, value);
    EXPECT_EQ(DecodePixels(Format::Bmp, damaged), stored) << "field " << field << " = " << value;
  }
}

// What became of a picture file opened as the program opens it, through its
// loader.
enum class Opened { AsStored, Converted, Undecodable };

Opened OpenedThroughLoader(Format format, const Pixels& stored, const Bytes& profile) {
  platform::UseJpegImageDecoder();
  platform::UsePngImageDecoder();
  platform::UseTiffImageDecoder();
  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            ("velmora_hostile_" + std::to_string(::getpid()) + ".pic")).string();
  WriteBytes(path, WritePicture(format, stored, Width, Height, false, profile));
  const platform::ImageHandle image = platform::LoadImage(path);
  std::filesystem::remove(path);
  if (!image) return Opened::Undecodable;
  const Pixels plain = DecodePixels(format, WritePicture(format, stored, Width, Height, false, {}));
  const bool same = platform::ImageWidth(image) == Width && platform::ImageHeight(image) == Height &&
                    std::equal(plain.begin(), plain.end(), platform::ImagePixels(image));
  platform::FreeImage(image);
  return same ? Opened::AsStored : Opened::Converted;
}

// Hostile profiles, each as a picture's embedded profile (PNG, JPEG, TIFF)
// and as a screen's published one: every one is well formed and would hold
// an open or the screen's preparation for seconds to minutes. Each ends one
// of three ways, with the program's (this process's) memory never past
// 400 MB:
//   "shown as stored"       the picture opens with its stored values, as
//                           without a profile;
//   "undecodable"           the open fails as for a damaged file, the loader
//                           having been ended by its limits;
//   "no screen conversion"  the screen shows the sRGB values as they are.
// With the guard on, the guard refuses each in milliseconds, in this process
// and in the loader alike: shown as stored, no screen conversion. With the
// guard switched off the loader's limits alone hold the two newest
// structures: a picture whose profile would take seconds to set up ends
// undecodable, and a screen profile gets no conversion. The test asserts
// only outcomes; ctest's time-out catches a freeze. Profiles that are fine
// are converted every way, so the outcomes are told apart.
TEST(ColourProfileDecodeTest, HostileProfilesEndShownAsStoredUndecodableOrWithoutScreenConversion) {
  using hostile_profiles::MatrixShaperWithLongD2B1;
  using hostile_profiles::WideTableProfile;
  struct Case {
    const char* what;
    Bytes profile;
    bool guard;
    Opened embedded;
    bool screenConversion;
  };
  constexpr Opened Stored = Opened::AsStored, Converted = Opened::Converted, Undecodable = Opened::Undecodable;
  const Case cases[] = {
      {"a version 4 matrix-shaper with a D2B1 of 20000 stages", MatrixShaperWithLongD2B1(20000), true, Stored, false},
      {"a D2B0 of a 3-to-15 matrix and a 15-input table", WideTableProfile("D2B0"), true, Stored, false},
      {"a B2D0 of a 3-to-15 matrix and a 15-input table", WideTableProfile("B2D0"), true, Stored, false},
      {"16 such pairs in B2D0", WideTableProfile("B2D0", 16), true, Stored, false},
      {"a D2B0 of 5000 stages", RepeatedMatrixProfile(5000), true, Stored, false},
      {"a B2D0 of 5000 stages", RepeatedMatrixProfile(5000, "B2D0"), true, Stored, false},
      {"an A2B0 lut16 declaring 497 MB", DeclaredHugeTableProfile(), true, Stored, false},
      {"a B2A0 lut16 declaring 497 MB", DeclaredHugeTableProfile("B2A0"), true, Stored, false},
      {"a version 4 matrix-shaper with a D2B1 of 3 stages", MatrixShaperWithLongD2B1(3), true, Converted, true},
      {"a matrix-shaper with red and green exchanged", SwappedSrgb(), true, Converted, true},
      // The guard off: the loader's limits alone. (A B2D0 is never read for
      // a picture, nor a D2B0 for a screen: those end at once.)
      {"unguarded: a version 4 matrix-shaper with a D2B1 of 40000 stages", MatrixShaperWithLongD2B1(40000), false,
       Undecodable, false},
      {"unguarded: a D2B0 of 16 wide-table pairs", WideTableProfile("D2B0", 16), false, Undecodable, false},
      {"unguarded: a B2D0 of 16 wide-table pairs", WideTableProfile("B2D0", 16), false, Stored, false},
      {"unguarded: a matrix-shaper with red and green exchanged", SwappedSrgb(), false, Converted, true},
  };
  const Pixels stored = FromSrgb(KnownPicture(), SwappedSrgb());
  const std::vector<std::uint8_t> rgb = {200, 30, 60, 10, 220, 90};
  struct GuardBackOn {
    ~GuardBackOn() { platform::testing::SetProfileGuard(true); }
  } guardBackOn;
  for (const Case& c : cases) {
    platform::testing::SetProfileGuard(c.guard);
    for (const Format format : {Format::Png, Format::Jpeg, Format::Tiff}) {
      SCOPED_TRACE(std::string(Name(format)) + ": " + c.what);
      EXPECT_EQ(static_cast<int>(OpenedThroughLoader(format, stored, c.profile)), static_cast<int>(c.embedded));
      // The decoders in this process, which the fuzz targets drive, end the
      // same way where the guard holds them in milliseconds.
      if (!c.guard) continue;
      const Pixels plain = DecodePixels(format, WritePicture(format, stored, Width, Height, false, {}));
      const Pixels decoded = DecodePixels(format, WritePicture(format, stored, Width, Height, false, c.profile));
      ASSERT_FALSE(decoded.empty());
      EXPECT_EQ(decoded != plain, c.embedded == Converted);
    }
    SCOPED_TRACE(std::string("screen: ") + c.what);
    const auto conversion = platform::PreparedScreenConversion(c.profile);
    ASSERT_EQ(conversion != nullptr, c.screenConversion);
    if (!conversion) continue;
    // The copy converts as lcms does from the published profile itself.
    std::vector<std::uint8_t> shown = rgb;
    conversion->ConvertRgb(shown.data(), shown.size() / 3);
    EXPECT_EQ(shown, display_profiles::ToDisplay(c.profile, rgb));
  }
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 400L * 1024) << "peak resident memory in KiB";
}

// libjpeg joins the pieces of a split profile; one missing or repeated, or
// counted differently by two pieces, makes it no profile at all.
// An iCCP chunk with the given compressed bytes, put before the first IDAT
// of an untagged PNG, with a correct CRC: what is wrong is inside.
Bytes WithIccpChunk(const Bytes& png, const Bytes& compressed) {
  Bytes body = {'i', 'C', 'C', 'P', 'i', 'c', 'c', 0, 0};
  body.insert(body.end(), compressed.begin(), compressed.end());
  Bytes chunk(4);
  for (int i = 0; i < 4; ++i) chunk[i] = static_cast<std::uint8_t>((body.size() - 4) >> (24 - 8 * i));
  chunk.insert(chunk.end(), body.begin(), body.end());
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  const char idat[] = "IDAT";
  const auto at = std::search(png.begin(), png.end(), idat, idat + 4) - 4;
  Bytes out(png.begin(), at);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), at, png.end());
  return out;
}

Bytes Deflated(const Bytes& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  Bytes out(size);
  compress(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()));
  out.resize(size);
  return out;
}

// libpng reads the profile chunk now, and keeps a broken one to itself: the
// picture opens as stored, as it did when the chunk was skipped.
TEST(ColourProfileDecodeTest, OpensPngWithBrokenProfileChunkAsStored) {
  const Bytes good = SwappedSrgb();
  const Pixels stored = FromSrgb(KnownPicture(), good);
  const Bytes png = WritePngPicture(stored, Width, Height, false, {});
  Bytes cut = good;
  cut.resize(good.size() / 2);
  Bytes garbage = Deflated(good);
  for (std::size_t i = 2; i < garbage.size(); i += 3) garbage[i] ^= 0x5A;
  const std::pair<const char*, Bytes> cases[] = {
      {"a damaged deflate stream", garbage},
      {"a profile cut to half", Deflated(cut)},
      {"a profile declaring 100 MB", Deflated([&] {
         Bytes profile = good;
         profile[0] = 0x06, profile[1] = 0x40, profile[2] = 0, profile[3] = 0;
         return profile;
       }())},
      {"no deflate stream at all", Bytes{}},
  };
  // The chunk as written here is sound: the swap is undone.
  EXPECT_TRUE(Near(DecodePixels(Format::Png, WithIccpChunk(png, Deflated(good))), KnownPicture(), SwapTolerance));
  for (const auto& [what, compressed] : cases)
    EXPECT_EQ(DecodePixels(Format::Png, WithIccpChunk(png, compressed)), stored) << what;
}

TEST(ColourProfileDecodeTest, JoinsJpegProfilePiecesOnlyWhenAllArePresentOnce) {
  const Bytes profile = SwappedSrgb();
  const Pixels original = KnownPicture();
  const Bytes plain = WriteJpegPicture(FromSrgb(original, profile), Width, Height, false);
  const Pixels asStored = DecodePixels(Format::Jpeg, plain);

  EXPECT_TRUE(Near(DecodePixels(Format::Jpeg, WithIccMarkers(plain, profile, 3, {2, 3, 1})), original, SwapJpegTolerance))
      << "pieces out of order";
  struct Case {
    const char* what;
    int count;
    std::vector<int> sequence;
  };
  const Case cases[] = {{"a piece missing", 3, {1, 3}}, {"a piece repeated", 3, {1, 2, 2, 3}},
                        {"the last piece missing", 3, {1, 2}}, {"a piece numbered 0", 2, {0, 1, 2}}};
  for (const Case& c : cases)
    EXPECT_EQ(DecodePixels(Format::Jpeg, WithIccMarkers(plain, profile, c.count, c.sequence)), asStored) << c.what;
}

TEST(ColourProfileTest, RecognisesProfilesThatDescribeSrgb) {
  struct Case {
    const char* what;
    Bytes profile;
    bool srgb;
  };
  std::vector<Case> cases = {
      {"lcms's sRGB", Srgb(), true},
      {"sRGB's colourants and curve, built anew", RgbProfile(D65, {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, SrgbCurve()), true},
      {"sRGB's colourants with gamma 2.2", RgbProfile(D65, {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, cmsBuildGamma(nullptr, 2.2)), false},
      {"Adobe RGB", AdobeRgb(), false},
      {"red and green swapped", SwappedSrgb(), false},
      {"grey with sRGB's curve", GreyProfile(SrgbCurve()), true},
      {"grey with gamma 2.2", GreyProfile(cmsBuildGamma(nullptr, 2.2)), false},
  };
  // Debian's colord profiles, where installed: real files from other tools.
  const std::string colord = "/usr/share/color/icc/colord/";
  if (std::filesystem::exists(colord + "sRGB.icc")) cases.push_back({"colord's sRGB", ReadBytes(colord + "sRGB.icc"), true});
  if (std::filesystem::exists(colord + "AdobeRGB1998.icc"))
    cases.push_back({"colord's Adobe RGB", ReadBytes(colord + "AdobeRGB1998.icc"), false});
  for (const Case& c : cases) EXPECT_EQ(platform::ProfileIsSrgb(c.profile.data(), c.profile.size()), c.srgb) << c.what;
}

}  // namespace
