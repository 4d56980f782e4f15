#include "preview/preview.h"

#include "platform/gui.h"
#include "preview/fit.h"
#include "shell/state.h"

using namespace platform;

void ShowPreview(ImageHandle image) {
  if (!IsImage(image)) {
    SetGadgetImage(GadgetPreview, 0);
    return;
  }
  // The picture itself keeps its full size for saving and the viewer.
  ImageHandle copy = CopyImage(image);
  if (!IsImage(copy)) {
    SetGadgetImage(GadgetPreview, 0);
    return;
  }
  const FitSize size = FitPreview(ImageWidth(copy), ImageHeight(copy));
  // If the scaling fails the copy is shown at the size it has.
  ResizeImage(copy, size.width, size.height, ScaleMode::Smooth);
  SetGadgetImage(GadgetPreview, copy);
  FreeImage(copy);
}
