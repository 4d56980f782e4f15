// The program's own event queue. Widgets append to it as Qt delivers input;
// WaitWindowEvent hands the events out one at a time, oldest first.
#include <QCoreApplication>
#include <QEventLoop>
#include <deque>
#include <new>

#include "platform/gui/registry.h"
#include "platform/test_seam.h"

namespace platform {
namespace {

std::deque<gui::QueuedEvent> queue;
gui::QueuedEvent current;

}  // namespace

namespace gui {
// Out of memory, the event is dropped: it runs inside Qt's event delivery,
// which no exception may cross.
void PostEvent(QueuedEvent event) {
  try {
    queue.push_back(std::move(event));
  } catch (const std::bad_alloc&) {
  }
}
void ClearEvents() {
  queue.clear();
  current = QueuedEvent{};
}
}  // namespace gui

int testing::PendingEventCount() { return static_cast<int>(queue.size()); }

Event WaitWindowEvent() {
  if (queue.empty()) {
    // Blocks until Qt has input, delivers it to the widgets (which may queue
    // events of ours) and returns; no time-out.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  if (queue.empty()) {
    current = gui::QueuedEvent{};
    return Event::None;
  }
  current = std::move(queue.front());
  queue.pop_front();
  return current.type;
}

int EventWindow() { return current.window; }
int EventGadget() { return current.gadget; }
GadgetEventKind EventType() { return current.kind; }
std::string EventDropFiles() {
  try {
    return current.dropFiles;
  } catch (const std::bad_alloc&) {
    return {};  // as a drop without file names
  }
}

}  // namespace platform
