#include "preview/preview.h"

#include "common/window_numbers.h"
#include "platform/gui.h"
#include "platform/long_work.h"
#include "preview/device_scale.h"

using namespace platform;

void ShowPreview(ImageHandle image) {
  if (!IsImage(image)) {
    SetGadgetImage(GadgetPreview, 0, 0, 0);
    return;
  }
  // The picture itself keeps its full size for saving and the viewer.
  ImageHandle copy = 0;
  KeepAliveDuring([&] { copy = CopyImage(image); });
  if (!IsImage(copy)) {
    SetGadgetImage(GadgetPreview, 0, 0, 0);
    return;
  }
  // The fit is in the program's units and decides the gadget's size; behind
  // it go as many pixels as the display has there, reduced straight from the
  // full picture (enlarging a units-sized copy would only repeat its pixels).
  const FitSize size = FitPreview(ImageWidth(copy), ImageHeight(copy));
  const FitSize shown =
      ScaleToDevicePixels(copy, size, PreviewPictureX, PreviewPictureY, WindowPixelRatio(WindowMain), ScaleMode::Smooth);
  SetGadgetImage(GadgetPreview, copy, shown.width, shown.height);
  FreeImage(copy);
}
