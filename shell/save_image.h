#pragma once

#include <string>

// Saves ResultImage as a PNG file the user names.
void SaveResultImage();

// The name a typed path is saved under: ".png" is appended unless the
// extension already is PNG in any letter case.
std::string PngSaveName(const std::string& path);
