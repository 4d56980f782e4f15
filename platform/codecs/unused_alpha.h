// Alpha channels that carry nothing.
#pragma once

#include "platform/pictures/picture.h"

namespace platform {

// A picture whose alpha is 0 in every pixel would be wholly invisible; what
// its file holds there is a channel its writer never filled, not
// transparency. Such a picture becomes opaque (alpha 255, depth 24); one
// with any non-zero alpha is left exactly as it is. For formats whose alpha
// is only implied (TGA, BMP); PNG and TIFF say outright that theirs is alpha.
void OpaqueIfAlphaUnused(Picture& picture);

}  // namespace platform
