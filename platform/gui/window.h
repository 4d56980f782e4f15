// A top-level window of the program. A click on its close button becomes a
// close request in our event queue; the window stays open until the program
// closes it. A move to a display of another pixel ratio is queued too, so
// that pictures made for the old one can be remade, and so is a change of
// the ratio of the display it is on, or of the window's own ratio (a Wayland
// compositor's fractional scale belongs to the window, not to the output).
#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

class QScreen;

namespace platform::gui {

class Window : public QWidget {
 public:
  Window(int number, QWidget* previousActive);

  int number() const { return number_; }
  QWidget* previousActive() const { return previousActive_.data(); }
  void closeForGood();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int number_;
  bool closing_ = false;
  QPointer<QWidget> previousActive_;
  qreal ratio_;  // of the display the window was last on
  bool watching_ = false;
  QList<QMetaObject::Connection> screenConnections_;

  void watchScreen(QScreen* screen);
  void noteRatio();
};

}  // namespace platform::gui
