// The main procedure, split at its seams so that tests can drive the same
// code one event at a time.
#pragma once

#include "platform/gui.h"

// Start-up up to and including the About box. False when the main window
// could not be opened (nothing is shown then).
bool StartProgram();

// Waits for one event and handles it; false once the quit flag is set.
bool HandleNextEvent();

// The dispatch table: exactly one action per event.
void DispatchEvent(platform::Event event);

// Closes the main window (when it was opened) and releases everything.
void EndProgram(bool windowOpened);

// The whole program; the exit status is always 0.
int VelmoraMain();
