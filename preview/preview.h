#pragma once

#include "platform/image.h"

// Fits a private copy of the picture into the 320 x 240 preview; no picture
// (or a failed copy) clears the preview, which keeps its size.
void ShowPreview(platform::ImageHandle image);
