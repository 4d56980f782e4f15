#pragma once

#include <cstdint>

// Opens WindowMain with its five gadgets, their names for a screen reader,
// their Tab order and the window's shortcuts; non-zero on success, 0 when
// the window could not be opened.
std::intptr_t OpenMainWindow();

// The modal About box; returns 0 once the user has dismissed it.
int ShowAbout();
