#include "filters/catalogue.h"

const std::array<std::string_view, FilterCount> FilterCatalogueNames = {
    "Original",           "Antique",          "Black and White",  "Black and White 2",
    "Blue",               "Blues",            "Dream",            "Elegant",
    "Gothic",             "Greyscale (HDTV)", "Greyscale (Linear)", "Greyscale (Mean)",
    "Greyscale (NTSC)",   "Green",            "Invert",           "Halo",
    "High Saturation",    "Lime",             "Lomography",       "Lomography 2",
    "Low Saturation",     "Night",            "Polaroid",         "Red",
    "Romantic",           "Sepia",            "Sharp Colour",     "Swap RGB to BGR",
    "White to Alpha",
};

namespace {

// Each row produces one output channel from (red, green, blue, alpha, 255);
// the last column is an offset in units of full scale. The decimals are the
// filters' published values; the transform uses the single-precision floats
// nearest to them, and some results depend on exactly that.
constexpr ColourMatrix Matrices[FilterCount] = {
    // Original
    {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Antique
    {{{0.2f, 0.5f, 0.1f, 0, 0.16f}, {0.2f, 0.5f, 0.1f, 0, 0.16f}, {0.2f, 0.5f, 0.1f, 0, 0.16f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Black and White
    {{{1.5f, 1.5f, 1.5f, 0, -1}, {1.5f, 1.5f, 1.5f, 0, -1}, {1.5f, 1.5f, 1.5f, 0, -1}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Black and White 2
    {{{0.8f, 1.6f, 0.2f, 0, -0.643f}, {0.8f, 1.6f, 0.2f, 0, -0.643f}, {0.8f, 1.6f, 0.2f, 0, -0.643f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Blue
    {{{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Blues
    {{{2.1f, -1.4f, 0.6f, 0, -0.122f}, {-0.3f, 2, -0.3f, 0, -0.122f}, {-1.1f, -0.2f, 2.6f, 0, -0.122f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Dream
    {{{0.6f, 0.3f, 0.1f, 0, 0.182f}, {0.2f, 0.7f, 0.1f, 0, 0.182f}, {0.2f, 0.3f, 0.4f, 0, 0.182f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Elegant
    {{{1.2f, 0, 0, 0, 0.287f}, {0, 0.9f, 0, 0, 0.287f}, {0, 0, 0.8f, 0, 0.287f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Gothic
    {{{1.9f, -0.3f, -0.2f, 0, -0.341f}, {-0.2f, 1.7f, -0.1f, 0, -0.341f}, {-0.1f, -0.6f, 2, 0, -0.341f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Greyscale (HDTV)
    {{{0.2126f, 0.7152f, 0.0722f, 0, 0}, {0.2126f, 0.7152f, 0.0722f, 0, 0}, {0.2126f, 0.7152f, 0.0722f, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Greyscale (Linear)
    {{{0.3086f, 0.6094f, 0.082f, 0, 0}, {0.3086f, 0.6094f, 0.082f, 0, 0}, {0.3086f, 0.6094f, 0.082f, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Greyscale (Mean)
    {{{0.333f, 0.333f, 0.333f, 0, 0}, {0.333f, 0.333f, 0.333f, 0, 0}, {0.333f, 0.333f, 0.333f, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Greyscale (NTSC)
    {{{0.299f, 0.587f, 0.114f, 0, 0}, {0.299f, 0.587f, 0.114f, 0, 0}, {0.299f, 0.587f, 0.114f, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Green
    {{{0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Invert
    {{{-1, 0, 0, 0, 1}, {0, -1, 0, 0, 1}, {0, 0, -1, 0, 1}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Halo
    {{{0.9f, 0, 0, 0, 0.255f}, {0, 0.9f, 0, 0, 0.255f}, {0, 0, 0.9f, 0, 0.255f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // High Saturation
    {{{3, -1, -1, 0, 0}, {-1, 3, -1, 0, 0}, {-1, -1, 3, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Lime
    {{{0.9f, 0, 0, 0, 0}, {0, 1.1f, 0, 0, 0}, {0, 0, 0.9f, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Lomography
    {{{1.5f, 0, 0, 0, -0.1f}, {0, 1.45f, 0, 0, 0.05f}, {0, 0, 1.09f, 0, -0.08f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Lomography 2
    {{{1.7f, 0.1f, 0.1f, 0, -0.287f}, {0, 1.7f, 0.1f, 0, -0.287f}, {0, 0.1f, 1.6f, 0, -0.287f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Low Saturation
    {{{1, 0, 0, 0, 0.25f}, {0, 1, 0, 0, 0.25f}, {0, 0, 1, 0, 0.25f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Night
    {{{1, 0, 0, 0, -0.261f}, {0, 1.1f, 0, 0, -0.261f}, {0, 0, 1, 0, -0.261f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Polaroid
    {{{1.438f, -0.122f, -0.016f, 0, 0}, {-0.062f, 1.378f, -0.016f, 0, 0}, {-0.062f, -0.122f, 1.483f, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Red
    {{{1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Romantic
    {{{0.9f, 0, 0, 0, 0.247f}, {0, 0.9f, 0, 0, 0.247f}, {0, 0, 0.9f, 0, 0.247f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Sepia
    {{{0.393f, 0.769f, 0.189f, 0, 0}, {0.349f, 0.686f, 0.168f, 0, 0}, {0.272f, 0.534f, 0.131f, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Sharp Colour
    {{{4.8f, -1, -0.1f, 0, -1.52f}, {-0.5f, 4.4f, -0.1f, 0, -1.52f}, {-0.5f, -1, 5.2f, 0, -1.52f}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // Swap RGB to BGR
    {{{0, 0, 1, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
    // White to Alpha
    {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {-1, -1, -1, 1, 0}, {0, 0, 0, 0, 1}}},
};

}  // namespace

ColourMatrix FilterMatrix(int index) {
  if (index < 1 || index >= FilterCount) return Matrices[0];
  // A copy of its own for every run: nothing can reach the table itself.
  return Matrices[index];
}

platform::ImageHandle ApplyFilter(PixelBuffer* buffer, int index) {
  // The list reports -1 with no row selected; that and every index outside
  // the table mean "Original".
  if (index < 1 || index >= FilterCount) return ApplyDefaultFilter(buffer);
  const ColourMatrix matrix = FilterMatrix(index);
  return ApplyColourMatrix(buffer, matrix);
}

platform::ImageHandle ApplyDefaultFilter(PixelBuffer* buffer) {
  const ColourMatrix matrix = FilterMatrix(0);
  return ApplyColourMatrix(buffer, matrix);
}
