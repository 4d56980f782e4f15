// Platform-internal: how the rest of platform/ (codecs, the GUI layer) reaches
// the pixels behind a handle. Not for shell/, filters/ or preview/.
#pragma once

#include <cstdint>

#include "platform/image.h"
#include "platform/pictures/picture.h"

namespace platform {

// Gives the picture a fresh handle; 0 (picture dropped) when it is empty.
ImageHandle AdoptPicture(Picture&& picture);

// Read-only view of an image's pixels, valid until the image is changed or
// freed; null for no image. Rows are width words apart.
const std::uint32_t* ImagePixels(ImageHandle image);

// Frees every image still alive; the toolkit calls it when it closes.
void FreeAllImages();

}  // namespace platform
