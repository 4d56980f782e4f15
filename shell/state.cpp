/*
 * Defines the shell's shared variables; the reset only overwrites handles and the buffer pointer
 * and frees nothing, so start-up calls it before opening any picture.
 */
#include "shell/state.h"

platform::ImageHandle SourceImage = 0;
platform::ImageHandle ResultImage = 0;
std::string SourceName;
PixelBuffer Buffer;
std::array<std::string, FilterCount> FilterNames;
bool QuitFlag = false;
int EventGadgetNumber = 0;
int EventWindowNumber = 0;

void ResetProgramState() {
  SourceImage = 0;
  ResultImage = 0;
  SourceName.clear();
  Buffer = PixelBuffer{};
  FilterNames = {};
  QuitFlag = false;
  EventGadgetNumber = 0;
  EventWindowNumber = 0;
}
