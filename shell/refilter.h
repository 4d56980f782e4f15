#pragma once

#include "filters/colour_matrix.h"

// Runs the selected filter on SourceImage, always from the source so that
// filters never pile up, and shows the result.
void RefilterImage();

// ApplyColourMatrix with the windows kept alive during the pixel pass, the
// long part; the image is built from the buffer on this thread, as drawing
// contexts must be. 0 when nothing was made.
platform::ImageHandle ApplyMatrixKeepingAlive(PixelBuffer* buffer, const ColourMatrix& matrix);
