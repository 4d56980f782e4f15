// The numbers by which the program addresses its main window and the five
// gadgets in it. The shell builds them and the preview draws into one, so
// they live here, apart from either.
#pragma once

enum : int {
  WindowMain = 1,
};
enum : int {
  GadgetPreview = 1,
  GadgetAbout = 2,
  GadgetLoad = 3,
  GadgetSave = 4,
  GadgetFilterList = 5,
};
