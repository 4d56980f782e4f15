// Windows, gadgets, events, requesters, message boxes and displays, in plain
// C++ types. Windows and gadgets are addressed by numbers: the program's own
// small ones, or a fresh one the toolkit picks when asked with AnyNumber.
#pragma once

#include <cstdint>
#include <string>

#include "platform/image.h"

namespace platform {

// Ask for a fresh number; the toolkit never hands out 1 or any number below
// FirstFreshNumber.
inline constexpr int AnyNumber = -1;
inline constexpr int FirstFreshNumber = 0x10000;

// Set up and tear down the toolkit. CloseToolkit also frees every image and
// closes every window still alive.
bool InitToolkit();
void CloseToolkit();

// ---- Windows ----------------------------------------------------------------

enum WindowFlags : unsigned {
  WindowTitleBar = 1u << 0,      // title bar with close and minimise buttons, fixed size
  WindowBorderless = 1u << 1,    // no title bar, no frame
  WindowScreenCentered = 1u << 2,
  WindowInvisible = 1u << 3,     // hidden until ShowWindow
};

// Opens a window with the given content area. With AnyNumber, returns the
// fresh number; otherwise returns a non-zero handle. 0 on failure. Gadgets
// created afterwards go into the window opened last. A borderless window
// that is not invisible is shown at once, on top, with the keyboard focus.
std::intptr_t OpenWindow(int number, int x, int y, int width, int height,
                         const std::string& title, unsigned flags);
bool IsWindow(int number);
// Makes the window visible and the active window.
void ShowWindow(int number);
void SetWindowTitle(int number, const std::string& title);
std::string GetWindowTitle(int number);
void SetWindowColor(int number, std::uint32_t rgb);  // 0xBBGGRR
// Closes the window with its gadgets; the focus goes back to the window that
// was active when it opened.
void CloseWindow(int number);

// ---- Gadgets ----------------------------------------------------------------

// Each returns the gadget number (the fresh one with AnyNumber) or 0.
// An image gadget shows its picture unscaled and centred and takes the
// picture's size (plus 2 pixels each side with a border), keeping its
// top-left corner. image 0 means no picture.
int ImageGadget(int number, int x, int y, int width, int height, ImageHandle image, bool border);
int ButtonGadget(int number, int x, int y, int width, int height, const std::string& caption);
// One column, no header, single selection, not editable.
int ListViewGadget(int number, int x, int y, int width, int height);

bool IsGadget(int number);
void ResizeGadget(int number, int x, int y, int width, int height);
// Gives an image gadget a copy of the image's picture, or clears it (image 0).
void SetGadgetImage(int number, ImageHandle image);
void AddGadgetItem(int number, const std::string& text);
// Selects a row (or none with -1) without raising any event.
void SetGadgetState(int number, int row);
// Selected row, -1 for none.
int GetGadgetState(int number);
std::string GetGadgetItemText(int number, int row);
int CountGadgetItems(int number);
void EnableGadgetDrop(int number);

struct GadgetRect {
  int x = 0, y = 0, width = 0, height = 0;
};
GadgetRect GadgetGeometry(int number);

// ---- Events -----------------------------------------------------------------

enum class Event {
  None,
  Gadget,
  CloseWindow,
  GadgetDrop,
  Menu,
  Window,  // moves, resizes, activation, clicks on a window's background
};

enum class GadgetEventKind {
  None,
  LeftClick,
  LeftDoubleClick,
  RightClick,
  RightDoubleClick,
  DragStart,
  Change,  // selection changed by the user
};

// The oldest queued event at once if there is one; otherwise blocks for the
// next platform input without a time-out, delivers it, and returns the oldest
// event that queued, or Event::None when it queued none.
Event WaitWindowEvent();
// Describe the event last returned by WaitWindowEvent.
int EventWindow();
int EventGadget();
GadgetEventKind EventType();
// The dropped local file paths in drag order joined by "\n"; "" when the drop
// held no file names.
std::string EventDropFiles();

// ---- Requesters -------------------------------------------------------------

// Modal; returns when dismissed, and the previously active window is active
// again.
void MessageRequester(const std::string& title, const std::string& text);
// Modal question with an accepting button and Cancel; true when accepted.
bool QuestionRequester(const std::string& title, const std::string& text, const std::string& acceptCaption);
// pattern: "label|*.a;*.b" (pairs separated by '|'). Returns the absolute
// path, or "" when cancelled.
std::string OpenFileRequester(const std::string& title, const std::string& defaultFile,
                              const std::string& pattern, int patternPosition);
std::string SaveFileRequester(const std::string& title, const std::string& defaultFile,
                              const std::string& pattern, int patternPosition);

// ---- Cursor -----------------------------------------------------------------

// Shows the busy cursor over the program's windows until the guard ends.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// ---- Displays ---------------------------------------------------------------

// Takes stock of the displays; returns how many there are.
int ExamineDesktops();
// Full size (not the work area) of a display in whole pixels; 0 for a number
// outside those found.
int DesktopWidth(int display);
int DesktopHeight(int display);

}  // namespace platform
