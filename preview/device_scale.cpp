#include "preview/device_scale.h"

#include "platform/long_work.h"

using namespace platform;

FitSize ScaleToDevicePixels(ImageHandle copy, FitSize size, double ratio, ScaleMode mode) {
  bool scaled = false;
  KeepAliveDuring([&] { scaled = ResizeImage(copy, DeviceSide(size.width, ratio), DeviceSide(size.height, ratio), mode); });
  // If the scaling fails the copy is shown at the size it has.
  if (!scaled) return {ImageWidth(copy), ImageHeight(copy)};
  return size;
}
