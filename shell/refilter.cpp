#include "shell/refilter.h"

#include <cstddef>

#include "filters/catalogue.h"
#include "platform/gui.h"
#include "preview/preview.h"
#include "shell/state.h"

using namespace platform;

void RefilterImage() {
  if (!IsImage(SourceImage)) return;
  BusyCursor busy;
  ImageToBuffer(SourceImage, &Buffer);
  if (IsImage(ResultImage)) FreeImage(ResultImage);
  ResultImage = 0;
  // No selection (-1) gives "Original" like any index outside the catalogue.
  const ColourMatrix matrix = FilterMatrix(GetGadgetState(GadgetFilterList));
  // What ApplyFilter does, with the pixel pass, the long part, run while the
  // window stays alive; the copies in and out use drawing contexts, which
  // stay on this thread.
  if (Buffer.Pixels && Buffer.Width > 0 && Buffer.Height > 0) {
    const std::size_t count = static_cast<std::size_t>(Buffer.Width) * static_cast<std::size_t>(Buffer.Height);
    KeepAliveDuring([&] { TransformPixels(Buffer.Pixels, count, matrix); });
  }
  ResultImage = BufferToImage(&Buffer);
  // The block lives for this one run only.
  FreeMemory(Buffer.Pixels);
  Buffer.Pixels = nullptr;
  ShowPreview(ResultImage);
}
