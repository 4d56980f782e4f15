#include "shell/describe_preview.h"

#include <string>

#include "platform/gui.h"
#include "shell/state.h"

using namespace platform;

void DescribePreview() {
  if (!IsImage(SourceImage) || !IsImage(ResultImage)) {
    SetGadgetDescription(GadgetPreview, "No picture");
    return;
  }
  // The filter of the result is the selected row's; no selection filters
  // as "Original", the first row, does.
  const int row = GetGadgetState(GadgetFilterList);
  const std::string& filter = row >= 0 && row < FilterCount ? FilterNames[row] : FilterNames[0];
  // The sign between the sides is a multiplication sign, U+00D7, as UTF-8.
  SetGadgetDescription(GadgetPreview, SourceName + ", " + std::to_string(ImageWidth(SourceImage)) + " \u00d7 " +
                                          std::to_string(ImageHeight(SourceImage)) + ", " + filter);
}
