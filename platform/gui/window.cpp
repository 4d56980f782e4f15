#include "platform/gui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include "platform/gui/registry.h"

namespace platform {
namespace gui {

Window::Window(int number, QWidget* previousActive)
    : QWidget(nullptr), number_(number), previousActive_(previousActive), ratio_(devicePixelRatioF()) {
  setAttribute(Qt::WA_DeleteOnClose, false);
}

bool Window::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Qt tells a window's widgets that its screen changed; a screen of the same
  // ratio needs nothing new. The first screen a hidden window is created on
  // is no move: nothing has been shown for an older ratio yet.
  if (event->type() == QEvent::ScreenChangeInternal) {
    const qreal ratio = devicePixelRatioF();
    if (ratio != ratio_) {
      ratio_ = ratio;
      if (isVisible()) PostEvent(QueuedEvent{Event::ScaleChange, number_, 0, GadgetEventKind::None, {}});
    }
  }
  return handled;
}

void Window::closeForGood() {
  closing_ = true;
  close();
}

void Window::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  // The user asked; whether the window closes is the program's decision.
  event->ignore();
  PostEvent(QueuedEvent{Event::CloseWindow, number_, 0, GadgetEventKind::None, {}});
}

void Window::mouseReleaseEvent(QMouseEvent* event) {
  // A click on the bare window, beside any gadget.
  PostEvent(QueuedEvent{Event::Window, number_, 0, GadgetEventKind::None, {}});
  event->accept();
}

}  // namespace gui

using gui::Window;

namespace {

Window* FindOurWindow(int number) { return dynamic_cast<Window*>(gui::FindWindow(number)); }

// The window last made active by the program: window activation reaches Qt
// asynchronously, so right after showing a window activeWindow() may not
// know it yet.
QPointer<QWidget> lastShown;

QWidget* ActiveWindowNow() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  return lastShown && lastShown->isVisible() ? lastShown.data() : nullptr;
}

}  // namespace

std::intptr_t OpenWindow(int number, int x, int y, int width, int height, const std::string& title,
                         unsigned flags) {
  if (width < 1 || height < 1 || !QApplication::instance()) return 0;
  if (number == AnyNumber) {
    number = gui::FreshNumber();
  } else if (number <= 0) {
    return 0;
  } else if (IsWindow(number)) {
    CloseWindow(number);
  }

  auto* window = new Window(number, ActiveWindowNow());
  window->setWindowTitle(gui::ToQString(title));
  if (flags & WindowBorderless) {
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  } else {
    // Close and minimise only: the size is fixed, so there is nothing to maximise.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  }
  window->setFixedSize(width, height);
  // Positions count from the first display's corner, wherever that display
  // sits on the desktop.
  QScreen* screen = gui::FirstDisplay();
  const QRect area = screen ? screen->geometry() : QRect();
  if (screen) window->setScreen(screen);
  window->move(area.x() + x, area.y() + y);
  if ((flags & WindowScreenCentered) && screen)
    window->move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
  gui::RegisterWindow(number, window);

  if (!(flags & WindowInvisible) && (flags & WindowBorderless)) {
    // A borderless window the size of the whole display asks the window
    // manager for full-screen state, the only way to lie above panels and
    // docks; it leaves the display's mode alone.
    if (screen && QRect(x, y, width, height) == QRect(QPoint(0, 0), area.size())) {
      window->setGeometry(area);
      window->showFullScreen();
    } else {
      window->show();
    }
    window->raise();
    window->activateWindow();
    lastShown = window;
  } else if (!(flags & WindowInvisible)) {
    ShowWindow(number);
  }
  return number;
}

bool IsWindow(int number) { return FindOurWindow(number) != nullptr; }

void ShowWindow(int number) {
  if (Window* window = FindOurWindow(number)) {
    window->show();
    window->raise();
    window->activateWindow();
    lastShown = window;
  }
}

void SetWindowTitle(int number, const std::string& title) {
  if (Window* window = FindOurWindow(number)) window->setWindowTitle(gui::ToQString(title));
}

void SetWindowColor(int number, std::uint32_t rgb) {
  if (Window* window = FindOurWindow(number)) {
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
  }
}

void CloseWindow(int number) {
  Window* window = FindOurWindow(number);
  if (!window) return;
  QPointer<QWidget> previous = window->previousActive();
  // Forgotten first, gadgets included: whatever the widgets report while
  // they close and die belongs to no window of the program's any more.
  gui::ForgetWindow(number);
  window->closeForGood();
  delete window;
  if (previous && previous->isVisible()) {
    previous->raise();
    previous->activateWindow();
    lastShown = previous;
  }
}

double WindowPixelRatio(int number) {
  Window* window = FindOurWindow(number);
  if (!window) return 1.0;
  // A window not created yet has no ratio of its own: the one of the screen
  // it will be created on.
  if (!window->windowHandle()) return window->screen() ? window->screen()->devicePixelRatio() : 1.0;
  return window->devicePixelRatioF();
}

namespace gui {
void CloseAllWindows() {
  for (int number : WindowNumbers()) CloseWindow(number);
}
}  // namespace gui

}  // namespace platform
