// Opening a picture: the load button, a drop on the preview, and the flow
// both lead to.
#pragma once

#include <string>

#include "platform/image.h"

// Opens the first of the "\n"-separated paths; "" means nothing was chosen.
void OpenImageFile(const std::string& path);

// The load button: asks for a file, then opens it.
void LoadButtonTrigger();
// A drop on the preview: opens the first dropped file.
void DropTrigger();

// False only when the path cannot be found or examined; folders and empty
// files exist.
bool FileExists(const std::string& path);

// The loader asked when no decoder took the file. It knows no format.
platform::ImageHandle LoadImageFallback(const std::string& path);

// Whether the upper-cased extension is one of the nine the program opens.
bool IsAcceptedExtension(const std::string& path);
