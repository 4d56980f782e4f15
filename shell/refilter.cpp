#include "shell/refilter.h"

#include <cstddef>

#include "filters/catalogue.h"
#include "platform/gui.h"
#include "preview/preview.h"
#include "shell/state.h"

using namespace platform;

ImageHandle ApplyMatrixKeepingAlive(PixelBuffer* buffer, const ColourMatrix& matrix) {
  if (buffer && buffer->Pixels && buffer->Width > 0 && buffer->Height > 0) {
    const std::size_t count = static_cast<std::size_t>(buffer->Width) * static_cast<std::size_t>(buffer->Height);
    KeepAliveDuring([&] { TransformPixels(buffer->Pixels, count, matrix); });
  }
  return BufferToImage(buffer);
}

void RefilterImage() {
  if (!IsImage(SourceImage)) return;
  BusyCursor busy;
  ImageToBuffer(SourceImage, &Buffer);
  if (IsImage(ResultImage)) FreeImage(ResultImage);
  ResultImage = 0;
  // No selection (-1) gives "Original" like any index outside the catalogue.
  ResultImage = ApplyMatrixKeepingAlive(&Buffer, FilterMatrix(GetGadgetState(GadgetFilterList)));
  // The block lives for this one run only.
  FreeMemory(Buffer.Pixels);
  Buffer.Pixels = nullptr;
  ShowPreview(ResultImage);
}
