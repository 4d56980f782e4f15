// Push buttons, the list view, and the operations common to every gadget.
#include <QAbstractItemView>
#include <QListWidget>
#include <QPushButton>
#include <cstring>

#include "platform/gui/image_gadget.h"
#include "platform/gui/registry.h"
#include "platform/pictures/image_store.h"

namespace platform {
namespace {

// Selections the program makes itself must not look like the user's.
constexpr const char* SuppressEventsProperty = "velmoraSuppressEvents";

// The window number is looked up when the event fires, not when the gadget is made. The trailing
// empty braces leave the drop paths empty, since only a drop carries any.
void PostGadgetEvent(QWidget* widget, int number, GadgetEventKind kind) {
  gui::PostEvent(gui::QueuedEvent{Event::Gadget, gui::WindowNumberOf(widget), number, kind, {}});
}

// Null both for an unknown number and for a gadget of another kind, so the list operations below
// do nothing in either case.
QListWidget* FindList(int number) { return dynamic_cast<QListWidget*>(gui::FindGadget(number)); }

// Returns a null QImage when the handle has no pixels or there is no memory for the copy; callers
// pass that on as "no picture".
QImage PictureOf(ImageHandle image) {
  const std::uint32_t* pixels = ImagePixels(image);
  if (!pixels) return QImage();
  const int width = ImageWidth(image);
  const int height = ImageHeight(image);
  // The gadget keeps its own copy: the caller may free the image right away.
  QImage picture(width, height, QImage::Format_RGBA8888);
  if (picture.isNull()) return QImage();
  // The store's rows lie back to back, so row y starts at pixel y * width: at width 100, row 2
  // starts at pixel 200 and 400 bytes are copied. The target goes through scanLine, which keeps to
  // QImage's own row stride.
  for (int y = 0; y < height; ++y)
    std::memcpy(picture.scanLine(y), pixels + static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width) * 4);
  return picture;
}

// Qt keeps a child added to an already visible window hidden until it is shown, hence the explicit
// show; in a hidden window it appears along with the window.
int Place(int number, QWidget* widget, int x, int y, int width, int height) {
  widget->move(x, y);
  widget->setFixedSize(std::max(width, 0), std::max(height, 0));
  widget->show();
  return gui::RegisterGadget(number, widget);
}

// The area a picture is shown over: the caller's, or the picture's own size
// when the caller gives none.
QSize ShownSize(const QImage& picture, int width, int height) {
  // Both sides must be positive: 200 x 0 falls back to the picture's own size, which is 0 x 0 for
  // a null picture.
  return width > 0 && height > 0 ? QSize(width, height) : picture.size();
}

}  // namespace

int ImageGadget(int number, int x, int y, int width, int height, ImageHandle image, bool border) {
  QWidget* parent = gui::CurrentGadgetParent();
  if (!parent) return 0;
  // Settled before construction, because the gadget is given its own number.
  if (number == AnyNumber) number = gui::FreshNumber();
  auto* gadget = new gui::ImageGadget(number, border, parent);
  const int assigned = Place(number, gadget, x, y, width, height);
  if (image) {
    const QImage picture = PictureOf(image);
    gadget->setPicture(picture, ShownSize(picture, width, height));
  }
  return assigned;
}

int ButtonGadget(int number, int x, int y, int width, int height, const std::string& caption) {
  QWidget* parent = gui::CurrentGadgetParent();
  if (!parent) return 0;
  auto* button = new QPushButton(gui::ToQString(caption), parent);
  button->setAutoDefault(false);
  const int assigned = Place(number, button, x, y, width, height);
  // Connected after Place because the event must carry the registered number, which differs from
  // `number` when that is AnyNumber. With the button as context, the connection ends with it and
  // the captured pointer cannot outlive it.
  QObject::connect(button, &QPushButton::clicked, button,
                   [button, assigned] { PostGadgetEvent(button, assigned, GadgetEventKind::LeftClick); });
  return assigned;
}

int ListViewGadget(int number, int x, int y, int width, int height) {
  QWidget* parent = gui::CurrentGadgetParent();
  if (!parent) return 0;
  auto* list = new QListWidget(parent);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->setFrameShape(QFrame::StyledPanel);
  // Qt's own style marks a focused button but not a focused list; the frame
  // takes the selection's colour instead, at the same width, so nothing moves.
  list->setStyleSheet(QStringLiteral("QListWidget { border: 1px solid palette(mid); }"
                                     "QListWidget:focus { border: 1px solid palette(highlight); }"));
  list->setDragEnabled(false);
  list->setAcceptDrops(false);
  const int assigned = Place(number, list, x, y, width, height);
  // Qt raises this signal for the program's selections as well as the user's, so the property is
  // read each time it fires. A user's click on an unselected row queues Change and then LeftClick;
  // on the row already selected, LeftClick alone.
  QObject::connect(list, &QListWidget::itemSelectionChanged, list, [list, assigned] {
    if (!list->property(SuppressEventsProperty).toBool()) PostGadgetEvent(list, assigned, GadgetEventKind::Change);
  });
  QObject::connect(list, &QAbstractItemView::clicked, list,
                   [list, assigned] { PostGadgetEvent(list, assigned, GadgetEventKind::LeftClick); });
  QObject::connect(list, &QAbstractItemView::doubleClicked, list,
                   [list, assigned] { PostGadgetEvent(list, assigned, GadgetEventKind::LeftDoubleClick); });
  return assigned;
}

void ResizeGadget(int number, int x, int y, int width, int height) {
  if (QWidget* gadget = gui::FindGadget(number)) {
    gadget->move(x, y);
    gadget->setFixedSize(std::max(width, 0), std::max(height, 0));
  }
}

void SetGadgetImage(int number, ImageHandle image, int width, int height) {
  auto* gadget = dynamic_cast<gui::ImageGadget*>(gui::FindGadget(number));
  if (!gadget) return;
  // A handle without pixels yields the same null picture as image 0, and so clears the gadget too.
  const QImage picture = image ? PictureOf(image) : QImage();
  gadget->setPicture(picture, ShownSize(picture, width, height));
}

void AddGadgetItem(int number, const std::string& text) {
  if (QListWidget* list = FindList(number)) {
    // The signal is delivered inside the call that causes it, so the flag need only span that
    // call.
    list->setProperty(SuppressEventsProperty, true);
    list->addItem(gui::ToQString(text));
    list->setProperty(SuppressEventsProperty, false);
  }
}

void SetGadgetState(int number, int row) {
  QListWidget* list = FindList(number);
  if (!list) return;
  list->setProperty(SuppressEventsProperty, true);
  // With 5 rows, 4 selects and scrolls to the last one, while 5 or -1 clears the selection.
  if (row >= 0 && row < list->count()) {
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    list->scrollToItem(list->item(row));
  } else {
    list->clearSelection();
    // Clearing the selection alone would leave a current row behind, from which the arrow keys
    // would carry on.
    list->setCurrentRow(-1);
  }
  list->setProperty(SuppressEventsProperty, false);
}

int GetGadgetState(int number) {
  QListWidget* list = FindList(number);
  if (!list) return -1;
  // Reads the selection rather than the current row, which can exist without being selected.
  // Single selection makes the first entry the only one.
  const auto selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->row(selected.first());
}

void EnableGadgetDrop(int number) {
  // Does nothing for buttons and lists.
  if (auto* gadget = dynamic_cast<gui::ImageGadget*>(gui::FindGadget(number))) gadget->enableDrop();
}

}  // namespace platform
