#include "platform/gui/image_gadget.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <cmath>
#include <new>

#include "platform/gui/keep_alive.h"
#include "platform/gui/registry.h"

namespace platform::gui {
namespace {
constexpr int BorderWidth = 2;

// Whether the picture holds the device pixels of the area: each side within
// a pixel of the exact product, whichever way the caller rounded it.
bool HoldsDevicePixels(QSize picture, QSize shown, qreal ratio) {
  return std::abs(picture.width() - shown.width() * ratio) < 1.0 &&
         std::abs(picture.height() - shown.height() * ratio) < 1.0;
}

bool HasLocalFiles(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return false;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) return true;
  return false;
}
}  // namespace

ImageGadget::ImageGadget(int number, bool border, QWidget* parent) : QFrame(parent), number_(number) {
  if (border) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(BorderWidth);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
}

void ImageGadget::setPicture(const QImage& picture, QSize shown) {
  picture_ = picture;
  shown_ = picture_.isNull() ? QSize() : shown;
  if (!picture_.isNull()) {
    const int frame = frameWidth();
    setFixedSize(shown_.width() + 2 * frame, shown_.height() + 2 * frame);
  }
  update();
}

void ImageGadget::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (picture_.isNull()) return;
  // The screen's own colours where it publishes a profile.
  const QImage& shown = shownCopy_.of(picture_, this);
  QPainter painter(this);
  const QRect area = contentsRect();
  const QPoint at(area.x() + (area.width() - shown_.width()) / 2, area.y() + (area.height() - shown_.height()) / 2);
  if (picture_.size() == shown_) {
    // One pixel per unit, as on an ordinary display.
    painter.drawImage(at, shown);
    return;
  }
  const qreal ratio = devicePixelRatioF();
  if (HoldsDevicePixels(picture_.size(), shown_, ratio)) {
    // The painter counts in units; undo its scale so that each pixel of the
    // picture lands on one pixel of the display, with no resampling. At a
    // fractional ratio (1.5 through Qt 6.5's Wayland plugin and later) the
    // start may fall inside a device pixel; Qt's raster engine puts an image
    // under a mere translation on the nearest whole one, the edge of the
    // gadget's clip, and the picture is no larger than that clip (the
    // preview's DeviceSideAt), so no row or column of it is lost.
    painter.scale(1.0 / ratio, 1.0 / ratio);
    painter.drawImage(QPointF(at.x() * ratio, at.y() * ratio), shown);
    return;
  }
  // A picture made for another display (the window has just moved and a new
  // one is on its way): scaled into the area until it comes.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(at, shown_), shown);
}

void ImageGadget::post(GadgetEventKind kind) {
  PostEvent(QueuedEvent{Event::Gadget, WindowNumberOf(this), number_, kind, {}});
}

void ImageGadget::notePress(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    leftPressed_ = true;
    dragStarted_ = false;
    pressPos_ = event->position().toPoint();
  }
  event->accept();
}

void ImageGadget::mousePressEvent(QMouseEvent* event) { notePress(event); }

void ImageGadget::mouseMoveEvent(QMouseEvent* event) {
  // A drag starts with the first movement past the desktop's drag distance,
  // so the tremor of an ordinary click is not taken for a drag.
  if (leftPressed_ && !dragStarted_ && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
    dragStarted_ = true;
    post(GadgetEventKind::DragStart);
  }
  event->accept();
}

void ImageGadget::mouseDoubleClickEvent(QMouseEvent* event) {
  // The double-click is reported when its second release comes.
  doubleClickPending_ = true;
  notePress(event);
}

void ImageGadget::mouseReleaseEvent(QMouseEvent* event) {
  const bool doubleClick = doubleClickPending_;
  doubleClickPending_ = false;
  const bool dragged = dragStarted_;
  if (event->button() == Qt::LeftButton) {
    leftPressed_ = false;
    dragStarted_ = false;
  }
  event->accept();
  // Released outside the gadget, or at the end of a drag: no click.
  if (!rect().contains(event->position().toPoint()) || dragged) return;
  if (event->button() == Qt::LeftButton)
    post(doubleClick ? GadgetEventKind::LeftDoubleClick : GadgetEventKind::LeftClick);
  else if (event->button() == Qt::RightButton)
    post(doubleClick ? GadgetEventKind::RightDoubleClick : GadgetEventKind::RightClick);
}

// Entering and moving over the gadget answer alike: only local files, copied.
void ImageGadget::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

// During long work a drop is refused where it lands: taken then, it would
// overtake the clicks and keys that Qt holds back until the work is done.
void ImageGadget::dragMoveEvent(QDragMoveEvent* event) {
  if (!KeepingAlive() && HasLocalFiles(event->mimeData()) && (event->possibleActions() & Qt::CopyAction)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void ImageGadget::dropEvent(QDropEvent* event) {
  if (KeepingAlive()) {
    event->ignore();
    return;
  }
  std::string files;
  try {
    if (const QMimeData* mime = event->mimeData(); mime && mime->hasUrls()) {
      for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        if (!files.empty()) files += '\n';
        // The file system's own bytes, so names in any encoding open as named.
        const QByteArray path = QFile::encodeName(url.toLocalFile());
        files.append(path.constData(), static_cast<std::size_t>(path.size()));
      }
    }
  } catch (const std::bad_alloc&) {
    // No exception may cross Qt's event delivery: a drop whose list of
    // names cannot be held is refused.
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  PostEvent(QueuedEvent{Event::GadgetDrop, WindowNumberOf(this), number_, GadgetEventKind::None, files});
}

}  // namespace platform::gui
