// JPEG 2000 codestreams written losslessly here with OpenJPEG's encoder:
// one to four components, deep and signed samples, subsampled components and
// a picture offset on the reference grid; and the failures.
#include <gtest/gtest.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstring>

#include "decoder_test_support.h"
#include "handmade_files.h"

namespace {

using namespace velmora_test;

struct Component {
  // A constructor rather than an aggregate: GCC 12 warns falsely about the
  // vector inside tables of partly braced aggregates.
  Component(std::vector<int> s = {}, int p = 8, bool sign = false, int x = 1, int y = 1)
      : samples(std::move(s)), precision(p), isSigned(sign), dx(x), dy(y) {}
  std::vector<int> samples;  // row by row over the component's own grid
  int precision;
  bool isSigned;
  int dx, dy;
};

struct Grid {
  unsigned x0, y0, x1, y1;
};

unsigned CeilDiv(unsigned a, unsigned b) { return (a + b - 1) / b; }

OPJ_SIZE_T WriteVector(void* data, OPJ_SIZE_T bytes, void* user) {
  auto* out = static_cast<Bytes*>(user);
  out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + bytes);
  return bytes;
}
OPJ_OFF_T SkipVector(OPJ_OFF_T bytes, void* user) {
  auto* out = static_cast<Bytes*>(user);
  out->resize(out->size() + static_cast<std::size_t>(bytes));
  return bytes;
}
OPJ_BOOL SeekVector(OPJ_OFF_T, void*) { return OPJ_FALSE; }

Bytes EncodeJ2k(const Grid& grid, const std::vector<Component>& components) {
  std::vector<opj_image_cmptparm_t> parameters(components.size());
  for (std::size_t c = 0; c < components.size(); ++c) {
    opj_image_cmptparm_t& p = parameters[c];
    std::memset(&p, 0, sizeof p);
    p.dx = components[c].dx;
    p.dy = components[c].dy;
    p.x0 = CeilDiv(grid.x0, p.dx);
    p.y0 = CeilDiv(grid.y0, p.dy);
    p.w = CeilDiv(grid.x1, p.dx) - p.x0;
    p.h = CeilDiv(grid.y1, p.dy) - p.y0;
    p.prec = components[c].precision;
    p.sgnd = components[c].isSigned;
    EXPECT_EQ(components[c].samples.size(), std::size_t{p.w} * p.h) << "component " << c;
  }
  opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(components.size()), parameters.data(),
                                        components.size() >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  image->x0 = grid.x0;
  image->y0 = grid.y0;
  image->x1 = grid.x1;
  image->y1 = grid.y1;
  for (std::size_t c = 0; c < components.size(); ++c)
    std::copy(components[c].samples.begin(), components[c].samples.end(), image->comps[c].data);

  opj_cparameters_t settings;
  opj_set_default_encoder_parameters(&settings);
  settings.numresolution = 1;  // the pictures here are a few pixels wide
  settings.tcp_numlayers = 1;
  settings.tcp_rates[0] = 0;  // lossless
  settings.cp_disto_alloc = 1;
  settings.tcp_mct = 0;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  Bytes out;
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(stream, &out, nullptr);
  opj_stream_set_write_function(stream, WriteVector);
  opj_stream_set_skip_function(stream, SkipVector);
  opj_stream_set_seek_function(stream, SeekVector);
  const bool ok = opj_setup_encoder(codec, &settings, image) && opj_start_compress(codec, image, stream) &&
                  opj_encode(codec, stream) && opj_end_compress(codec, stream);
  EXPECT_TRUE(ok) << "OpenJPEG could not write the fixture";
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return out;
}

platform::Picture DecodeOrFail(const Bytes& file) {
  platform::Picture picture;
  EXPECT_TRUE(platform::Jpeg2000Decoder.recognise(file.data(), file.size()));
  EXPECT_TRUE(Decode(platform::Jpeg2000Decoder, file, picture));
  return picture;
}

TEST(Jpeg2000Decoder, MapsComponentsToRgba) {
  const Grid grid{0, 0, 2, 2};
  const Component grey{{0, 80, 160, 255}};
  const Component red{{10, 20, 30, 40}}, green{{50, 60, 70, 80}}, blue{{90, 100, 110, 120}};
  const Component alpha{{0, 1, 128, 255}};
  struct Case {
    const char* name;
    std::vector<Component> components;
    int depth;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"grey", {grey}, 24, {Rgba(0, 0, 0), Rgba(80, 80, 80), Rgba(160, 160, 160), Rgba(255, 255, 255)}},
      {"grey + alpha", {grey, alpha}, 32,
       {Rgba(0, 0, 0, 0), Rgba(80, 80, 80, 1), Rgba(160, 160, 160, 128), Rgba(255, 255, 255, 255)}},
      {"RGB", {red, green, blue}, 24,
       {Rgba(10, 50, 90), Rgba(20, 60, 100), Rgba(30, 70, 110), Rgba(40, 80, 120)}},
      {"RGB + alpha", {red, green, blue, alpha}, 32,
       {Rgba(10, 50, 90, 0), Rgba(20, 60, 100, 1), Rgba(30, 70, 110, 128), Rgba(40, 80, 120, 255)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Picture picture = DecodeOrFail(EncodeJ2k(grid, c.components));
    EXPECT_EQ(picture.depth, c.depth);
    EXPECT_TRUE(PixelsNear(picture, c.expected));
  }
}

TEST(Jpeg2000Decoder, RescalesDeepAndSignedSamples) {
  const Grid grid{0, 0, 4, 1};
  struct Case {
    const char* name;
    Component component;
    std::vector<std::uint32_t> expected;
  };
  auto grey = [](unsigned v) { return Rgba(v, v, v); };
  const std::vector<Case> cases = {
      // v * 255 / (2^p - 1), rounded: 2048 * 255 / 4095 = 127.5 -> 128.
      {"12-bit", {{0, 4095, 2048, 16}, 12}, {grey(0), grey(255), grey(128), grey(1)}},
      {"16-bit", {{0, 65535, 257, 32768}, 16}, {grey(0), grey(255), grey(1), grey(128)}},
      {"1-bit", {{0, 1, 1, 0}, 1}, {grey(0), grey(255), grey(255), grey(0)}},
      // Signed samples are moved up by half the range first.
      {"signed 8-bit", {{-128, 127, 0, -1}, 8, true}, {grey(0), grey(255), grey(128), grey(127)}},
      {"signed 16-bit", {{-32768, 32767, 0, -32768 + 257}, 16, true}, {grey(0), grey(255), grey(128), grey(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(PixelsNear(DecodeOrFail(EncodeJ2k(grid, {c.component})), c.expected));
  }
}

TEST(Jpeg2000Decoder, SpreadsSubsampledComponentsOverTheOffsetGrid) {
  // Picture from (3, 1) to (7, 3) on the reference grid, 4 x 2 pixels. Red is
  // full size; green and blue keep every other column and row, so their
  // samples sit at even grid positions: columns 4 and 6, row 2. Each covers
  // the grid cell it starts; grid column 3 and row 1 lie before the first
  // sample and take it.
  const Grid grid{3, 1, 7, 3};
  const Component red{{1, 2, 3, 4, 5, 6, 7, 8}};
  const Component green{{100, 200}, 8, false, 2, 2};
  const Component blue{{30, 60}, 8, false, 2, 2};
  const std::vector<std::uint32_t> expected = {
      Rgba(1, 100, 30), Rgba(2, 100, 30), Rgba(3, 100, 30), Rgba(4, 200, 60),
      Rgba(5, 100, 30), Rgba(6, 100, 30), Rgba(7, 100, 30), Rgba(8, 200, 60),
  };
  const platform::Picture picture = DecodeOrFail(EncodeJ2k(grid, {red, green, blue}));
  EXPECT_EQ(picture.width, 4);
  EXPECT_EQ(picture.height, 2);
  EXPECT_TRUE(PixelsNear(picture, expected));
}

TEST(Jpeg2000Decoder, RefusesDamagedUnsupportedAndOversizedCodestreams) {
  // Noise, so that the packet data is long enough to be cut inside.
  const Grid grid{0, 0, 8, 8};
  Component noise;
  for (int i = 0; i < 64; ++i) noise.samples.push_back((i * 97 + 13) % 256);
  const Bytes valid = EncodeJ2k(grid, {noise, noise, noise});
  ExpectTruncationsRejected(platform::Jpeg2000Decoder, valid);

  platform::Picture picture;
  EXPECT_FALSE(Decode(platform::Jpeg2000Decoder, EncodeJ2k(grid, {noise, noise, noise, noise, noise}), picture))
      << "five components have no agreed meaning";
  EXPECT_FALSE(Decode(platform::Jpeg2000Decoder, EncodeJ2k(grid, {{std::vector<int>(64, 1), 20}}), picture))
      << "samples deeper than 16 bits";

  const std::int64_t saved = platform::PictureLimit();
  platform::SetPictureLimit(63);
  EXPECT_FALSE(Decode(platform::Jpeg2000Decoder, valid, picture));
  platform::SetPictureLimit(64);
  EXPECT_TRUE(Decode(platform::Jpeg2000Decoder, valid, picture));
  platform::SetPictureLimit(saved);

  // A JP2 file (boxes around the codestream) is not a raw codestream.
  const std::uint8_t jp2[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  EXPECT_FALSE(platform::Jpeg2000Decoder.recognise(jp2, sizeof jp2));
}

// OpenJPEG builds bookkeeping for every declared tile before it reads a
// sample, so more than 16384 tiles are refused even when the file holds
// them all; and a codestream too short to hold one tile-part per declared
// tile is refused too.
TEST(Jpeg2000Decoder, RefusesTooManyTilesAndTilesTheFileCannotHold) {
  platform::Picture picture;
  EXPECT_TRUE(Decode(platform::Jpeg2000Decoder, handmade::J2k(16384, 1, 1, 1, 0, 16384), picture));
  EXPECT_FALSE(Decode(platform::Jpeg2000Decoder, handmade::J2k(16385, 1, 1, 1, 0, 16385), picture));
  EXPECT_FALSE(Decode(platform::Jpeg2000Decoder, handmade::J2k(128, 128, 1, 1, 0, 1), picture));
  EXPECT_EQ(picture.pixels, nullptr);
  EXPECT_TRUE(Decode(platform::Jpeg2000Decoder, handmade::J2k(256, 256, 64, 64, 5, 16), picture));
  EXPECT_FALSE(Decode(platform::Jpeg2000Decoder, handmade::J2k(256, 256, 64, 64, 5, 1), picture));
}

}  // namespace
