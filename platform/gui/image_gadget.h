// The image gadget: shows a picture unscaled and centred inside an optional
// 2-unit border, reports clicks, double-clicks and drag starts, and can take
// dropped files. On a high-density display the picture may carry the device
// pixels of its area, which are then drawn one to one.
#pragma once

#include <QFrame>
#include <QImage>
#include <QPoint>

#include "platform/gui.h"
#include "platform/gui/display_profile.h"

namespace platform::gui {

// Q_OBJECT gives the gadget its own meta-object, so findChild and
// qobject_cast tell it from any other QFrame.
class ImageGadget : public QFrame {
  Q_OBJECT

 public:
  ImageGadget(int number, bool border, QWidget* parent);

  // Shows the picture over `shown` units (a null image clears it). A picture
  // resizes the gadget to hug that area, keeping the top-left corner;
  // clearing keeps the size.
  void setPicture(const QImage& picture, QSize shown);
  const QImage& picture() const { return picture_; }
  QSize shownSize() const { return shown_; }
  void enableDrop() { setAcceptDrops(true); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void post(GadgetEventKind kind);
  void notePress(QMouseEvent* event);

  int number_;
  QImage picture_;  // sRGB, as the program made it
  DisplayCopy shownCopy_;
  QSize shown_;
  QPoint pressPos_;
  bool leftPressed_ = false;
  bool dragStarted_ = false;
  bool doubleClickPending_ = false;
};

}  // namespace platform::gui
