// Inside the GUI layer: the numbered windows and gadgets, and the program's
// event queue that the widgets feed.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/gui.h"

class QScreen;

namespace platform::gui {

struct QueuedEvent {
  Event type = Event::None;
  int window = 0;
  int gadget = 0;
  GadgetEventKind kind = GadgetEventKind::None;
  std::string dropFiles;
};

void PostEvent(QueuedEvent event);
void ClearEvents();

// The window number a widget belongs to, 0 when it is none of ours.
int WindowNumberOf(const QWidget* widget);

QWidget* FindWindow(int number);
QWidget* FindGadget(int number);

// Registers a gadget under `number` (or a fresh one for AnyNumber) in the
// window opened last; returns the number, 0 when there is no such window.
int RegisterGadget(int number, QWidget* widget);
// The window gadgets are created in, null when none is open.
QWidget* CurrentGadgetParent();
int CurrentWindowNumber();

int FreshNumber();

void RegisterWindow(int number, QWidget* window);
// Drops the window and the gadgets in it, while both still exist, so that
// nothing the widgets do as they close is taken for the window's.
void ForgetWindow(int number);
std::vector<int> WindowNumbers();

void CloseAllWindows();

// The first display: the primary screen, null when there is none.
QScreen* FirstDisplay();

// Whether the window system lets the program place, raise and activate its
// own windows. Not on Wayland: there the compositor places every window and
// gives the focus, and a client that asks is refused.
bool ProgramPlacesWindows();
// The active window, or right after the program showed one (activation
// arrives later, and on Wayland only when the compositor grants it) the
// window it showed last; null when neither is visible.
QWidget* ActiveWindowNow();

// UI texts arrive as bytes in UTF-8: file names are UTF-8 on this desktop,
// and the program's own texts are ASCII save the "×" between a picture's
// width and height.
QString ToQString(const std::string& text);
std::string FromQString(const QString& text);

}  // namespace platform::gui
