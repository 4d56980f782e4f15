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

  // Fitted and centred in the program's units; the picture itself is made
  // straight at the display's own pixels, so a high-density display shows
  // all the detail it can.
  const FitSize size = FitViewer(ImageWidth(copy), ImageHeight(copy), width, height);
  const double ratio = WindowPixelRatio(window);
  FitSize shown = size;
  // Hard-edged blocks when enlarging: the viewer shows pixels as they are.
  // Scaling a big picture takes a while; the windows stay alive meanwhile.
  bool scaled = false;
  KeepAliveDuring([&] {
    scaled = ResizeImage(copy, DeviceSide(size.width, ratio), DeviceSide(size.height, ratio), ScaleMode::Raw);
  });
  if (!scaled) {
    // If the scaling fails the copy is shown at the size it has.
    shown = {ImageWidth(copy), ImageHeight(copy)};
  }
  const int gadget = ImageGadget(AnyNumber, CentreOffset(width, size.width), CentreOffset(height, size.height),
                                 shown.width, shown.height, copy, false);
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
