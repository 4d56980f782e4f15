#include "platform/gui/image_gadget.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <new>

#include "platform/gui/registry.h"

namespace platform::gui {
namespace {
constexpr int BorderWidth = 2;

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

void ImageGadget::setPicture(const QImage& picture) {
  picture_ = picture;
  if (!picture_.isNull()) {
    const int frame = frameWidth();
    setFixedSize(picture_.width() + 2 * frame, picture_.height() + 2 * frame);
  }
  update();
}

void ImageGadget::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (picture_.isNull()) return;
  QPainter painter(this);
  const QRect area = contentsRect();
  painter.drawImage(area.x() + (area.width() - picture_.width()) / 2,
                    area.y() + (area.height() - picture_.height()) / 2, picture_);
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

void ImageGadget::dragMoveEvent(QDragMoveEvent* event) {
  if (HasLocalFiles(event->mimeData()) && (event->possibleActions() & Qt::CopyAction)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void ImageGadget::dropEvent(QDropEvent* event) {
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
