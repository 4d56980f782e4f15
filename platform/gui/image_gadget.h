// The image gadget: shows a picture unscaled and centred inside an optional
// 2-pixel border, reports clicks, double-clicks and drag starts, and can take
// dropped files.
#pragma once

#include <QFrame>
#include <QImage>
#include <QPoint>

#include "platform/gui.h"

namespace platform::gui {

class ImageGadget : public QFrame {
 public:
  ImageGadget(int number, bool border, QWidget* parent);

  // Shows the picture (a null image clears it). A picture resizes the gadget
  // to hug it, keeping the top-left corner; clearing keeps the size.
  void setPicture(const QImage& picture);
  const QImage& picture() const { return picture_; }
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
  QImage picture_;
  QPoint pressPos_;
  bool leftPressed_ = false;
  bool dragStarted_ = false;
  bool doubleClickPending_ = false;
};

}  // namespace platform::gui
