// A top-level window of the program. A click on its close button becomes a
// close request in our event queue; the window stays open until the program
// closes it. A move to a display of another pixel ratio is queued too, so
// that pictures made for the old one can be remade, and so is a change of
// the ratio of the display it is on.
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
