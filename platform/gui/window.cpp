#include "platform/gui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include "platform/gui/registry.h"

namespace platform {
namespace gui {

Window::Window(int number, QWidget* previousActive)
    : QWidget(nullptr), number_(number), previousActive_(previousActive), ratio_(devicePixelRatioF()) {
  setAttribute(Qt::WA_DeleteOnClose, false);
}

bool Window::event(QEvent* event) {
  const bool handled = QWidget::event(event);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  // Where the compositor speaks wp_fractional_scale_v1 (Qt 6.5's Wayland
  // plugin and later), the window learns its scale, 1.5 say, once it is on
  // an output, and may be told another one later, while the screen keeps
  // saying the next whole scale. Qt 6.6 and later say so to the window; Qt
  // 6.4 draws at the screen's whole scale and never sends this.
  if (event->type() == QEvent::DevicePixelRatioChange) noteRatio();
#endif
  return handled;
}

void Window::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (watching_ || !windowHandle()) return;
  // The first screen a window is shown on is no change: nothing has been
  // shown for an older ratio yet.
  watching_ = true;
  ratio_ = devicePixelRatioF();
  connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen* screen) {
    watchScreen(screen);
    noteRatio();
  });
  watchScreen(windowHandle()->screen());
}

// A screen changes its ratio in place when the user picks another scale;
// Qt reports that as a change of the screen's size in units or of its dots
// per inch. The window's own ratio may follow only once the platform has
// handled the change, so it is looked at again after the event.
void Window::watchScreen(QScreen* screen) {
  for (const QMetaObject::Connection& connection : screenConnections_) disconnect(connection);
  screenConnections_.clear();
  if (!screen) return;
  const auto changed = [this] {
    noteRatio();
    QMetaObject::invokeMethod(this, [this] { noteRatio(); }, Qt::QueuedConnection);
  };
  screenConnections_ = {connect(screen, &QScreen::geometryChanged, this, changed),
                        connect(screen, &QScreen::physicalDotsPerInchChanged, this, changed),
                        connect(screen, &QScreen::logicalDotsPerInchChanged, this, changed)};
}

// Pictures made for the old ratio are remade; the same ratio needs nothing new.
void Window::noteRatio() {
  const qreal ratio = devicePixelRatioF();
  if (ratio == ratio_) return;
  ratio_ = ratio;
  if (isVisible()) PostEvent(QueuedEvent{Event::ScaleChange, number_, 0, GadgetEventKind::None, {}});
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

void Window::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The window system gave the shown window another size than it had (a
  // Wayland compositor may give a full-screen window the output's size
  // rather than the one asked for): whoever laid it out may fit it again.
  if (isVisible() && event->oldSize().isValid() && event->size() != event->oldSize())
    PostEvent(QueuedEvent{Event::Window, number_, 0, GadgetEventKind::None, {}});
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

// Brings a shown window to the front with the focus where the program may
// ask for that; on Wayland the compositor decides, and is not asked.
void Present(QWidget* window) {
  if (gui::ProgramPlacesWindows()) {
    window->raise();
    window->activateWindow();
  }
  lastShown = window;
}

}  // namespace

bool gui::ProgramPlacesWindows() {
  return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QWidget* gui::ActiveWindowNow() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  return lastShown && lastShown->isVisible() ? lastShown.data() : nullptr;
}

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

  auto* window = new Window(number, gui::ActiveWindowNow());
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
  // sits on the desktop. On Wayland the compositor places every window and
  // there is nothing to move or centre.
  QScreen* screen = gui::FirstDisplay();
  const QRect area = screen ? screen->geometry() : QRect();
  if (screen) window->setScreen(screen);
  if (gui::ProgramPlacesWindows()) {
    window->move(area.x() + x, area.y() + y);
    if ((flags & WindowScreenCentered) && screen)
      window->move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
  }
  gui::RegisterWindow(number, window);

  if (!(flags & WindowInvisible) && (flags & WindowBorderless)) {
    // A borderless window the size of the whole display asks the window
    // manager for full-screen state on that display, the only way to lie
    // above panels and docks; it leaves the display's mode alone. On
    // Wayland that is the compositor's full-screen state on the output the
    // window was given.
    if (screen && QRect(x, y, width, height) == QRect(QPoint(0, 0), area.size())) {
      window->setGeometry(area);
      window->showFullScreen();
    } else {
      window->show();
    }
    Present(window);
  } else if (!(flags & WindowInvisible)) {
    ShowWindow(number);
  }
  return number;
}

bool IsWindow(int number) { return FindOurWindow(number) != nullptr; }

void ShowWindow(int number) {
  if (Window* window = FindOurWindow(number)) {
    window->show();
    Present(window);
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
  // On Wayland the compositor gives the focus back by itself.
  if (previous && previous->isVisible()) Present(previous);
}

int WindowWidth(int number) {
  Window* window = FindOurWindow(number);
  return window ? window->width() : 0;
}

int WindowHeight(int number) {
  Window* window = FindOurWindow(number);
  return window ? window->height() : 0;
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
