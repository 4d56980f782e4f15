#pragma once

#include "platform/image.h"
#include "preview/fit.h"

// Scales a private copy to `size` units at the display's `ratio` (its own
// pixels behind every unit, DeviceSideAt of them for a picture whose top-left
// corner lies at (x, y) units in its window) and returns the size in units to
// show it at: the fit, or the copy's own size when the scaling fails. A big
// picture takes a while to scale; the windows stay alive meanwhile.
FitSize ScaleToDevicePixels(platform::ImageHandle copy, FitSize size, int x, int y, double ratio,
                            platform::ScaleMode mode);
