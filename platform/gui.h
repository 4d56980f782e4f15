// Windows, gadgets, events, requesters, message boxes and displays, in plain
// C++ types. Windows and gadgets are addressed by numbers: the program's own
// small ones, or a fresh one the toolkit picks when asked with AnyNumber.
//
// Positions and sizes are in the program's units. On an ordinary display a
// unit is a pixel; on a high-density one it is r device pixels, r being the
// display's pixel ratio (WindowPixelRatio), so the layout looks the same on
// both. Pictures can carry the finer device pixels (SetGadgetImage).
//
// "The first display" is the primary screen wherever it sits on the desktop:
// display 0 of ExamineDesktops, the screen a window is centred on, and the
// screen window positions count from.
#pragma once

#include <cstdint>
#include <string>

#include "platform/image.h"

namespace platform {

// Ask for a fresh number; the toolkit never hands out 1 or any number below
// FirstFreshNumber.
inline constexpr int AnyNumber = -1;
inline constexpr int FirstFreshNumber = 0x10000;

// Picks the window system before the toolkit starts: X11 for a DISPLAY on
// another host (a forwarded one), else a reachable Wayland compositor first,
// with X11 as the fallback, else X11; a platform the user names in
// QT_QPA_PLATFORM wins. False when neither WAYLAND_DISPLAY (or a
// Wayland session's default display) nor DISPLAY leads to a running server.
bool ChooseDisplayPlatform();

// Set up and tear down the toolkit. CloseToolkit also frees every image and
// closes every window still alive.
bool InitToolkit();
void CloseToolkit();

// ---- Windows ----------------------------------------------------------------

// Without WindowBorderless a window has a title bar with close and minimise
// buttons, and a fixed size.
enum WindowFlags : unsigned {
  WindowBorderless = 1u << 1,    // no title bar, no frame
  WindowScreenCentered = 1u << 2,
  WindowInvisible = 1u << 3,     // hidden until ShowWindow
};

// Opens a window with the given content area, x and y counted from the
// top-left corner of the first display (WindowScreenCentered centres it on
// that display instead). With AnyNumber, returns the fresh number; otherwise
// returns a non-zero handle. 0 on failure. Gadgets created afterwards go into
// the window opened last. A borderless window that is not invisible is shown
// at once, on top, with the keyboard focus; one that covers the whole first
// display is made full-screen there. On Wayland the compositor places every
// window, raises it and gives the focus: positions and centring are not
// applied there, and the program asks for neither raising nor focus.
std::intptr_t OpenWindow(int number, int x, int y, int width, int height,
                         const std::string& title, unsigned flags);
bool IsWindow(int number);
// Makes the window visible and (where the window system lets the program ask,
// not on Wayland) the active window.
void ShowWindow(int number);
void SetWindowTitle(int number, const std::string& title);
void SetWindowColor(int number, std::uint32_t rgb);  // 0xBBGGRR
// The inner size the window has now, in units, which the window system may
// have made other than asked (a Wayland compositor sizes a full-screen
// window to its output); 0 for an unknown window. A shown window that is
// given another size queues an Event::Window of its own.
int WindowWidth(int number);
int WindowHeight(int number);
// Closes the window with its gadgets; the focus goes back to the window that
// was active when it opened (on Wayland the compositor gives it back).
void CloseWindow(int number);
// Device pixels per unit on the display that shows the window (for a hidden
// one, where it would show): 1 on an ordinary display, 2 on most
// high-density ones, 1.25 or 1.5 where the desktop scales by a fraction.
// 1 for an unknown window. When a shown window moves to a display of another
// ratio, an Event::ScaleChange of that window is queued.
double WindowPixelRatio(int number);

// ---- Gadgets ----------------------------------------------------------------

// Each returns the gadget number (the fresh one with AnyNumber) or 0.
// An image gadget shows its picture unscaled and centred and takes the
// picture's size (plus 2 units each side with a border), keeping its
// top-left corner. image 0 means no picture; with one, the gadget shows it
// over width x height as SetGadgetImage does.
int ImageGadget(int number, int x, int y, int width, int height, ImageHandle image, bool border);
int ButtonGadget(int number, int x, int y, int width, int height, const std::string& caption);
// One column, no header, single selection, not editable.
int ListViewGadget(int number, int x, int y, int width, int height);

void ResizeGadget(int number, int x, int y, int width, int height);
// Gives an image gadget a copy of the image's picture to show over
// width x height units, the size the gadget then takes (plus its border);
// image 0 clears the picture and leaves the size alone. The image holds the
// pixels for that area at the display's ratio r, width * r by height * r
// rounded either way, and they are drawn one to one: at r = 1 it is
// width x height itself. An image of any other size is scaled into the area.
void SetGadgetImage(int number, ImageHandle image, int width, int height);
void AddGadgetItem(int number, const std::string& text);
// Selects a row (or none with -1) without raising any event.
void SetGadgetState(int number, int row);
// Selected row, -1 for none.
int GetGadgetState(int number);
void EnableGadgetDrop(int number);

// ---- Keyboard ---------------------------------------------------------------

// Gives a gadget the keyboard focus; in a hidden window it takes the focus
// when the window becomes active.
void SetActiveGadget(int number);
// Tab moves from gadget `from` to gadget `to`, Shift+Tab back; a chain of
// calls sets the whole order of a window.
void SetGadgetTabOrder(int from, int to);

// Makes `keys` ("Ctrl+O", "F1") a shortcut of the window: pressed while the
// window is the active one, it queues exactly what a click on `gadget`
// queues (Event::Gadget, LeftClick), or with ShortcutCloseRequest what the
// window's close button queues (Event::CloseWindow). While another window is
// active (a requester, a message box, another window of the program) it does
// nothing, as clicks on the blocked window do nothing. False for an unknown
// window or gadget, or keys that name no key.
inline constexpr int ShortcutCloseRequest = 0;
bool AddKeyboardShortcut(int window, const std::string& keys, int gadget);

// ---- Accessibility ----------------------------------------------------------

// What a screen reader says about a window or gadget, beside its caption.
// An image gadget is presented as a graphic. A change of a gadget's name or
// description is announced (an accessibility event fires); setting the same
// text again is no change.
void SetWindowAccessibleName(int number, const std::string& name);
void SetGadgetAccessibleName(int number, const std::string& name);
void SetGadgetDescription(int number, const std::string& description);
// "" for an unknown gadget or one without a description.
std::string GetGadgetDescription(int number);

// ---- Events -----------------------------------------------------------------

enum class Event {
  None,
  Gadget,
  CloseWindow,
  GadgetDrop,
  Menu,
  Window,       // moves, resizes, activation, clicks on a window's background
  ScaleChange,  // the window now shows on a display of another pixel ratio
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
// again. Each is a transient of the window that was active (on Wayland, of
// the window the program showed last, activation being the compositor's).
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

// ---- Long work ---------------------------------------------------------------


// ---- Displays ---------------------------------------------------------------

// Takes stock of the displays; returns how many there are. Display 0 is the
// first display, the primary screen.
int ExamineDesktops();
// Full size (not the work area) of a display in whole units; 0 for a number
// outside those found.
int DesktopWidth(int display);
int DesktopHeight(int display);

}  // namespace platform
