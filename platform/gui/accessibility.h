// Inside the GUI layer: how the program's own widgets present themselves to
// assistive technology.
#pragma once

namespace platform::gui {

// Presents the program's windows as windows and its image gadgets as
// graphics to a screen reader (Qt sees plain widgets).
// Installed once, before any widget is asked for its accessible interface.
void InstallAccessibility();

}  // namespace platform::gui
