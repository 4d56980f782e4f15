#include "preview/viewer.h"

#include "platform/gui.h"
#include "preview/fit.h"

using namespace platform;

int ShowFullSizeViewer(ImageHandle image, int width, int height) {
  if (!IsImage(image)) return 0;
  // Scaling a private copy keeps the picture's full size for saving.
  ImageHandle copy = CopyImage(image);
  if (!IsImage(copy)) return 0;

  ExamineDesktops();
  if (width == 0) width = DesktopWidth(0);
  if (height == 0) height = DesktopHeight(0);

  const int window = static_cast<int>(OpenWindow(AnyNumber, 0, 0, width, height, "", WindowBorderless));
  if (!window) {
    FreeImage(copy);
    return 0;
  }
  SetWindowColor(window, 0x000000);

  const FitSize size = FitViewer(ImageWidth(copy), ImageHeight(copy), width, height);
  // Hard-edged blocks when enlarging: the viewer shows pixels as they are.
  ResizeImage(copy, size.width, size.height, ScaleMode::Raw);
  const int gadget = ImageGadget(AnyNumber, CentreOffset(width, size.width), CentreOffset(height, size.height),
                                 size.width, size.height, copy, false);
  if (!gadget) {
    CloseWindow(window);
    FreeImage(copy);
    return 0;
  }

  // Everything but a gadget event of the viewer itself is taken from the
  // queue and dropped, the main window's events included.
  bool done = false;
  while (!done) {
    if (WaitWindowEvent() == Event::Gadget && EventWindow() == window) done = true;
  }

  CloseWindow(window);
  FreeImage(copy);
  return 1;
}
