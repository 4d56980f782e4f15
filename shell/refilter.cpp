#include "shell/refilter.h"

#include "filters/catalogue.h"
#include "platform/gui.h"
#include "preview/preview.h"
#include "shell/describe_preview.h"
#include "shell/state.h"

using namespace platform;

void RefilterImage() {
  if (!IsImage(SourceImage)) return;
  BusyCursor busy;
  ImageToBuffer(SourceImage, &Buffer);
  if (IsImage(ResultImage)) FreeImage(ResultImage);
  ResultImage = 0;
  // No selection (-1) gives "Original" like any index outside the catalogue.
  ResultImage = ApplyFilter(&Buffer, GetGadgetState(GadgetFilterList));
  // The block lives for this one run only.
  FreeMemory(Buffer.Pixels);
  Buffer.Pixels = nullptr;
  ShowPreview(ResultImage);
  DescribePreview();
}
