#include "preview/device_scale.h"

#include "platform/long_work.h"

using namespace platform;

FitSize ScaleToDevicePixels(ImageHandle copy, FitSize size, int x, int y, double ratio, ScaleMode mode) {
  const int width = DeviceSideAt(x, size.width, ratio);
  const int height = DeviceSideAt(y, size.height, ratio);
  bool scaled = false;
  KeepAliveDuring([&] { scaled = ResizeImage(copy, width, height, mode); });
  // If the scaling fails the copy is shown at the size it has.
  if (!scaled) return {ImageWidth(copy), ImageHeight(copy)};
  return size;
}
