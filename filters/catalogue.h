// The 29 named filters.
#pragma once

#include <array>
#include <string_view>

#include "filters/colour_matrix.h"

inline constexpr int FilterCount = 29;

// Display names in list order; the index is the filter index.
extern const std::array<std::string_view, FilterCount> FilterCatalogueNames;

// The matrix of a filter index; any index outside 1..28 gives the identity.
ColourMatrix FilterMatrix(int index);

// Applies the filter of `index` (1..28; anything else is "Original").
platform::ImageHandle ApplyFilter(PixelBuffer* buffer, int index);
// Applies "Original", the identity.
platform::ImageHandle ApplyDefaultFilter(PixelBuffer* buffer);
