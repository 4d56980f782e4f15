#pragma once

#include "platform/image.h"

// Shows the picture fitted to a borderless black window over the whole
// viewing area (0 for a side means the first display's full size) until the
// user clicks the picture. 1 after the viewer was shown and closed, 0 when
// nothing was shown.
int ShowFullSizeViewer(platform::ImageHandle image, int width, int height);
