#include "shell/main_window.h"

#include <string>

#include "platform/gui.h"
#include "shell/state.h"

using namespace platform;

std::intptr_t OpenMainWindow() {
  // Built hidden and shown only once every gadget exists, so a half-built
  // window never reaches the screen.
  const std::intptr_t window = OpenWindow(WindowMain, 100, 100, 520, 310, "Velmora",
                                          WindowScreenCentered | WindowInvisible);
  if (!window) return 0;
  ImageGadget(GadgetPreview, 10, 10, 320, 240, 0, true);
  ButtonGadget(GadgetAbout, 10, 260, 40, 40, "?");
  ButtonGadget(GadgetLoad, 60, 260, 220, 40, "Load an image");
  ButtonGadget(GadgetSave, 290, 260, 220, 40, "Save image");
  ListViewGadget(GadgetFilterList, 340, 10, 170, 240);

  // What a screen reader says where a caption says too little or nothing.
  SetGadgetAccessibleName(GadgetPreview, "Preview");
  SetGadgetAccessibleName(GadgetAbout, "About Velmora");
  SetGadgetAccessibleName(GadgetFilterList, "Filters");
  // Tab walks the window in reading order, and the arrow keys change the
  // filter from the start.
  SetGadgetTabOrder(GadgetFilterList, GadgetAbout);
  SetGadgetTabOrder(GadgetAbout, GadgetLoad);
  SetGadgetTabOrder(GadgetLoad, GadgetSave);
  SetActiveGadget(GadgetFilterList);
  // The desktop's usual keys, as clicks on the buttons and the close button.
  // No key opens the viewer: nothing but a click on its picture closes it.
  AddKeyboardShortcut(WindowMain, "Ctrl+O", GadgetLoad);
  AddKeyboardShortcut(WindowMain, "Ctrl+S", GadgetSave);
  AddKeyboardShortcut(WindowMain, "F1", GadgetAbout);
  AddKeyboardShortcut(WindowMain, "Ctrl+Q", ShortcutCloseRequest);
  AddKeyboardShortcut(WindowMain, "Ctrl+W", ShortcutCloseRequest);
  ShowWindow(WindowMain);
  return window;
}

int ShowAbout() {
  std::string text = "Velmora v1.1\n\n";
  text += "This program was quickly written as a proof-of-concept ";
  text += "and, as such, will likely contain bugs.\n\n";
  text += "You use this software entirely at your own risk!";
  MessageRequester("About", text);
  return 0;
}
