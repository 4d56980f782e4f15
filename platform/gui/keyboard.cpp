// The keyboard: focus, Tab order and shortcuts. A shortcut is one more way to
// make an event the program already knows, a button's click or a window's
// close request, so the program's dispatch needs nothing new for it.
#include <QKeySequence>
#include <QShortcut>

#include "platform/gui/registry.h"

namespace platform {

void SetActiveGadget(int number) {
  if (QWidget* gadget = gui::FindGadget(number)) gadget->setFocus(Qt::OtherFocusReason);
}

void SetGadgetTabOrder(int from, int to) {
  QWidget* first = gui::FindGadget(from);
  QWidget* second = gui::FindGadget(to);
  if (first && second && first->window() == second->window()) QWidget::setTabOrder(first, second);
}

bool AddKeyboardShortcut(int window, const std::string& keys, int gadget) {
  QWidget* target = gui::FindWindow(window);
  if (!target) return false;
  if (gadget != ShortcutCloseRequest && (!gui::FindGadget(gadget) || gui::FindGadget(gadget)->window() != target))
    return false;
  const QKeySequence sequence(gui::ToQString(keys), QKeySequence::PortableText);
  if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown) return false;
  // Window context: only while this window is the active one. A modal
  // requester or another of the program's windows takes that away, so the
  // shortcut is as blocked as a click on the window would be.
  auto* shortcut = new QShortcut(sequence, target, nullptr, nullptr, Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, target, [window, gadget] {
    if (gadget == ShortcutCloseRequest)
      gui::PostEvent(gui::QueuedEvent{Event::CloseWindow, window, 0, GadgetEventKind::None, {}});
    else
      gui::PostEvent(gui::QueuedEvent{Event::Gadget, window, gadget, GadgetEventKind::LeftClick, {}});
  });
  return true;
}

}  // namespace platform
