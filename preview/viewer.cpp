#include "preview/viewer.h"

#include "common/window_numbers.h"
#include "platform/gui.h"
#include "platform/long_work.h"
#include "preview/device_scale.h"

using namespace platform;

namespace {

// Fits `copy` into the width x height area of the window: fitted and centred
// in the program's units, the picture itself made straight at the display's
// own pixels, so a high-density display shows all the detail it can. Puts it
// into `gadget`, or into a new one when gadget is 0; returns the gadget, 0
// when it cannot be made.
int FitIntoViewer(ImageHandle copy, int window, int gadget, int width, int height) {
  const FitSize size = FitViewer(ImageWidth(copy), ImageHeight(copy), width, height);
  const int x = CentreOffset(width, size.width);
  const int y = CentreOffset(height, size.height);
  // Hard-edged blocks when enlarging: the viewer shows pixels as they are.
  const FitSize shown = ScaleToDevicePixels(copy, size, x, y, WindowPixelRatio(window), ScaleMode::Raw);
  if (!gadget) return ImageGadget(AnyNumber, x, y, shown.width, shown.height, copy, false);
  SetGadgetImage(gadget, copy, shown.width, shown.height);
  ResizeGadget(gadget, x, y, shown.width, shown.height);
  return gadget;
}

}  // namespace

int ShowFullSizeViewer(ImageHandle image, int width, int height) {
  if (!IsImage(image)) return 0;
  // Scaling a private copy keeps the picture's full size for saving.
  ImageHandle copy = 0;
  KeepAliveDuring([&] { copy = CopyImage(image); });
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
  SetWindowAccessibleName(window, "Full-size view");

  const int gadget = FitIntoViewer(copy, window, 0, width, height);
  if (!gadget) {
    CloseWindow(window);
    FreeImage(copy);
    return 0;
  }
  // The viewer shows the preview's picture at full size: a screen reader
  // says the same of both.
  SetGadgetDescription(gadget, GetGadgetDescription(GadgetPreview));

  // Everything but a gadget event of the viewer itself is taken from the
  // queue and dropped, the main window's events included. The window system
  // may give the window another size than asked (a Wayland compositor sizes
  // a full-screen window to its output) or another pixel ratio: the picture
  // is then fitted again, by the same rule, to what the window really has.
  bool done = false;
  while (!done) {
    const Event event = WaitWindowEvent();
    if (EventWindow() != window) continue;
    if (event == Event::Gadget) {
      done = true;
    } else if (event == Event::Window || event == Event::ScaleChange) {
      const int givenWidth = WindowWidth(window);
      const int givenHeight = WindowHeight(window);
      const bool resized = givenWidth != width || givenHeight != height;
      if ((!resized && event != Event::ScaleChange) || givenWidth < 1 || givenHeight < 1) continue;
      const ImageHandle fresh = CopyImage(image);
      if (!IsImage(fresh)) continue;
      width = givenWidth;
      height = givenHeight;
      FitIntoViewer(fresh, window, gadget, width, height);
      FreeImage(copy);
      copy = fresh;
    }
  }

  CloseWindow(window);
  FreeImage(copy);
  return 1;
}
