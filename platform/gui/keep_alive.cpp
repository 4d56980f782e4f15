// Long work with the windows kept alive.
//
// The work runs on a thread of its own while the GUI thread waits in an
// event loop that takes only what is not the user's input: the desktop's
// pings, exposes and repaints, timers. Qt keeps the held-back input in its
// own queue, in arrival order, and hands it out at the next ordinary turn of
// the loop, so every click, key and close request made meanwhile reaches the
// program afterwards exactly as if the program had simply been slow.
// Drops are the exception: on X11 they arrive as client messages, not as
// input, and the dropped file list can only be read while the drop lasts.
// So the drop is taken during the work and only queued, like every event of
// ours; the loop handles it after the work, ahead of the input Qt held back.
//
// Chosen over pausing between slices of the work: the decoders, the PNG
// encoder and the scaling are single library calls that could only stop
// every 100 ms if each were cut up inside, and none of them needs the GUI
// thread. What keeps this safe: the work touches no widget and no drawing
// context, the GUI thread runs none of the program's code while it waits (Qt
// repaints from the gadgets' own copies of their pictures, never from the
// image store), and the memory blocks the work allocates and frees are under
// their own lock. Timers do fire while it waits; the program sets none.
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <thread>

#include "platform/gui/keep_alive.h"
#include "platform/long_work.h"
#include "platform/test_seam.h"

namespace platform {
namespace {

std::function<void()> longWorkHook;
bool keepingAlive = false;

void RunWork(const std::function<void()>& work, const std::function<void()>& hook) {
  // Nothing may leave a thread by an exception; work that fails says so in
  // the results it leaves behind.
  try {
    work();
  } catch (...) {
  }
  if (hook) hook();
}

}  // namespace

void testing::SetLongWorkHook(std::function<void()> hook) { longWorkHook = std::move(hook); }

bool testing::LongWorkRunning() { return keepingAlive; }

void gui::KeepAliveWithWindows(const std::function<void()>& work) {
  const std::function<void()> hook = longWorkHook;
  QCoreApplication* application = QCoreApplication::instance();
  // Without the toolkit there is no window to keep alive, and inside other
  // work (or off the GUI thread) someone already keeps them alive.
  if (!application || keepingAlive || QThread::currentThread() != application->thread()) {
    RunWork(work, hook);
    return;
  }

  QEventLoop waiting;
  std::thread worker;
  try {
    worker = std::thread([&] {
      RunWork(work, hook);
      // Queued: the loop quits on its own thread, once it is running.
      QMetaObject::invokeMethod(&waiting, [&waiting] { waiting.quit(); }, Qt::QueuedConnection);
    });
  } catch (...) {
    // No thread to be had (nor the memory to start one): the work runs here, with the windows unanswered
    // as before.
    RunWork(work, hook);
    return;
  }
  keepingAlive = true;
  waiting.exec(QEventLoop::ExcludeUserInputEvents);
  keepingAlive = false;
  worker.join();
}

}  // namespace platform
