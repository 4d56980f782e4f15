// The program-wide state of the shell. Everything starts at zero, null or
// empty; images are released by whoever replaces them, and the handle is set
// to 0 in the same step.
#pragma once

#include <array>
#include <string>

#include "common/window_numbers.h"
#include "filters/catalogue.h"
#include "filters/pixel_buffer.h"
#include "platform/image.h"

extern platform::ImageHandle SourceImage;  // the picture as opened
extern platform::ImageHandle ResultImage;  // the filtered picture shown and saved
extern std::string SourceName;             // file name of SourceImage, without its folder
extern PixelBuffer Buffer;                 // Pixels is null between filter runs
extern std::array<std::string, FilterCount> FilterNames;
extern bool QuitFlag;
extern int EventGadgetNumber;
extern int EventWindowNumber;

// Puts every variable back to its starting value (start-up step one; tests
// run the program several times in one process).
void ResetProgramState();
