// A top-level window of the program. A click on its close button becomes a
// close request in our event queue; the window stays open until the program
// closes it.
#pragma once

#include <QPointer>
#include <QWidget>

namespace platform::gui {

class Window : public QWidget {
 public:
  Window(int number, QWidget* previousActive);

  int number() const { return number_; }
  QWidget* previousActive() const { return previousActive_.data(); }
  void closeForGood();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int number_;
  bool closing_ = false;
  QPointer<QWidget> previousActive_;
};

}  // namespace platform::gui
