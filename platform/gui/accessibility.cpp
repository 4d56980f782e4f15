// Names, descriptions and roles for assistive technology. Qt's own widgets
// already present themselves (buttons with their press action, the list with
// its rows). Ours are plain widgets to Qt, presented as an anonymous filler
// and a frame; a factory of ours presents the program's windows as windows
// and the image gadget as a graphic, whose description says what the
// picture is.
#include "platform/gui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "platform/gui/image_gadget.h"
#include "platform/gui/registry.h"
#include "platform/gui/window.h"

namespace platform {
namespace {

QAccessibleInterface* PresentOurWidgets(const QString&, QObject* object) {
  if (auto* gadget = dynamic_cast<gui::ImageGadget*>(object)) return new QAccessibleWidget(gadget, QAccessible::Graphic);
  if (auto* window = dynamic_cast<gui::Window*>(object)) return new QAccessibleWidget(window, QAccessible::Window);
  return nullptr;
}

// QWidget announces every name or description it is given (NameChanged,
// DescriptionChanged), the same text again included; a reader would say it
// twice whenever the program sets what it already shows, as a click on a
// row does (the selection change and the click each re-filter).
void SetName(QWidget* widget, const std::string& name) {
  const QString text = gui::ToQString(name);
  if (widget && widget->accessibleName() != text) widget->setAccessibleName(text);
}

}  // namespace

void gui::InstallAccessibility() { QAccessible::installFactory(PresentOurWidgets); }

void SetWindowAccessibleName(int number, const std::string& name) { SetName(gui::FindWindow(number), name); }

void SetGadgetAccessibleName(int number, const std::string& name) { SetName(gui::FindGadget(number), name); }

// Only a changed description is set, for the reason above.
void SetGadgetDescription(int number, const std::string& description) {
  QWidget* gadget = gui::FindGadget(number);
  const QString text = gui::ToQString(description);
  if (gadget && gadget->accessibleDescription() != text) gadget->setAccessibleDescription(text);
}

std::string GetGadgetDescription(int number) {
  QWidget* gadget = gui::FindGadget(number);
  return gadget ? gui::FromQString(gadget->accessibleDescription()) : std::string();
}

}  // namespace platform
