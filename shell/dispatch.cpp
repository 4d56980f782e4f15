// The one place that decides what an event does.
#include "preview/preview.h"
#include "preview/viewer.h"
#include "shell/main_window.h"
#include "shell/open_image.h"
#include "shell/program.h"
#include "shell/refilter.h"
#include "shell/save_image.h"
#include "shell/state.h"

using namespace platform;

void DispatchEvent(Event event) {
  switch (event) {
    case Event::CloseWindow:
      if (EventWindowNumber == WindowMain) QuitFlag = true;
      break;
    case Event::GadgetDrop:
      if (EventGadgetNumber == GadgetPreview) DropTrigger();
      break;
    case Event::Gadget:
      switch (EventGadgetNumber) {
        case GadgetPreview:
          // Single clicks, right clicks and drags on the preview do nothing.
          if (EventType() == GadgetEventKind::LeftDoubleClick) ShowFullSizeViewer(ResultImage, 0, 0);
          break;
        case GadgetAbout:
          ShowAbout();
          break;
        case GadgetLoad:
          LoadButtonTrigger();
          break;
        case GadgetSave:
          SaveResultImage();
          break;
        case GadgetFilterList:
          RefilterImage();
          break;
        default:
          break;
      }
      break;
    case Event::ScaleChange:
      // The preview was made for the display the main window has left.
      if (EventWindowNumber == WindowMain) ShowPreview(ResultImage);
      break;
    case Event::None:
    case Event::Menu:
    case Event::Window:
      break;
  }
}
