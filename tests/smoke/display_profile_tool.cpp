// The display profile smoke test's helper: makes the test picture and the
// display profiles (with Little CMS), publishes a profile on the root window
// as a colour daemon does, and compares a screenshot with what lcms makes of
// the expected sRGB picture on that display.
//
//   display_profile_tool picture SMALL.ppm LARGE.ppm     320 x 200 gradient, and it doubled
//   display_profile_tool profile swapped|wide|tables|srgb|damaged|hostile OUT.icc
//     hostile: well formed, but building a conversion to it would take lcms
//     minutes (16 pairs of a matrix widening to 15 channels and a table of
//     15 inputs, as B2D0)
//   display_profile_tool set PROPERTY FILE               publish FILE's bytes on the root window
//   display_profile_tool unset PROPERTY
//   display_profile_tool compare PROFILE|none EXPECTED.ppm SHOT.ppm SCALE
//     SHOT must equal EXPECTED enlarged SCALE times and converted from sRGB
//     to PROFILE, within one level ("none": unconverted, bit for bit).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/unit/display_profiles.h"
#include "tests/unit/hostile_profiles.h"

namespace {

using display_profiles::Bytes;

struct Ppm {
  int width = 0, height = 0;
  Bytes rgb;
};

bool ReadPpm(const std::string& path, Ppm& image) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  int maxval = 0;
  const bool header = std::fscanf(file, "P6 %d %d %d", &image.width, &image.height, &maxval) == 3 &&
                      maxval == 255 && std::fgetc(file) != EOF;
  if (header) {
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    if (std::fread(image.rgb.data(), 1, image.rgb.size(), file) != image.rgb.size()) image.rgb.clear();
  }
  std::fclose(file);
  return header && !image.rgb.empty();
}

bool WritePpm(const std::string& path, const Ppm& image) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
  const bool written = std::fwrite(image.rgb.data(), 1, image.rgb.size(), file) == image.rgb.size();
  return std::fclose(file) == 0 && written;
}

Ppm Enlarged(const Ppm& small, int scale) {
  Ppm large{small.width * scale, small.height * scale, {}};
  for (int y = 0; y < large.height; ++y)
    for (int x = 0; x < large.width; ++x)
      for (int c = 0; c < 3; ++c)
        large.rgb.push_back(small.rgb[(static_cast<std::size_t>(y / scale) * small.width + x / scale) * 3 + c]);
  return large;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Picture(const std::string& smallPath, const std::string& largePath) {
  // Every channel sweeps its range, so that any level the conversion
  // gets wrong shows somewhere.
  Ppm small{320, 200, {}};
  for (int y = 0; y < small.height; ++y)
    for (int x = 0; x < small.width; ++x) {
      small.rgb.push_back(static_cast<std::uint8_t>(x * 255 / 319));
      small.rgb.push_back(static_cast<std::uint8_t>(y * 255 / 199));
      small.rgb.push_back(static_cast<std::uint8_t>(255 - (x + y) * 255 / 518));
    }
  return WritePpm(smallPath, small) && WritePpm(largePath, Enlarged(small, 2)) ? 0 : 1;
}

int Profile(const std::string& kind, const std::string& path) {
  Bytes bytes;
  if (kind == "swapped") bytes = display_profiles::Swapped();
  else if (kind == "wide") bytes = display_profiles::WideGamut();
  else if (kind == "tables") bytes = display_profiles::Tables();
  else if (kind == "srgb") bytes = display_profiles::Srgb();
  else if (kind == "damaged") {
    // A real profile cut short: its tags point past the end.
    bytes = display_profiles::WideGamut();
    bytes.resize(bytes.size() / 2);
  } else if (kind == "hostile") {
    bytes = hostile_profiles::WideTableProfile("B2D0", 16);
  } else return 2;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}

int Publish(const std::string& property, const Bytes* bytes) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const Atom atom = XInternAtom(display, property.c_str(), False);
  const Window root = DefaultRootWindow(display);
  if (bytes)
    XChangeProperty(display, root, atom, XA_CARDINAL, 8, PropModeReplace, bytes->data(), static_cast<int>(bytes->size()));
  else
    XDeleteProperty(display, root, atom);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}

int Compare(const std::string& profile, const std::string& expectedPath, const std::string& shotPath, int scale) {
  Ppm expected, shot;
  if (!ReadPpm(expectedPath, expected) || !ReadPpm(shotPath, shot) || scale < 1) return 2;
  expected = Enlarged(expected, scale);
  if (shot.width != expected.width || shot.height != expected.height) {
    std::printf("shot is %dx%d, expected %dx%d\n", shot.width, shot.height, expected.width, expected.height);
    return 1;
  }
  const bool converted = profile != "none";
  if (converted) expected.rgb = display_profiles::ToDisplay(ReadFile(profile), expected.rgb);
  int worst = 0;
  std::size_t worstAt = 0;
  for (std::size_t i = 0; i < shot.rgb.size(); ++i) {
    const int difference = std::abs(shot.rgb[i] - expected.rgb[i]);
    if (difference > worst) worst = difference, worstAt = i;
  }
  const std::size_t pixel = worstAt / 3;
  std::printf("largest difference %d at (%zu, %zu)\n", worst, pixel % shot.width, pixel / shot.width);
  return worst <= (converted ? 1 : 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "picture" && argc == 4) return Picture(argv[2], argv[3]);
  if (command == "profile" && argc == 4) return Profile(argv[2], argv[3]);
  if (command == "set" && argc == 4) {
    const Bytes bytes = ReadFile(argv[3]);
    return Publish(argv[2], &bytes);
  }
  if (command == "unset" && argc == 3) return Publish(argv[2], nullptr);
  if (command == "compare" && argc == 6) return Compare(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  std::fprintf(stderr, "usage: see the top of display_profile_tool.cpp\n");
  return 2;
}
