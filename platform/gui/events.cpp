// The program's own event queue. Widgets append to it as Qt delivers input;
// WaitWindowEvent hands the events out one at a time, oldest first.
#include <QCoreApplication>
#include <QEventLoop>
#include <deque>

#include "platform/gui/registry.h"
#include "platform/test_seam.h"

namespace platform {
namespace {

std::deque<gui::QueuedEvent> queue;
gui::QueuedEvent current;

}  // namespace

namespace gui {
void PostEvent(QueuedEvent event) { queue.push_back(std::move(event)); }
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
std::string EventDropFiles() { return current.dropFiles; }

}  // namespace platform
