#include "shell/state.h"

platform::ImageHandle SourceImage = 0;
platform::ImageHandle ResultImage = 0;
PixelBuffer Buffer;
std::array<std::string, FilterCount> FilterNames;
bool QuitFlag = false;
int EventGadgetNumber = 0;
int EventWindowNumber = 0;

void ResetProgramState() {
  SourceImage = 0;
  ResultImage = 0;
  Buffer = PixelBuffer{};
  FilterNames = {};
  QuitFlag = false;
  EventGadgetNumber = 0;
  EventWindowNumber = 0;
}
